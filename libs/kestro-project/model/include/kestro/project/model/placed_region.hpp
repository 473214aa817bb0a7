#pragma once

// A rectangle of a picture layout, as projects and studio presets store it.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::project {

// In ten-thousandths of the output frame (0 to 10000 on each axis). A custom layout lists the screen's
// rectangle first, the camera's second and, when there is one, a guest camera's third.
struct PlacedRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PlacedRegion&) const = default;

  static constexpr std::string_view json_name = "PlacedRegion";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("x", &PlacedRegion::x), required("y", &PlacedRegion::y),
                      required("width", &PlacedRegion::width), required("height", &PlacedRegion::height)};
  }
};

// The capture request's form of the same rectangle: the four numbers unchanged.
constexpr protocol::NormRect to_norm_rect(const PlacedRegion& r) {
  return {r.x, r.y, r.width, r.height};
}

}  // namespace kestro::project
