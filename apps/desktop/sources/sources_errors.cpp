/*
 * Maps each SourcesError kind to the sentence a command answers with. NameTooLong and
 * UnknownSourceKind splice `detail` into their sentence, and every other kind ignores it.
 */
#include "sources/sources_errors.hpp"

namespace kestrova::sources {

std::string sources_error(SourcesError kind, std::string_view detail) {
  // Copied once so that the two kinds taking a detail can join it to their text with `+`.
  const std::string d(detail);
  switch (kind) {
    case SourcesError::NameTooLong:
      return "Use " + d + " characters or fewer.";
    case SourcesError::WindowIdMissing:
      return "Window id is missing.";
    case SourcesError::DisplayIdMissing:
      return "Display id is missing.";
    case SourcesError::SourceIdMissing:
      return "Source id is missing.";
    case SourcesError::PinWindowOrDisplay:
      return "Pin a window or a display.";
    case SourcesError::SourceLocked:
      return "Stop the recording before changing the source.";
    case SourcesError::ScreenTurnedOff:
      return "That screen is turned off for this setup.";
    case SourcesError::UnknownSourceKind:
      return "unknown source kind: " + d;
    case SourcesError::ThumbnailSizeMismatch:
      return "Thumbnail pixels do not match the size.";
    case SourcesError::SettingsOnlyOnMacos:
      return "Screen Recording settings are only on macOS.";
  }
  // Reached only for a value outside the listed kinds. It then answers the detail unchanged, which
  // is empty by default.
  return d;
}

}  // namespace kestrova::sources
