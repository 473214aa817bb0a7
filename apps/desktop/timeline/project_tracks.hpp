#pragma once
// The track helpers of a project timeline whose screen and camera were recorded as separate tracks.
//
// Any thread. `seed_separated_bubble` reads the saved camera bubble and the project's camera region; the rest
// are pure functions of their arguments.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/project/model/timeline.hpp"

namespace kestrova::timeline {

// The first track of kind "screen" or "display" and the first of kind "camera" (kinds compared exactly), or
// StudioError::NotSeparated when either is missing. Pointers into `tracks`.
std::expected<std::pair<const kestro::project::TimelineTrack*, const kestro::project::TimelineTrack*>,
              std::string>
separated_tracks(const std::vector<kestro::project::TimelineTrack>& tracks);

// The display a screen track was recorded from: the part of its id after the last "-" (the whole id without
// one) read as an unsigned 32-bit decimal number with an optional "+"; 1 when it is no such number.
std::uint32_t screen_track_display(const kestro::project::TimelineTrack& screen);

// Gives a separated timeline without bubble segments one segment over its whole length, placed, sized and
// shaped like the project's camera bubble on the screen track's display, with that bubble's border, mirror
// and hidden switches. Any other timeline, or a bubble that cannot be seeded, is left as it is.
void seed_separated_bubble(const std::filesystem::path& project_folder, kestro::project::Timeline& timeline);

}  // namespace kestrova::timeline
