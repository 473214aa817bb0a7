/*
 * Runs the shared sentence checker over publish_error, so every PublishError kind is covered
 * without being listed here.
 */
#include "publish/publish_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::publish::publish_error;
using kestrova::publish::PublishError;

TEST(PublishErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences_of<PublishError>(publish_error);
}

}  // namespace
