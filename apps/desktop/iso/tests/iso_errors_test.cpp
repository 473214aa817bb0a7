/*
 * Runs the shared sentence check of kestrova::testing over the IsoError kinds, with iso_error as
 * the function that words each kind.
 */
#include "iso/iso_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::iso::iso_error;
using kestrova::iso::IsoError;

TEST(ProjectsErrors, EveryKindAnswersItsOwnSentence) {
  kestrova::testing::expect_sound_sentences_of<IsoError>(iso_error);
}

}  // namespace
