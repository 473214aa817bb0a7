#pragma once
// The recording feature's refusals and failures: each kind and its sentence, word for word as the commands
// answer it, in one place. The engine's own errors, an OS error's text and the poisoned-lock sentence are
// passed through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::session {

enum class RecordingError : std::uint8_t {
  // The take's thread (live_take).
  ThreadPanicked,       // "recording thread panicked"
  ThreadDidNotStart,    // "could not start the recording thread: {OS error}"
  EndedBeforeReady,     // "capture ended before it was ready"
  CaptureDidNotStart,   // "capture did not start"
  ThreadAlreadyJoined,  // "recording thread is already joined"
  LiveStreamRuns,       // "Stop the live stream before recording."
  // The capture set-up (capture_commands).
  MicrophonesLocked,  // "Stop the recording before changing microphones."
  CursorLocked,       // "Stop the recording before changing the cursor."
  LayoutLocked,       // "Stop the take to change layout."
  SystemAudioLocked,  // "Stop the recording before changing system audio."
  HideAppsLocked,     // "Stop the recording before hiding apps."
  HideAppsStreaming,  // "Stop the live stream before hiding apps."
  NoHevc,             // "Linux capture does not encode HEVC. Use h264."
  UnknownCodec,       // "unknown codec: {codec}"
  SceneLocked,        // "Stop the recording before changing the scene."
};

// The sentence of a kind; `detail` fills the kind that takes one.
std::string recording_error(RecordingError kind, std::string_view detail = {});

inline std::unexpected<std::string> recording_refusal(RecordingError kind, std::string_view detail = {}) {
  return std::unexpected(recording_error(kind, detail));
}

}  // namespace kestrova::session
