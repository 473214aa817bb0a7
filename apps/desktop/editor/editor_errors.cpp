/*
 * Turns each EditorError kind into its fixed sentence, filling the kinds that take parameters from
 * first and then second; the other kinds ignore both arguments.
 */
#include "editor/editor_errors.hpp"

namespace kestrova::editor {

std::string editor_error(EditorError kind, std::string_view first, std::string_view second) {
  switch (kind) {
    case EditorError::TakeNotOnDisk:
      return "that take is not on disk";
    case EditorError::NoRecordedClicks:
      return "this take has no recorded clicks";
    case EditorError::UnknownZoomEdit:
      // For first "zoomin" this gives "unknown zoom edit zoomin. Use apply or remove."
      return "unknown zoom edit " + std::string(first) + ". Use apply or remove.";
    case EditorError::TakeHasNoDuration:
      return "this take has no duration";
    case EditorError::DurationUnreadable:
      return "could not read this take's duration. MP4 and MOV are read from the file. Other files need ffprobe or "
             "ffmpeg.";
    case EditorError::HiddenVideoTrack:
      return "The video track is hidden. Show it before export.";
    case EditorError::NoClips:
      return "the edit needs at least one clip";
    case EditorError::SharedSidecar:
      return "this export would share the source motion file. Choose a different name.";
    case EditorError::ExportGivenUp:
      return "the export was stopped because Kestrova is quitting";
    case EditorError::NoVideoSize:
      return "could not read the video size";
    case EditorError::ToolDidNotStart:
      // first names the program and second carries the system's text, as in "ffprobe did not
      // start: {text}".
      return std::string(first) + " did not start: " + std::string(second);
    case EditorError::FilterGraphNotWritten:
      return "could not write the filter graph: " + std::string(first);
    case EditorError::FfmpegFailed:
      return "ffmpeg failed";
    case EditorError::MixTracksMissing:
      return "the screen and camera tracks are not on disk";
    case EditorError::MixMicrophoneMissing:
      return "the microphone track is not on disk";
    case EditorError::MixWroteNothing:
      return "the mix did not write a new file";
    case EditorError::JobPanicked:
      // first is the job number that run_job passes; JobPanickedWith adds the exception's what()
      // text as second.
      return "task " + std::string(first) + " panicked";
    case EditorError::JobPanickedWith:
      return "task " + std::string(first) + " panicked with message " + std::string(second);
  }
  // The switch has a case for every enumerator and no default, so this line is reached only for a
  // value outside them, such as one cast from an integer; it then answers first unchanged.
  return std::string(first);
}

}  // namespace kestrova::editor
