#pragma once

// The first, ready-to-play timeline of a finished project recording.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestro/project/model/project.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/model/tracks.hpp"

namespace kestro::project {

// Every track, the whole length as one clip, and three graphics: an opener titled with the purpose's first
// line, a lower third naming the first person and an end card with the default kit's closing words.
Timeline first_cut(std::string_view purpose, const std::vector<TimelineTrack>& tracks,
                   const std::vector<Person>& people, std::uint64_t length_ms);

}  // namespace kestro::project
