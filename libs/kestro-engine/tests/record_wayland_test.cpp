// A Wayland take recorded for real through the engine's record entry: the real portal stack on a
// private bus grants the screen, GStreamer reads it (this ffmpeg has no PipeWire input) and ffmpeg
// encodes it. The file is read back by ffprobe and its pictures are checked for the colours the
// compositor painted during the take.

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "kestro/capture/recorder.hpp"
#include "kestro/engine/record.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "portal_stack.hpp"
#include "test_servers.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestro::engine::RecordRequest;

struct Rgb {
  int r, g, b;
};

// The mean colour of every decoded frame.
std::vector<Rgb> frame_colours(const std::string& path) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-v", "error", "-i", path, "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  auto out = kestro::sys::run(spec, std::chrono::seconds(60));
  std::vector<Rgb> colours;
  if (!out || !out->status.success()) return colours;
  for (std::size_t i = 0; i + 2 < out->out.size(); i += 3) {
    colours.push_back({static_cast<unsigned char>(out->out[i]), static_cast<unsigned char>(out->out[i + 1]),
                       static_cast<unsigned char>(out->out[i + 2])});
  }
  return colours;
}

int count_near(const std::vector<Rgb>& colours, Rgb want) {
  int n = 0;
  for (const Rgb& c : colours) {
    if (std::abs(c.r - want.r) <= 12 && std::abs(c.g - want.g) <= 12 && std::abs(c.b - want.b) <= 12) ++n;
  }
  return n;
}

// The last frame count in ffmpeg's progress file (0 before the first).
std::uint64_t frames_recorded(const fs::path& progress) {
  const std::string text = kestro::sys::read_file(progress).value_or("");
  const std::size_t at = text.rfind("frame=");
  if (at == std::string::npos) return 0;
  std::uint64_t n = 0;
  std::from_chars(text.data() + at + 6, text.data() + text.size(), n);
  return n;
}

TEST(WaylandTake, PortalScreenRecordedThroughGStreamer) {
  auto stack = kestro::testing::PortalStack::start();
  ASSERT_TRUE(stack.has_value()) << stack.error();
  auto dir = kestro::sys::TempDir::create({}, "kestro-wayland-take-");
  ASSERT_TRUE(dir.has_value());
  kestro::sys::ScopedEnv env;
  for (const auto& [name, value] : (*stack)->client_env()) env.set(name, value);
  env.unset("DISPLAY")
      .unset("KESTROVA_PORTAL_NODE")
      .unset("FFMPEG_PATH")
      .set("KESTROVA_HOME", dir->path().string());
  const auto first_painted = (*stack)->paint_shown("#336699");
  ASSERT_TRUE(first_painted.has_value()) << first_painted.error();

  RecordRequest r;
  r.output = (dir->path() / "take-1.mp4").string();
  r.system_audio = false;
  r.fps = 30;
  kestro::sys::CancelToken stop;
  kestro::capture::RecordOptions options;
  options.render_node = (dir->path() / "no-render-node").string();
  const kestro::sys::ReadySignal ready = options.ready;
  auto take = std::async(std::launch::async, [&] { return kestro::engine::record(r, stop, options); });
  while (!ready.is_set() && take.wait_for(10ms) != std::future_status::ready) {
  }
  EXPECT_TRUE(ready.is_set());
  // Each colour is held for a second's worth of recorded frames, counted by ffmpeg itself: a busy machine
  // records them more slowly, and the test waits for them.
  const fs::path progress = kestro::capture::progress_path_for(r.output);
  // A take whose frames stop coming for a minute is stalled, not slow: the wait ends there and says so.
  const auto frames_go_by = [&](std::uint64_t count) {
    const std::uint64_t from = frames_recorded(progress);
    std::uint64_t seen = from;
    auto last_moved = std::chrono::steady_clock::now();
    while (seen < from + count && take.wait_for(10ms) != std::future_status::ready) {
      const std::uint64_t now_seen = frames_recorded(progress);
      if (now_seen != seen) {
        seen = now_seen;
        last_moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_moved > 60s) {
        return false;
      }
    }
    return true;
  };
  const bool first_colour = frames_go_by(30);
  const auto second_painted = first_colour ? (*stack)->paint_shown("#993366")
                                           : std::expected<void, std::string>(std::unexpected("not painted"));
  const bool painted = second_painted.has_value();
  // The portal copies the screen only when the stream asks, and the stream repeats its last picture
  // meanwhile: on a busy machine the portal has been seen more than a second behind the compositor, so the
  // second colour is held for three seconds' worth of recorded frames.
  const bool second_colour = painted && frames_go_by(90);
  stop.cancel();
  auto report = take.get();
  ASSERT_TRUE(first_colour && painted && second_colour)
      << (first_colour && !painted ? second_painted.error() + "\n" : std::string())
      << "the take's frames stopped coming (" << frames_recorded(progress) << " recorded)\n"
      << (*stack)->log_tail("portal-wlr");
  ASSERT_TRUE(report.has_value()) << report.error().to_string() << "\n" << (*stack)->log_tail("portal-wlr");

  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  ASSERT_EQ(media->streams.size(), 1u);
  EXPECT_EQ(media->streams[0].codec_name, "h264");
  EXPECT_EQ(media->streams[0].width, 640u);
  EXPECT_EQ(media->streams[0].height, 480u);
  EXPECT_GT(media->duration, 1.0);

  const auto colours = frame_colours(r.output);
  EXPECT_GT(count_near(colours, {0x33, 0x66, 0x99}), 0) << colours.size() << " frames";
  EXPECT_GT(count_near(colours, {0x99, 0x33, 0x66}), 0) << colours.size() << " frames";
}

}  // namespace
