#include "window_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::window::window_error;
using kestrova::window::WindowError;

TEST(WindowErrors, EveryKindAnswersItsOwnSentence) {
  kestrova::testing::expect_sound_sentences({
      {"NoRandomBytes", window_error(WindowError::NoRandomBytes), {}},
      {"IndexNotEmbedded", window_error(WindowError::IndexNotEmbedded), {}},
      {"ScriptNotEmbedded", window_error(WindowError::ScriptNotEmbedded), {}},
      {"NoApplication", window_error(WindowError::NoApplication), {}},
  });
}

}  // namespace
