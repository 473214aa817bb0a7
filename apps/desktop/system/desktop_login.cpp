/*
 * Keeps the web service session of a desktop sign-in in one JSON file. saved_session reads it
 * back, the two cached_ lookups match it against a base and a desktop token, store_share_session
 * replaces it, and remember_desktop_login ties these to the service exchange. Bases are compared
 * and stored with trailing slashes removed.
 */
#include "system/desktop_login.hpp"

#include "kestro/share/share.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::system {
namespace {

// Any failure gives nothing: an unreadable file, bad JSON, a non-object, or a missing or
// non-string field. Extra keys are ignored, and empty strings pass here, so the callers check for
// them.
std::optional<ShareSession> saved_session() {
  auto text = kestro::sys::read_file(share_session_file());
  if (!text) return std::nullopt;
  auto document = kestro::json::parse(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const kestro::json::Value* v = document->find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(*v->as_str());
  };
  auto base = text_of("base");
  auto desktop = text_of("desktop_token");
  auto token = text_of("token");
  if (!base || !desktop || !token) return std::nullopt;
  return ShareSession{std::move(*base), std::move(*desktop), std::move(*token)};
}

}  // namespace

std::string trim_slash(std::string_view base) { return kestro::share::trim_slash(base); }

std::filesystem::path share_session_file() {
  return kestro::sys::settings_folder() / "share-session.json";
}

std::expected<void, std::string> store_share_session(std::string_view base, std::string_view desktop_token,
                                                     std::string_view session_token) {
  const auto path = share_session_file();
  if (auto made = kestro::sys::create_dirs(path.parent_path(), 0700); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  const ShareSession session{trim_slash(base), std::string(desktop_token), std::string(session_token)};
  // Created 0600: the tokens are never readable by anyone else, not even for an instant.
  if (auto written = kestro::sys::write_file_atomic(path, kestro::json::to_string(session), 0600); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::optional<std::string> cached_share_session(std::string_view base, std::string_view desktop_token) {
  auto saved = saved_session();
  if (!saved || trim_slash(saved->base) != trim_slash(base) || saved->desktop_token != desktop_token ||
      saved->token.empty()) {
    return std::nullopt;
  }
  return std::move(saved->token);
}

std::optional<std::pair<std::string, std::string>> cached_share_for_base(std::string_view base) {
  auto saved = saved_session();
  if (!saved || trim_slash(saved->base) != trim_slash(base) || saved->desktop_token.empty() ||
      saved->token.empty()) {
    return std::nullopt;
  }
  return std::pair{std::move(saved->desktop_token), std::move(saved->token)};
}

std::expected<std::string, std::string> exchange_desktop_token(std::string_view base,
                                                               std::string_view desktop_token) {
  auto token = kestro::share::ShareClient(trim_slash(base)).exchange(desktop_token);
  if (!token) return std::unexpected(token.error().display());
  return std::move(*token);
}

std::expected<void, std::string> remember_desktop_login(std::string_view base,
                                                        std::string_view desktop_token) {
  // A cached hit answers without contacting the service. When the exchange succeeds but the store
  // fails, the error is returned and the next call exchanges again.
  if (cached_share_session(base, desktop_token)) return {};
  auto session_token = exchange_desktop_token(base, desktop_token);
  if (!session_token) return std::unexpected(std::move(session_token.error()));
  return store_share_session(base, desktop_token, *session_token);
}

}  // namespace kestrova::system
