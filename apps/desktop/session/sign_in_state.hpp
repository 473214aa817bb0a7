#pragma once
// What the session holds of the desktop sign-in (system/desktop_auth.hpp): the one sign-in waiting for its
// link, and the service that exchanges a desktop token for a web service session.
//
// Threads: any. The pending state and base each sit behind their own mutex, held only for a copy, a
// comparison or a replacement; the service is replaced only before anything runs against the session.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/sys/guarded.hpp"

namespace kestrova::session {

struct SignInState {
  // The state of the one sign-in waiting for its link.
  kestro::sys::Guarded<std::optional<std::string>> pending_state;
  // The base address of the last sign-in.
  kestro::sys::Guarded<std::string> pending_base;
};

// Exchanges a desktop token for a web service session and stores it.
using DesktopLogin =
    std::function<std::expected<void, std::string>(std::string_view base, std::string_view token)>;

struct SignInServices {
  // remember_desktop_login (system/desktop_login.hpp) in the program.
  DesktopLogin desktop_login;
};

// The program's entries.
SignInServices default_sign_in_services();

}  // namespace kestrova::session
