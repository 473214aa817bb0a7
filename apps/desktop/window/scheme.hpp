#pragma once
// The application's own URI scheme: the embedded front end under kestrova://app/ and the local files of the
// asset-protocol scope under kestrova://asset/.
//
// Threads: WebKit calls the handler on the GTK main thread.

#include <webkit2/webkit2.h>

#include <string_view>

#include "asset_scope.hpp"

namespace kestrova::window {

// Registers the scheme on `context` (as a secure, CORS-enabled scheme) and serves it from the embedded files
// and from `scope`, which must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetScope& scope);

// The MIME type for an embedded file, by its name's extension.
std::string_view embedded_content_type(std::string_view path);

// True when an embedded front-end file of that path exists ("/" means "/index.html").
bool embedded_file_exists(std::string_view path);

}  // namespace kestrova::window
