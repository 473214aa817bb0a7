#pragma once
// The library commands whose operations exist: the categories of the library folder and the loopback URL of
// one of its takes.
//
// Threads: the command thread. The library folder is copied out of the session (a poisoned lock is ignored)
// before any file or server work.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/project/store.hpp"

namespace kestrova::shell {

struct AppSession;

// "list_categories": the categories saved in the library folder (none when the file is missing or unreadable).
std::vector<kestro::project::Category> list_categories(AppSession& session);

// "take_media_url": take_media_url on the session's library folder.
std::expected<std::string, std::string> take_media_url(AppSession& session, std::string_view path);

}  // namespace kestrova::shell
