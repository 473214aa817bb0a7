/*
 * Turns a StudioError kind into the sentence the studio answers with. Only UnknownScene and
 * FfmpegDidNotStart append the detail; every other kind ignores it.
 */
#include "studio/studio_errors.hpp"

namespace kestrova::studio {

std::string studio_error(StudioError kind, std::string_view detail) {
  // The detail is copied once so that the two kinds using it can join it with +. An empty detail
  // leaves those sentences ending in ": ".
  const std::string d(detail);
  switch (kind) {
    case StudioError::UnknownScene:
      return "unknown scene: " + d;
    case StudioError::FolderChangeLocked:
      return "Stop the recording before changing the library folder.";
    case StudioError::PresetLockedByRecording:
      return "Stop the recording before loading a preset.";
    case StudioError::PresetLockedByStream:
      return "Stop the live stream before loading a preset.";
    case StudioError::NoOpenProject:
      return "no project is open";
    case StudioError::NoProjectSession:
      return "no project session is open";
    case StudioError::ClockBefore1970:
      return "the system clock is set before 1970";
    case StudioError::NotSeparated:
      return "Move the bubble when the screen and the camera are separate tracks. A Quick take already has "
             "the "
             "bubble in the picture.";
    case StudioError::NoBubblePlaced:
      return "could not place a bubble on this timeline";
    case StudioError::NoBubbleSegment:
      return "there is no bubble segment on this timeline";
    case StudioError::FfmpegDidNotStart:
      return "ffmpeg did not start: " + d;
  }
  // Reached only for a value outside the listed enumerators, such as one cast from a raw
  // std::uint8_t; then the detail alone is returned.
  return d;
}

}  // namespace kestrova::studio
