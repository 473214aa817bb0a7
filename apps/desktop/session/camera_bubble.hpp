#pragma once
// The saved camera bubble of each display and the shape book of the settings folder:
//   - "camera-bubbles.json": a compact JSON array of CameraBubble rows, one per display, in the order the
//     displays were first saved;
//   - "camera-shape-settings.json": the shape book (kestro/project/bubbles/shape_look.hpp), read and merged
//   here.
// Every operation takes the home root (kestro::sys::settings_home(): the files lie in its ".kestrova") and
// reads and writes the whole file within the call; nothing is cached and nothing is locked, so the last
// writer wins. Files are replaced through a temporary file and a rename, so a reader (another thread, the
// live bubble, another instance) never sees half a file and takes it for an empty one.
//
// Threads: any.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestrova::session {

inline constexpr std::string_view CAMERA_BUBBLES_FILE = "camera-bubbles.json";
inline constexpr std::string_view SHAPE_BOOK_FILE = "camera-shape-settings.json";

// The cutout quality a row without one reads with.
std::string balanced_cutout_quality();

// The saved camera bubble of one display. The first five keys are required in a stored row.
struct CameraBubble {
  std::string shape;   // a canonical shape word
  double x = 0.0;      // position as a fraction of the free travel, 0 left .. 1 right
  double y = 0.0;      // 0 top .. 1 bottom
  double size = 0.22;  // width as a fraction of the screen width, [0.12, 0.6]
  std::uint32_t display_id = 1;
  bool mirror = false;
  bool border = false;
  bool hidden = false;
  std::string cutout_quality = balanced_cutout_quality();

  bool operator==(const CameraBubble&) const = default;

  static constexpr std::string_view json_name = "CameraBubble";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using B = CameraBubble;
    return std::tuple{required("shape", &B::shape),
                      required("x", &B::x),
                      required("y", &B::y),
                      required("size", &B::size),
                      required("display_id", &B::display_id),
                      defaulted("mirror", &B::mirror),
                      defaulted("border", &B::border),
                      defaulted("hidden", &B::hidden),
                      defaulted("cutout_quality", &B::cutout_quality)};
  }
};

// root/.kestrova/camera-bubbles.json
std::filesystem::path camera_bubble_path(const std::filesystem::path& root);

// Where a bubble of this shape and size sits by default on that screen: 6 % of the screen away from the right
// and bottom edges, as (x, y) fractions of the free travel.
std::pair<double, double> default_bubble_anchor(std::string_view shape, std::uint32_t screen_width,
                                                std::uint32_t screen_height, double size);

// The bubble of a display that has none saved: "widescreen" of size 0.22 at the default anchor of a 16:9
// screen, flags off, cutout quality "balanced".
CameraBubble default_camera_bubble(std::uint32_t display);

// The first row of `display` that reads and has a finite position, else the display's default bubble; the
// cutout quality always one of the three words ("balanced" for an unknown one). Never fails. Callers pass
// display 1 for none or 0.
CameraBubble load_camera_bubble(const std::filesystem::path& root, std::uint32_t display);

// Stores the bubble as the row of its display (the first such row is replaced, else it is appended). Rows of
// the file that do not read are dropped and the others kept; a file that is not a JSON array is replaced.
// Errors: "camera position must be a finite number" for a non-finite x, y or size (nothing is touched), the
// system's text of a folder or file failure.
std::expected<void, std::string> save_camera_bubble(const std::filesystem::path& root,
                                                    const CameraBubble& bubble);

// The bubble's box in ten-thousandths of that screen: bubble_box of its shape, position and size.
kestro::protocol::NormRect bubble_camera_region(const CameraBubble& bubble, std::uint32_t screen_width,
                                                std::uint32_t screen_height);

// The display's saved bubble (0 counts as 1) whose place, size and shape the project's camera region
// replaces when the project folder has one that reads.
CameraBubble camera_bubble_for_project(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& project_folder,
                                       std::uint32_t display);

// The scale of the display's stored "cutout" look (0 counts as 1), the saved bubble's size and border
// standing in for a look that was never tuned.
double saved_cutout_scale(const std::filesystem::path& root, std::uint32_t display);

// ---- the shape book file

// root/.kestrova/camera-shape-settings.json
std::filesystem::path shape_book_path(const std::filesystem::path& root);

// look_from_book of the shape book ("[]" when it cannot be read). The display is used as given.
kestro::project::ShapeLook stored_shape_look(const std::filesystem::path& root, std::uint32_t display,
                                             std::string_view shape, double size, bool border);

// Merges the look into the shape book (write_shape_look; a book that cannot be read counts as "[]") and
// writes it, creating the settings folder. Errors: the system's text.
std::expected<void, std::string> write_stored_shape_look(const std::filesystem::path& root,
                                                         std::uint32_t display, std::string_view shape,
                                                         double size, const kestro::project::ShapeLook& look,
                                                         bool border);

}  // namespace kestrova::session
