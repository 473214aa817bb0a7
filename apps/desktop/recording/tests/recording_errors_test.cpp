/*
 * Checks the sentence of each listed RecordingError kind by building one error per kind through
 * recording_error and handing the whole table, with each kind's name and parameter texts, to the
 * shared expect_sound_sentences helper.
 */
#include "recording/recording_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::recording::recording_error;
using kestrova::recording::RecordingError;

// Four kinds take one parameter (ThreadDidNotStart, NameTooLong, UnknownCodec, UnknownSourceKind);
// each gets a bracketed marker such as "<limit>" instead of a real value, so the same marker can
// be listed again beside the built error.
TEST(RecordingErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  using K = RecordingError;
  // Each row holds the kind's name as a label, the error built from it, and the exact strings
  // passed to recording_error, left empty when the kind takes none.
  kestrova::testing::expect_sound_sentences({
      {"ThreadPanicked", recording_error(K::ThreadPanicked), {}},
      {"ThreadDidNotStart", recording_error(K::ThreadDidNotStart, "<os error>"), {"<os error>"}},
      {"EndedBeforeReady", recording_error(K::EndedBeforeReady), {}},
      {"CaptureDidNotStart", recording_error(K::CaptureDidNotStart), {}},
      {"ThreadAlreadyJoined", recording_error(K::ThreadAlreadyJoined), {}},
      {"LiveStreamRuns", recording_error(K::LiveStreamRuns), {}},
      {"NameTooLong", recording_error(K::NameTooLong, "<limit>"), {"<limit>"}},
      {"WindowIdMissing", recording_error(K::WindowIdMissing), {}},
      {"DisplayIdMissing", recording_error(K::DisplayIdMissing), {}},
      {"SourceIdMissing", recording_error(K::SourceIdMissing), {}},
      {"PinWindowOrDisplay", recording_error(K::PinWindowOrDisplay), {}},
      {"MicrophonesLocked", recording_error(K::MicrophonesLocked), {}},
      {"CursorLocked", recording_error(K::CursorLocked), {}},
      {"LayoutLocked", recording_error(K::LayoutLocked), {}},
      {"SystemAudioLocked", recording_error(K::SystemAudioLocked), {}},
      {"HideAppsLocked", recording_error(K::HideAppsLocked), {}},
      {"HideAppsStreaming", recording_error(K::HideAppsStreaming), {}},
      {"NoHevc", recording_error(K::NoHevc), {}},
      {"UnknownCodec", recording_error(K::UnknownCodec, "<codec>"), {"<codec>"}},
      {"SceneLocked", recording_error(K::SceneLocked), {}},
      {"SourceLocked", recording_error(K::SourceLocked), {}},
      {"ScreenTurnedOff", recording_error(K::ScreenTurnedOff), {}},
      {"UnknownSourceKind", recording_error(K::UnknownSourceKind, "<kind>"), {"<kind>"}},
      {"ThumbnailSizeMismatch", recording_error(K::ThumbnailSizeMismatch), {}},
      {"SettingsOnlyOnMacos", recording_error(K::SettingsOnlyOnMacos), {}},
  });
}

}  // namespace
