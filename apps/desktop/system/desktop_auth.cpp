/*
 * Runs the browser sign-in round trip through a deep link. begin_desktop_auth checks the base
 * address, stores a random state and that base in the session, and opens the login page with the
 * state in its query. register_desktop_auth installs a deep-link handler that passes the links to
 * handle_auth_links, which pulls a token out of each one with auth_token_from_url. A token is
 * accepted only with the pending state, and that state is then cleared. An accepted token goes to
 * the desktop login service with the stored base and is also emitted as a desktop-auth event.
 */
#include "system/desktop_auth.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "ipc/events.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/url.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/guarded.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/random.hpp"
#include "session/session.hpp"
#include "system/deep_link.hpp"
#include "system/desktop_login.hpp"
#include "system/system_errors.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;

bool is_web_address(std::string_view base) {
  auto url = kestro::net::parse_url(base);
  return url && (url->scheme == "https" || url->scheme == "http") && !url->host.empty();
}

// Starts xdg-open with the address and lets it run on.
std::expected<void, std::error_code> open_in_browser(const std::string& address) {
  auto launched = kestro::sys::open_with_desktop_watched(address);
  if (!launched) return std::unexpected(launched.error());
  return {};
}

}  // namespace

std::expected<void, std::string> begin_desktop_auth(AppSession& session,
                                                    std::optional<std::string> base_url) {
  // A missing or all-blank base falls back to the default service.
  std::string base = base_url ? std::string(kestro::json::trim(*base_url)) : std::string();
  if (base.empty()) base = std::string(DEFAULT_SERVICE_BASE);
  // The address goes to xdg-open: only a web address, never anything that could read as an option or a file.
  if (!is_web_address(base)) {
    return system_refusal(SystemError::SignInNotWebAddress, base);
  }
  // Each attempt stores a new state, replacing the one before, so only the latest attempt's link
  // is accepted.
  auto state = kestro::sys::random_hex(16);
  if (!state) {
    return system_refusal(SystemError::SignInNoRandomBytes, kestro::sys::error_text(state.error()));
  }
  *session.sign_in.pending_state.lock_ignoring_poison() = *state;
  *session.sign_in.pending_base.lock_ignoring_poison() = base;

  const std::string page = fmt::format("{}/auth/desktop-login?state={}", trim_slash(base), *state);
  if (auto opened = open_in_browser(page); !opened) {
    return system_refusal(SystemError::SignInPageNotOpened, kestro::sys::error_text(opened.error()));
  }
  return {};
}

std::optional<std::string> auth_token_from_url(AppSession& session, std::string_view link) {
  if (!link.starts_with(AUTH_LINK_PREFIX)) return std::nullopt;
  std::string_view rest = link.substr(AUTH_LINK_PREFIX.size());
  std::optional<std::string_view> token;
  std::optional<std::string_view> state;
  // Splits the query on '&' into name=value pairs; a piece without '=' rejects the link, empty
  // values are skipped, and a repeated name keeps its last value. "token=a&state=b" gives token a
  // and state b.
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;  // the whole link is malformed
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (!value.empty()) {
      if (name == "token") token = value;
      if (name == "state") state = value;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!token || !state) return std::nullopt;
  auto pending = session.sign_in.pending_state.lock_ignoring_poison();
  // The link must carry the exact state begin_desktop_auth stored; clearing it makes any replay of
  // the same link fail.
  if (!*pending || **pending != *state) return std::nullopt;
  pending->reset();  // used once
  return std::string(*token);
}

void handle_auth_links(AppSession& session, const kestro::json::Value& payload) {
  const kestro::json::Array* links = payload.if_array();
  if (links == nullptr) return;
  for (const kestro::json::Value& link : *links) {
    // A single non-string or unparseable entry discards every link in the payload.
    if (!link.is_string() || !kestro::net::parse_url(*link.as_str())) return;  // the payload is ignored whole
  }
  for (const kestro::json::Value& link : *links) {
    auto token = auth_token_from_url(session, *link.as_str());
    if (!token) continue;
    std::string base;
    if (auto locked = session.sign_in.pending_base.lock()) base = **locked;
    // The token is sent to the base of the attempt that produced it, or to the default when none
    // was stored.
    if (base.empty()) base = std::string(DEFAULT_SERVICE_BASE);
    // The login's result is discarded; the event is emitted with the token whether or not a login
    // service is set.
    if (const auto& login = session.services.sign_in.desktop_login) (void)login(base, *token);
    ipc::emit_event("desktop-auth", kestro::json::Value(*token));
  }
}

void register_desktop_auth(AppSession& session) {
  // The handler holds the session weakly, so registering it does not keep the session alive.
  set_deep_link_handler(session, [weak = session.weak_from_this()](const kestro::json::Value& links) {
    if (auto held = weak.lock()) handle_auth_links(*held, links);
  });
}

}  // namespace kestrova::system
