/*
 * Tests for linux_ffmpeg_args_for, which turns a RecordRequest and a LinuxHost into ffmpeg's
 * argument list, and for select_capture_host, which folds a portal outcome into the host. The
 * inputs come in a fixed order: screen, camera, system audio, microphone. Stream labels such as
 * [2:a] follow that order, so a change in input order shows up in every graph checked here. Whole
 * lists are compared where position matters; elsewhere the fixtures' after and has pick out the
 * value that follows a flag or look for one. Camera bubbles come from a BubbleHome kept per test,
 * so live and saved bubbles exist only once a test sets them.
 */
#include "kestro/capture/linux_plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "plan_fixtures.hpp"
#include "kestro/testing/require.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::test;
using Args = std::vector<std::string>;

// Every plan is made with a settings home of the test's own: no live bubble, no saved one until the test
// makes them.
Args plan(const RecordRequest& r, const LinuxHost& host, const overlay::LiveBubble* bubble = nullptr) {
  // A refusal is reported but does not stop the test; an empty list comes back, so the comparison
  // that follows fails as well.
  auto args = linux_ffmpeg_args_for(r, host, bubble);
  EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().to_string());
  return args.value_or(Args{});
}

class CaptureArgs : public ::testing::Test {
 protected:
  // A plan with the home's live bubble.
  Args plan(const RecordRequest& r, const LinuxHost& host) const {
    // Passes the bubble currently open in this test's home, so the Smart, Custom and hidden-bubble
    // cases see what the test opened.
    return ::plan(r, host, home_.live_bubble());
  }

  // The home through which tests open, hide and close the live bubble and save rows and cutout
  // scales.
  BubbleHome home_;
};

// The request that uses every input at once: screen and camera in PiP, camera 0, system audio and
// the microphone.
RecordRequest worked_example() {
  RecordRequest r = screen_and_camera(LayoutMode::Pip);
  r.camera_index = 0;
  r.system_audio = true;
  r.microphone = true;
  return r;
}

// Each input is preceded by -thread_queue_size 1024. The camera sits 16 pixels in from the bottom
// right corner, the picture is bounded to 1920, and audio inputs 2 and 3 are mixed for as long as
// the longer one lasts. The 12441600 rate agrees with 1920 by 1080 output pixels, 30 frames and
// 0.2 bits a pixel; the same product gives 44236800 for 2560 by 1440 at 60 frames below.
TEST_F(CaptureArgs, WorkedExampleOnX11) {
  const Args expected = {"-nostdin",
                         "-y",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "x11grab",
                         "-framerate",
                         "30",
                         "-video_size",
                         "2560x1440",
                         "-i",
                         ":1",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "v4l2",
                         "-framerate",
                         "30",
                         "-i",
                         "/dev/video0",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "pulse",
                         "-i",
                         "@DEFAULT_MONITOR@",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "pulse",
                         "-i",
                         "default",
                         "-filter_complex",
                         "[0:v][1:v]overlay=W-w-16:H-h-16[sized];[sized]" + kScale1920 +
                             "[vout];[2:a][3:a]amix=inputs=2:duration=longest[aout]",
                         "-map",
                         "[vout]",
                         "-map",
                         "[aout]",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "ultrafast",
                         "-pix_fmt",
                         "yuv420p",
                         "-b:v",
                         "12441600",
                         "-c:a",
                         "aac",
                         "/rec/take.mp4"};
  EXPECT_EQ(plan(worked_example(), x11_host()), expected);
}

TEST_F(CaptureArgs, WorkedExampleOnWaylandDiffersOnlyInTheScreenInput) {
  RecordRequest r = worked_example();
  r.hide_self = true;  // ignored on Wayland
  LinuxHost host = wayland_host("57");
  host.screen = ScreenSize{2560, 1440};
  Args expected = plan(worked_example(), x11_host());
  // x11grab's 10 arguments become pipewire's 4.
  expected.erase(expected.begin() + 4, expected.begin() + 12);
  expected.insert(expected.begin() + 4, {"-f", "pipewire", "-i", "57"});
  EXPECT_EQ(plan(r, host), expected);
}

// Every case also carries a fault that is checked later, so each row proves its own refusal comes
// first. The order is: single window, crop on Wayland, hide_self on X11, a missing or non-numeric
// portal node, more than one microphone, then HEVC. Every refusal is of kind CaptureFailed.
TEST_F(CaptureArgs, RefusalsComeInOrder) {
  const std::string window =
      "capture failed: Linux capture does not select a single window. Choose a display or a region.";
  const std::string crop =
      "capture failed: Wayland portal capture cannot crop a region. Choose the full display or use X11.";
  const std::string hide =
      "capture failed: Linux X11 capture cannot hide Kestrova. Set hide_self to false to record the display.";
  const std::string no_node =
      "capture failed: Wayland capture needs the PipeWire node from XDG desktop portal ScreenCast "
      "SelectSources and Start";
  const std::string mics = "capture failed: Linux capture uses one Pulse microphone. Choose a single device.";
  const std::string hevc = "capture failed: Linux capture does not encode HEVC. Use h264.";
  // A node is accepted only as digits: a letter, a blank or a raw "node-" target is refused by
  // name. An empty node gives the missing-node message instead.
  const auto bad_node = [](const std::string& n) {
    return "capture failed: PipeWire node '" + n +
           "' is not a ScreenCast node id. Refusing a raw pipewire target.";
  };

  struct Case {
    const char* name;
    RecordRequest request;
    LinuxHost host;
    std::string error;
  };
  auto req = [](auto change) {
    RecordRequest r = plain_request();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"window before hevc", req([](auto& r) { r.window_id = 5, r.hevc = true; }), x11_host(), window},
      {"window before crop", req([](auto& r) {
         r.window_id = 5, r.region = NormRect{0, 0, 10, 10};
       }),
       wayland_host(), window},
      {"crop on wayland", req([](auto& r) {
         r.region = NormRect{0, 0, 10, 10}, r.hide_self = true;
       }),
       wayland_host(), crop},
      {"hide_self on x11", req([](auto& r) { r.hide_self = true, r.hevc = true; }), x11_host(), hide},
      {"hide_self on x11 screen_and_camera",
       req([](auto& r) { r.hide_self = true, r.scene = CaptureScene::ScreenAndCamera; }), x11_host(), hide},
      {"wayland without node", req([](auto&) {}), wayland_host(""), no_node},
      {"wayland node with letter", req([](auto&) {}), wayland_host("42a"), bad_node("42a")},
      {"wayland node with blank", req([](auto&) {}), wayland_host(" 42"), bad_node(" 42")},
      {"wayland raw target", req([](auto&) {}), wayland_host("node-42"), bad_node("node-42")},
      {"two microphones, even the same one", req([](auto& r) {
         r.microphone = true, r.microphone_ids = {"a", "a"}, r.hevc = true;
       }),
       x11_host(), mics},
      {"hevc last", req([](auto& r) { r.hevc = true; }), x11_host(), hevc},
  };
  for (const auto& c : cases) {
    const auto result = linux_ffmpeg_args_for(c.request, c.host);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    EXPECT_EQ(result.error().kind, EngineError::Kind::CaptureFailed) << c.name;
  }

  // What the refusals let through.
  LinuxHost no_node_host = wayland_host();
  no_node_host.portal_node.reset();
  RecordRequest camera = plain_request();
  camera.scene = CaptureScene::Camera;
  camera.hide_self = true;
  EXPECT_TRUE(linux_ffmpeg_args_for(camera, no_node_host).has_value())
      << "the camera scene needs no node";
  EXPECT_TRUE(linux_ffmpeg_args_for(camera, x11_host()).has_value())
      << "hide_self does not refuse the camera scene";
  RecordRequest mic_unused = plain_request();
  mic_unused.microphone_ids = {"a", "b"};
  EXPECT_TRUE(linux_ffmpeg_args_for(mic_unused, x11_host()).has_value())
      << "the id list is not looked at when the microphone is off";
}

// VAAPI on the screen alone without sound uses -vf: it sets -vaapi_device first, ends the filter
// with nv12 upload and drops libx264's preset and pixel format. A camera overlay moves the encode
// back to libx264.
TEST_F(CaptureArgs, VaapiScreenOnlyWithoutSound) {
  LinuxHost host = x11_host();
  host.vaapi = true;
  const Args expected = {"-nostdin",
                         "-y",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "x11grab",
                         "-framerate",
                         "30",
                         "-video_size",
                         "2560x1440",
                         "-i",
                         ":1",
                         "-vaapi_device",
                         "/dev/dri/renderD128",
                         "-vf",
                         kScale1920 + ",format=nv12,hwupload",
                         "-c:v",
                         "h264_vaapi",
                         "-b:v",
                         "12441600",
                         "/rec/take.mp4"};
  EXPECT_EQ(plan(plain_request(), host), expected);

  RecordRequest overlay = plain_request();
  overlay.camera_overlay = true;
  const Args with_camera = plan(overlay, host);
  EXPECT_EQ(after(with_camera, "-c:v"), "libx264");
  EXPECT_FALSE(has(with_camera, "-vaapi_device"));
}

// With sound and a length limit, the picture goes through one graph that starts with fps=30. Audio
// is mapped straight from input 1, and -t sits just before the output file.
TEST_F(CaptureArgs, VaapiWithSoundAndLimit) {
  LinuxHost host = x11_host();
  host.vaapi = true;
  RecordRequest r = plain_request();
  r.system_audio = true;
  r.seconds = 60;
  const Args expected = {"-nostdin",
                         "-y",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "x11grab",
                         "-framerate",
                         "30",
                         "-video_size",
                         "2560x1440",
                         "-i",
                         ":1",
                         "-thread_queue_size",
                         "1024",
                         "-f",
                         "pulse",
                         "-i",
                         "@DEFAULT_MONITOR@",
                         "-filter_complex",
                         "[0:v]fps=30," + kScale1920 + ",format=nv12,hwupload[v]",
                         "-map",
                         "[v]",
                         "-map",
                         "1:a:0",
                         "-vaapi_device",
                         "/dev/dri/renderD128",
                         "-c:v",
                         "h264_vaapi",
                         "-b:v",
                         "12441600",
                         "-c:a",
                         "aac",
                         "-t",
                         "60",
                         "/rec/take.mp4"};
  EXPECT_EQ(plan(r, host), expected);
}

// The sound and limit choices decide where the picture filter goes. With two sound inputs and no
// limit, the mix has a graph of its own and the picture keeps -vf. A limit or VAAPI moves the
// picture into the graph, the limit adding fps=30. A single sound input is mapped directly, and
// with no sound there is no graph but -t stays.
TEST_F(CaptureArgs, ScreenOnlySoundGraphs) {
  const std::string mix12 = "[1:a][2:a]amix=inputs=2:duration=longest[aout]";
  struct Case {
    const char* name;
    bool system, mic, vaapi;
    std::uint64_t seconds;
    Args tail;  // everything after the inputs
  };
  const Case cases[] = {
      {"both, no limit: audio-only graph and -vf",
       true,
       true,
       false,
       0,
       {"-map", "0:v:0", "-filter_complex", mix12, "-map", "[aout]", "-vf", kScale1920, "-c:v", "libx264",
        "-preset",
        "ultrafast",
        "-pix_fmt", "yuv420p", "-b:v", "12441600", "-c:a", "aac", "/rec/take.mp4"}},
      {"both, limit: one graph",
       true,
       true,
       false,
       5,
       {"-filter_complex", "[0:v]fps=30," + kScale1920 + "[v];" + mix12, "-map", "[v]", "-map", "[aout]",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "12441600", "-c:a", "aac", "-t", "5",
        "/rec/take.mp4"}},
      {"both, vaapi, no limit",
       true,
       true,
       true,
       0,
       {"-filter_complex", "[0:v]" + kScale1920 + ",format=nv12,hwupload[v];" + mix12, "-map", "[v]", "-map",
        "[aout]", "-vaapi_device", "/dev/dri/renderD128", "-c:v", "h264_vaapi", "-b:v", "12441600", "-c:a",
        "aac", "/rec/take.mp4"}},
      {"microphone only",
       false,
       true,
       false,
       0,
       {"-map", "0:v:0", "-map", "1:a:0", "-vf", kScale1920, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v",
        "12441600", "-c:a", "aac", "/rec/take.mp4"}},
      {"no sound, limit: no graph, -t still",
       false,
       false,
       false,
       7,
       {"-vf", kScale1920, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "12441600", "-t", "7",
        "/rec/take.mp4"}},
  };
  for (const auto& c : cases) {
    RecordRequest r = plain_request();
    r.system_audio = c.system;
    r.microphone = c.mic;
    r.seconds = c.seconds;
    LinuxHost host = x11_host();
    host.vaapi = c.vaapi;
    const Args args = plan(r, host);
    // "-nostdin -y" plus the ten screen arguments give 12, and each pulse input adds 6. With both
    // sounds the tail therefore starts at position 24.
    const std::size_t inputs = 12 + (c.system ? 6 : 0) + (c.mic ? 6 : 0);
    ASSERT_GE(args.size(), inputs) << c.name;
    EXPECT_EQ(Args(args.begin() + static_cast<std::ptrdiff_t>(inputs), args.end()), c.tail) << c.name;
  }
}

// Every layout graph ends in [sized];[sized], the bounding scale and [vout], and -vf is never
// used. PresenterSlides, Custom without regions and Smart without a cutout bubble all fall back to
// the corner overlay. A mirrored camera gains hflip; Full shows the screen only, so the mirror has
// no effect there. Side by side scales both pictures to height 1080 for a 1080-high screen or a
// 1081-high crop, and to 720 when the size is unknown.
TEST_F(CaptureArgs, PictureGraphs) {
  const std::string sized = "[sized];[sized]" + kScale1920 + "[vout]";
  struct Case {
    const char* name;
    LayoutMode layout;
    bool mirror;
    std::optional<ScreenSize> screen;
    std::optional<NormRect> crop;
    std::string graph;
  };
  const Case cases[] = {
      {"pip", LayoutMode::Pip, false, ScreenSize{1920, 1080}, {}, "[0:v][1:v]overlay=W-w-16:H-h-16" + sized},
      {"pip mirrored",
       LayoutMode::Pip,
       true,
       ScreenSize{1920, 1080},
       {},
       "[1:v]hflip[cam];[0:v][cam]overlay=W-w-16:H-h-16" + sized},
      {"presenter slides is the corner overlay",
       LayoutMode::PresenterSlides,
       false,
       ScreenSize{1920, 1080},
       {},
       "[0:v][1:v]overlay=W-w-16:H-h-16" + sized},
      {"side by side, 1080 high",
       LayoutMode::SideBySide,
       false,
       ScreenSize{1920, 1080},
       {},
       "[0:v]scale=-2:1080[left];[1:v]scale=-2:1080[right];[left][right]hstack=inputs=2" + sized},
      {"three way, unknown size",
       LayoutMode::ThreeWay,
       true,
       std::nullopt,
       {},
       "[0:v]scale=-2:720[left];[1:v]hflip,scale=-2:720[right];[left][right]hstack=inputs=2" + sized},
      {"grid, 1081 crop", LayoutMode::Grid, false, ScreenSize{1920, 1200}, NormRect{0, 0, 1280, 1081},
       "[0:v]scale=-2:1080[left];[1:v]scale=-2:1080[right];[left][right]hstack=inputs=2" + sized},
      {"full", LayoutMode::Full, true, ScreenSize{1920, 1080}, {}, "[0:v]format=yuv420p" + sized},
      {"full camera mirrored",
       LayoutMode::FullCamera,
       true,
       ScreenSize{1920, 1080},
       {},
       "[1:v]hflip,format=yuv420p" + sized},
      {"custom without regions falls back to pip",
       LayoutMode::Custom,
       false,
       ScreenSize{1920, 1080},
       {},
       "[0:v][1:v]overlay=W-w-16:H-h-16" + sized},
      {"smart without a cutout bubble is pip",
       LayoutMode::Smart,
       false,
       ScreenSize{1920, 1080},
       {},
       "[0:v][1:v]overlay=W-w-16:H-h-16" + sized},
  };
  for (const auto& c : cases) {
    RecordRequest r = screen_and_camera(c.layout);
    r.mirror_camera = c.mirror;
    r.region = c.crop;
    const Args args = plan(r, x11_host(c.screen));
    EXPECT_EQ(after(args, "-filter_complex"), c.graph) << c.name;
    EXPECT_EQ(after(args, "-map"), "[vout]") << c.name;
    EXPECT_FALSE(has(args, "-vf")) << c.name;
  }
}

// A hidden live bubble reduces any layout to the screen alone. x11grab is still the first input
// and /dev/video0 is still opened, so the input numbering does not change.
TEST_F(CaptureArgs, HiddenBubbleShowsTheScreenWhateverTheLayout) {
  overlay::CameraOverlayRequest hidden = home_.live("circle", 1.0, 1.0, 0.22);
  hidden.hidden = true;
  home_.open(hidden);
  for (const LayoutMode layout : {LayoutMode::Pip, LayoutMode::FullCamera, LayoutMode::Custom}) {
    const Args args = plan(screen_and_camera(layout), x11_host());
    EXPECT_EQ(after(args, "-filter_complex"), "[0:v]format=yuv420p[sized];[sized]" + kScale1920 + "[vout]");
    EXPECT_EQ(after(args, "-f"), "x11grab");
    EXPECT_TRUE(has(args, "/dev/video0")) << "the camera input stays open";
  }
  // Once the bubble is closed the camera is laid over the screen again.
  home_.close();
  // After close, the same plan overlays the camera again, so the hidden state is read on each plan
  // and not kept.
  EXPECT_TRUE(after(plan(screen_and_camera(LayoutMode::Pip), x11_host()), "-filter_complex")
                  .starts_with("[0:v][1:v]overlay="));
}

// With system audio the overlay's last frame is cloned for the full 90 seconds, so the picture
// lasts as long as the -t limit. Audio is mapped from input 2 because the camera is input 1.
// Without sound there is no pad, but -t 90 stays.
TEST_F(CaptureArgs, LengthLimitPadsThePictureOnlyWithSound) {
  RecordRequest r = screen_and_camera(LayoutMode::Pip);
  r.seconds = 90;
  r.system_audio = true;
  Args args = plan(r, x11_host());
  EXPECT_EQ(after(args, "-filter_complex"),
            "[0:v][1:v]overlay=W-w-16:H-h-16,tpad=stop_mode=clone:stop_duration=90"
            "[sized];[sized]" +
                kScale1920 + "[vout]");
  EXPECT_EQ(Args(args.end() - 3, args.end()), (Args{"-t", "90", "/rec/take.mp4"}));
  EXPECT_EQ(after(args, "-map"), "[vout]");
  EXPECT_TRUE(has(args, "2:a:0"));

  r.system_audio = false;
  args = plan(r, x11_host());
  EXPECT_EQ(after(args, "-filter_complex").find("tpad"), std::string::npos);
  EXPECT_EQ(Args(args.end() - 3, args.end()), (Args{"-t", "90", "/rec/take.mp4"}));
}

// The camera is the only picture input, numbered from camera_index, so the sound inputs move to 1
// and 2. The chosen microphone id becomes the pulse input.
TEST_F(CaptureArgs, CameraScene) {
  RecordRequest r = plain_request();
  r.scene = CaptureScene::Camera;
  r.camera_index = 3;
  r.system_audio = true;
  r.microphone = true;
  r.microphone_ids = {"alsa_input.usb"};
  const Args expected = {"-nostdin", "-y", "-thread_queue_size", "1024", "-f", "v4l2", "-framerate", "30",
                         "-i", "/dev/video3", "-thread_queue_size", "1024", "-f", "pulse", "-i",
                         "@DEFAULT_MONITOR@", "-thread_queue_size", "1024", "-f", "pulse", "-i",
                         "alsa_input.usb", "-map", "0:v:0", "-filter_complex",
                         "[1:a][2:a]amix=inputs=2:duration=longest[aout]", "-map", "[aout]", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                         // the rate still follows the screen
                         "-b:v", "12441600", "-c:a", "aac", "/rec/take.mp4"};
  EXPECT_EQ(plan(r, x11_host()), expected);
}

// The microphone id appears only as an -i value, and each graph checked is exactly the one its
// scene builds. Screen-only with two sounds still bounds the picture through -vf.
TEST_F(CaptureArgs, DeviceNamesNeverSteerTheGraph) {
  // A microphone whose name looks like a graph: the mix must go into the real graph (or a graph of
  // its own), never onto the "-i" argument.
  RecordRequest camera = plain_request();
  camera.scene = CaptureScene::Camera;
  camera.system_audio = true;
  camera.microphone = true;
  camera.microphone_ids = {"overlay[vout]hstack scale=w= amix=inputs=2"};
  Args args = plan(camera, x11_host());
  EXPECT_TRUE(has(args, camera.microphone_ids[0]));
  EXPECT_EQ(after(args, "-filter_complex"), "[1:a][2:a]amix=inputs=2:duration=longest[aout]");
  EXPECT_TRUE(has(args, "[aout]"));

  // With screen and camera the inputs come before the graph: the mix still joins the graph.
  RecordRequest both = worked_example();
  both.microphone_ids = camera.microphone_ids;
  args = plan(both, x11_host());
  EXPECT_TRUE(has(args, camera.microphone_ids[0]));
  EXPECT_EQ(after(args, "-filter_complex"), "[0:v][1:v]overlay=W-w-16:H-h-16[sized];[sized]" + kScale1920 +
                                                "[vout];[2:a][3:a]amix=inputs=2:duration=longest[aout]");

  RecordRequest screen = plain_request();
  screen.system_audio = true;
  screen.microphone = true;
  screen.microphone_ids = camera.microphone_ids;
  args = plan(screen, x11_host());
  EXPECT_TRUE(has(args, camera.microphone_ids[0]));
  EXPECT_EQ(after(args, "-filter_complex"), "[1:a][2:a]amix=inputs=2:duration=longest[aout]");
  EXPECT_EQ(after(args, "-vf"), kScale1920) << "the picture must still be bounded";
}

// The frame rate is clamped to 1 through 60. -video_size comes from the crop, or from the screen
// when there is no crop, and is absent when the size is unknown. An empty display grabs :0, and a
// crop adds "+x,y" to the source. A long edge of 0 or 1 becomes 1920, and odd edges round down to
// even, so 1281 becomes 1280. The rate scales with the frame rate, high quality is 1.5 times the
// base (18662400 against 12441600), and small outputs bottom out at 6000000.
TEST_F(CaptureArgs, FrameRateAndSizes) {
  struct Case {
    const char* name;
    std::uint32_t fps;
    std::uint32_t long_edge;
    bool hq;
    std::optional<ScreenSize> screen;
    std::string display;
    std::optional<NormRect> crop;
    std::string framerate, video_size, source, rate, scale_edge;
  };
  const Case cases[] = {
      {"fps 0 is 1",
       0,
       1920,
       false,
       ScreenSize{2560, 1440},
       ":1",
       {},
       "1",
       "2560x1440",
       ":1",
       "6000000",
       "1920"},
      {"fps 240 is 60",
       240,
       1920,
       false,
       ScreenSize{2560, 1440},
       ":1",
       {},
       "60",
       "2560x1440",
       ":1",
       "24883200",
       "1920"},
      {"high quality",
       30,
       1920,
       true,
       ScreenSize{2560, 1440},
       ":1",
       {},
       "30",
       "2560x1440",
       ":1",
       "18662400",
       "1920"},
      {"no display grabs :0, unknown screen",
       30,
       1280,
       false,
       std::nullopt,
       "",
       {},
       "30",
       "",
       ":0",
       "8294400",
       "1280"},
      {"unknown screen, edge 0", 30, 0, false, std::nullopt, ":2", {}, "30", "", ":2", "12441600", "1920"},
      {"crop", 30, 1920, false, ScreenSize{2560, 1440}, ":0", NormRect{100, 200, 1280, 720}, "30", "1280x720",
       ":0+100,200", "6000000", "1920"},
      {"zero-size crop grabs with its offset but sizes from the screen", 30, 1920, false,
       ScreenSize{2560, 1440}, ":0", NormRect{10, 20, 0, 0}, "30", "0x0", ":0+10,20", "12441600", "1920"},
      {"odd edge",
       30,
       1281,
       false,
       ScreenSize{3840, 2160},
       ":0",
       {},
       "30",
       "3840x2160",
       ":0",
       "6000000",
       "1280"},
      {"odd edge, large",
       60,
       2561,
       false,
       ScreenSize{3840, 2160},
       ":0",
       {},
       "60",
       "3840x2160",
       ":0",
       "44236800",
       "2560"},
      {"edge 1 counts as 1920",
       30,
       1,
       false,
       ScreenSize{1280, 720},
       ":0",
       {},
       "30",
       "1280x720",
       ":0",
       "6000000",
       "1920"},
  };
  for (const auto& c : cases) {
    RecordRequest r = plain_request();
    r.fps = c.fps;
    r.long_edge = c.long_edge;
    r.high_quality = c.hq;
    r.region = c.crop;
    LinuxHost host = x11_host(c.screen);
    host.display = c.display;
    const Args args = plan(r, host);
    EXPECT_EQ(after(args, "-framerate"), c.framerate) << c.name;
    EXPECT_EQ(after(args, "-video_size"), c.video_size) << c.name;
    EXPECT_EQ(after(args, "-i"), c.source) << c.name;
    EXPECT_EQ(after(args, "-b:v"), c.rate) << c.name;
    EXPECT_EQ(after(args, "-vf"), fit_scale(static_cast<std::uint32_t>(std::stoul(c.scale_edge)))) << c.name;
  }
}

// The locale is set for both C and C++, then both are restored right after planning. Later tests,
// and the checks here, therefore run in the locale the process had before. 12345 seconds must
// appear as "12345", with no grouping.
TEST_F(CaptureArgs, NumbersIgnoreTheProcessLocale) {
  // The window toolkit sets the process locale; one with a decimal comma and digit grouping must not
  // reach the argument list.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  KESTRO_REQUIRE(chosen != nullptr) << "no locale with a decimal comma is installed";
  std::locale::global(std::locale(chosen));
  RecordRequest r = worked_example();
  r.seconds = 12345;
  const Args args = plan(r, x11_host());
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(after(args, "-b:v"), "12441600");
  EXPECT_EQ(after(args, "-t"), "12345");
}

// The box is computed from the live bubble's position and size with display 1's saved cutout scale
// 1.5. The saved row at 0.9, 0.1 must not be used. The expected graph is the custom overlay for a
// full-screen region plus that box.
TEST_F(CaptureArgs, SmartCutoutFromTheLiveBubble) {
  // The live bubble's place, with the scale of its look, gives the box; its display's saved row is not read.
  home_.save_cutout_scale(1, 0.3, 1.5);
  home_.open(home_.live("cutout", 0.25, 0.75, 0.3));
  home_.save_row({.shape = "cutout", .x = 0.9, .y = 0.1, .size = 0.5, .display_id = 1});
  RecordRequest r = screen_and_camera(LayoutMode::Smart);
  r.mirror_camera = true;
  r.round_camera = false;
  const Args args = plan(r, x11_host(ScreenSize{1920, 1080}));
  const NormRect box = kestro::project::cutout_bubble_box(1920, 1080, 0.25, 0.75, 0.3, 1.5);
  RecordRequest placed = r;
  placed.regions = {NormRect{0, 0, 10000, 10000}, box};
  const std::string cutout = custom_camera_overlay(placed, ScreenSize{1920, 1080}, "", std::nullopt).value_or("");
  ASSERT_TRUE(cutout.ends_with("[vout]")) << cutout;
  // Six characters are removed: the "[vout]" that ends the custom overlay, replaced by the sizing
  // tail every plan adds.
  EXPECT_EQ(after(args, "-filter_complex"),
            cutout.substr(0, cutout.size() - 6) + "[sized];[sized]" + kScale1920 + "[vout]")
      << box.x << " " << box.y << " " << box.width << " " << box.height;
  EXPECT_TRUE(after(args, "-filter_complex").starts_with("[1:v]hflip,format=yuv420p,scale="))
      << after(args, "-filter_complex");

  // A live bubble of another shape, or a hidden one, means no cutout.
  home_.open(home_.live("circle", 0.25, 0.75, 0.3));
  EXPECT_EQ(after(plan(r, x11_host(ScreenSize{1920, 1080})), "-filter_complex"),
            "[1:v]hflip[cam];[0:v][cam]overlay=W-w-16:H-h-16[sized];[sized]" + kScale1920 + "[vout]");
  overlay::CameraOverlayRequest hidden = home_.live("cutout", 0.25, 0.75, 0.3);
  hidden.hidden = true;
  home_.open(hidden);
  EXPECT_EQ(after(plan(r, x11_host(ScreenSize{1920, 1080})), "-filter_complex"),
            "[0:v]format=yuv420p[sized];[sized]" + kScale1920 + "[vout]")
      << "a hidden bubble shows the screen alone";
}

// Without a live bubble, Smart reads the saved row for the request's display. With no screen size,
// the box is computed for 1920 by 1080 and written as expressions on main_w and main_h, so the
// graph fits whatever size arrives.
TEST_F(CaptureArgs, SmartCutoutFromTheSavedRow) {
  home_.save_row({.shape = "cutout", .x = 0.5, .y = 0.5, .size = 0.4, .display_id = 1});
  RecordRequest r = screen_and_camera(LayoutMode::Smart);
  r.display_id = std::nullopt;
  r.round_camera = true;
  // No screen size: the box is taken for 1920 by 1080 and the graph is the relative form. Without a shape book
  // the cutout look is the default one (scale 1).
  const NormRect plain = kestro::project::cutout_bubble_box(1920, 1080, 0.5, 0.5, 0.4, 1.0);
  std::string graph = after(plan(r, x11_host(std::nullopt)), "-filter_complex");
  EXPECT_TRUE(graph.starts_with("[0:v]split[base][ref];[1:v]format=yuva420p[shaped];")) << graph;
  EXPECT_NE(graph.find(fmt::format("trunc(main_w*{}/10000/2)", plain.width)), std::string::npos) << graph;
  EXPECT_NE(graph.find(fmt::format("overlay=x='trunc(main_w*{}/10000)':y='trunc(main_h*{}/10000)'[sized]",
                                   plain.x, plain.y)),
            std::string::npos)
      << graph;

  // Display 0 or none keys the book as display 1; the book's cutout scale enlarges the box.
  home_.save_cutout_scale(1, 0.4, 2.0);
  const NormRect scaled = kestro::project::cutout_bubble_box(1920, 1080, 0.5, 0.5, 0.4, 2.0);
  ASSERT_GT(scaled.width, plain.width);
  graph = after(plan(r, x11_host(std::nullopt)), "-filter_complex");
  EXPECT_NE(graph.find(fmt::format("trunc(main_w*{}/10000/2)", scaled.width)), std::string::npos) << graph;

  // Another display reads its own row and its own look.
  r.display_id = 7;
  EXPECT_EQ(after(plan(r, x11_host()), "-filter_complex"),
            "[0:v][1:v]overlay=W-w-16:H-h-16[sized];[sized]" + kScale1920 + "[vout]")
      << "display 7 has no row";
  home_.save_row({.shape = "cutout", .x = 0.5, .y = 0.5, .size = 0.4, .display_id = 7});
  graph = after(plan(r, x11_host(std::nullopt)), "-filter_complex");
  EXPECT_NE(graph.find(fmt::format("trunc(main_w*{}/10000/2)", plain.width)), std::string::npos) << graph;

  home_.save_row({.shape = "cutout", .x = 0.5, .y = 0.5, .size = 0.4, .display_id = 7, .hidden = true});
  EXPECT_EQ(after(plan(r, x11_host()), "-filter_complex"),
            "[0:v][1:v]overlay=W-w-16:H-h-16[sized];[sized]" + kScale1920 + "[vout]");
}

// The live bubble's square paint, border and mirror decide the look; round_camera does not. On a
// 1920 by 1080 screen, the region 7000,6000 of 10000 places the camera at 1344,648. Its 2800 by
// 3400 size is 537.6 by 367.2 pixels, truncated to the even 536 by 366 that both the scale and the
// crop use.
TEST_F(CaptureArgs, CustomLayoutTakesThePaintOfTheLiveBubble) {
  overlay::CameraOverlayRequest square = home_.live("square", 1.0, 1.0, 0.22);
  square.border = true;
  square.mirror = true;
  home_.open(square);
  RecordRequest r = screen_and_camera(LayoutMode::Custom);
  r.regions = {NormRect{0, 0, 10000, 10000}, NormRect{7000, 6000, 2800, 3400}};
  r.round_camera = true;  // the paint decides, not the request
  const Args args = plan(r, x11_host(ScreenSize{1920, 1080}));
  EXPECT_EQ(after(args, "-filter_complex"),
            "[1:v]hflip,format=yuv420p,scale=536:366:force_original_aspect_ratio=increase,crop=536:366,"
            "drawbox=x=0:y=0:w=iw:h=ih:t=4:color=0xF5C400[cam];[0:v][cam]overlay=1344:648[sized];[sized]" +
                kScale1920 + "[vout]");
}

// X11 hosts come back unchanged, whatever the outcome, even with an unchecked node. A Wayland node
// from the environment is checked for digits, and the portal outcome is then ignored. Without one,
// the outcome decides: not asked is refused, granted must be digits, and failed falls back to X11
// when a display exists. Otherwise the portal's own error is passed on.
TEST(HostSelection, Table) {
  const EngineError denied = EngineError::message("screen share cancelled");
  LinuxHost wayland_no_node = wayland_host();
  wayland_no_node.portal_node.reset();
  wayland_no_node.display = ":0";
  wayland_no_node.screen = ScreenSize{800, 600};
  LinuxHost wayland_no_x = wayland_no_node;
  wayland_no_x.display.clear();

  struct Case {
    const char* name;
    LinuxHost host;
    PortalOutcome outcome;
    std::optional<std::string> node;  // expected node when accepted
    std::optional<bool> wayland;
    std::string error;
  };
  LinuxHost x11 = x11_host();
  x11.portal_node = "not-checked";
  const Case cases[] = {
      {"x11 unchanged", x11, PortalOutcome::granted("x"), "not-checked", false, ""},
      {"env node accepted", wayland_host("42"), PortalOutcome::failed(denied), "42", true, ""},
      {"env node with letter",
       wayland_host("4a"),
       PortalOutcome::granted("5"),
       {},
       {},
       "capture failed: PipeWire node '4a' is not a ScreenCast node id. Refusing a raw pipewire target."},
      {"env node with blank",
       wayland_host(" 42"),
       PortalOutcome::not_asked(),
       {},
       {},
       "capture failed: PipeWire node ' 42' is not a ScreenCast node id. Refusing a raw pipewire target."},
      {"not asked",
       wayland_no_node,
       PortalOutcome::not_asked(),
       {},
       {},
       "capture failed: Wayland capture needs the PipeWire node from XDG desktop portal ScreenCast "
       "SelectSources "
       "and Start"},
      {"granted", wayland_no_node, PortalOutcome::granted("57"), "57", true, ""},
      {"granted empty",
       wayland_no_node,
       PortalOutcome::granted(""),
       {},
       {},
       "capture failed: PipeWire node '' is not a ScreenCast node id. Refusing a raw pipewire target."},
      {"failed, falls back to X11", wayland_no_node, PortalOutcome::failed(denied), std::nullopt, false, ""},
      {"failed without X11", wayland_no_x, PortalOutcome::failed(denied), {}, {}, "screen share cancelled"},
  };
  for (const auto& c : cases) {
    const auto host = select_capture_host(c.host, c.outcome);
    // Rows with an error text expect a refusal with exactly that message; the other rows describe
    // the host that comes back.
    if (!c.error.empty()) {
      ASSERT_FALSE(host.has_value()) << c.name;
      EXPECT_EQ(host.error().to_string(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(host.has_value()) << c.name << ": " << host.error().to_string();
    EXPECT_EQ(host->portal_node, c.node) << c.name;
    EXPECT_EQ(host->wayland, *c.wayland) << c.name;
    // Screen and display pass through unchanged in every accepted case, the X11 fallback included.
    EXPECT_EQ(host->screen, c.host.screen) << c.name;
    EXPECT_EQ(host->display, c.host.display) << c.name;
  }
}

}  // namespace
