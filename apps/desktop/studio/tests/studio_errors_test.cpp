#include "studio/studio_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::studio::studio_error;
using kestrova::studio::StudioError;

TEST(StudioErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  using K = StudioError;
  kestrova::testing::expect_sound_sentences({
      {"UnknownScene", studio_error(K::UnknownScene, "<scene>"), {"<scene>"}},
      {"FolderChangeLocked", studio_error(K::FolderChangeLocked), {}},
      {"PresetLockedByRecording", studio_error(K::PresetLockedByRecording), {}},
      {"PresetLockedByStream", studio_error(K::PresetLockedByStream), {}},
      {"NoOpenProject", studio_error(K::NoOpenProject), {}},
      {"NoProjectSession", studio_error(K::NoProjectSession), {}},
      {"ClockBefore1970", studio_error(K::ClockBefore1970), {}},
      {"NotSeparated", studio_error(K::NotSeparated), {}},
      {"NoBubblePlaced", studio_error(K::NoBubblePlaced), {}},
      {"NoBubbleSegment", studio_error(K::NoBubbleSegment), {}},
      {"FfmpegDidNotStart", studio_error(K::FfmpegDidNotStart, "<os error>"), {"<os error>"}},
  });
}

}  // namespace
