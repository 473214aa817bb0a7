// The engine's record entry in front of a scripted stand-in for ffmpeg: what it refuses before any
// work, that it records a normalised copy of the request, and the ready signal of its options.

#include "kestro/engine/record.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestro::engine::EngineError;
using kestro::engine::RecordReport;
using kestro::engine::RecordRequest;

// Each test gets a fresh temp folder as KESTROVA_HOME, and FFMPEG_PATH points at the scripted fake
// in "record" mode. The fake writes its arguments to ffmpeg-args. Only an X display is left in the
// environment, with the Wayland and portal variables unset.
class EngineRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-engine-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    env_.set("FFMPEG_PATH", KESTRO_FAKE_FFMPEG)
        .set("KESTRO_FAKE_FFMPEG_MODE", "record")
        .set("KESTRO_FAKE_FFMPEG_LOG", log().string())
        .set("DISPLAY", ":1")
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .set("KESTROVA_HOME", dir_->path().string());
    // A path inside the temp folder that never exists, so no real render node on the machine is
    // picked up.
    options_.render_node = (dir_->path() / "no-render-node").string();
  }
  fs::path log() const { return dir_->path() / "ffmpeg-args"; }
  // One line per fake ffmpeg run. If the log was never written, the stream fails to open and the
  // list is empty.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  RecordRequest request() const {
    RecordRequest r;
    // The "v" folder does not exist yet, so a refused request can be checked for having created
    // nothing.
    r.output = (dir_->path() / "v" / "take-1.mp4").string();
    r.hide_self = false;
    return r;
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  kestro::capture::RecordOptions options_;
};

// A frame rate of 0 fails with the exact sentence, before the output folder is made and before
// ffmpeg is started (no argument log).
TEST_F(EngineRecord, NoFrameRateIsRefusedBeforeAnythingElse) {
  RecordRequest r = request();
  r.fps = 0;
  auto report = kestro::engine::record(r, kestro::sys::CancelToken(), options_);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), EngineError::message("frames per second must be at least 1"));
  EXPECT_FALSE(fs::exists(dir_->path() / "v"));
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(EngineRecord, RecordsANormalisedCopyAndLeavesTheRequestAlone) {
  RecordRequest r = request();
  r.system_audio = true;
  r.system_muted = true;  // the take plan switches muted sound off
  // A copy taken before the call, so that the normalised values record uses are shown not to have
  // been written back into r.
  const RecordRequest before = r;
  kestro::sys::CancelToken stop;
  // The test waits on this signal while record runs on another thread.
  options_.ready = kestro::sys::ReadySignal();
  // Captured by reference: r, stop and options_ must outlive the take, which take.get() below
  // guarantees.
  auto take = std::async(std::launch::async, [&] { return kestro::engine::record(r, stop, options_); });
  ASSERT_TRUE(options_.ready.wait_for(20s));
  // Cancelling once ready is the normal end of a take, so it still yields a report.
  stop.cancel();
  ASSERT_EQ(take.wait_for(30s), std::future_status::ready);
  auto report = take.get();
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->output, r.output);
  EXPECT_EQ(r, before);
  const auto args = runs();
  ASSERT_EQ(args.size(), 1u);
  // system_muted wins over system_audio: the single ffmpeg run has no pulse input.
  EXPECT_EQ(args[0].find("pulse"), std::string::npos) << args[0];
}

}  // namespace
