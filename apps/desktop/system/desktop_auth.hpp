#pragma once
// Desktop sign-in by deep link: "begin_desktop_auth" opens the web service's sign-in page in the browser with
// a one-time state; the service then sends the browser to "reelharbor://auth?state=…&token=…", which the
// deep-link facility hands to the link handler here. A link with the pending state ends the sign-in: its
// desktop token is exchanged for a web service session and sent to the front end in the event
// "desktop-auth".
//
// The state is 16 bytes from the kernel's generator (getrandom); it lives only in memory, is replaced by
// every new sign-in and is used once. Without random bytes no sign-in starts. Tokens are never logged.
//
// Threads: begin_desktop_auth runs on the command thread; the link handler on the thread the facility
// delivers on, and it blocks while the token is exchanged. The pending state and base are the session's
// (session/sign_in_state.hpp).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::system {

// The web service used when the front end names none.
inline constexpr std::string_view DEFAULT_SERVICE_BASE = "https://kestrova.io";
inline constexpr std::string_view AUTH_LINK_PREFIX = "reelharbor://auth?";

// Opens "{base without trailing slashes}/auth/desktop-login?state={state}" with xdg-open, not waiting for it,
// after making a new state pending. `base_url` is trimmed; absent or blank: DEFAULT_SERVICE_BASE. Errors:
// "could not start the sign-in: no random bytes: {}" (nothing pending, nothing opened); "could not open the
// sign-in page: {} is not an http or https address" (likewise); "could not open the sign-in page: {}" with
// the system's error when xdg-open cannot start (the state stays pending).
std::expected<void, std::string> begin_desktop_auth(AppSession& session, std::optional<std::string> base_url);

// The desktop token of a link "reelharbor://auth?…" whose `state` is the pending one, which it then clears;
// nothing for any other link (another scheme or path, a query piece without "=", no token or state, a state
// that is not the pending one).
std::optional<std::string> auth_token_from_url(AppSession& session, std::string_view link);

// The link handler: for each link of the payload (a JSON array of URL texts; anything else is ignored whole)
// that auth_token_from_url accepts, the web service session is made through the session's
// `services.sign_in.desktop_login` (its failure ignored) and "desktop-auth" is emitted with the token.
void handle_auth_links(AppSession& session, const kestro::json::Value& payload);

// Registers handle_auth_links of the session with the deep-link facility, for as long as the session lives.
// Called once by the setup hook.
void register_desktop_auth(AppSession& session);

}  // namespace kestrova::system
