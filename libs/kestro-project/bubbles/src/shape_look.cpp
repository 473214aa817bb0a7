/*
 * Keeps per-display bubble looks in a JSON book and turns a look's crop, scale and pan into a
 * window on the camera picture. The book is an array of rows, each keyed by a display id.
 * look_from_book and book_for_display read a row's entry for the shape's book key, and fall back
 * to a per-shape default when the entry is absent or unreadable. write_shape_look rewrites the
 * whole book with the changed entry and fills defaults for the other keys. Every look read from a
 * row, and each changed entry written, passes through clamp_shape_look, so non-finite or
 * out-of-range fields come back inside fixed bounds.
 */
#include "kestro/project/bubbles/shape_look.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestro/json/reader.hpp"
#include "kestro/json/value.hpp"
#include "kestro/json/writer.hpp"

namespace kestro::project {

namespace {

namespace json = kestro::json;

constexpr std::string_view DISPLAY_KEY = "display_id";

// NaN and ±infinity give the fallback, so a single bad field never reaches std::clamp.
double finite_or(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

// Non-finite values take the fallback first and are then clamped: bounded(NaN, 1.0, 0.5, 2.5) is
// 1.0, and bounded(9, 1.0, 0.5, 2.5) is 2.5.
double bounded(double v, double fallback, double lo, double hi) {
  return std::clamp(finite_or(v, fallback), lo, hi);
}

// The book as an array; anything that is not one gives an empty array.
json::Array book_rows(std::string_view book) {
  // A parse failure, a top-level object and a scalar all give no rows, so callers treat a broken
  // book like an empty one.
  auto parsed = json::parse(book);
  if (!parsed) return {};
  if (json::Array* rows = parsed->if_array()) return std::move(*rows);
  return {};
}

// The first row of the display: an object whose "display_id" is a non-negative integer equal to it.
template <class Rows>
auto find_row(Rows& rows, std::uint32_t display_id) -> decltype(&rows.front()) {
  // The search is templated so the same code serves the const rows of look_from_book and the rows
  // that write_shape_look edits in place; the returned pointer's constness follows the rows. When
  // ids repeat, only the first matching row is ever read or written.
  for (auto& row : rows) {
    const json::Value* id = row.find(DISPLAY_KEY);
    if (id != nullptr && id->is_u64() && *id->as_u64() == display_id) return &row;
  }
  return nullptr;
}

// Nearest integer (halves away from zero) as a pixel count in [1, limit].
std::uint32_t to_pixels(double v, std::uint32_t limit) {
  // For example, 2.5 rounds to 3 and 0.4 to 0. Zero, negative values and NaN (r > 0 is false) all
  // end as 1, and anything at or above 2^32−1 saturates before the min with limit.
  const double r = std::round(v);
  std::uint32_t n = 0;
  if (r > 0)
    n = r >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(r);
  return n == 0 ? 1 : std::min(n, limit);
}

// Keeps a zero dimension from dividing by zero in picture_window.
std::uint32_t one_if_zero(std::uint32_t v) {
  return v == 0 ? 1 : v;
}

}  // namespace

std::string_view shape_book_key(std::string_view shape) {
  // Any other name, an empty one included, shares the circle entry of the book.
  if (shape == "rounded-square" || shape == "square" || shape == "cutout") return shape;
  return "circle";
}

ShapeLook default_shape_look(std::string_view book_key, double size, bool border) {
  // These are the circle values, also used for any key not named below. A finite caller size wins
  // over the shape's own size, and either is clamped to [0.12, 0.6]: NaN for square gives 0.25,
  // and 5.0 gives 0.6.
  double own_size = 0.22;
  double radius = 0.5;
  if (book_key == "square") {
    own_size = 0.25;
    radius = 0;
  } else if (book_key == "rounded-square") {
    own_size = 0.28;
    radius = 0.22;
  } else if (book_key == "cutout") {
    own_size = 0.34;
    radius = 0;
  }
  return ShapeLook{.size = std::clamp(finite_or(size, own_size), 0.12, 0.6),
                   .crop = 1.0,
                   .scale = 1.0,
                   .pan_x = 0,
                   .pan_y = 0,
                   .radius = radius,
                   .feather = 0,
                   .feather_opacity = 1.0,
                   .edge = 0.35,
                   .threshold = 0.45,
                   .border = border,
                   .shadow = false};
}

ShapeLook clamp_shape_look(const ShapeLook& look) {
  // Each field carries its own fallback for a non-finite value. Radius falls back to 0.22 whatever
  // the shape, not to the circle default of 0.5.
  return ShapeLook{.size = bounded(look.size, 0.22, 0.12, 0.6),
                   .crop = bounded(look.crop, 1.0, 0.5, 2.5),
                   .scale = bounded(look.scale, 1.0, 0.5, 3.0),
                   .pan_x = bounded(look.pan_x, 0, -1, 1),
                   .pan_y = bounded(look.pan_y, 0, -1, 1),
                   .radius = bounded(look.radius, 0.22, 0, 0.5),
                   .feather = bounded(look.feather, 0, 0, 64),
                   .feather_opacity = bounded(look.feather_opacity, 1.0, 0, 1),
                   .edge = bounded(look.edge, 0.35, 0, 1),
                   .threshold = bounded(look.threshold, 0.45, 0, 1),
                   .border = look.border,
                   .shadow = look.shadow};
}

ShapeLook look_from_book(std::string_view book, std::uint32_t display_id, std::string_view shape, double size,
                         bool border) {
  // An unknown shape reads the circle entry.
  const std::string_view key = shape_book_key(shape);
  const json::Array rows = book_rows(book);
  if (const json::Value* row = find_row(rows, display_id)) {
    if (const json::Value* stored = row->find(key)) {
      // A stored look keeps its own size and border. The size and border arguments only shape the
      // default, which is used for a missing row, a missing key or an entry that does not convert.
      if (auto look = json::from_value<ShapeLook>(*stored)) return clamp_shape_look(*look);
    }
  }
  return default_shape_look(key, size, border);
}

std::vector<std::pair<std::string, ShapeLook>> book_for_display(std::string_view book,
                                                                std::uint32_t display_id, bool border,
                                                                double size) {
  std::vector<std::pair<std::string, ShapeLook>> looks;
  // Each key calls look_from_book, which parses the whole book again, so the book is parsed once
  // per key, in BOOK_KEYS order.
  for (std::string_view key : BOOK_KEYS) {
    looks.emplace_back(std::string(key), look_from_book(book, display_id, key, size, border));
  }
  return looks;
}

std::string write_shape_look(std::string_view book, std::uint32_t display_id, std::string_view shape,
                             double size, const ShapeLook& look, bool border) {
  const std::string_view changed = shape_book_key(shape);
  // A book that does not parse as an array starts from no rows, so its old content is dropped on
  // write.
  json::Array rows = book_rows(book);
  json::Value* row = find_row(rows, display_id);
  if (row == nullptr) {
    // A new row holds only the id; the loop below fills its looks.
    rows.push_back(json::Value::object({{DISPLAY_KEY, json::Value(display_id)}}));
    row = &rows.back();
  }
  json::Object& fields = *row->if_object();
  for (std::string_view key : BOOK_KEYS) {
    // A value already there stays, even one that does not read as a look.
    if (key != changed && !fields.contains(key)) {
      // Missing keys get defaults built from this call's size and border.
      fields.emplace(std::string(key), json::to_value(default_shape_look(key, size, border)));
    }
  }
  // The changed entry is always replaced, whatever was stored there, and it is clamped first.
  fields.insert_or_assign(std::string(changed), json::to_value(clamp_shape_look(look)));

  std::string out;
  json::Writer writer(out, json::Style::Compact);
  writer.value(json::Value(std::move(rows)));  // objects keep their keys in ascending byte order
  return out;
}

PictureWindow picture_window(std::uint32_t picture_width, std::uint32_t picture_height,
                             std::uint32_t box_width, std::uint32_t box_height, double crop, double scale,
                             double pan_x, double pan_y) {
  const std::uint32_t W = one_if_zero(picture_width);
  const std::uint32_t H = one_if_zero(picture_height);
  const double aspect = double(one_if_zero(box_width)) / double(one_if_zero(box_height));

  // The largest window of the box's aspect, centred in the picture.
  std::uint32_t base_w = W;
  std::uint32_t base_h = H;
  std::uint32_t base_x = 0;
  std::uint32_t base_y = 0;
  // Example: for a 1920×1080 picture and a 422×422 box, aspect 1 is below 1.78, so the base window
  // is 1080×1080 at x 420.
  if (double(W) / double(H) > aspect) {
    base_w = to_pixels(aspect * H, W);
    base_x = (W - base_w) / 2;
  } else {
    base_h = to_pixels(W / std::max(aspect, 0.000001), H);
    base_y = (H - base_h) / 2;
  }

  // Zoom lies in [0.25, 7.5]. Above 1 it shrinks the window; below 1 it grows it.
  double zoom = bounded(crop, 1.0, 0.5, 2.5) * bounded(scale, 1.0, 0.5, 3.0);
  if (zoom < 0.05) zoom = 1.0;
  double w1 = base_w / zoom;
  double h1 = base_h / zoom;
  // A window grown past the picture is scaled down equally on both sides, keeping its aspect. Zoom
  // 0.5 gives 2160×2160, fit is min(1, 0.889, 0.5) = 0.5, and the result is 1080×1080.
  const double fit = std::min({1.0, W / w1, H / h1});
  if (fit < 1.0) {
    w1 *= fit;
    h1 *= fit;
  }
  const std::uint32_t width = to_pixels(w1, W);
  const std::uint32_t height = to_pixels(h1, H);

  const double px = bounded(pan_x, 0, -1, 1);
  const double py = bounded(pan_y, 0, -1, 1);
  const double room_x = double(W - width);
  const double room_y = double(H - height);
  // Pan moves the window by half the spare room per unit. With zoom 2 the window is 540 wide and
  // the room is 1380; centred, x is 420 + 270 = 690. pan_x 1 gives 1380 (the right edge) and −1
  // gives 0.
  const double x = std::round(base_x + (double(base_w) - width) / 2 + px * room_x / 2);
  const double y = std::round(base_y + (double(base_h) - height) / 2 + py * room_y / 2);
  // The clamp keeps rounding and the base offset from pushing the window past the picture.
  return PictureWindow{static_cast<std::uint32_t>(std::clamp(x, 0.0, room_x)),
                       static_cast<std::uint32_t>(std::clamp(y, 0.0, room_y)), width, height};
}

}  // namespace kestro::project
