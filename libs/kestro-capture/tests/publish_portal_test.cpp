// A live stream on Wayland for real: the ScreenCast portal of a headless sway grants the screen, GStreamer
// reads it from PipeWire (this ffmpeg has no PipeWire input), the real ffmpeg encodes and pushes it to
// nginx-rtmp on loopback, and ffprobe pulls H.264 back from nginx while the stream runs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kestro/capture/publish.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "portal_stack.hpp"
#include "test_servers.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::publish;
using namespace std::chrono_literals;
using Outcome = std::expected<void, EngineError>;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

TEST(WaylandLive, PortalScreenReachesNginxThroughTheBridgeAndStops) {
  auto stack = kestro::testing::PortalStack::start();
  ASSERT_TRUE(stack.has_value()) << stack.error();
  auto rtmp = kestro::testing::RtmpServer::start();
  ASSERT_TRUE(rtmp.has_value()) << rtmp.error();
  auto tmp = kestro::sys::TempDir::create({}, "kestro-wayland-live-");
  ASSERT_TRUE(tmp.has_value());

  kestro::sys::ScopedEnv env;
  for (const auto& [name, value] : (*stack)->client_env()) env.set(name, value);
  env.unset("DISPLAY").unset("KESTROVA_PORTAL_NODE").unset("FFMPEG_PATH").set("TMPDIR", tmp->path().string());

  RecordRequest request;
  request.hide_self = false;
  request.system_audio = false;
  request.fps = 30;
  PublishOptions options;
  options.render_node = (tmp->path() / "no-render-node").string();  // libx264, as on a machine without a GPU

  const std::string url = rtmp->url("live") + "/wayland";
  kestro::sys::CancelToken stop;
  kestro::sys::ReadySignal live;
  LiveFigures figures;
  auto stream = std::async(std::launch::async,
                           [&] { return publish_prepared(url, request, stop, live, figures, options); });

  // Live once frames reach nginx. The portal, GStreamer, ffmpeg and nginx all start first, which on a busy machine
  // takes well over half a minute; a stream that ends on its own ends the wait at once.
  const bool went_live =
      wait_until([&] { return live.is_set() || stream.wait_for(0s) == std::future_status::ready; }, 180s) &&
      live.is_set();
  if (!went_live) {
    stop.cancel();
    const Outcome early = stream.get();
    FAIL() << "never live: " << (early ? std::string("ended without error") : early.error().to_string()) << "\n"
           << (*stack)->log_tail("portal-wlr") << "\n"
           << rtmp->log();
  }
  (void)(*stack)->paint("#993366");  // damage, so the compositor keeps sending frames
  const auto probed = kestro::testing::probe_media(url);
  ASSERT_TRUE(probed.has_value()) << probed.error() << "\n" << rtmp->log();
  bool h264 = false;
  for (const auto& s : probed->streams) {
    if (s.codec_type == "video") h264 = s.codec_name == "h264" && s.width > 0 && s.height > 0;
  }
  EXPECT_TRUE(h264);
  EXPECT_TRUE(wait_until([&] { return figures.bitrate_kbps.load() > 0; }, 10s));
  EXPECT_EQ(figures.retries.load(), 0u);

  stop.cancel();
  ASSERT_EQ(stream.wait_for(30s), std::future_status::ready);
  const Outcome ended = stream.get();
  EXPECT_TRUE(ended.has_value()) << ended.error().to_string();
}

}  // namespace
