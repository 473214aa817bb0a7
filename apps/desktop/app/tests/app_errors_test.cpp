#include "app/app_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::app::app_error;
using kestrova::app::AppError;

TEST(AppErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<AppError>(app_error);
}

// A folder that could not be made answers the missing folder's sentence, a space and the system's text.
TEST(AppErrors, AFolderNotMadeAddsTheSystemsTextToTheMissingFolderSentence) {
  EXPECT_EQ(app_error(AppError::FolderNotMade, "Not a directory (os error 20)"),
            app_error(AppError::FolderMissing) + " Not a directory (os error 20)");
}

}  // namespace
