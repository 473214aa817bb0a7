#pragma once
// The window layer's failures: each kind and its sentence in one place. The first three stop the start-up
// (they are thrown and logged); the menu's is answered.

#include <cstdint>
#include <expected>
#include <string>

namespace kestrova::window {

enum class WindowError : std::uint8_t {
  NoRandomBytes,      // "no random bytes for the IPC secret" (followed by the system's text when thrown)
  IndexNotEmbedded,   // "the front end's index.html is not embedded"
  ScriptNotEmbedded,  // "the page script is not embedded"
  NoApplication,      // "there is no application to put a menu on"
};

std::string window_error(WindowError kind);

inline std::unexpected<std::string> window_refusal(WindowError kind) {
  return std::unexpected(window_error(kind));
}

}  // namespace kestrova::window
