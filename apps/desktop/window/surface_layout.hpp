#pragma once
// Where the window paints the Studio screen's live picture (see preview_surface.hpp): the layout the page
// sends, the picture's place in it, and the page's pixels that let it through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "ipc/dispatcher.hpp"

namespace kestrova::window {

struct SurfaceRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const SurfaceRect&) const = default;
};

struct SurfaceLayout {
  bool shown = false;    // the Studio preview is on screen
  bool picture = false;  // the page shows a picture (not its empty frame)
  bool dimmed = false;   // a take runs: the last picture is shown faded
  SurfaceRect frame;     // the preview frame
  SurfaceRect hole;      // the part of the frame in view
  std::string fit = "fit";      // "fit", "fill" or "stretch"
  std::string crop = "center";  // "center", "top" or "left"
  bool operator==(const SurfaceLayout&) const = default;
};

// The layout a "plugin:preview|surface" call asks for, or its argument error.
std::expected<SurfaceLayout, std::string> read_surface_layout(const ipc::CallArgs& args);

// Where a picture of `width` x `height` goes: the frame filled as CSS object-fit does ("fit" contain, "fill"
// cover, "stretch" fill) and placed as object-position does ("center", "top" = center top, "left" = left
// center).
SurfaceRect picture_placement(const SurfaceLayout& layout, std::uint32_t width, std::uint32_t height);

// The preview frame's own colour (.preview-frame in studio.css), 0xRRGGBB.
inline constexpr std::uint32_t FRAME_COLOUR = 0x0b0e14;

// The page's pixels over the hole, 32-bit ARGB as cairo holds them, rows `stride` pixels apart: each opaque
// pixel of exactly `colour` turns clear, for the picture under it to show; every other pixel is kept. Where
// the page shows anything over the bare frame (the camera bubble, a note, a button) it stays on top.
void clear_colour(std::uint32_t* pixels, std::size_t stride, int width, int height, std::uint32_t colour);

}  // namespace kestrova::window
