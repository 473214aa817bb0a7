#pragma once

// Sizing of an encoded picture and the choice of its video bitrate. Pure functions: no state, no
// allocation, no failure. Every size given here is even and at least 2.

#include <cstdint>

namespace kestro::encode {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// A pixel count made even: at least 2 (NaN counts as 2), rounded down, kept within the u32 range,
// lowest bit cleared. 3.9 gives 2, 960.7 gives 960, +infinity gives 4294967294.
std::uint32_t even_pixels(double value);

// The output size of a source of `width` x `height` for a long edge (0 means 1920). A source that
// fits is never enlarged; a larger one is scaled down keeping its shape, both sides even.
FrameSize output_frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge);

// 0.2 bit per pixel per frame (half as much again with `high_quality`), within 6 and 80 Mbit/s.
std::uint64_t video_bitrate_bps(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                bool high_quality);

}  // namespace kestro::encode
