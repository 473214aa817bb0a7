/*
 * Reads and changes per-display looks of the camera shapes in the shape book file. Each look is
 * keyed by display, shape, and the saved bubble's current size and border. read_shape_book fills
 * looks the book lacks from the saved bubble. save_shape_field changes one field, clamps the look,
 * writes it, and patches the live bubble when that look is on screen. store_shape_look writes a
 * whole look without touching the live bubble. shape_settings and set_shape_look serve commands,
 * rooted at settings_home.
 */
#include "camera/shape_looks.hpp"

#include <cmath>

#include "app/storage.hpp"
#include "camera/camera_errors.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/file.hpp"
#include "session/camera_bubble.hpp"

namespace kestrova::camera {

namespace fs = std::filesystem;
namespace project = kestro::project;
namespace overlay = kestro::capture::overlay;

std::vector<std::pair<std::string, project::ShapeLook>> read_shape_book(const fs::path& root,
                                                                        std::uint32_t display) {
  if (display == 0) display = 1;
  const session::CameraBubble bubble = session::load_camera_bubble(root, display);
  auto text = kestro::sys::read_file(session::shape_book_path(root));
  // An unreadable or non-UTF-8 book is read as "[]", so every look takes the defaults.
  const std::string book = text && kestro::json::is_valid_utf8(*text) ? std::move(*text) : std::string("[]");
  return project::book_for_display(book, display, bubble.border, bubble.size);
}

std::expected<project::ShapeLook, std::string> save_shape_field(const fs::path& root, std::uint32_t display,
                                                                std::string_view shape_text, double value,
                                                                std::string_view field,
                                                                std::optional<bool> flag) {
  // The shape is parsed first, so an unknown shape fails before any file is read.
  auto shape = project::parse_bubble_shape(shape_text);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (display == 0) display = 1;
  const session::CameraBubble bubble = session::load_camera_bubble(root, display);
  project::ShapeLook look = session::stored_shape_look(root, display, *shape, bubble.size, bubble.border);
  // For border and shadow, an explicit flag wins. Otherwise the value decides: 0.4 gives false and
  // 0.5 gives true.
  const bool switched = flag.value_or(value >= 0.5);  // NaN >= 0.5 is false
  // Numeric fields take the value raw, and clamp_shape_look bounds them below. An unknown field is
  // refused before anything is written.
  if (field == "crop") look.crop = value;
  else if (field == "scale") look.scale = value;
  else if (field == "pan_x") look.pan_x = value;
  else if (field == "pan_y") look.pan_y = value;
  else if (field == "radius") look.radius = value;
  else if (field == "feather") look.feather = value;
  else if (field == "feather_opacity") look.feather_opacity = value;
  else if (field == "edge") look.edge = value;
  else if (field == "threshold") look.threshold = value;
  else if (field == "border") look.border = switched;
  else if (field == "shadow") look.shadow = switched;
  else return camera_refusal(CameraError::UnknownShapeSetting, field);
  look = project::clamp_shape_look(look);
  if (auto written =
          session::write_stored_shape_look(root, display, *shape, bubble.size, look, bubble.border);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  const std::optional<std::string> live_shape = overlay::live_shape();
  // Same pattern as in update_camera_bubble: an unset overlay display is noted before it is asked
  // again on the next line.
  if (live_shape == *shape && !overlay::live_overlay_display()) overlay::note_unset_overlay_display(display);
  // The patch is pushed when the saved bubble uses this shape, or when the overlay shows this
  // shape on this display. It carries only look fields, and the apply result is discarded.
  if (bubble.shape == *shape || (live_shape == *shape && overlay::live_overlay_display() == display)) {
    overlay::LiveBubblePatch patch;
    patch.crop = look.crop;
    patch.scale = look.scale;
    patch.pan_x = look.pan_x;
    patch.pan_y = look.pan_y;
    patch.radius = look.radius;
    patch.feather = look.feather;
    patch.feather_opacity = look.feather_opacity;
    patch.edge = look.edge;
    patch.threshold = look.threshold;
    patch.border = look.border;
    patch.shadow = look.shadow;
    (void)overlay::apply_live_bubble(patch);
  }
  return look;
}

std::expected<void, std::string> store_shape_look(const fs::path& root, std::uint32_t display,
                                                  std::string_view shape_text, const project::ShapeLook& look) {
  auto shape = project::parse_bubble_shape(shape_text);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (display == 0) display = 1;
  const session::CameraBubble bubble = session::load_camera_bubble(root, display);
  return session::write_stored_shape_look(root, display, *shape, bubble.size, project::clamp_shape_look(look),
                                          bubble.border);
}

namespace {

// The brace order must follow ShapeSettingDto's members: shape, size, crop and so on through
// shadow.
ShapeSettingDto dto_of(std::string shape, const kestro::project::ShapeLook& l) {
  return {std::move(shape), l.size,  l.crop,    l.scale,           l.pan_x, l.pan_y,     l.radius,
          l.feather,        l.feather_opacity, l.edge, l.threshold, l.border, l.shadow};
}

}  // namespace

std::vector<ShapeSettingDto> shape_settings(std::optional<std::uint32_t> display_id) {
  std::vector<ShapeSettingDto> out;
  for (auto& [shape, look] : read_shape_book(kestro::sys::settings_home(), display_id.value_or(1))) {
    out.push_back(dto_of(std::move(shape), look));
  }
  return out;
}

std::expected<ShapeSettingDto, std::string> set_shape_look(ShapeFieldDto change) {
  // The returned DTO carries the shape text as the caller sent it, not the parsed name.
  auto look = save_shape_field(kestro::sys::settings_home(), change.display_id, change.shape, change.value, change.field,
                                        change.flag);
  if (!look) return std::unexpected(std::move(look.error()));
  return dto_of(std::move(change.shape), *look);
}

}  // namespace kestrova::camera
