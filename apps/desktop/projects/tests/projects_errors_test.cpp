/*
 * Checks, through the shared sentence helper, that each ProjectsError kind answers its own
 * sentence.
 */
#include "projects/projects_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::projects::projects_error;
using kestrova::projects::ProjectsError;

TEST(ProjectsErrors, EveryKindAnswersItsOwnSentence) {
  kestrova::testing::expect_sound_sentences_of<ProjectsError>(projects_error);
}

}  // namespace
