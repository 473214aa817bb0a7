/*
 * Maps each recording error kind to the exact sentence the commands answer. Only ThreadDidNotStart
 * and UnknownCodec append `detail`; every other kind ignores it.
 */
#include "session/recording_errors.hpp"

namespace kestrova::session {

std::string recording_error(RecordingError kind, std::string_view detail) {
  // Copied once so that the two kinds that take a detail can join it with +.
  const std::string d(detail);
  switch (kind) {
    case RecordingError::ThreadPanicked:
      return "recording thread panicked";
    case RecordingError::ThreadDidNotStart:
      // Example: detail "Resource temporarily unavailable" gives "could not start the recording
      // thread: Resource temporarily unavailable".
      return "could not start the recording thread: " + d;
    case RecordingError::EndedBeforeReady:
      return "capture ended before it was ready";
    case RecordingError::CaptureDidNotStart:
      return "capture did not start";
    case RecordingError::ThreadAlreadyJoined:
      return "recording thread is already joined";
    case RecordingError::LiveStreamRuns:
      return "Stop the live stream before recording.";
    case RecordingError::MicrophonesLocked:
      return "Stop the recording before changing microphones.";
    case RecordingError::CursorLocked:
      return "Stop the recording before changing the cursor.";
    case RecordingError::LayoutLocked:
      return "Stop the take to change layout.";
    case RecordingError::SystemAudioLocked:
      return "Stop the recording before changing system audio.";
    case RecordingError::HideAppsLocked:
      return "Stop the recording before hiding apps.";
    case RecordingError::HideAppsStreaming:
      return "Stop the live stream before hiding apps.";
    case RecordingError::NoHevc:
      return "Linux capture does not encode HEVC. Use h264.";
    case RecordingError::UnknownCodec:
      // Example: detail "vp9" gives "unknown codec: vp9".
      return "unknown codec: " + d;
    case RecordingError::SceneLocked:
      return "Stop the recording before changing the scene.";
  }
  // Reached only for a value outside the listed kinds; the detail is answered as it is, empty by
  // default.
  return d;
}

}  // namespace kestrova::session
