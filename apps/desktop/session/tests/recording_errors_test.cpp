/*
 * Checks that recording_error gives each RecordingError kind its own sentence with the parameter
 * filled in.
 */
#include "session/recording_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::session::recording_error;
using kestrova::session::RecordingError;

TEST(RecordingErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<RecordingError>(recording_error);
}

}  // namespace
