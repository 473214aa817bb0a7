/*
 * Asks expect_sound_sentences_of to check the sentences window_error gives for the WindowError
 * kinds.
 */
#include "window_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::window::window_error;
using kestrova::window::WindowError;

TEST(WindowErrors, EveryKindAnswersItsOwnSentence) {
  kestrova::testing::expect_sound_sentences_of<WindowError>(window_error);
}

}  // namespace
