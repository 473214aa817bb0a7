/*
 * Adapts the capture overlay's state and kestro::project geometry to two interfaces used
 * elsewhere. CameraBubbleSource forwards each query to the overlay, bubble_chrome or project
 * functions and converts the answers into capture types. camera_bubble_looks fills a
 * preview::BubbleLooks with capture-free lambdas over the same project functions.
 * install_camera_bubble_geometry hands both over. Neither object holds state of its own, so every
 * answer reflects the overlay and the stored settings at the time of the call.
 */
#include "camera/bubble_geometry.hpp"

#include "kestro/capture/overlay.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "camera/camera_bubble.hpp"

namespace kestrova::camera {

namespace project = kestro::project;

bool CameraBubbleSource::camera_hidden() const {
  return kestro::capture::overlay::camera_hidden();
}

std::optional<kestro::capture::BubblePaint> CameraBubbleSource::saved_paint() const {
  return kestro::capture::overlay::saved_paint();
}

std::optional<kestro::capture::LiveBubbleView> CameraBubbleSource::live_bubble() const {
  const auto drive = kestro::capture::overlay::current();
  // With no current overlay drive there is no position or look to read, so there is no live
  // bubble.
  if (!drive) return std::nullopt;
  const kestro::capture::overlay::Travel at = drive->position();
  // Only the look's scale is kept; the fixed 16 by 9 arguments make the reported scale the same
  // whatever the real screen's proportions.
  return kestro::capture::LiveBubbleView{drive->shape_name(), at.x, at.y, at.size, drive->look(16, 9).look.scale};
}

std::optional<kestro::capture::SavedBubbleRow> CameraBubbleSource::saved_bubble_row(
    std::uint32_t display_id) const {
  const auto row = kestro::capture::bubble_chrome::saved_bubble_row(display_id);
  if (!row) return std::nullopt;
  // Copies the row's five fields into the capture library's own row type, so the hidden flag
  // travels together with the position.
  return kestro::capture::SavedBubbleRow{row->shape, row->x, row->y, row->size, row->hidden};
}

double CameraBubbleSource::look_scale_from_book(std::string_view book, std::uint32_t display_id,
                                                std::string_view shape, double size) const {
  // The false argument is passed straight to look_from_book, and only the scale of the resulting
  // look is returned.
  return project::look_from_book(book, display_id, shape, size, false).scale;
}

std::optional<kestro::protocol::NormRect> CameraBubbleSource::cutout_bubble_box(
    std::uint32_t width, std::uint32_t height, double x, double y, double size, double scale) const {
  return project::cutout_bubble_box(width, height, x, y, size, scale);
}

preview::BubbleLooks camera_bubble_looks() {
  preview::BubbleLooks looks;
  looks.stored_shape_look = stored_shape_look;
  looks.bubble_camera_region = [](const preview::StillBubble& bubble, std::uint32_t width, std::uint32_t height) {
    // The still's own shape, position and size pick the box inside the width by height frame.
    return project::bubble_box(bubble.shape, width, height, bubble.x, bubble.y, bubble.size);
  };
  looks.cutout_bubble_box = [](std::uint32_t width, std::uint32_t height, double x, double y, double size,
                               double scale) {
    return project::cutout_bubble_box(width, height, x, y, size, scale);
  };
  looks.picture_window = [](std::uint32_t picture_width, std::uint32_t picture_height,
                            std::uint32_t box_width, std::uint32_t box_height, double crop, double scale,
                            double pan_x, double pan_y) {
    // The project window's x, y, width and height are copied field by field into the preview's
    // PixelRect.
    const project::PictureWindow w = project::picture_window(picture_width, picture_height, box_width,
                                                             box_height, crop, scale, pan_x, pan_y);
    return preview::PixelRect{w.x, w.y, w.width, w.height};
  };
  return looks;
}

void install_camera_bubble_geometry() {
  preview::install_bubble_looks(camera_bubble_looks());
  // The source is shared as const: it has no members to change, so one instance serves every
  // caller.
  kestro::capture::install_bubble_source(std::make_shared<const CameraBubbleSource>());
}

}  // namespace kestrova::camera
