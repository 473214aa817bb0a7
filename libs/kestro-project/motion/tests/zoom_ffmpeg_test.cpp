// The zoom filter text run through the real ffmpeg: it parses, and it zooms where it should.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/process.hpp"

namespace {

using namespace kestro::project;
using namespace std::chrono_literals;

std::string ffmpeg() {
  const auto found = kestro::sys::find_program("ffmpeg");
  // A missing ffmpeg is a failure, never a skip.
  EXPECT_TRUE(found.has_value()) << "ffmpeg is not on PATH";
  return found ? found->string() : "ffmpeg";
}

kestro::sys::Output run_ffmpeg(std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg();
  spec.args = std::move(args);
  auto out = kestro::sys::run(spec, 60s);
  EXPECT_TRUE(out.has_value()) << "ffmpeg did not start";
  return out ? std::move(*out) : kestro::sys::Output{};
}

ClickEvent zoomed(std::uint64_t time_ms, std::int32_t x, std::int32_t y, float magnitude = 1.0f,
                  std::string easing = "ease-in-out", std::uint64_t duration_ms = 800) {
  return ClickEvent{.id = "click", .time_ms = time_ms, .x = x, .y = y, .display_id = 0, .button = 0,
                    .kind = "single", .key = {}, .zoom = ZoomEdit{magnitude, duration_ms, std::move(easing)}};
}

TEST(ZoomFilterFfmpeg, TextsRunOnA1080pInput) {
  struct Case {
    std::string name;
    std::vector<ClickEvent> events;
    std::uint64_t start_ms;
  };
  const std::vector<Case> cases = {
      {"one zoom", {zoomed(5000, 640, 360)}, 2000},
      {"three zooms",
       {zoomed(2500, 100, 100), zoomed(3000, 1800, 1000, 0.5f, "linear"), zoomed(4000, 960, 540, 1.0f, "ease-out")},
       1000},
      // Its 3 s window reaches half a second into the range, whose time is then negative at the click.
      {"a zoom before the range", {zoomed(1000, 640, 360, 1.0f, "ease-in", 3000)}, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto filter = zoom_filter(1920, 1080, c.events, c.start_ms, 30, c.start_ms + 6000);
    ASSERT_TRUE(filter.has_value());
    if (c.name == "a zoom before the range") {
      EXPECT_NE(filter->find("time--1"), std::string::npos) << *filter;
    }
    const auto out = run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=6", "-vf",
                                 *filter + ",format=yuv420p", "-f", "null", "-"});
    EXPECT_TRUE(out.status.success()) << out.status.describe() << "\n" << out.err;
  }
}

// A 1920x1080 picture whose top-left quadrant is red and the rest blue, zoomed at full strength on the
// quadrant's centre one second in: at the peak the picture is all red, far from it the whole picture shows.
TEST(ZoomFilterFfmpeg, FullZoomFillsTheFrameWithTheQuadrant) {
  constexpr int W = 192;
  constexpr int H = 108;
  const auto filter = zoom_filter(1920, 1080, {zoomed(1000, 480, 270)}, 0, 30, 2000);
  ASSERT_TRUE(filter.has_value());
  const auto out = run_ffmpeg({"-v", "error", "-f", "lavfi", "-i",
                               "color=c=blue:s=1920x1080:r=30:d=1.2,format=rgb24,"
                               "drawbox=x=0:y=0:w=960:h=540:color=red:t=fill",
                               "-vf", *filter + ",scale=" + std::to_string(W) + ":" + std::to_string(H) + ",format=rgb24",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(out.status.success()) << out.status.describe() << "\n" << out.err;
  constexpr std::size_t FRAME = static_cast<std::size_t>(W) * H * 3;
  ASSERT_GE(out.out.size(), 31 * FRAME);

  const auto pixel = [&](std::size_t frame, int x, int y) {
    const std::size_t at = frame * FRAME + (static_cast<std::size_t>(y) * W + x) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(out.out[at]), static_cast<unsigned char>(out.out[at + 1]),
                              static_cast<unsigned char>(out.out[at + 2])};
  };
  const auto red = [](std::array<int, 3> p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
  const auto blue = [](std::array<int, 3> p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; };

  // Frame 30 is time 1: the window is exactly the red quadrant. The border rows may blend in scaling.
  int not_red = 0;
  for (int y = 2; y < H - 2; ++y) {
    for (int x = 2; x < W - 2; ++x) not_red += red(pixel(30, x, y)) ? 0 : 1;
  }
  EXPECT_EQ(not_red, 0);

  // Frame 0 is 1 s from the click, beyond the 0.4 s half window: no zoom at all.
  EXPECT_TRUE(red(pixel(0, W / 4, H / 4)));
  EXPECT_TRUE(blue(pixel(0, 3 * W / 4, H / 4)));
  EXPECT_TRUE(blue(pixel(0, W / 4, 3 * H / 4)));
  EXPECT_TRUE(blue(pixel(0, 3 * W / 4, 3 * H / 4)));
}

}  // namespace
