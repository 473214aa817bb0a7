#pragma once
// Pictures in memory: JPEG decoding and encoding (libjpeg-turbo), and the few operations the preview stills
// and the window thumbnails make on a decoded picture: cut a window, mirror left to right, resize with a
// bilinear (triangle) filter that widens with the scale when shrinking, so every source pixel counts.
//
// Threads: any; nothing is shared between calls.

#include <cstdint>
#include <expected>
#include <memory>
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

// A JPEG's size, read from its header without decoding it.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
std::expected<PictureSize, std::string> jpeg_size(std::span<const std::uint8_t> jpeg);

// The smallest size the decoder can scale a JPEG of `full` down to while it still covers `at_least` (both
// sides); `full` when nothing smaller does.
PictureSize scaled_jpeg_size(PictureSize full, PictureSize at_least);

// A decoder kept for a stream of JPEGs (the live preview's): each picture reuses what the decoder set up for
// the one before. A picture that fails leaves the decoder fit for the next.
//
// Threads: one at a time.
class JpegDecoder {
 public:
  JpegDecoder();
  JpegDecoder(JpegDecoder&&) noexcept = default;
  JpegDecoder& operator=(JpegDecoder&&) noexcept = default;
  ~JpegDecoder();

  // The JPEG's size, read from its header.
  std::expected<PictureSize, std::string> size(std::span<const std::uint8_t> jpeg);

  // Decodes a JPEG into 32-bit pixels laid out B, G, R, X in memory (what a little-endian cairo RGB24
  // surface holds), rows `stride` bytes apart, at `size`: its own size (as jpeg_size reads it) or one
  // scaled_jpeg_size gave for it. Any other size is refused.
  std::expected<void, std::string> decode_bgrx(std::span<const std::uint8_t> jpeg, PictureSize size,
                                               std::uint8_t* pixels, std::size_t stride);

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Closer> handle_;
};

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
