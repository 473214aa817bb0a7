/*
 * Turns a source's dimensions into an even output size that fits a long edge, and a size and frame
 * rate into a bounded video bitrate. output_frame_size passes the source sides and the scaled side
 * through even_pixels, so every side it returns is even and at least 2. video_bitrate_bps works in
 * 64-bit integers and saturates on overflow.
 */
#include "kestro/encode/encode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestro::encode {

std::uint32_t even_pixels(double value) {
  // NaN fails every comparison, so it is caught before max, which lifts negatives and minus
  // infinity to 2.
  double v = std::isnan(value) ? 2.0 : std::max(value, 2.0);
  v = std::floor(v);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  // Anything at or above the u32 maximum, +infinity included, saturates here instead of being cast
  // out of range.
  const std::uint32_t whole =
      v >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
  const std::uint32_t even = whole & ~std::uint32_t{1};
  return even < 3 ? 2 : even;
}

FrameSize output_frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge) {
  std::uint32_t edge = 0;
  if (long_edge == 0) {
    edge = 1920;
  } else if (long_edge <= 2) {
    edge = 2;
  } else {
    // An odd edge loses a pixel: 1921 becomes 1920.
    edge = long_edge & ~std::uint32_t{1};
  }
  const std::uint32_t w = even_pixels(width);
  const std::uint32_t h = even_pixels(height);
  if (std::max(w, h) <= edge) return {w, h};
  const double l = edge;
  // 1080x1920 with edge 1280: 1280*1080/1920 = 720, giving 720x1280. A square takes the landscape
  // branch.
  if (h > w) return {even_pixels(l * w / h), edge};
  return {edge, even_pixels(l * h / w)};
}

std::uint64_t video_bitrate_bps(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                bool high_quality) {
  const std::uint64_t w = width < 3 ? 2 : width;
  const std::uint64_t h = height < 3 ? 2 : height;
  const std::uint64_t f = fps == 0 ? 1 : fps;
  std::uint64_t pixels = 0;
  std::uint64_t rate = 0;
  // On overflow the rate saturates, so the clamp gives 80 Mbit/s rather than a wrapped small rate.
  if (__builtin_mul_overflow(w, h, &pixels) || __builtin_mul_overflow(pixels, f, &rate)) {
    rate = std::numeric_limits<std::uint64_t>::max();
  }
  std::uint64_t base = rate / 5;
  if (high_quality) base += base / 2;
  return std::clamp<std::uint64_t>(base, 6'000'000, 80'000'000);
}

}  // namespace kestro::encode
