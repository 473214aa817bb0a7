/*
 * Checks, through a shared helper, that every EditorError kind gives its own sentence from
 * editor_error, with its parameters filled in order.
 */
#include "editor/editor_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::editor::editor_error;
using kestrova::editor::EditorError;

TEST(EditorErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences_of<EditorError>(editor_error);
}

}  // namespace
