#pragma once
// The track helpers of a project timeline whose screen and camera were recorded as separate tracks.
//
// Pure functions of their arguments; any thread.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/project/timeline.hpp"

namespace kestrova::shell {

inline constexpr std::string_view NOT_SEPARATED =
    "Move the bubble when the screen and the camera are separate tracks. A Quick take already has the bubble in "
    "the picture.";

// The first track of kind "screen" or "display" and the first of kind "camera" (kinds compared exactly), or
// NOT_SEPARATED when either is missing. Pointers into `tracks`.
std::expected<std::pair<const kestro::project::TimelineTrack*, const kestro::project::TimelineTrack*>, std::string>
separated_tracks(const std::vector<kestro::project::TimelineTrack>& tracks);

}  // namespace kestrova::shell
