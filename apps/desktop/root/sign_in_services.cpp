/*
 * Points the sign-in hook at system::remember_desktop_login.
 */
#include "session/sign_in_state.hpp"
#include "system/desktop_login.hpp"

namespace kestrova::session {

SignInServices default_sign_in_services() {
  return SignInServices{.desktop_login = &system::remember_desktop_login};
}

}  // namespace kestrova::session
