/*
 * Checks that each CameraError kind yields its own sentence with its parameter filled in.
 */
#include "camera/camera_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::camera::camera_error;
using kestrova::camera::CameraError;

TEST(CameraErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences_of<CameraError>(camera_error);
}

}  // namespace
