#pragma once

// The media tracks of a timeline, the graphics placed on it and the layout switches made while recording.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestro::project {

// One media track. Kinds made by the program: "video" (a quick take's own file, id "quick"; or a source
// added in the editor, id "src-{n}", like "audio" and "input"), "display", "camera", "microphone" (one per
// recorded source of a project), "camera" with id "cam-{n}" and an empty path (the project's camera roles).
// All fields are required when read.
struct TimelineTrack {
  std::string id;
  std::string label;  // shown to the user
  std::string kind;
  std::string path;  // the media file as text; empty when the track has no file of its own

  bool operator==(const TimelineTrack&) const = default;

  static constexpr std::string_view json_name = "TimelineTrack";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &TimelineTrack::id), required("label", &TimelineTrack::label),
                      required("kind", &TimelineTrack::kind), required("path", &TimelineTrack::path)};
  }
};

// The texts a graphic shows, by name, held and written in ascending byte order of the keys. When read, a key
// given twice keeps its later value.
using Bindings = std::map<std::string, std::string>;

// One generated graphic over a span of the timeline: "opener", "lower_third", "end_card" (the first cut) or
// "caption" with id "caption-{n}" (the editor). All fields are required when read; `bindings` may be empty.
struct TimelineGraphic {
  std::string id;
  std::string kind;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  Bindings bindings;

  // Field by field, the bindings compared key by key with their values.
  bool operator==(const TimelineGraphic&) const = default;

  static constexpr std::string_view json_name = "TimelineGraphic";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &TimelineGraphic::id), required("kind", &TimelineGraphic::kind),
                      required("start_ms", &TimelineGraphic::start_ms),
                      required("duration_ms", &TimelineGraphic::duration_ms),
                      required("bindings", &TimelineGraphic::bindings)};
  }
};

// One switch of a project recording to another layout, in milliseconds since the recording started. The
// layout name is kept exactly as the caller wrote it. All fields are required when read.
struct LayoutChange {
  std::uint64_t at_ms = 0;
  std::string layout;

  bool operator==(const LayoutChange&) const = default;

  static constexpr std::string_view json_name = "LayoutChange";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("at_ms", &LayoutChange::at_ms), required("layout", &LayoutChange::layout)};
  }
};

}  // namespace kestro::project
