#pragma once

// Decoding preview images with libjpeg-turbo, for tests and the preview benchmark.

#include <turbojpeg.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestro::capture::test {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3

  struct Rgb {
    int r, g, b;
  };
  Rgb at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // A point away from the middle, where x11grab draws the pointer.
  Rgb sample() const { return at(width / 4, height / 4); }
};

// The whole image decoded to RGB; none when the bytes are not a JPEG that decodes without error.
inline std::optional<DecodedImage> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  DecodedImage image;
  int subsampling = 0;
  int colourspace = 0;
  std::optional<DecodedImage> result;
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &image.width,
                          &image.height, &subsampling, &colourspace) == 0 &&
      image.width > 0 && image.height > 0) {
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.rgb.data(),
                      image.width, 0, image.height, TJPF_RGB, TJFLAG_STOPONWARNING) == 0) {
      result = std::move(image);
    }
  }
  tjDestroy(handle);
  return result;
}

inline bool near(DecodedImage::Rgb got, int r, int g, int b, int tolerance = 16) {
  auto close = [tolerance](int a, int e) { return a >= e - tolerance && a <= e + tolerance; };
  return close(got.r, r) && close(got.g, g) && close(got.b, b);
}

}  // namespace kestro::capture::test
