#pragma once
// The source picker's refusals and failures (nicknames and pins, the source choice, window thumbnails, the
// permission commands): each kind and its sentence, word for word as the commands answer it, in one place. An
// OS error's text and the poisoned-lock sentence are passed through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::sources {

enum class SourcesError : std::uint8_t {
  // Nicknames and pins (names).
  NameTooLong,         // "Use {limit} characters or fewer."
  WindowIdMissing,     // "Window id is missing."
  DisplayIdMissing,    // "Display id is missing."
  SourceIdMissing,     // "Source id is missing."
  PinWindowOrDisplay,  // "Pin a window or a display."
  // The source choice, thumbnails and permissions (source_commands, sources, permission_commands).
  SourceLocked,           // "Stop the recording before changing the source."
  ScreenTurnedOff,        // "That screen is turned off for this setup."
  UnknownSourceKind,      // "unknown source kind: {kind}"
  ThumbnailSizeMismatch,  // "Thumbnail pixels do not match the size."
  SettingsOnlyOnMacos,    // "Screen Recording settings are only on macOS."
};

// The sentence of a kind; `detail` fills the kind that takes one.
std::string sources_error(SourcesError kind, std::string_view detail = {});

inline std::unexpected<std::string> sources_refusal(SourcesError kind, std::string_view detail = {}) {
  return std::unexpected(sources_error(kind, detail));
}

}  // namespace kestrova::sources
