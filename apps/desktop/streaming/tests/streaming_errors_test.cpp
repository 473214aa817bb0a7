/*
 * Checks every streaming error sentence by handing `streaming_error` to the shared sentence
 * checker for the `StreamingError` kinds.
 */
#include "streaming/streaming_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::streaming::streaming_error;
using kestrova::streaming::StreamingError;

TEST(StreamingErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences_of<StreamingError>(streaming_error);
}

}  // namespace
