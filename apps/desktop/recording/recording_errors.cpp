/*
 * Turns each RecordingError kind into the sentence that a command answers with. recording_error
 * switches on the kind, and for the few kinds that carry a value it splices the caller's detail
 * text into the sentence. Some answers are lowercase technical messages for the log, and others
 * are instructions to the user ending in a full stop. Changing a sentence changes what callers and
 * tests compare against word for word.
 */
#include "recording/recording_errors.hpp"

namespace kestrova::recording {

// The detail is copied once into d. Only ThreadDidNotStart, NameTooLong, UnknownCodec and
// UnknownSourceKind read it; every other kind ignores it. For example, NameTooLong with detail
// "40" answers "Use 40 characters or fewer."
std::string recording_error(RecordingError kind, std::string_view detail) {
  const std::string d(detail);
  switch (kind) {
    case RecordingError::ThreadPanicked:
      return "recording thread panicked";
    case RecordingError::ThreadDidNotStart:
      return "could not start the recording thread: " + d;
    case RecordingError::EndedBeforeReady:
      return "capture ended before it was ready";
    case RecordingError::CaptureDidNotStart:
      return "capture did not start";
    case RecordingError::ThreadAlreadyJoined:
      return "recording thread is already joined";
    case RecordingError::LiveStreamRuns:
      return "Stop the live stream before recording.";
    case RecordingError::NameTooLong:
      return "Use " + d + " characters or fewer.";
    case RecordingError::WindowIdMissing:
      return "Window id is missing.";
    case RecordingError::DisplayIdMissing:
      return "Display id is missing.";
    case RecordingError::SourceIdMissing:
      return "Source id is missing.";
    case RecordingError::PinWindowOrDisplay:
      return "Pin a window or a display.";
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
      return "unknown codec: " + d;
    case RecordingError::SceneLocked:
      return "Stop the recording before changing the scene.";
    case RecordingError::SourceLocked:
      return "Stop the recording before changing the source.";
    case RecordingError::ScreenTurnedOff:
      return "That screen is turned off for this setup.";
    case RecordingError::UnknownSourceKind:
      return "unknown source kind: " + d;
    case RecordingError::ThumbnailSizeMismatch:
      return "Thumbnail pixels do not match the size.";
    case RecordingError::SettingsOnlyOnMacos:
      return "Screen Recording settings are only on macOS.";
  }
  // Reached only when kind matches none of the cases above; the detail text is then returned as
  // the whole answer.
  return d;
}

}  // namespace kestrova::recording
