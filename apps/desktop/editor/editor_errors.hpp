#pragma once
// The editor's refusals and failures (the take review, click zooms, the exports and the camera bubble mix):
// each kind and its sentence, word for word as the commands answer it, in one place. A system's or a tool's
// own text (an OS error, ffmpeg's last error line, a side-file writer's sentence) is passed through as it is,
// not here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::editor {

enum class EditorError : std::uint8_t {
  TakeNotOnDisk,          // "that take is not on disk"
  NoRecordedClicks,       // "this take has no recorded clicks"
  UnknownZoomEdit,        // "unknown zoom edit {mode}. Use apply or remove."
  TakeHasNoDuration,      // "this take has no duration"
  DurationUnreadable,     // "could not read this take's duration. MP4 and MOV are read from the file. Other files
                          // need ffprobe or ffmpeg."
  HiddenVideoTrack,       // "The video track is hidden. Show it before export."
  NoClips,                // "the edit needs at least one clip"
  SharedSidecar,          // "this export would share the source motion file. Choose a different name."
  ExportGivenUp,          // "the export was stopped because Kestrova is quitting"
  NoVideoSize,            // "could not read the video size"
  ToolDidNotStart,        // "{program} did not start: {system text}"
  FilterGraphNotWritten,  // "could not write the filter graph: {system text}"
  FfmpegFailed,           // "ffmpeg failed" (its error output had no line with text)
  MixTracksMissing,       // "the screen and camera tracks are not on disk"
  MixMicrophoneMissing,   // "the microphone track is not on disk"
  MixWroteNothing,        // "the mix did not write a new file"
  JobPanicked,            // "task {n} panicked"
  JobPanickedWith,        // "task {n} panicked with message {text}"
};

// The sentence of a kind; `first` and `second` fill the kinds that take parameters, in the order shown above.
std::string editor_error(EditorError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> editor_refusal(EditorError kind, std::string_view first = {},
                                                   std::string_view second = {}) {
  return std::unexpected(editor_error(kind, first, second));
}

}  // namespace kestrova::editor
