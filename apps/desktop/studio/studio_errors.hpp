#pragma once
// The studio's refusals and failures: each kind and its sentence, word for word as the commands answer it, in
// one place. "unknown layout: {}" is kestro::protocol::unknown_layout; the project store's sentences, an OS
// error's text, ffmpeg's last line and the poisoned-lock sentence are passed through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::studio {

enum class StudioError : std::uint8_t {
  UnknownScene,             // "unknown scene: {scene}"
  FolderChangeLocked,       // "Stop the recording before changing the library folder."
  PresetLockedByRecording,  // "Stop the recording before loading a preset."
  PresetLockedByStream,     // "Stop the live stream before loading a preset."
  // The open project's timeline.
  NoOpenProject,      // "no project is open"
  NoProjectSession,   // "no project session is open"
  ClockBefore1970,    // "the system clock is set before 1970"
  NotSeparated,       // "Move the bubble when the screen and the camera are separate tracks. A Quick take
                      //  already has the bubble in the picture."
  NoBubblePlaced,     // "could not place a bubble on this timeline"
  NoBubbleSegment,    // "there is no bubble segment on this timeline"
  FfmpegDidNotStart,  // "ffmpeg did not start: {OS error}"
};

// The sentence of a kind; `detail` fills the kind that takes one.
std::string studio_error(StudioError kind, std::string_view detail = {});

inline std::unexpected<std::string> studio_refusal(StudioError kind, std::string_view detail = {}) {
  return std::unexpected(studio_error(kind, detail));
}

}  // namespace kestrova::studio
