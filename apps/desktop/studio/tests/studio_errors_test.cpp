/*
 * Runs the shared error-sentence check from the test support on StudioError, with studio_error as
 * the function under test.
 */
#include "studio/studio_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::studio::studio_error;
using kestrova::studio::StudioError;

TEST(StudioErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<StudioError>(studio_error);
}

}  // namespace
