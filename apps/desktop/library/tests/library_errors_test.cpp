/*
 * Checks, through a shared test helper, that each LibraryError kind gives a sound sentence from
 * library_error.
 */
#include "library/library_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::library::library_error;
using kestrova::library::LibraryError;

TEST(LibraryErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<LibraryError>(library_error);
}

}  // namespace
