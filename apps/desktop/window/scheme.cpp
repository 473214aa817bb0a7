/*
 * Serves the application's URI scheme to WebKit. on_request sends each request by its URI prefix
 * either to the embedded front-end resources or to a file that the asset scope allows. Every
 * request is finished with exactly one response: a stream with its length and MIME type, or a
 * short plain-text status. resource_path maps a request path to a resource name, and
 * embedded_file_exists uses the same mapping, so an existence check and a later request agree on
 * which file is meant.
 */
#include "scheme.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include "config.hpp"

namespace kestrova::window {
namespace {

// Answers a request with a short plain-text body and `status`.
void finish_status(WebKitURISchemeRequest* request, int status, std::string_view reason) {
  // The body is a copy of `reason`, freed through g_free when the memory stream releases it.
  auto* body = g_memory_input_stream_new_from_data(g_strndup(reason.data(), reason.size()),
                                                   static_cast<gssize>(reason.size()), g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(reason.size()));
  // The temporary string lives until the end of this statement, which covers the call.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), std::string(reason).c_str());
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                   std::string_view type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string resource_path(std::string_view path) {
  // An empty path or "/" serves the front end's entry page. A path without a leading slash gets
  // one, so "css/a.css" becomes WEB_RESOURCES followed by "/css/a.css".
  if (path.empty() || path == "/") path = "/index.html";
  std::string out(WEB_RESOURCES);
  if (!path.starts_with('/')) out += '/';
  out += path;
  return out;
}

void serve_embedded(WebKitURISchemeRequest* request) {
  char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  // A path whose escapes cannot be unescaped gets the same 404 as a missing file.
  if (!decoded) {
    finish_status(request, 404, "Not Found");
    return;
  }
  const std::string path = resource_path(decoded);
  g_free(decoded);
  gsize size = 0;
  // The size is looked up first so that the response carries the content length. A resource that
  // exists but cannot be opened answers 500 rather than 404.
  if (!g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, nullptr, nullptr)) {
    finish_status(request, 404, "Not Found");
    return;
  }
  GInputStream* stream = g_resources_open_stream(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!stream) {
    finish_status(request, 500, "Internal Server Error");
    return;
  }
  finish_stream(request, stream, static_cast<gint64>(size), embedded_content_type(path));
  g_object_unref(stream);
}

std::string file_content_type(const std::string& path) {
  gboolean uncertain = FALSE;
  // Guessed from the name alone (no data is passed). An unknown type falls back to
  // application/octet-stream.
  char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

void serve_asset(WebKitURISchemeRequest* request, const AssetScope& scope) {
  auto wanted = asset_path_from_uri_path(webkit_uri_scheme_request_get_path(request));
  const auto canonical = wanted ? scope.resolve(*wanted) : std::nullopt;
  auto file = canonical ? open_resolved(*canonical) : std::nullopt;
  struct stat st {};
  // Each failure (a path that does not parse, a file outside the scope, an open or fstat that
  // fails) answers the same 403. The length comes from the descriptor that was actually opened.
  if (!file || ::fstat(file->get(), &st) != 0) {
    finish_status(request, 403, "Forbidden");
    return;
  }
  // The descriptor is released to the stream, and with close_fd TRUE the stream closes it.
  GInputStream* stream = g_unix_input_stream_new(file->release(), TRUE);
  finish_stream(request, stream, static_cast<gint64>(st.st_size), file_content_type(canonical->string()));
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer scope) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // `scope` is the AssetScope pointer given at registration. Any other prefix answers 404.
  if (uri.starts_with(APP_PREFIX)) {
    serve_embedded(request);
  } else if (uri.starts_with(ASSET_PREFIX)) {
    serve_asset(request, *static_cast<const AssetScope*>(scope));
  } else {
    finish_status(request, 404, "Not Found");
  }
}

}  // namespace

std::string_view embedded_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // The first suffix in the table that matches wins. Matching is case-sensitive, so "A.PNG" falls
  // through to application/octet-stream.
  for (const auto& [ext, type] : TYPES) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

bool embedded_file_exists(std::string_view path) {
  return g_resources_get_info(resource_path(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr);
}

void register_app_scheme(WebKitWebContext* context, const AssetScope& scope) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  // No destroy notify is given, so WebKit never frees the scope. That is why the caller keeps it
  // alive.
  webkit_web_context_register_uri_scheme(context, SCHEME, on_request, const_cast<AssetScope*>(&scope),
                                         nullptr);
}

}  // namespace kestrova::window
