#pragma once

// How a camera bubble's picture is cut and painted for one shape, and the shape book that keeps the looks of
// each display: "camera-shape-settings.json", a JSON array of rows {"display_id": N, "circle": look,
// "rounded-square": look, "square": look, "cutout": look}. Every reader of the book goes through
// look_from_book and every writer through write_shape_look, so a look has the same defaults and ranges
// wherever it is used. The functions here are pure (the file itself is read and written by the callers).
// Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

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

// ---- book keys and defaults

// The shape book keeps looks under these four keys, in this order.
inline constexpr std::string_view BOOK_KEYS[] = {"circle", "rounded-square", "square", "cutout"};

// The book key of a shape, by exact comparison: "rounded-square", "square" and "cutout" have their own;
// every other text ("circle", "widescreen", "portrait", an alias, "") shares "circle".
std::string_view shape_book_key(std::string_view shape);

// The look of a book key that was never tuned: `size` when finite, else the key's own (0.22 circle, 0.25
// square, 0.28 rounded-square, 0.34 cutout), clamped to [0.12, 0.6]; the radius of the key (0.5 circle, 0
// square, 0.22 rounded-square, 0 cutout); `border` as given; every other field at its neutral value.
ShapeLook default_shape_look(std::string_view book_key, double size, bool border);

// Every number replaced by its neutral value when not finite, then clamped into its range; the flags as they
// are.
ShapeLook clamp_shape_look(const ShapeLook& look);

// ---- the shape book

// The look of `shape` for `display_id` in the book text: the first row whose "display_id" is a non-negative
// integer equal to the display (1.0 never matches), its look under the shape's book key, clamped, with its
// own size and border. A book that does not parse as an array, a missing row or key, or a look that does not
// read give the default look for `size` and `border`. Never fails.
ShapeLook look_from_book(std::string_view book, std::uint32_t display_id, std::string_view shape, double size,
                         bool border);

// The display's four looks, (book key, look) in BOOK_KEYS order, as look_from_book gives them.
std::vector<std::pair<std::string, ShapeLook>> book_for_display(std::string_view book,
                                                                std::uint32_t display_id, bool border,
                                                                double size);

// The book text with `look` (clamped) stored as the display's look of `shape`. The display's first row is
// changed (a new row is appended when it has none); the row's missing looks of the other keys are filled
// with their defaults for `size` and `border`; every other element and key is kept. A text that is not an
// array starts an empty one. Written compact with every object's keys in ascending byte order.
std::string write_shape_look(std::string_view book, std::uint32_t display_id, std::string_view shape,
                             double size, const ShapeLook& look, bool border);

// ---- the camera picture

// A rectangle of camera picture pixels.
struct PictureWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PictureWindow&) const = default;
};

// The window of a picture_width x picture_height camera picture that a bubble box of box_width x box_height
// (any unit; only the ratio counts) shows: the largest centred window of the box's aspect, zoomed by
// crop x scale (each clamped; a smaller zoom widens it up to the picture's edge) and moved by the pans (-1
// against the left or top edge, +1 against the right or bottom). Zero sides count as 1.
PictureWindow picture_window(std::uint32_t picture_width, std::uint32_t picture_height,
                             std::uint32_t box_width, std::uint32_t box_height, double crop, double scale,
                             double pan_x, double pan_y);

}  // namespace kestro::project
