/*
 * Turns a "plugin:preview|surface" call into a checked SurfaceLayout. It rejects the whole call at
 * the first argument that is missing, out of range or not one of the allowed words. It also
 * computes where a picture lands in the frame, and it clears the page pixels that are exactly the
 * frame's colour so that the picture shows through them.
 */
#include "surface_layout.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "ipc/command.hpp"

namespace kestrova::window {

namespace {

// Coordinates beyond this are no window's.
constexpr double FARTHEST = 1e6;

// Reads prefix plus X, Y, Width and Height, for example "holeX", and stops at the first argument
// that is missing or invalid.
std::expected<SurfaceRect, std::string> read_rect(const ipc::CallArgs& args, std::string_view prefix) {
  SurfaceRect rect;
  const std::pair<const char*, double*> keys[] = {
      {"X", &rect.x}, {"Y", &rect.y}, {"Width", &rect.width}, {"Height", &rect.height}};
  for (const auto& [suffix, field] : keys) {
    const std::string key = std::string(prefix) + suffix;
    auto value = args.number(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // NaN, infinities and magnitudes beyond FARTHEST are refused before they can reach integer
    // pixel conversions.
    if (!std::isfinite(*value) || std::abs(*value) > FARTHEST) {
      return std::unexpected(ipc::invalid_args(key, args.call(), "a coordinate within the window"));
    }
    *field = *value;
  }
  // Position may be negative, but either size below 0 rejects the rectangle.
  if (rect.width < 0 || rect.height < 0) {
    return std::unexpected(ipc::invalid_args(std::string(prefix) + "Width", args.call(), "a size of 0 or more"));
  }
  return rect;
}

}  // namespace

// Reads the flags, frame, hole, fit and crop in that order, and the first error is the answer.
std::expected<SurfaceLayout, std::string> read_surface_layout(const ipc::CallArgs& args) {
  SurfaceLayout layout;
  const std::pair<const char*, bool*> flags[] = {
      {"shown", &layout.shown}, {"picture", &layout.picture}, {"dimmed", &layout.dimmed}};
  for (const auto& [key, field] : flags) {
    auto value = args.flag(key);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  auto frame = read_rect(args, "frame");
  if (!frame) return std::unexpected(std::move(frame.error()));
  layout.frame = *frame;
  auto hole = read_rect(args, "hole");
  if (!hole) return std::unexpected(std::move(hole.error()));
  layout.hole = *hole;
  auto fit = args.text("fit");
  if (!fit) return std::unexpected(std::move(fit.error()));
  if (*fit != "fit" && *fit != "fill" && *fit != "stretch") {
    return std::unexpected(ipc::invalid_args("fit", args.call(), "one of fit, fill, stretch"));
  }
  layout.fit = std::move(*fit);
  auto crop = args.text("crop");
  if (!crop) return std::unexpected(std::move(crop.error()));
  if (*crop != "center" && *crop != "top" && *crop != "left") {
    return std::unexpected(ipc::invalid_args("crop", args.call(), "one of center, top, left"));
  }
  layout.crop = std::move(*crop);
  return layout;
}

SurfaceRect picture_placement(const SurfaceLayout& layout, std::uint32_t width, std::uint32_t height) {
  const SurfaceRect& frame = layout.frame;
  // A picture with a zero dimension would divide by zero, so it takes the whole frame like
  // "stretch".
  if (layout.fit == "stretch" || width == 0 || height == 0) return frame;
  const double across = frame.width / width;
  const double down = frame.height / height;
  // Example: a frame of 400x300 at (10,20) and a 1920x1080 picture give across 0.208 and down
  // 0.278. "fit" takes 0.208, which gives 400x225 centred at y 57.5. "fill" takes 0.278, which
  // gives 533.3x300 at x -56.7, overflowing the frame.
  const double scale = layout.fit == "fill" ? std::max(across, down) : std::min(across, down);
  SurfaceRect placed{0, 0, width * scale, height * scale};
  placed.x = layout.crop == "left" ? frame.x : frame.x + (frame.width - placed.width) / 2;
  placed.y = layout.crop == "top" ? frame.y : frame.y + (frame.height - placed.height) / 2;
  return placed;
}

void clear_colour(std::uint32_t* pixels, std::size_t stride, int width, int height, std::uint32_t colour) {
  // Only a fully opaque pixel of exactly this colour matches. Antialiased or translucent edges
  // over the frame are kept.
  const std::uint32_t opaque = 0xff000000U | colour;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Zero is transparent in premultiplied ARGB, so the layer painted beneath shows through.
      if (row[x] == opaque) row[x] = 0;
    }
  }
}

}  // namespace kestrova::window
