#pragma once
// The web service session that a desktop sign-in produces: the desktop token of the sign-in link exchanged
// for a session token, kept in share-session.json in the settings folder so that later shares with the same
// service and desktop token skip the exchange.
//
// This is the sharing area's remember_desktop_login, as far as the sign-in needs it; the sharing commands
// read the same file.
//
// share-session.json: one compact object {"base": …, "desktop_token": …, "token": …}, the base with every
// trailing "/" removed; mode 0600 in a 0700 settings folder, since it holds both tokens. No token is ever
// logged.
//
// Threads: any; each call blocks while it talks to the service. The file has no lock: each store replaces it
// whole.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kestro/json/record.hpp"

namespace kestrova::system {

struct ShareSession {
  std::string base;
  std::string desktop_token;
  std::string token;

  static constexpr std::string_view json_name = "ShareSession";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("base", &ShareSession::base),
                      required("desktop_token", &ShareSession::desktop_token),
                      required("token", &ShareSession::token)};
  }
};

// The base with every trailing "/" removed (nothing else is trimmed).
std::string trim_slash(std::string_view base);

// settings kestro::sys::settings_folder(home) / "share-session.json".
std::filesystem::path share_session_file();

// Replaces the file with this session (folder created 0700, file 0600). The error is the system's text.
std::expected<void, std::string> store_share_session(std::string_view base, std::string_view desktop_token,
                                                     std::string_view session_token);

// The saved session token for exactly this base (trailing "/" ignored) and desktop token; nothing when the
// file is missing, unreadable, not the right JSON, or its token is empty.
std::optional<std::string> cached_share_session(std::string_view base, std::string_view desktop_token);

// The saved (desktop token, session token) for this base (trailing "/" ignored) when both are non-empty.
std::optional<std::pair<std::string, std::string>> cached_share_for_base(std::string_view base);

// The web service client's exchange (kestro::share::ShareClient::exchange), its error as display text:
// POST "{base}/api/auth/desktop-exchange" with {"token": desktop token}: the session token of the answer's
// "token". Errors: "transport: {}" (no answer), "http {status}: {body}", "json: {}" (an answer that is not
// {"token": text}).
std::expected<std::string, std::string> exchange_desktop_token(std::string_view base,
                                                               std::string_view desktop_token);

// A saved session for (base, desktop token) is kept as it is; otherwise the token is exchanged and the
// session stored. Answers the exchange's or the store's error.
std::expected<void, std::string> remember_desktop_login(std::string_view base,
                                                        std::string_view desktop_token);

}  // namespace kestrova::system
