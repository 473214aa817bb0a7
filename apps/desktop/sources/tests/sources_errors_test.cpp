/*
 * Checks through a shared helper that every SourcesError kind answers its own sentence, with its
 * parameter filled in.
 */
#include "sources/sources_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::sources::sources_error;
using kestrova::sources::SourcesError;

TEST(SourcesErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<SourcesError>(sources_error);
}

}  // namespace
