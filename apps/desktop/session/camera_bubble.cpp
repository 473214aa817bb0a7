/*
 * Keeps each display's camera bubble and the shape book as whole files in the settings folder
 * below the home root, with nothing cached. Every read goes through readable_rows, so unreadable
 * text or rows give the display's default bubble instead of an error. A save reads the rows,
 * replaces or appends the display's row, and writes the whole file back through write_file_atomic.
 * default_bubble_anchor places the default bubble through bubble_camera_region. The project,
 * cutout-scale and shape-look helpers build on load_camera_bubble and the shape book file.
 */
#include "session/camera_bubble.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace project = kestro::project;

namespace {

// Equal to CameraBubble's own default size, 0.22.
constexpr double DEFAULT_SIZE = 0.22;
constexpr std::string_view DEFAULT_SHAPE = "widescreen";
// The default bubble keeps this many ten-thousandths of the screen from the right and bottom edges.
constexpr double ANCHOR_MARGIN = 600;

// The file's text, when it can be read as UTF-8 text.
std::optional<std::string> read_text(const fs::path& path) {
  // Text that is not valid UTF-8 is treated like a file that cannot be read.
  auto text = kestro::sys::read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  // A write failure comes back as the system's text.
  if (auto written = kestro::sys::write_file_atomic(path, text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

// The rows of the bubble file that read as bubbles, in file order; none when it is not an array.
std::vector<CameraBubble> readable_rows(const fs::path& path) {
  std::vector<CameraBubble> rows;
  const auto text = read_text(path);
  if (!text) return rows;
  const auto parsed = json::parse(*text);
  // A file that is not an array gives no rows, so a save then replaces it with the new row alone.
  if (!parsed || !parsed->is_array()) return rows;
  for (const json::Value& item : *parsed->if_array()) {
    // Rows that do not parse as CameraBubble are dropped, so a later save does not write them
    // back.
    if (auto row = json::from_value<CameraBubble>(item)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

std::string balanced_cutout_quality() {
  return "balanced";
}

fs::path camera_bubble_path(const fs::path& root) {
  return kestro::sys::settings_folder(root) / CAMERA_BUBBLES_FILE;
}

fs::path shape_book_path(const fs::path& root) {
  return kestro::sys::settings_folder(root) / SHAPE_BOOK_FILE;
}

std::pair<double, double> default_bubble_anchor(std::string_view shape, std::uint32_t screen_width,
                                                std::uint32_t screen_height, double size) {
  // The box of a bubble pushed to the far corner (x = y = 1) gives the box's size on each axis.
  CameraBubble corner;
  corner.shape = std::string(shape);
  corner.x = 1.0;
  corner.y = 1.0;
  corner.size = size;
  const kestro::protocol::NormRect box = bubble_camera_region(corner, screen_width, screen_height);
  // A box width of 2200 leaves 7800 of travel, giving (7800 − 600) / 7800 ≈ 0.923. A box filling
  // the side gives 1, and travel under 600 gives 0.
  const auto along = [](std::uint32_t side) {
    if (side >= 10000) return 1.0;
    const double travel = 10000.0 - side;  // also the box's edge at the far end
    return std::min(1.0, std::max(0.0, travel - ANCHOR_MARGIN) / travel);
  };
  return {along(box.width), along(box.height)};
}

CameraBubble default_camera_bubble(std::uint32_t display) {
  // The default is worked out on a 16 by 9 screen, whatever the display's real size.
  const auto [x, y] = default_bubble_anchor(DEFAULT_SHAPE, 16, 9, DEFAULT_SIZE);
  CameraBubble bubble;
  bubble.shape = std::string(DEFAULT_SHAPE);
  bubble.x = x;
  bubble.y = y;
  bubble.size = DEFAULT_SIZE;
  bubble.display_id = display;
  return bubble;
}

CameraBubble load_camera_bubble(const fs::path& root, std::uint32_t display) {
  CameraBubble bubble = default_camera_bubble(display);
  for (CameraBubble& row : readable_rows(camera_bubble_path(root))) {
    // The first finite row of the display wins; later rows for it are ignored.
    if (std::isfinite(row.x) && std::isfinite(row.y) && row.display_id == display) {
      bubble = std::move(row);
      break;
    }
  }
  auto quality = project::parse_cutout_quality(bubble.cutout_quality);
  // A missing or unknown quality becomes "balanced".
  bubble.cutout_quality = quality ? std::move(*quality) : balanced_cutout_quality();
  return bubble;
}

std::expected<void, std::string> save_camera_bubble(const fs::path& root, const CameraBubble& bubble) {
  // Checked before any folder or file is touched.
  if (!std::isfinite(bubble.x) || !std::isfinite(bubble.y) || !std::isfinite(bubble.size)) {
    return std::unexpected(std::string(project::NOT_FINITE_POSITION));
  }
  if (auto made = app::create_settings_dir(root); !made) return made;

  const fs::path path = camera_bubble_path(root);
  std::vector<CameraBubble> rows = readable_rows(path);
  const auto same_display = [&](const CameraBubble& row) { return row.display_id == bubble.display_id; };
  // Only the first row of the same display is replaced; any later duplicates stay.
  if (auto it = std::find_if(rows.begin(), rows.end(), same_display); it != rows.end()) {
    *it = bubble;
  } else {
    rows.push_back(bubble);
  }
  auto text = json::to_file_text(rows, json::Style::Compact);
  if (!text) return std::unexpected(std::move(text.error()));
  return replace_file(path, *text);
}

kestro::protocol::NormRect bubble_camera_region(const CameraBubble& bubble, std::uint32_t screen_width,
                                                std::uint32_t screen_height) {
  return project::bubble_box(bubble.shape, screen_width, screen_height, bubble.x, bubble.y, bubble.size);
}

CameraBubble camera_bubble_for_project(const fs::path& root, const std::optional<fs::path>& project_folder,
                                       std::uint32_t display) {
  // Display 0 reads the row of display 1.
  CameraBubble bubble = load_camera_bubble(root, display == 0 ? 1 : display);
  if (project_folder) {
    // The project region replaces place, size and shape only. Mirror, border, hidden and cutout
    // quality stay from the saved bubble.
    if (auto region = project::load_project_camera_region(*project_folder)) {
      bubble.x = region->x;
      bubble.y = region->y;
      bubble.size = region->size;
      bubble.shape = std::move(region->shape);
    }
  }
  return bubble;
}

double saved_cutout_scale(const fs::path& root, std::uint32_t display) {
  const std::uint32_t row = display == 0 ? 1 : display;
  const CameraBubble bubble = load_camera_bubble(root, row);
  return stored_shape_look(root, row, "cutout", bubble.size, bubble.border).scale;
}

kestro::project::ShapeLook stored_shape_look(const fs::path& root, std::uint32_t display,
                                             std::string_view shape, double size, bool border) {
  // A book that cannot be read counts as an empty array.
  const std::string book = read_text(shape_book_path(root)).value_or("[]");
  return project::look_from_book(book, display, shape, size, border);
}

std::expected<void, std::string> write_stored_shape_look(const fs::path& root, std::uint32_t display,
                                                         std::string_view shape, double size,
                                                         const kestro::project::ShapeLook& look,
                                                         bool border) {
  const fs::path path = shape_book_path(root);
  const std::string book = read_text(path).value_or("[]");
  const std::string text = project::write_shape_look(book, display, shape, size, look, border);
  // The folder is made after the merge and just before the write.
  if (auto made = app::create_settings_dir(root); !made) return made;
  return replace_file(path, text);
}

}  // namespace kestrova::session
