// Takes recorded for real: the planner's argument list run by ffmpeg against a private X server and
// a private sound server, the file then read back by ffprobe. No camera exists on a test machine, so
// the planner's camera input (and only that) is swapped for ffmpeg's test picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"
#include "plan_fixtures.hpp"
#include "recording_suite.hpp"
#include "test_servers.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::test;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The size of the test picture that stands in for the camera. Scenes that show only the camera are
// expected at exactly this size.
constexpr std::uint32_t kCameraWidth = 640;
constexpr std::uint32_t kCameraHeight = 480;

// Replaces the planner's V4L2 input ("-f v4l2 -framerate R -i /dev/videoN") by a test picture of the
// same rate. Fails the test when the input is not there as planned.
void use_test_camera(Args& args) {
  // The input must be laid out as "-f v4l2 -framerate R -i /dev/videoN", with "-f" one before
  // "v4l2". The six elements are swapped for the four of a lavfi input at the same index, so input
  // numbers used later in the filter graph still point at the camera. ASSERT only ends this
  // helper, which is why it returns void.
  const auto it = std::find(args.begin(), args.end(), "v4l2");
  ASSERT_NE(it, args.end());
  const auto at = static_cast<std::size_t>(it - args.begin()) - 1;
  ASSERT_EQ(args[at], "-f");
  ASSERT_EQ(args[at + 2], "-framerate");
  ASSERT_EQ(args[at + 4], "-i");
  ASSERT_TRUE(args[at + 5].starts_with("/dev/video"));
  const std::string rate = args[at + 3];
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
             args.begin() + static_cast<std::ptrdiff_t>(at + 6));
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at),
              {"-f", "lavfi", "-i",
               "testsrc2=size=" + std::to_string(kCameraWidth) + "x" + std::to_string(kCameraHeight) +
                   ":rate=" + rate});
}

// Each take runs against the suite's shared X and sound servers, in a fresh temporary folder.
class RealTake : public kestro::testing::RecordingSuite<RealTake> {
 protected:
  // A non-empty setup_error_ means the shared servers did not start, so every test fails at once
  // with that reason. WAYLAND_DISPLAY and KESTROVA_PORTAL_NODE are removed so that only the X
  // server is seen.
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    auto dir = kestro::sys::TempDir::create({}, "kestro-take-");
    ASSERT_TRUE(dir.has_value());
    // dir_ is optional because the folder is only made here, and the TempDir is moved in.
    dir_.emplace(std::move(*dir));
    env_.set("DISPLAY", servers_->x.display()).unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");
    env_.set("PULSE_SERVER", servers_->pulse.server());
    env_.set("KESTROVA_HOME", dir_->path().string());
  }

  // A one-second take of the whole Xvfb screen, recorded to the test's folder.
  RecordRequest request(kestro::protocol::CaptureScene scene = kestro::protocol::CaptureScene::Screen) const {
    // camera_overlay is tied to the scene, so only ScreenAndCamera asks for an overlay.
    RecordRequest r = plain_request();
    r.output = (dir_->path() / "take.mp4").string();
    r.scene = scene;
    r.camera_overlay = scene == kestro::protocol::CaptureScene::ScreenAndCamera;
    r.seconds = 1;
    return r;
  }

  Args planned(const RecordRequest& r, const overlay::LiveBubble* bubble = nullptr) {
    // A render node path that does not exist in the test folder makes the plan use libx264 instead
    // of a GPU encoder.
    const LinuxHost host = LinuxHost::detect(dir_->path().string() + "/no-render-node");
    EXPECT_EQ(host.screen, (ScreenSize{1280, 720})) << "the test server's size";
    auto args = linux_ffmpeg_args_for(r, host, bubble);
    // EXPECT, not ASSERT, so a failed plan gives an empty list and the take that follows fails,
    // with the plan's error already reported.
    EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().to_string());
    Args list = args.value_or(Args{});
    // Only a plan that uses a camera has "v4l2", so screen-only plans go to ffmpeg unchanged.
    if (std::find(list.begin(), list.end(), "v4l2") != list.end()) use_test_camera(list);
    return list;
  }

  kestro::sys::ProcessSpec ffmpeg(const Args& args) const {
    kestro::sys::ProcessSpec spec;
    spec.program = kestro::sys::ffmpeg_bin().native();
    spec.args = args;
    return spec;
  }

  // Runs a take with a length limit to its end.
  void record(const Args& args) {
    // Allows 120 seconds. On failure only the last 3000 bytes of stderr are shown: with 5000 bytes
    // the text starts at byte 2000.
    auto out = kestro::sys::run(ffmpeg(args), std::chrono::seconds(120));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_FALSE(out->timed_out);
    ASSERT_TRUE(out->status.success())
        << out->status.describe() << "\n"
        << out->err.substr(out->err.size() > 3000 ? out->err.size() - 3000 : 0);
  }

  // A failed probe gives an empty ProbedMedia, which check_media then rejects because it counts no
  // video stream.
  kestro::testing::ProbedMedia probe(const std::string& path) {
    auto media = kestro::testing::probe_media(path);
    EXPECT_TRUE(media.has_value()) << media.error();
    return media.value_or(kestro::testing::ProbedMedia{});
  }

  std::optional<kestro::sys::TempDir> dir_;
  // Holds this test's environment changes set in SetUp.
  kestro::sys::ScopedEnv env_;
};

struct Expect {
  std::uint32_t width = 0;  // 0: only bounded by the long edge and even
  std::uint32_t height = 0;
  bool audio = false;
  double max_duration = 3.0;  // a one-second take; longer only when it had no fixed length
};

void check_media(const kestro::testing::ProbedMedia& media, const Expect& e, const std::string& name) {
  SCOPED_TRACE(name);
  std::size_t videos = 0, audios = 0;
  for (const auto& s : media.streams) {
    if (s.codec_type == "video") {
      ++videos;
      EXPECT_EQ(s.codec_name, "h264");
      if (e.width != 0) {
        EXPECT_EQ(s.width, e.width);
        EXPECT_EQ(s.height, e.height);
      }
      EXPECT_LE(std::max(s.width, s.height), 1920u);
      EXPECT_EQ(s.width % 2, 0u);
      EXPECT_EQ(s.height % 2, 0u);
    } else if (s.codec_type == "audio") {
      ++audios;
      EXPECT_EQ(s.codec_name, "aac");
    }
  }
  EXPECT_EQ(videos, 1u);
  EXPECT_EQ(audios, e.audio ? 1u : 0u);
  EXPECT_GT(media.duration, 0.5);
  EXPECT_LT(media.duration, e.max_duration);
}

TEST_F(RealTake, ScreenOnly) {
  using kestro::protocol::NormRect;
  struct Case {
    const char* name;
    bool system, mic;
    std::uint32_t long_edge;
    std::optional<NormRect> crop;
    Expect expect;
  };
  // A long edge of 640 halves 1280x720 to 640x360. With both sounds there is still one audio
  // stream, because the two are mixed.
  const Case cases[] = {
      {"no sound", false, false, 1920, {}, {1280, 720, false}},
      {"system sound", true, false, 1920, {}, {1280, 720, true}},
      {"system sound and default microphone", true, true, 1920, {}, {1280, 720, true}},
      {"microphone only, scaled down", false, true, 640, {}, {640, 360, true}},
      {"a region", false, false, 1920, NormRect{100, 50, 640, 360}, {640, 360, false}},
  };
  for (const auto& c : cases) {
    RecordRequest r = request();
    r.system_audio = c.system;
    r.microphone = c.mic;
    r.long_edge = c.long_edge;
    r.region = c.crop;
    const Args args = planned(r);
    record(args);
    check_media(probe(r.output), c.expect, c.name);
    // Removing each take keeps the next row's probe from reading an earlier file.
    fs::remove(r.output);
  }
}

TEST_F(RealTake, ScreenOnlyWithoutLimitStopsOnInterrupt) {
  // Both sounds without a length limit: the mix is an audio-only graph beside "-vf".
  RecordRequest r = request();
  r.seconds = 0;
  r.system_audio = true;
  r.microphone = true;
  const Args args = planned(r);
  // Inputs 1 and 2 are the two sound inputs, mixed into the single "[aout]" stream.
  ASSERT_EQ(after(args, "-filter_complex"), "[1:a][2:a]amix=inputs=2:duration=longest[aout]");
  // Interrupt once a second of frames has been encoded: ffmpeg's statistics show "frame=" with a count.
  std::atomic<bool> framed{false};
  std::mutex err_mutex;
  std::string err_text;
  kestro::sys::ProcessSpec spec = ffmpeg(args);
  // The whole buffer is searched on every chunk, so a "frame=" split across two chunks is still
  // found. A count only counts when its first non-space character is 1 to 9: "frame=    0" leaves
  // framed false, "frame=   12" sets it.
  spec.on_err = kestro::sys::OutputHandler::chunks([&](std::string_view chunk) {
    const std::lock_guard lock(err_mutex);
    err_text.append(chunk);
    for (std::size_t at = err_text.find("frame="); at != std::string::npos;
         at = err_text.find("frame=", at + 1)) {
      std::size_t i = at + 6;
      while (i < err_text.size() && err_text[i] == ' ') ++i;
      if (i < err_text.size() && err_text[i] >= '1' && err_text[i] <= '9') framed = true;
    }
    // Above 64 KiB only the last 4096 bytes are kept: at 70000 bytes the first 65904 go, and the
    // text kept still covers a split "frame=".
    if (err_text.size() > 65536) err_text.erase(0, err_text.size() - 4096);
  });
  auto child = kestro::sys::Child::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!framed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(framed) << "ffmpeg wrote no frame";
  // A further 1.2 seconds of recording lets the file pass check_media's minimum of 0.5 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto status = child->stop(std::chrono::seconds(4));
  const std::string err = [&] {
    const std::lock_guard lock(err_mutex);
    return err_text;
  }();
  // Exit code 255 is accepted as well as success for this stop.
  EXPECT_TRUE(status.success() || status.code == 255) << status.describe() << err;
  const auto media = probe(r.output);
  if (media.streams.empty()) ADD_FAILURE() << err;
  // Allows up to 30 seconds, since this take had no fixed length.
  check_media(media, {1280, 720, true, 30.0}, "interrupted");
}

TEST_F(RealTake, CameraScene) {
  RecordRequest r = request(kestro::protocol::CaptureScene::Camera);
  r.hide_self = true;  // accepted: the camera scene has no screen
  r.microphone = true;
  const Args args = planned(r);
  record(args);
  // A camera-only scene keeps the test picture's 640x480.
  check_media(probe(r.output), {kCameraWidth, kCameraHeight, true}, "camera");
}

TEST_F(RealTake, EveryLayoutWithTheCamera) {
  using kestro::protocol::NormRect;
  struct Case {
    const char* name;
    LayoutMode layout;
    bool mirror;
    bool sound;
    Expect expect;
  };
  // Side by side, three way and grid have no fixed size here, so only the bounds are checked. Full
  // camera takes the camera's size, and the other layouts keep the screen's 1280x720.
  const Case cases[] = {
      {"pip", LayoutMode::Pip, false, true, {1280, 720, true}},
      {"pip mirrored", LayoutMode::Pip, true, false, {1280, 720, false}},
      {"side by side", LayoutMode::SideBySide, false, true, {}},
      {"three way mirrored", LayoutMode::ThreeWay, true, false, {}},
      {"grid", LayoutMode::Grid, false, false, {}},
      {"full", LayoutMode::Full, false, true, {1280, 720, true}},
      {"full camera", LayoutMode::FullCamera, true, false, {kCameraWidth, kCameraHeight, false}},
      {"presenter slides", LayoutMode::PresenterSlides, false, false, {1280, 720, false}},
      {"custom without regions", LayoutMode::Custom, false, false, {1280, 720, false}},
      {"smart without a bubble", LayoutMode::Smart, false, true, {1280, 720, true}},
  };
  for (const auto& c : cases) {
    RecordRequest r = request(kestro::protocol::CaptureScene::ScreenAndCamera);
    r.layout = c.layout;
    r.mirror_camera = c.mirror;
    r.system_audio = c.sound;
    record(planned(r));
    Expect expect = c.expect;
    // The audio expectation always follows the row's sound column, so the table's own audio value
    // does not matter.
    expect.audio = c.sound;
    check_media(probe(r.output), expect, c.name);
    fs::remove(r.output);
  }
}

TEST_F(RealTake, ShapedCameraBubbles) {
  using kestro::protocol::NormRect;
  struct Case {
    const char* name;
    std::optional<std::string> live;  // the shape of the live bubble, if one is open
    bool border;
    bool mirror;
    bool hidden;
    bool circle_request;
  };
  const Case cases[] = {
      {"rectangle", std::nullopt, false, false, false, false},
      {"circle", std::nullopt, false, false, false, true},
      {"circle with border, mirrored", "circle", true, true, false, false},
      {"rounded", "rounded-square", false, false, false, false},
      {"rounded with border", "rounded-square", true, false, false, false},
      {"rectangle with border", "square", true, false, false, false},
      {"hidden bubble", "circle", false, false, true, false},
  };
  BubbleHome home;
  for (const auto& c : cases) {
    // Closing first keeps a bubble from an earlier row from shaping this one.
    home.close();
    if (c.live) {
      overlay::CameraOverlayRequest live = home.live(*c.live, 1.0, 1.0, 0.22);
      live.border = c.border;
      live.mirror = c.mirror;
      live.hidden = c.hidden;
      home.open(live);
    }
    RecordRequest r = request(kestro::protocol::CaptureScene::ScreenAndCamera);
    r.layout = LayoutMode::Custom;
    // The first region is the whole screen and the second is the camera box in the lower right, in
    // units of 1/10000.
    r.regions = {NormRect{0, 0, 10000, 10000}, NormRect{7000, 6000, 2800, 3400}};
    r.round_camera = c.circle_request;
    r.system_audio = true;
    record(planned(r, home.live_bubble()));
    check_media(probe(r.output), {1280, 720, true}, c.name);
    fs::remove(r.output);
  }
}

TEST_F(RealTake, SmartCutoutCamera) {
  BubbleHome home;
  home.save_row({.shape = "cutout", .x = 0.8, .y = 0.8, .size = 0.34, .display_id = 1});
  RecordRequest r = request(kestro::protocol::CaptureScene::ScreenAndCamera);
  r.layout = LayoutMode::Smart;
  r.mirror_camera = true;
  r.round_camera = true;
  const Args args = planned(r, home.live_bubble());
  RecordRequest placed = r;
  // This is the box the smart layout is expected to choose for the saved cutout bubble at 0.8, 0.8
  // with size 0.34 on a 1280x720 screen.
  placed.regions = {kestro::protocol::NormRect{0, 0, 10000, 10000},
                    kestro::project::cutout_bubble_box(1280, 720, 0.8, 0.8, 0.34, 1.0)};
  const auto cutout = custom_camera_overlay(placed, ScreenSize{1280, 720}, "", std::nullopt);
  ASSERT_TRUE(cutout.has_value() && cutout->ends_with("[vout]"));
  // The plan scales the cutout graph's picture after it.
  ASSERT_TRUE(after(args, "-filter_complex").starts_with(cutout->substr(0, cutout->size() - 6) + "[sized];"))
      << after(args, "-filter_complex");
  record(args);
  check_media(probe(r.output), {1280, 720, false}, "cutout");
}

}  // namespace

namespace {

// The first frame of a video as RGB bytes, row by row.
std::string first_frame_rgb(const std::string& path) {
  // Decodes only the first frame to rgb24 on stdout, 3 bytes per pixel, and gives an empty string
  // when ffmpeg cannot be run.
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = {"-nostdin", "-v", "error",    "-i",       path,    "-frames:v",
               "1",        "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  auto out = kestro::sys::run(spec, std::chrono::seconds(60));
  EXPECT_TRUE(out.has_value() && out->status.success());
  return out ? out->out : std::string();
}

// Whether most pixels of the 9 by 9 square around (x, y) are nearly black.
bool dark(const std::string& rgb, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // The square runs from x-4 to x+4 and y-4 to y+4, so x and y must be at least 4. It counts as
  // dark when over 60 of its 81 pixels have every channel below 40, and any index past the data
  // makes the result false.
  int black = 0;
  for (std::uint32_t dy = 0; dy < 9; ++dy) {
    for (std::uint32_t dx = 0; dx < 9; ++dx) {
      const std::size_t at = (static_cast<std::size_t>(y + dy - 4) * width + (x + dx - 4)) * 3;
      if (at + 2 >= rgb.size()) return false;
      const auto px = [&](std::size_t i) { return static_cast<unsigned char>(rgb[at + i]); };
      if (px(0) < 40 && px(1) < 40 && px(2) < 40) ++black;
    }
  }
  return black > 60;
}

// The size asked of the server itself is the one xdpyinfo shows, whatever form of the local display's name.
TEST(RealScreenSize, TheServersOwnAnswerIsXdpyinfos) {
  KESTRO_REQUIRE(kestro::sys::find_program("xdpyinfo")) << "xdpyinfo is not installed";
  kestro::testing::XvfbServer::Options options;
  // A size unlike the planner's usual 1280x720, so a default value cannot pass for the server's
  // answer.
  options.width = 1366;
  options.height = 770;
  auto x = kestro::testing::XvfbServer::start(options);
  ASSERT_TRUE(x.has_value()) << x.error();
  kestro::sys::ProcessSpec spec;
  spec.program = "xdpyinfo";
  spec.env_set = {{"DISPLAY", x->display()}};
  const auto shown = kestro::sys::run(spec, std::chrono::seconds(30));
  ASSERT_TRUE(shown && shown->status.success());
  ASSERT_EQ(parse_xdpyinfo_dimensions(shown->out), (ScreenSize{1366, 770}));
  // ":N", "unix:N" and ":N.0" name the same server and must all give its size.
  for (const std::string& name : {x->display(), "unix" + x->display(), x->display() + ".0"}) {
    EXPECT_EQ(screen_size(name), (ScreenSize{1366, 770})) << name;
  }
}

TEST(RealMask, ShapesCutTheCornersOfTheBox) {
  // A black screen (-br) and the colourful test camera in a box: a rectangle covers the box's
  // corner, a circle or rounded shape leaves the screen showing there, and the middle is camera.
  kestro::testing::XvfbServer::Options options;
  options.extra_args = {"-br"};
  auto x = kestro::testing::XvfbServer::start(options);
  ASSERT_TRUE(x.has_value()) << x.error();
  auto dir = kestro::sys::TempDir::create();
  ASSERT_TRUE(dir.has_value());
  kestro::sys::ScopedEnv env;
  env.set("DISPLAY", x->display()).unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");

  const LinuxHost host = LinuxHost::detect(dir->path().string() + "/no-render-node");
  ASSERT_EQ(host.screen, (ScreenSize{1280, 720}));
  // Box {7000, 6000, 2800, 3400} of 1280x720: 358x244 at (896, 432); as a circle 244x244 at (953, 432).
  struct Case {
    const char* name;
    std::optional<std::string> live;  // the shape of the live bubble, if one is open
    bool circle;
    std::uint32_t corner_x, corner_y, centre_x, centre_y;
    bool corner_dark;
  };
  const Case cases[] = {
      {"rectangle", std::nullopt, false, 901, 437, 1050, 554, false},
      {"circle", std::nullopt, true, 958, 437, 1050, 554, true},
      {"rounded", "rounded-square", false, 901, 437, 1050, 554, true},
  };
  BubbleHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.close();
    if (c.live) home.open(home.live(*c.live, 1.0, 1.0, 0.22));
    RecordRequest r = plain_request();
    r.output = (dir->path() / "mask.mp4").string();
    r.scene = kestro::protocol::CaptureScene::ScreenAndCamera;
    r.camera_overlay = true;
    r.layout = LayoutMode::Custom;
    r.regions = {kestro::protocol::NormRect{0, 0, 10000, 10000},
                 kestro::protocol::NormRect{7000, 6000, 2800, 3400}};
    r.round_camera = c.circle;
    r.seconds = 1;
    auto planned = linux_ffmpeg_args_for(r, host, home.live_bubble());
    ASSERT_TRUE(planned.has_value());
    // A failed check inside use_test_camera ends only that helper, and the run that follows then
    // reports the failure.
    use_test_camera(*planned);
    kestro::sys::ProcessSpec spec;
    spec.program = kestro::sys::ffmpeg_bin().native();
    spec.args = *planned;
    auto out = kestro::sys::run(spec, std::chrono::seconds(120));
    ASSERT_TRUE(out.has_value() && out->status.success()) << (out ? out->err : "");

    const std::string rgb = first_frame_rgb(r.output);
    // 1280 x 720 x 3 = 2764800 bytes: the frame is the full screen, so dark's row width of 1280
    // holds.
    ASSERT_EQ(rgb.size(), 1280u * 720u * 3u);
    // (100, 100) lies far from the camera box, so the plain black screen must show there.
    EXPECT_TRUE(dark(rgb, 1280, 100, 100)) << "the screen is black";
    EXPECT_EQ(dark(rgb, 1280, c.corner_x, c.corner_y), c.corner_dark) << "corner of the box";
    EXPECT_FALSE(dark(rgb, 1280, c.centre_x, c.centre_y)) << "middle of the box";
  }
}

}  // namespace
