#pragma once

// How a camera bubble's picture is cut and painted for one shape.

#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestro::project {

// All twelve keys are required when read; an array of exactly twelve values in field order is accepted too.
// Writers that write a look directly put the keys in field order.
struct ShapeLook {
  double size = 0;             // bubble width as a fraction of the screen width, [0.12, 0.6]
  double crop = 0;             // zoom of the camera picture inside the bubble, [0.5, 2.5]
  double scale = 0;            // second zoom factor (enlarges the box of a cutout), [0.5, 3.0]
  double pan_x = 0;            // -1 left edge, 0 centre, +1 right edge
  double pan_y = 0;            // -1 top, 0 centre, +1 bottom
  double radius = 0;           // corner radius as a fraction of the shorter side, [0, 0.5]
  double feather = 0;          // cutout: feather of the cut edge, [0, 64]
  double feather_opacity = 0;  // cutout: opacity that goes with the feather, [0, 1]
  double edge = 0;             // cutout, [0, 1]
  double threshold = 0;        // cutout, [0, 1]
  bool border = false;         // the bubble has its border ring
  bool shadow = false;         // a shadow is drawn around the bubble

  // Field by field; numbers compared exactly, so a NaN equals nothing.
  bool operator==(const ShapeLook&) const = default;

  static constexpr std::string_view json_name = "ShapeLook";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{
        required("size", &ShapeLook::size),       required("crop", &ShapeLook::crop),
        required("scale", &ShapeLook::scale),     required("pan_x", &ShapeLook::pan_x),
        required("pan_y", &ShapeLook::pan_y),     required("radius", &ShapeLook::radius),
        required("feather", &ShapeLook::feather), required("feather_opacity", &ShapeLook::feather_opacity),
        required("edge", &ShapeLook::edge),       required("threshold", &ShapeLook::threshold),
        required("border", &ShapeLook::border),   required("shadow", &ShapeLook::shadow)};
  }
};

}  // namespace kestro::project
