// Takes recorded for real on X11 through the engine's record entry: a private X server, a private
// sound server with a null sink, the real ffmpeg; the file is read back by ffprobe.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kestro/engine/record.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "test_servers.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestro::engine::EngineError;
using kestro::engine::RecordReport;
using kestro::engine::RecordRequest;
using Flag = std::shared_ptr<std::atomic<bool>>;
using Outcome = std::expected<RecordReport, EngineError>;

class X11Take : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto servers = kestro::testing::RecordingServers::start();
    if (!servers) {
      setup_error_ = servers.error();
      return;
    }
    servers_ = new kestro::testing::RecordingServers(std::move(*servers));
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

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

  RecordRequest request() const {
    RecordRequest r;
    r.output = (dir_->path() / "takes" / "take-1.mp4").string();
    r.hide_self = false;
    r.system_audio = true;
    r.fps = 30;
    r.long_edge = 1280;
    return r;
  }

  // Records until ready, then for `more`, then stops.
  Outcome record_for(const RecordRequest& r, std::chrono::milliseconds more) {
    Flag stop = std::make_shared<std::atomic<bool>>(false);
    Flag ready = std::make_shared<std::atomic<bool>>(false);
    auto take = std::async(std::launch::async, [&] {
      kestro::capture::arm_ready_flag(ready);
      return kestro::engine::record(r, stop, options_);
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready->load() && std::chrono::steady_clock::now() < deadline &&
           take.wait_for(10ms) != std::future_status::ready) {
    }
    EXPECT_TRUE(ready->load()) << "the take never became ready";
    std::this_thread::sleep_for(more);
    stop->store(true);
    EXPECT_EQ(take.wait_for(60s), std::future_status::ready);
    return take.get();
  }

  static inline kestro::testing::RecordingServers* servers_ = nullptr;
  static inline std::string setup_error_;
  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  kestro::capture::RecordOptions options_;
};

TEST_F(X11Take, ReadyThenStoppedIntoAPlayableFile) {
  const RecordRequest r = request();
  const Outcome report = record_for(r, 1500ms);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->output, r.output);
  EXPECT_EQ(report->bytes, fs::file_size(r.output));
  EXPECT_GT(report->seconds, 1.0);
  EXPECT_FALSE(fs::exists(dir_->path() / "takes" / "take-1.progress"));

  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  bool video = false;
  bool audio = false;
  for (const auto& s : media->streams) {
    if (s.codec_type == "video") {
      video = true;
      EXPECT_EQ(s.codec_name, "h264");
      EXPECT_EQ(s.width, 1280u);
      EXPECT_EQ(s.height, 720u);
    }
    if (s.codec_type == "audio") {
      audio = true;
      EXPECT_EQ(s.codec_name, "aac");
    }
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
  EXPECT_GT(media->duration, 1.0);  // the file was finished, not cut off by a kill
}

TEST_F(X11Take, FixedLengthEndsByItself) {
  RecordRequest r = request();
  r.seconds = 1;
  Flag stop = std::make_shared<std::atomic<bool>>(false);
  const Outcome report = kestro::engine::record(r, stop, options_);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->seconds, 1.0);
  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  EXPECT_NEAR(media->duration, 1.0, 0.5);
}

TEST_F(X11Take, FailedVaapiAttemptIsRecordedAgainInSoftware) {
  // The render node "exists" (a folder stands in for it), but this machine has no VAAPI device: the
  // hardware encoder fails before the first frame and the take is made with libx264.
  options_.render_node = dir_->path().string();
  env_.set("FFMPEG_PATH", KESTRO_FFMPEG_LOGGING_WRAPPER)
      .set("KESTRO_FAKE_FFMPEG_LOG", (dir_->path() / "args").string());
  RecordRequest r = request();
  r.system_audio = false;
  const Outcome report = record_for(r, 1000ms);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  std::vector<std::string> runs;
  std::ifstream in(dir_->path() / "args");
  for (std::string l; std::getline(in, l);) runs.push_back(l);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("h264_vaapi"), std::string::npos);
  EXPECT_NE(runs[1].find("libx264"), std::string::npos);
  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  ASSERT_FALSE(media->streams.empty());
  EXPECT_EQ(media->streams[0].codec_name, "h264");
}

}  // namespace
