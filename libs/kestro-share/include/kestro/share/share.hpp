#pragma once
// The client of the product web service: it exchanges a desktop sign-in token for a session token, and it
// uploads one video file and shares it with one e-mail address, answering the share link.
//
// Every request goes to the caller's base followed by a fixed path; the session token travels as a cookie
// whose name depends on the base's scheme. One share sends, when all goes well, exactly four requests in this
// order: the upload reservation, the PUT of the file to the address the service returned (no cookie there),
// the video record, the share. A failed PUT or video record sends one abort of the reservation; a failed
// share sends one DELETE of the video record. Nothing is retried; clean-up never changes the error returned.
//
//   kestro::share::ShareClient client{kestro::share::trim_slash(base)};
//   auto token = client.exchange(desktop_token);
//   auto link = client.upload_and_share(*token, "/videos/take.mp4", "Kestrova", "someone@example.org");
//   if (!link) show(link.error().display());  // "http 403: denied"
//
// The file is never read whole: the PUT streams it from the open file with its length declared up front.
// Small requests have an overall time limit; the PUT has a connect limit and a stall limit instead, so that a
// large upload is never cut while a dead peer cannot hold it for ever. No redirect is followed: a 3xx is an
// answer outside 200-299 like any other. Plain http is allowed (a service on this machine). No token is
// logged.
//
// Threads: calls block the calling thread; the client keeps no state but its base, so clients on different
// threads are independent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kestro/json/value.hpp"
#include "kestro/net/http.hpp"

namespace kestro::share {

struct ShareError {
  enum class Kind : std::uint8_t { Http, Transport, Json, Io };
  Kind kind = Kind::Transport;
  std::uint16_t status = 0;  // Http: the answer's status
  std::string text;          // Http: the body; Transport, Json, Io: the description

  // "http {status}: {body}", "transport: {}", "json: {}", "io: {}".
  std::string display() const;
};

// The base with every trailing "/" removed; nothing else is trimmed.
std::string trim_slash(std::string_view base);

// "video/mp4", "video/quicktime", "video/webm" or "video/x-matroska" by the file's extension (ASCII case
// ignored); any other (or none, or not UTF-8) is Transport "share only accepts mp4, mov, webm, or mkv".
std::expected<std::string, ShareError> video_content_type(const std::filesystem::path& file);

// "{name}={token}": "__Secure-better-auth.session_token" when the base (trimmed, ASCII lower-cased) begins with
// "https://", else "better-auth.session_token".
std::string session_cookie_header(std::string_view base, std::string_view session_token);

// The answer's body when it is valid UTF-8, else "".
std::string read_body(const kestro::net::Response& answer);

// POST of a compact JSON body with the cookie; the answer by the rule: no answer Transport, a status outside
// 200-299 Http, else the body as a JSON value (Json when it is not one).
std::expected<kestro::json::Value, ShareError> post_json(std::string_view url, std::string_view cookie,
                                                         const kestro::json::Value& body);

class ShareClient {
 public:
  explicit ShareClient(std::string base) : base_(std::move(base)) {}

  const std::string& base() const { return base_; }

  // POST {base}/api/auth/desktop-exchange {"token": desktop token}, no cookie: the answer's "token".
  std::expected<std::string, ShareError> exchange(std::string_view desktop_token) const;

  // Reserve, PUT, video record, share (see above): the share link.
  std::expected<std::string, ShareError> upload_and_share(std::string_view session_token,
                                                          const std::filesystem::path& file,
                                                          std::string_view title, std::string_view email) const;

 private:
  std::string base_;
};

}  // namespace kestro::share
