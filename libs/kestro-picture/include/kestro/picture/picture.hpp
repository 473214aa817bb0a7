#pragma once
// Pictures in memory: JPEG decoding and encoding (libjpeg-turbo), and the few operations the preview stills
// and the window thumbnails make on a decoded picture: cut a window, mirror left to right, resize with a
// bilinear (triangle) filter that widens with the scale when shrinking, so every source pixel counts.
//
// Threads: any; nothing is shared between calls.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kestro::picture {

using JpegData = std::vector<std::uint8_t>;

// 8-bit RGBA, rows top to bottom, no padding.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

inline constexpr int STILL_JPEG_QUALITY = 75;

// The picture of a JPEG; the decoder's own error text when it cannot be read.
std::expected<RgbaPicture, std::string> decode_jpeg(std::span<const std::uint8_t> jpeg);

// The JPEG of a picture at the given quality; the alpha channel is dropped. The encoder's error text on
// failure; "the picture to encode is empty" for an empty picture.
std::expected<JpegData, std::string> encode_jpeg(const RgbaPicture& picture,
                                                 int quality = STILL_JPEG_QUALITY);

// The window (x, y, width, height) of the picture; the window must lie inside it.
RgbaPicture crop_picture(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height);

// Mirrors the picture left to right in place.
void mirror_picture(RgbaPicture& picture);

// The picture resized to exactly width x height (each at least 1) with a triangle filter.
RgbaPicture resize_picture(const RgbaPicture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace kestro::picture
