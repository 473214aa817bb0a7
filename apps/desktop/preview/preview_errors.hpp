#pragma once
// The preview's refusals, failures and notes: each kind and its sentence, word for word as the commands
// answer it, in one place. An OS error's text, a child's exit description, the JPEG codec's message and the
// poisoned-lock sentence are passed through inside the kind that carries them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::preview {

enum class PreviewError : std::uint8_t {
  ShareToPreview,          // "Share the screen to start the preview." (the preview's note)
  ControlBusy,             // "preview control is busy"
  StopRecordingForSource,  // "Stop the recording before changing the source."
  // Naming a source (preview_source).
  NameASource,           // "name a display or a window id"
  NoDisplayId,           // "no display id {id}"
  SeveralWindowsMatch,   // "several windows match {name}. Closest: {windows}"
  NoSourceNamed,         // "no source named {name}"
  NoSourceNamedClosest,  // "no source named {name}. Closest: {labels}"
  // Stills (preview_stills).
  NoPictureYet,       // "No picture yet"
  FrameEmpty,         // "preview frame is empty"
  StillNotOnDisk,     // "that still is not on disk"
  StillNotSnapshot,   // "that still is not the preview snapshot"
  CopyFailed,         // "could not copy the still: {reason}"
  ClipboardToolHung,  // "could not copy the still: the clipboard tool did not end"
  RevealFailed,       // "could not reveal the still: {reason}"
};

// The sentence of a kind with its parameters (`first`, `second`, in the order shown above).
std::string preview_error(PreviewError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> preview_refusal(PreviewError kind, std::string_view first = {},
                                                    std::string_view second = {}) {
  return std::unexpected(preview_error(kind, first, second));
}

}  // namespace kestrova::preview
