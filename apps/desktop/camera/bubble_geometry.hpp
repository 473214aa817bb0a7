#pragma once
// The camera bubble's geometry as the other parts of the program take it: the preview still painter
// (BubbleLooks: the stored look, the bubble's box, the cutout box and the camera picture's window) and the
// capture argument builder (a kestro::capture::BubbleSource: the cutout look's scale from the shape book and
// the cutout box). Start-up installs both once, before commands run.
//
// Threads: any; the functions hold no state.

#include <memory>

#include "kestro/capture/bubble_source.hpp"
#include "preview/preview_stills.hpp"

namespace kestrova::camera {

// What the capture argument builder asks of the bubble: the live bubble (kestro/capture/overlay.hpp), the
// saved row of a display, the shape book's scale and the cutout box.
class CameraBubbleSource : public kestro::capture::BubbleSource {
 public:
  bool camera_hidden() const override;
  std::optional<kestro::capture::BubblePaint> saved_paint() const override;
  // The live bubble with the scale of its look for a 16 by 9 screen.
  std::optional<kestro::capture::LiveBubbleView> live_bubble() const override;
  // bubble_chrome::saved_bubble_row.
  std::optional<kestro::capture::SavedBubbleRow> saved_bubble_row(std::uint32_t display_id) const override;
  // The `scale` of the look stored for (display, shape) in the shape book text, the shape's default look (for
  // `size`, no border) when there is none.
  double look_scale_from_book(std::string_view book, std::uint32_t display_id, std::string_view shape,
                              double size) const override;
  // kestro::project::cutout_bubble_box.
  std::optional<kestro::protocol::NormRect> cutout_bubble_box(std::uint32_t width, std::uint32_t height,
                                                              double x, double y, double size,
                                                              double scale) const override;
};

// The painter's geometry: stored_shape_look, bubble_camera_region, cutout_bubble_box and picture_window.
preview::BubbleLooks camera_bubble_looks();

// Installs camera_bubble_looks() for the still painter and a CameraBubbleSource for the capture builder.
void install_camera_bubble_geometry();

}  // namespace kestrova::camera
