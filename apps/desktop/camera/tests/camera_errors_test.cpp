#include "camera/camera_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::camera::camera_error;
using kestrova::camera::CameraError;
using kestrova::testing::SentenceCase;

TEST(CameraErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences({
      {"StopRecordingFirst", camera_error(CameraError::StopRecordingFirst), {}},
      {"LayoutNameEmpty", camera_error(CameraError::LayoutNameEmpty), {}},
      {"SizeNotFinite", camera_error(CameraError::SizeNotFinite), {}},
      {"UnknownShapeSetting", camera_error(CameraError::UnknownShapeSetting, "<field>"), {"<field>"}},
  });
}

}  // namespace
