/*
 * Checks that each SystemError kind gets its own sentence from system_error_text, with its
 * parameters filled in order.
 */
#include "system/system_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::system::system_error_text;
using kestrova::system::SystemError;

TEST(SystemErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences_of<SystemError>(system_error_text);
}

}  // namespace
