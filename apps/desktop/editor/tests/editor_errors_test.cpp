#include "editor/editor_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::editor::editor_error;
using kestrova::editor::EditorError;
using kestrova::testing::SentenceCase;

kestrova::testing::SentenceCase row(const char* name, EditorError kind, std::vector<std::string> parameters = {}) {
  const std::string first = parameters.size() > 0 ? parameters[0] : std::string();
  const std::string second = parameters.size() > 1 ? parameters[1] : std::string();
  return {name, editor_error(kind, first, second), std::move(parameters)};
}

TEST(EditorErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences({
      row("TakeNotOnDisk", EditorError::TakeNotOnDisk),
      row("NoRecordedClicks", EditorError::NoRecordedClicks),
      row("UnknownZoomEdit", EditorError::UnknownZoomEdit, {"<mode>"}),
      row("TakeHasNoDuration", EditorError::TakeHasNoDuration),
      row("HiddenVideoTrack", EditorError::HiddenVideoTrack),
      row("NoClips", EditorError::NoClips),
      row("SharedSidecar", EditorError::SharedSidecar),
      row("ExportGivenUp", EditorError::ExportGivenUp),
      row("NoVideoSize", EditorError::NoVideoSize),
      row("ToolDidNotStart", EditorError::ToolDidNotStart, {"<program>", "<system text>"}),
      row("FilterGraphNotWritten", EditorError::FilterGraphNotWritten, {"<system text>"}),
      row("FfmpegFailed", EditorError::FfmpegFailed),
      row("MixTracksMissing", EditorError::MixTracksMissing),
      row("MixMicrophoneMissing", EditorError::MixMicrophoneMissing),
      row("MixWroteNothing", EditorError::MixWroteNothing),
      row("JobPanicked", EditorError::JobPanicked, {"<n>"}),
      row("JobPanickedWith", EditorError::JobPanickedWith, {"<n>", "<text>"}),
  });
}

}  // namespace
