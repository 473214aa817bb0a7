#pragma once

// Spans of the camera bubble over a take's or project's timeline.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"
#include "kestro/project/shape_look.hpp"

namespace kestro::project {

// The look a segment takes when none is given, and that every segment made from scratch starts with.
inline constexpr ShapeLook SEGMENT_DEFAULT_LOOK{.size = 0.22,
                                                .crop = 1.0,
                                                .scale = 1.0,
                                                .pan_x = 0,
                                                .pan_y = 0,
                                                .radius = 0.22,
                                                .feather = 0,
                                                .feather_opacity = 1.0,
                                                .edge = 0.35,
                                                .threshold = 0.45,
                                                .border = false,
                                                .shadow = false};

// One span of the bubble, with one place, size, shape, look and set of flags. The first seven fields are
// required when read; an array of seven to eleven values in field order is accepted too.
struct BubbleSegment {
  std::string id;  // "bubble-{n}"
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  double x = 1.0;  // fraction of the free travel, [0, 1]
  double y = 1.0;
  double size = 0.22;  // bubble width as a fraction of the screen width
  std::string shape;   // canonical shape word
  bool border = false;
  bool mirror = false;
  bool hidden = false;
  ShapeLook look = SEGMENT_DEFAULT_LOOK;

  // Field by field; numbers compared exactly, so a NaN equals nothing.
  bool operator==(const BubbleSegment&) const = default;

  static constexpr std::string_view json_name = "BubbleSegment";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &BubbleSegment::id),
                      required("start_ms", &BubbleSegment::start_ms),
                      required("end_ms", &BubbleSegment::end_ms),
                      required("x", &BubbleSegment::x),
                      required("y", &BubbleSegment::y),
                      required("size", &BubbleSegment::size),
                      required("shape", &BubbleSegment::shape),
                      defaulted("border", &BubbleSegment::border),
                      defaulted("mirror", &BubbleSegment::mirror),
                      defaulted("hidden", &BubbleSegment::hidden),
                      defaulted("look", &BubbleSegment::look)};
  }
};

}  // namespace kestro::project
