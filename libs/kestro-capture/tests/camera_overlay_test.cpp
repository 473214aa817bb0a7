/*
 * Tests custom_camera_overlay, which builds the ffmpeg filter graph placing the camera (input 1)
 * over the screen (input 0). The camera goes in the request's second region, given in units of 0
 * to 10000 of the frame. With a known screen size the graph uses fixed pixel numbers; without one
 * it uses a relative form built on scale2ref. Plain graphs are compared as text and masked ones by
 * structure. The last tests run the graphs through the installed ffmpeg and compare framemd5
 * output with the one-pass mask from one_pass_shape.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "one_pass_shape.hpp"
#include "plan_fixtures.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::test;

// The first region covers the whole screen; the second is the camera box, from which the overlay's
// size and position come.
RecordRequest boxed(NormRect box, bool circle = false, bool mirror = false) {
  RecordRequest r;
  r.regions = {NormRect{0, 0, 10000, 10000}, box};
  r.round_camera = circle;
  r.mirror_camera = mirror;
  return r;
}

// The expected fixed graph: head filters, scale to cover w×h, crop to exactly w×h, the optional
// mask, then overlay at x:y with the optional pad suffix before [vout].
std::string fixed_graph(const std::string& head, int w, int h, const std::string& mask, int x, int y,
                        const std::string& pad = "") {
  return "[1:v]" + head + ",scale=" + std::to_string(w) + ":" + std::to_string(h) +
         ":force_original_aspect_ratio=increase,crop=" + std::to_string(w) + ":" + std::to_string(h) + mask +
         "[cam];[0:v][cam]overlay=" + std::to_string(x) + ":" + std::to_string(y) + pad + "[vout]";
}

// Counts overlapping matches, since each search restarts one character after the last hit.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(CameraOverlay, NeedsTwoRegions) {
  RecordRequest r;
  // No regions, then only the screen region: with no camera box there is no graph.
  EXPECT_FALSE(custom_camera_overlay(r, ScreenSize{1920, 1080}, "", std::nullopt).has_value());
  r.regions = {NormRect{0, 0, 10000, 10000}};
  EXPECT_FALSE(custom_camera_overlay(r, ScreenSize{1920, 1080}, "", std::nullopt).has_value());
}

TEST(CameraOverlay, FixedFrameGraphs) {
  // On 1920×1080 this box gives x = 1920×7000/10000 = 1344 and y = 1080×6000/10000 = 648. Width
  // 537.6 and height 367.2 come down to the even 536 and 366. A circle squares to 366 and moves
  // right by (536 − 366)/2 = 85, to x 1429.
  const NormRect box{7000, 6000, 2800, 3400};
  const std::string circle_mask = one_pass_shape({true, false, false, false});
  const std::string circle_border_mask = one_pass_shape({true, false, true, false});
  const std::string round_mask = one_pass_shape({false, true, false, false});
  const std::string round_border_mask = one_pass_shape({false, true, true, false});
  const std::string drawbox = ",drawbox=x=0:y=0:w=iw:h=ih:t=4:color=0xF5C400";

  struct Case {
    const char* name;
    RecordRequest request;
    std::optional<BubblePaint> paint;
    std::string graph;
  };
  // A given paint replaces the request's round and mirror flags entirely; circle wins over
  // rounded.
  const Case cases[] = {
      {"rectangle", boxed(box), std::nullopt, fixed_graph("format=yuv420p", 536, 366, "", 1344, 648)},
      {"circle from the request is squared and centred", boxed(box, true), std::nullopt,
       fixed_graph("format=yuva420p", 366, 366, circle_mask, 1429, 648)},
      {"mirror from the request", boxed(box, false, true), std::nullopt,
       fixed_graph("hflip,format=yuv420p", 536, 366, "", 1344, 648)},
      {"paint overrides the request: only mirror", boxed(box, true, false),
       BubblePaint{false, false, false, true}, fixed_graph("hflip,format=yuv420p", 536, 366, "", 1344, 648)},
      {"circle and rounded together is a circle", boxed(box), BubblePaint{true, true, false, false},
       fixed_graph("format=yuva420p", 366, 366, circle_mask, 1429, 648)},
      {"circle with border", boxed(box), BubblePaint{true, false, true, false},
       fixed_graph("format=yuva420p", 366, 366, circle_border_mask, 1429, 648)},
      {"rounded", boxed(box), BubblePaint{false, true, false, false},
       fixed_graph("format=yuva420p", 536, 366, round_mask, 1344, 648)},
      {"rounded with border, mirrored", boxed(box), BubblePaint{false, true, true, true},
       fixed_graph("hflip,format=yuva420p", 536, 366, round_border_mask, 1344, 648)},
      {"rectangle with border", boxed(box), BubblePaint{false, false, true, false},
       fixed_graph("format=yuv420p", 536, 366, drawbox, 1344, 648)},
      {"zero width counts as 1, tiny sizes become 2", boxed(NormRect{0, 0, 0, 5}), std::nullopt,
       fixed_graph("format=yuv420p", 2, 2, "", 0, 0)},
      {"coordinates beyond the frame count as 10000", boxed(NormRect{12000, 12000, 20000, 10000}),
       std::nullopt, fixed_graph("format=yuv420p", 1920, 1080, "", 1920, 1080)},
  };
  // A round or rounded bubble is cut with a mask drawn once; its pixels are checked against this one-pass
  // form below. Every other graph is compared as text.
  for (const auto& c : cases) {
    const auto graph = custom_camera_overlay(c.request, ScreenSize{1920, 1080}, "", c.paint);
    ASSERT_TRUE(graph.has_value()) << c.name;
    // Graphs without geq must match exactly; masked graphs are checked only up to the mask and
    // from [cam]; onward.
    if (c.graph.find("geq=") == std::string::npos) {
      EXPECT_EQ(*graph, c.graph) << c.name;
      continue;
    }
    const std::string head = c.graph.substr(0, c.graph.find(",geq="));
    EXPECT_TRUE(graph->starts_with(head)) << c.name << "\n" << *graph;
    EXPECT_TRUE(graph->ends_with(c.graph.substr(c.graph.find("[cam];")))) << c.name << "\n" << *graph;
    // Every geq must directly follow trim=end_frame=1, so the per-pixel mask is computed on a
    // single frame.
    EXPECT_EQ(count(*graph, "geq="), count(*graph, "trim=end_frame=1,geq="))
        << "a per-pixel pass runs over one frame only: " << c.name << "\n" << *graph;
  }
  // The pad argument lands after the overlay, just before [vout].
  EXPECT_EQ(custom_camera_overlay(boxed(box), ScreenSize{1920, 1080}, ",tpad=x", std::nullopt),
            fixed_graph("format=yuv420p", 536, 366, "", 1344, 648, ",tpad=x"));
}

TEST(CameraOverlay, RelativeFormWhenTheFrameIsUnknown) {
  const std::string expected =
      R"([0:v]split[base][ref];[1:v]hflip,format=yuv420p[shaped];[shaped][ref]scale2ref=w='max(2\,trunc(main_w*2800/10000/2)*2)':h='max(2\,trunc(main_h*3400/10000/2)*2)':force_original_aspect_ratio=increase[sized][refdone];[refdone]nullsink;[sized]null[cam];[base][cam]overlay=x='trunc(main_w*7000/10000)':y='trunc(main_h*6000/10000)',tpad=y[vout])";
  const RecordRequest r = boxed(NormRect{7000, 6000, 2800, 3400}, false, true);
  // A missing size and a zero width both pick the relative form; the pad still ends the graph.
  EXPECT_EQ(custom_camera_overlay(r, std::nullopt, ",tpad=y", std::nullopt), expected);
  EXPECT_EQ(custom_camera_overlay(r, ScreenSize{0, 1080}, ",tpad=y", std::nullopt), expected);
  // A circle is neither cut nor squared in this form.
  const auto circle =
      custom_camera_overlay(boxed(NormRect{7000, 6000, 2800, 3400}, true), std::nullopt, "", {});
  ASSERT_TRUE(circle.has_value());
  // The circle keeps the box's relative width instead of being squared, and gets no crop.
  EXPECT_NE(circle->find("main_w*2800/10000"), std::string::npos);
  EXPECT_NE(circle->find("format=yuva420p[shaped]"), std::string::npos);
  EXPECT_EQ(circle->find("crop="), std::string::npos);
}

}  // namespace

// The relative form must run on the ffmpeg this machine has, for each shape of bubble.
TEST(CameraOverlay, RelativeFormRunsOnTheInstalledFfmpeg) {
  // Runs ffmpeg over two lavfi test sources, so ffmpeg must be installed. A graph ffmpeg rejects
  // fails the exit-status check, and ffmpeg's errors are printed with it.
  for (const bool circle : {false, true}) {
    const auto graph = custom_camera_overlay(boxed(NormRect{7000, 6000, 2800, 3400}, circle, true),
                                             std::nullopt, "", std::nullopt);
    ASSERT_TRUE(graph.has_value());
    kestro::sys::ProcessSpec spec;
    spec.program = "ffmpeg";
    spec.args = {"-hide_banner", "-loglevel", "error", "-f",  "lavfi", "-i", "testsrc=size=640x360:d=1",
                 "-f",           "lavfi",     "-i",    "testsrc2=size=320x240:d=1", "-filter_complex",
                 *graph,         "-map",      "[vout]", "-frames:v", "2", "-f", "null", "-"};
    const auto out = kestro::sys::run(spec, std::chrono::seconds(30));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->status.success()) << out->err << "\n" << *graph;
  }
}

namespace {

// Fails the current test on a spawn error or a non-zero exit but still returns, with an empty
// string, so callers carry on. -y lets outputs be overwritten and -nostdin keeps ffmpeg off the
// terminal.
std::string run_ffmpeg(std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  const auto out = kestro::sys::run(spec, std::chrono::seconds(200));
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
  return out ? out->out : std::string();
}

// The graph's pictures, one MD5 a frame, over a 1080p screen and the recorded camera file.
std::string framemd5_of(const std::string& graph, const std::string& camera) {
  // 1.5 s at 10 fps gives 15 screen frames per graph.
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=1.5", "-i", camera, "-filter_complex",
                     graph, "-map", "[vout]", "-f", "framemd5", "-"});
}

}  // namespace

// A round or rounded bubble, with or without its ring, in the fixed and the relative form, over a recorded
// camera file: the same pictures as the one-pass geq that draws the mask on every frame.
TEST(CameraOverlay, MasksDrawnOnceGiveThePicturesOfThePerFrameMask) {
  auto dir = kestro::sys::TempDir::create({}, "kestro-bubble-mask-");
  ASSERT_TRUE(dir.has_value());
  const std::string camera = (dir->path() / "camera.mp4").string();
  // A real H.264 file, so the comparison runs on decoded camera frames.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=1.5", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              camera});

  struct Case {
    const char* name;
    BubblePaint paint;
  };
  const Case cases[] = {
      {"circle", BubblePaint{true, false, false, false}},
      {"circle with ring, mirrored", BubblePaint{true, false, true, true}},
      {"rounded", BubblePaint{false, true, false, false}},
      {"rounded with ring", BubblePaint{false, true, true, false}},
  };
  for (const auto& c : cases) {
    // Each paint is checked in the fixed form (1920×1080) and in the relative form (no size).
    for (const std::optional<ScreenSize> frame : {std::optional<ScreenSize>(ScreenSize{1920, 1080}),
                                                  std::optional<ScreenSize>()}) {
      const auto graph =
          custom_camera_overlay(boxed(NormRect{7000, 6000, 2800, 3400}), frame, ",tpad=1", c.paint);
      ASSERT_TRUE(graph.has_value());
      // The same graph with the one-pass mask in place of the shape drawn once.
      const auto from = graph->find(",format=yuva420p,extractplanes=");
      const auto to = graph->find("alphamerge");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << *graph;
      const std::string plain =
          graph->substr(0, from) + one_pass_shape(c.paint) + graph->substr(to + std::string_view("alphamerge").size());
      const std::string expected = framemd5_of(plain, camera);
      // An empty reference would mean ffmpeg produced nothing, and the equality below could then
      // pass on two empty outputs.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(framemd5_of(*graph, camera), expected) << c.name << (frame ? ", fixed" : ", relative");
    }
  }
}
