/*
 * Wraps the TurboJPEG C interface for decoding and encoding, and adds plain loops that crop,
 * mirror and resize RGBA pixels. The free functions make a fresh library handle per call and
 * destroy it on return, while JpegDecoder keeps one decompress handle across calls. read_size and
 * scaled_sizes serve both paths, which lets decode_bgrx check a requested size against the sizes
 * the library can produce before it writes into the caller's rows. resize_picture converts the
 * pixels to float and runs resample twice, first across and then down.
 */
#include "kestro/picture/picture.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestro::picture {
namespace {

// unique_ptr deleter, so every early return destroys the handle.
struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

// Called with a null handle when creating the handle itself failed.
std::string tj_error(void* handle) {
  return tjGetErrorStr2(handle);
}

// One pass of the triangle resample along rows (horizontal) or columns, on float RGBA.
std::vector<float> resample(const std::vector<float>& src, std::uint32_t src_w, std::uint32_t src_h,
                            std::uint32_t dst_len, bool horizontal) {
  // The roles swap with the direction: a horizontal pass resamples each of the src_h rows along
  // its width, and a vertical pass resamples each of the src_w columns.
  const std::uint32_t src_len = horizontal ? src_w : src_h;
  const std::uint32_t lines = horizontal ? src_h : src_w;
  // Example: shrinking 400 to 100 gives ratio 4, so the triangle spans 4 source pixels on each
  // side of the centre. Enlarging 100 to 400 gives ratio 0.25, but scale stays 1.
  const double ratio = static_cast<double>(src_len) / dst_len;
  const double scale = std::max(ratio, 1.0);
  const double support = scale;  // the triangle reaches one source pixel, widened when shrinking

  const std::uint32_t out_w = horizontal ? dst_len : src_w;
  // The other dimension is kept: a horizontal pass outputs dst_len x src_h, and a vertical pass
  // outputs src_w x dst_len.
  std::vector<float> out(static_cast<std::size_t>(out_w) * (horizontal ? src_h : dst_len) * 4);
  std::vector<double> weights;
  for (std::uint32_t o = 0; o < dst_len; ++o) {
    // The centre of output pixel o in source coordinates. With ratio 4 and o = 0 it is 2.0, and
    // the window runs from floor(2 - 4) = -2, clamped to 0, up to ceil(2 + 4) = 6.
    const double centre = (o + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    left = std::clamp<std::int64_t>(left, 0, src_len - 1);
    right = std::clamp<std::int64_t>(right, left + 1, src_len);
    weights.clear();
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      // Source pixel i has its centre at i + 0.5, so its distance is i - (centre - 0.5), divided
      // by scale. With ratio 4 and centre 2, i = 0 gives |-1.5| / 4 = 0.375, so w = 0.625.
      const double w = std::max(0.0, 1.0 - std::abs((i - (centre - 0.5)) / scale));
      weights.push_back(w);
      sum += w;
    }
    // When every weight in the window is zero, the first source pixel gets all the weight, so the
    // division by sum below stays defined.
    if (sum <= 0) {
      weights.assign(weights.size(), 0.0);
      weights[0] = 1.0;
      sum = 1.0;
    }
    for (std::uint32_t line = 0; line < lines; ++line) {
      double acc[4] = {0, 0, 0, 0};
      for (std::int64_t i = left; i < right; ++i) {
        const std::size_t x = horizontal ? static_cast<std::size_t>(i) : line;
        const std::size_t y = horizontal ? line : static_cast<std::size_t>(i);
        const float* p = &src[(y * src_w + x) * 4];
        // Dividing by sum makes the weights total 1, so a flat colour comes out unchanged.
        const double w = weights[static_cast<std::size_t>(i - left)] / sum;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
      }
      const std::size_t x = horizontal ? o : line;
      const std::size_t y = horizontal ? line : o;
      float* q = &out[(y * out_w + x) * 4];
      // Values are stored unrounded; resize_picture rounds and clamps them once, after both
      // passes.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<float>(acc[c]);
    }
  }
  return out;
}

}  // namespace

namespace {

// The size in a JPEG's header, read with `handle`.
std::expected<PictureSize, std::string> read_size(tjhandle handle, std::span<const std::uint8_t> jpeg) {
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  // Subsampling and colorspace are read but not used. A nonzero return means the header could not
  // be read.
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(tj_error(handle));
  }
  // A header that reads but gives a zero or negative size is refused too.
  if (width <= 0 || height <= 0) return std::unexpected(std::string("the JPEG names no size"));
  return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

std::expected<RgbaPicture, std::string> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected(tj_error(nullptr));
  auto size = read_size(handle.get(), jpeg);
  if (!size) return std::unexpected(std::move(size.error()));
  RgbaPicture picture;
  picture.width = size->width;
  picture.height = size->height;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  // A pitch of 0 means rows packed at width * 4 bytes, which matches RgbaPicture. A TJERR_WARNING
  // result still returns the picture.
  if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), picture.pixels.data(),
                    static_cast<int>(picture.width), 0, static_cast<int>(picture.height), TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    return std::unexpected(tj_error(handle.get()));
  }
  return picture;
}

std::expected<PictureSize, std::string> jpeg_size(std::span<const std::uint8_t> jpeg) {
  // A temporary JpegDecoder supplies a handle for this one header read and destroys it on return.
  return JpegDecoder().size(jpeg);
}

namespace {

// The decoder's scaled sizes of a picture of `full`, in no particular order.
std::vector<PictureSize> scaled_sizes(PictureSize full) {
  int count = 0;
  // The library's table of scaling factors; factors above 1 are skipped below.
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  std::vector<PictureSize> sizes;
  for (int i = 0; factors && i < count; ++i) {
    if (factors[i].num > factors[i].denom) continue;  // enlargements are no help here
    // TJSCALED rounds up, so 1/8 of a width of 1001 gives 126.
    sizes.push_back(PictureSize{static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.width), factors[i])),
                                static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.height), factors[i]))});
  }
  return sizes;
}

}  // namespace

// Example: for a 4000x3000 picture that must cover 600x400, 1/4 gives 1000x750 and 1/8 gives
// 500x375, which is too small on both sides. 1000x750 is chosen unless a narrower size that still
// covers 600x400 is offered.
PictureSize scaled_jpeg_size(PictureSize full, PictureSize at_least) {
  PictureSize best = full;
  for (const PictureSize& size : scaled_sizes(full)) {
    // Only a strictly narrower size replaces best, so the 1/1 factor never displaces full, and a
    // size below at_least on either side is never chosen.
    if (size.width >= at_least.width && size.height >= at_least.height && size.width < best.width) best = size;
  }
  return best;
}

void JpegDecoder::Closer::operator()(void* handle) const {
  tjDestroy(handle);
}

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() = default;

std::expected<PictureSize, std::string> JpegDecoder::size(std::span<const std::uint8_t> jpeg) {
  if (!handle_) return std::unexpected(tj_error(nullptr));
  return read_size(handle_.get(), jpeg);
}

std::expected<void, std::string> JpegDecoder::decode_bgrx(std::span<const std::uint8_t> jpeg, PictureSize size,
                                                          std::uint8_t* pixels, std::size_t stride) {
  // Zero sizes and rows shorter than width * 4 bytes are refused before anything is decoded.
  if (size.width == 0 || size.height == 0 || stride < static_cast<std::size_t>(size.width) * 4) {
    return std::unexpected(std::string("the picture's size does not fit its rows"));
  }
  if (!handle_) return std::unexpected(tj_error(nullptr));
  // The decoder writes as many rows as its own scaled size has: a size it would not make exactly is refused
  // rather than let it write past the rows given.
  auto full = read_size(handle_.get(), jpeg);
  if (!full) return std::unexpected(std::move(full.error()));
  const auto sizes = scaled_sizes(*full);
  // The size must equal the full size or one of the scaled sizes: 1000x750 passes for a 4000x3000
  // JPEG, while 999x750 does not.
  if (*full != size && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
    return std::unexpected(std::string("the picture cannot be decoded at that size"));
  }
  // TJFLAG_FASTDCT selects the faster DCT. Warnings are tolerated here just as in decode_jpeg.
  if (tjDecompress2(handle_.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels,
                    static_cast<int>(size.width), static_cast<int>(stride), static_cast<int>(size.height),
                    TJPF_BGRX, TJFLAG_FASTDCT) != 0 &&
      tjGetErrorCode(handle_.get()) != TJERR_WARNING) {
    return std::unexpected(tj_error(handle_.get()));
  }
  return {};
}

std::expected<JpegData, std::string> encode_jpeg(const RgbaPicture& picture, int quality) {
  TjHandle handle(tjInitCompress());
  if (!handle) return std::unexpected(tj_error(nullptr));
  // Requires at least width * height * 4 bytes, so the encoder reads only inside the vector.
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return std::unexpected(std::string("the picture to encode is empty"));
  }
  // The library allocates buffer itself. Both paths free it with tjFree, the success path only
  // after its bytes are copied into out.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(handle.get(), picture.pixels.data(), static_cast<int>(picture.width), 0,
                  static_cast<int>(picture.height), TJPF_RGBA, &buffer, &size, TJSAMP_420, quality, 0);
  if (failed != 0) {
    std::string error = tj_error(handle.get());
    tjFree(buffer);
    return std::unexpected(std::move(error));
  }
  JpegData out(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

// Does no bounds checks: the caller must keep x + width within picture.width and y + height within
// picture.height.
RgbaPicture crop_picture(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height) {
  RgbaPicture out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    // Rows are contiguous in both pictures, so one memcpy of width * 4 bytes copies each row.
    std::memcpy(out.at(0, row), picture.at(x, y + row), static_cast<std::size_t>(width) * 4);
  }
  return out;
}

void mirror_picture(RgbaPicture& picture) {
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    std::uint8_t* line = picture.at(0, row);
    // l and r walk inward, swapping whole 4-byte pixels. For width 0, r starts at 0 and the loop
    // never runs; for an odd width the middle pixel stays in place.
    for (std::uint32_t l = 0, r = picture.width ? picture.width - 1 : 0; l < r; ++l, --r) {
      std::swap_ranges(line + l * 4, line + l * 4 + 4, line + r * 4);
    }
  }
}

RgbaPicture resize_picture(const RgbaPicture& picture, std::uint32_t width, std::uint32_t height) {
  // A requested width or height of 0 becomes 1.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // When the size is unchanged, a copy is returned without filtering.
  if (width == picture.width && height == picture.height) return picture;
  // Bytes are widened to float, so nothing is rounded between the two passes.
  std::vector<float> src(picture.pixels.begin(), picture.pixels.end());
  std::vector<float> across = resample(src, picture.width, picture.height, width, true);
  // The second pass reads the first pass's output, which already has the new width.
  std::vector<float> down = resample(across, width, picture.height, height, false);
  RgbaPicture out;
  out.width = width;
  out.height = height;
  out.pixels.resize(down.size());
  for (std::size_t i = 0; i < down.size(); ++i) {
    // Each channel is rounded to the nearest integer and clamped into 0..255 before it is stored
    // as a byte.
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(down[i]), 0L, 255L));
  }
  return out;
}

}  // namespace kestro::picture
