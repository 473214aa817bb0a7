#pragma once
// What the tests of the studio's commands on the open project's timeline share besides the studio's set-up
// (studio/tests/studio_support.hpp).

#include <string_view>

namespace kestrova::timeline::timeline_testing {

// The refusal of a bubble edit on a timeline without separate screen and camera tracks, word for word.
constexpr std::string_view kNotSeparated =
    "Move the bubble when the screen and the camera are separate tracks. A Quick take already has the bubble "
    "in the picture.";

}  // namespace kestrova::timeline::timeline_testing
