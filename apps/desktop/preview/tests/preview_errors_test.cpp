#include "preview/preview_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::preview::preview_error;
using kestrova::preview::PreviewError;

TEST(PreviewErrors, EveryKindAnswersItsOwnSentenceWithItsParametersInOrder) {
  using K = PreviewError;
  kestrova::testing::expect_sound_sentences({
      {"ShareToPreview", preview_error(K::ShareToPreview), {}},
      {"ControlBusy", preview_error(K::ControlBusy), {}},
      {"StopRecordingForSource", preview_error(K::StopRecordingForSource), {}},
      {"NameASource", preview_error(K::NameASource), {}},
      {"NoDisplayId", preview_error(K::NoDisplayId, "<id>"), {"<id>"}},
      {"SeveralWindowsMatch",
       preview_error(K::SeveralWindowsMatch, "<name>", "<windows>"),
       {"<name>", "<windows>"}},
      {"NoSourceNamed", preview_error(K::NoSourceNamed, "<name>"), {"<name>"}},
      {"NoSourceNamedClosest",
       preview_error(K::NoSourceNamedClosest, "<name>", "<labels>"),
       {"<name>", "<labels>"}},
      {"NoPictureYet", preview_error(K::NoPictureYet), {}},
      {"FrameEmpty", preview_error(K::FrameEmpty), {}},
      {"PictureEmpty", preview_error(K::PictureEmpty), {}},
      {"StillNotOnDisk", preview_error(K::StillNotOnDisk), {}},
      {"StillNotSnapshot", preview_error(K::StillNotSnapshot), {}},
      {"CopyFailed", preview_error(K::CopyFailed, "<reason>"), {"<reason>"}},
      {"ClipboardToolHung", preview_error(K::ClipboardToolHung), {}},
      {"RevealFailed", preview_error(K::RevealFailed, "<reason>"), {"<reason>"}},
  });
}

}  // namespace
