#include "system/desktop_login.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestro/json/text.hpp"
#include "kestro/net/http.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::shell {
namespace {

using namespace std::chrono_literals;

// The exchange's request body and its answer: one text, the desktop token going out, the session token back.
struct TokenBody {
  std::string token;
  static constexpr std::string_view json_name = "TokenBody";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("token", &TokenBody::token)};
  }
};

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

std::string trim_slash(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::filesystem::path share_session_file() {
  return kestro::sys::settings_home() / ".kestrova" / "share-session.json";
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

std::expected<std::string, std::string> exchange_desktop_token(std::string_view base,
                                                               std::string_view desktop_token) {
  kestro::net::Request request;
  request.method = kestro::net::Method::Post;
  request.url = trim_slash(base) + "/api/auth/desktop-exchange";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = kestro::json::to_string(TokenBody{std::string(desktop_token)});
  request.timeout = 30s;
  request.fail_on_status = false;
  request.allow_http = true;  // a service on the local machine (development, tests) speaks plain http
  kestro::net::HttpClient client;
  auto answer = client.send(request);
  if (!answer) return std::unexpected("transport: " + answer.error().to_string());
  if (answer->status < 200 || answer->status > 299) {
    const std::string body = kestro::json::is_valid_utf8(answer->body) ? answer->body : std::string();
    return std::unexpected(fmt::format("http {}: {}", answer->status, body));
  }
  auto parsed = kestro::json::from_str<TokenBody>(answer->body);
  if (!parsed) return std::unexpected("json: " + parsed.error().to_string());
  return std::move(parsed->token);
}

std::expected<void, std::string> remember_desktop_login(std::string_view base,
                                                        std::string_view desktop_token) {
  if (cached_share_session(base, desktop_token)) return {};
  auto session_token = exchange_desktop_token(base, desktop_token);
  if (!session_token) return std::unexpected(std::move(session_token.error()));
  return store_share_session(base, desktop_token, *session_token);
}

}  // namespace kestrova::shell
