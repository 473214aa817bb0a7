/*
 * Passes preview_error to the shared expect_sound_sentences_of check for PreviewError, so every
 * kind's sentence is checked in one place.
 */
#include "preview/preview_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::preview::preview_error;
using kestrova::preview::PreviewError;

TEST(PreviewErrors, EveryKindAnswersItsOwnSentenceWithItsParametersInOrder) {
  kestrova::testing::expect_sound_sentences_of<PreviewError>(preview_error);
}

}  // namespace
