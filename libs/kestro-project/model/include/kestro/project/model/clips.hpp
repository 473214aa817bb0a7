#pragma once

// The rules every stored or exported edit keeps, and the timeline of a take that has none stored.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/project/model/timeline.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

// The timeline of a take without a timeline file: one video track for the take, the whole length as trim
// and as the one clip "clip-1", the given transcript, layout "pip", nothing else.
Timeline quick_timeline(std::string_view take_path, std::uint64_t duration_ms, TranscriptStatus transcript);

// "clip-1" from 0 to the length.
TimelineClip full_clip(std::uint64_t duration_ms);

// "pip".
std::string default_layout();

// Checks, in order: a non-blank id ("a clip needs an id"), an end after the start ("a clip has to end after
// it starts"), and, when the length is not 0, an end not past it ("a clip cannot run past the end of the take
// ({} ms)").
std::expected<void, std::string> validate_clip(const TimelineClip& clip, std::uint64_t duration_ms);

// "the edit needs at least one clip" for an empty list, else the first clip's failure.
std::expected<void, std::string> validate_clips(const std::vector<TimelineClip>& clips,
                                                std::uint64_t duration_ms);

// Stores the clips as the timeline's edit, the trim taken from the FIRST clip. The clips are checked against
// the timeline's length first; on failure the timeline is left as it was.
std::expected<void, std::string> apply_clips(Timeline& timeline, std::vector<TimelineClip> clips);

// The clips a timeline stands for: its own when it has any, else "clip-1" over the trim (an end of 0 meaning
// the whole length, the start never past the end).
std::vector<TimelineClip> resolved_clips(const Timeline& timeline);

}  // namespace kestro::project
