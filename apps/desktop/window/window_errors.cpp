/*
 * Maps each WindowError kind to its fixed sentence; the switch covers all four kinds, and any
 * value outside them falls through to an empty string.
 */
#include "window_errors.hpp"

namespace kestrova::window {

std::string window_error(WindowError kind) {
  switch (kind) {
    case WindowError::NoRandomBytes:
      return "no random bytes for the IPC secret";
    case WindowError::IndexNotEmbedded:
      return "the front end's index.html is not embedded";
    case WindowError::ScriptNotEmbedded:
      return "the page script is not embedded";
    case WindowError::NoApplication:
      return "there is no application to put a menu on";
  }
  return {};
}

}  // namespace kestrova::window
