#pragma once

// A take's or project's timeline and the name of a take's timeline side file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/click_event.hpp"
#include "kestro/project/model/tracks.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

// The layout a timeline or project has when none is stored.
inline constexpr std::string_view DEFAULT_LAYOUT = "pip";

// One kept span of the recording, in milliseconds from its start. Readers check nothing about the span; the
// clip rules (clips.hpp) keep stored edits valid.
struct TimelineClip {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const TimelineClip&) const = default;

  static constexpr std::string_view json_name = "TimelineClip";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &TimelineClip::id), required("start_ms", &TimelineClip::start_ms),
                      required("end_ms", &TimelineClip::end_ms)};
  }
};

// How one recording is played and exported. `tracks`, `graphics` and `duration_ms` are required when read;
// the others take the defaults below. A timeline is a plain value: copied whole, written whole.
struct Timeline {
  std::vector<TimelineTrack> tracks;
  std::vector<TimelineGraphic> graphics;
  std::uint64_t duration_ms = 0;
  TranscriptStatus transcript;  // the unavailable transcript by default
  std::uint64_t trim_start_ms = 0;
  std::uint64_t trim_end_ms = 0;    // 0 stands for the end of the recording
  std::vector<TimelineClip> clips;  // empty: one clip is worked out from the trim
  std::string layout{DEFAULT_LAYOUT};
  std::vector<LayoutChange> layout_changes;
  std::vector<ClickEvent> events;
  std::vector<BubbleSegment> bubbles;

  bool operator==(const Timeline&) const = default;

  static constexpr std::string_view json_name = "Timeline";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("tracks", &Timeline::tracks),
                      required("graphics", &Timeline::graphics),
                      required("duration_ms", &Timeline::duration_ms),
                      defaulted("transcript", &Timeline::transcript),
                      defaulted("trim_start_ms", &Timeline::trim_start_ms),
                      defaulted("trim_end_ms", &Timeline::trim_end_ms),
                      defaulted("clips", &Timeline::clips),
                      defaulted("layout", &Timeline::layout),
                      defaulted("layout_changes", &Timeline::layout_changes),
                      defaulted("events", &Timeline::events),
                      defaulted("bubbles", &Timeline::bubbles)};
  }
};

// The side file that holds a take's timeline: "{stem}.timeline.json" in the take's folder, the stem being the
// take's file name without its last extension (a leading dot starts no extension: ".demo" keeps ".demo").
// A path without a file name, or whose stem is not valid UTF-8, uses the stem "take".
std::filesystem::path take_timeline_path(const std::filesystem::path& take);

// How a side file of a take is named: after the take's stem or after its whole file name.
enum class SideName : std::uint8_t { Stem, FileName };

// A side file of a take by the same rule: "{stem}{suffix}" (or "{file name}{suffix}") in the take's folder, or
// "take{suffix}" appended to a path without a file name; a name that is not valid UTF-8 is replaced by "take".
std::filesystem::path take_side_path(const std::filesystem::path& take, std::string_view suffix,
                                     SideName form = SideName::Stem);

}  // namespace kestro::project
