/*
 * Table tests that pin the edges of the three sizing and bitrate functions. For even_pixels they
 * cover NaN, the infinities and negative or huge inputs. For output_frame_size they cover a zero
 * or tiny long edge, odd sizes and u32 maxima. For video_bitrate_bps they cover the floor, the
 * ceiling, fps 0 and overflowing products.
 */
#include "kestro/encode/encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using kestro::encode::even_pixels;
using kestro::encode::FrameSize;
using kestro::encode::output_frame_size;
using kestro::encode::video_bitrate_bps;

TEST(EvenPixels, Table) {
  const struct {
    double in;
    std::uint32_t out;
  } cases[] = {
      {3.9, 2},
      {960.7, 960},
      {961.0, 960},
      {4.0, 4},
      {0.0, 2},
      {-5.0, 2},
      {-std::numeric_limits<double>::infinity(), 2},
      {std::numeric_limits<double>::quiet_NaN(), 2},
      {std::numeric_limits<double>::infinity(), 4294967294u},
      {4294967295.0, 4294967294u},
      {1e20, 4294967294u},
  };
  // The input is streamed with each failure so the failing row is named.
  for (const auto& c : cases) EXPECT_EQ(even_pixels(c.in), c.out) << c.in;
}

// In the square row the sides are first evened to 1000, which is above 720, and 720*1000/1000
// gives 720. In the last row every value evens to 4294967294, so the size fits and stays unscaled.
TEST(OutputFrameSize, Table) {
  const struct {
    std::uint32_t w, h, edge;
    FrameSize out;
  } cases[] = {
      {2560, 1440, 1920, {1920, 1080}},
      {1366, 768, 1920, {1366, 768}},   // fits: never enlarged
      {1080, 1920, 1280, {720, 1280}},  // portrait
      {1001, 1001, 720, {720, 720}},    // square goes the landscape way
      {0, 0, 0, {2, 2}},
      {3840, 1, 1920, {1920, 2}},
      {1920, 1080, 1, {2, 2}},
      {1920, 1080, 2, {2, 2}},
      {1921, 1080, 1921, {1920, 1080}},  // odd edge and odd width both lose a pixel
      {1921, 1081, 0, {1920, 1080}},     // 0 means 1920; fits after evening
      {3840, 2160, 0, {1920, 1080}},
      {1366, 768, 1280, {1280, 718}},  // 1280*768/1366 = 719.6 -> 718
      {4294967295u, 4294967295u, 4294967295u, {4294967294u, 4294967294u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_frame_size(c.w, c.h, c.edge), c.out) << c.w << "x" << c.h << " edge " << c.edge;
  }
}

// 1920*1080*30/5 = 12,441,600, and half again gives 18,662,400. 1280*720*30/5 = 5,529,600 is under
// the floor, but with half added it becomes 8,294,400. 3840*2160*60/5 = 99,532,800 is over the
// ceiling.
TEST(VideoBitrate, Table) {
  const struct {
    std::uint32_t w, h, fps;
    bool hq;
    std::uint64_t out;
  } cases[] = {
      {1920, 1080, 30, false, 12'441'600},
      {1920, 1080, 30, true, 18'662'400},
      {1280, 720, 30, false, 6'000'000},  // floor
      {1280, 720, 30, true, 8'294'400},
      {3840, 2160, 60, false, 80'000'000},  // ceiling
      {1920, 1080, 0, false, 6'000'000},    // fps 0 taken as 1
      {1920, 1080, 0, true, 6'000'000},
      {0, 0, 0, false, 6'000'000},
      // Overflowing products saturate rather than wrap to a small rate.
      {4294967295u, 4294967295u, 4294967295u, false, 80'000'000},
      {4294967295u, 4294967295u, 2, true, 80'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_bitrate_bps(c.w, c.h, c.fps, c.hq), c.out)
        << c.w << "x" << c.h << "@" << c.fps << " hq " << c.hq;
  }
}

TEST(VideoBitrate, FrameRateZeroCountsAsOne) {
  // 3840x2160x1 / 5 = 1658880: still the floor; compare with fps 1 at a size above the floor.
  EXPECT_EQ(video_bitrate_bps(7680, 4320, 0, false), video_bitrate_bps(7680, 4320, 1, false));
  // 7680*4320/5 = 6,635,520 lies just above the 6 Mbit/s floor. The equality above therefore shows
  // fps 0 counted as 1, not two results that both sit at the floor.
  EXPECT_EQ(video_bitrate_bps(7680, 4320, 1, false), 6'635'520u);
}

}  // namespace
