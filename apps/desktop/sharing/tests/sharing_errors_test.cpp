/*
 * Checks that every SharingError kind gets its own sentence from sharing_error, with its
 * parameters filled in order.
 */
#include "sharing/sharing_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::sharing::sharing_error;
using kestrova::sharing::SharingError;

TEST(SharingErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences_of<SharingError>(sharing_error);
}

}  // namespace
