#pragma once
// A take recorded for real on X11 through the engine's record entry: a private X server, a private sound
// server with a null sink, the real ffmpeg, and a home of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kestro/engine/record.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "recording_suite.hpp"
#include "test_servers.hpp"

namespace kestro::engine_testing {

using namespace std::chrono_literals;
using kestro::engine::EngineError;
using kestro::engine::RecordReport;
using kestro::engine::RecordRequest;
using Outcome = std::expected<RecordReport, EngineError>;

class X11Take : public kestro::testing::RecordingSuite<X11Take> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    auto d = kestro::sys::TempDir::create({}, "kestro-x11-take-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    env_.set("DISPLAY", servers_->x.display())
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .unset("FFMPEG_PATH")
        .set("PULSE_SERVER", servers_->pulse.server())
        .set("KESTROVA_HOME", dir_->path().string());
    options_.render_node = (dir_->path() / "no-render-node").string();
  }

  RecordRequest request(int n = 1) const {
    RecordRequest r;
    r.output = (dir_->path() / "takes" / ("take-" + std::to_string(n) + ".mp4")).string();
    r.hide_self = false;
    r.system_audio = true;
    r.fps = 30;
    r.long_edge = 1280;
    return r;
  }

  // Records until ready (or the take has ended), then for `more`, then stops and waits for the take.
  Outcome record_for(const RecordRequest& r, std::chrono::milliseconds more) {
    kestro::sys::CancelToken stop;
    const kestro::sys::ReadySignal ready;
    kestro::capture::RecordOptions options = options_;
    options.ready = ready;
    auto take = std::async(std::launch::async, [&] { return kestro::engine::record(r, stop, options); });
    while (!ready.is_set() && take.wait_for(10ms) != std::future_status::ready) {
    }
    EXPECT_TRUE(ready.is_set()) << "the take ended before it was ready";
    std::this_thread::sleep_for(more);  // the take's length, not a wait for something to happen
    stop.cancel();
    return take.get();
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  kestro::capture::RecordOptions options_;
};

}  // namespace kestro::engine_testing
