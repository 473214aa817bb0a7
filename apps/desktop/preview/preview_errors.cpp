/*
 * Maps each PreviewError to its user-facing sentence, filling in the first and second parameters
 * for the kinds that carry them.
 */
#include "preview/preview_errors.hpp"

namespace kestrova::preview {

std::string preview_error(PreviewError kind, std::string_view first, std::string_view second) {
  // The views are copied into strings so the sentences can be built with + on std::string.
  const std::string a(first);
  const std::string b(second);
  switch (kind) {
    case PreviewError::ShareToPreview:
      return "Share the screen to start the preview.";
    case PreviewError::ControlBusy:
      return "preview control is busy";
    case PreviewError::StopRecordingForSource:
      return "Stop the recording before changing the source.";
    case PreviewError::NameASource:
      return "name a display or a window id";
    case PreviewError::NoDisplayId:
      return "no display id " + a;
    case PreviewError::SeveralWindowsMatch:
      return "several windows match " + a + ". Closest: " + b;
    case PreviewError::NoSourceNamed:
      return "no source named " + a;
    case PreviewError::NoSourceNamedClosest:
      return "no source named " + a + ". Closest: " + b;
    case PreviewError::NoPictureYet:
      return "No picture yet";
    case PreviewError::FrameEmpty:
      return "preview frame is empty";
    case PreviewError::StillNotOnDisk:
      return "that still is not on disk";
    case PreviewError::StillNotSnapshot:
      return "that still is not the preview snapshot";
    case PreviewError::CopyFailed:
      return "could not copy the still: " + a;
    case PreviewError::ClipboardToolHung:
      return "could not copy the still: the clipboard tool did not end";
    case PreviewError::RevealFailed:
      return "could not reveal the still: " + a;
  }
  // This is reached only for a value outside the listed kinds, which then gives the first
  // parameter as it is.
  return a;
}

}  // namespace kestrova::preview
