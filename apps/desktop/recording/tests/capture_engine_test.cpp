// The live take on the real capture engine, with a scripted stand-in for ffmpeg: the take's ready signal
// travels with the record call, so the start answers once the engine sees frames, and the stop gets the
// engine's report.

#include "recording/capture_engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::recording {
namespace {

namespace fs = std::filesystem;
using kestro::protocol::RecordRequest;

class CaptureEngineTest : public ::testing::Test {
 protected:
  // Every test gets its own temporary folder as KESTROVA_HOME. FFMPEG_PATH names the scripted
  // fake_ffmpeg.sh in "record" mode, DISPLAY is set, and the Wayland and portal variables are
  // removed, so each test starts from the same environment.
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-capture-engine-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    env_.set("FFMPEG_PATH",
             std::string(KESTRO_SOURCE_DIR) + "/libs/kestro-capture/tests/support/fake_ffmpeg.sh")
        .set("KESTRO_FAKE_FFMPEG_MODE", "record")
        .set("DISPLAY", ":1")
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .set("KESTROVA_HOME", dir_->path().string());
    kestro::capture::RecordOptions options;
    // Names a file that does not exist in the fresh folder, so no render device is found.
    options.render_node = (dir_->path() / "no-render-node").string();
    engine_ = std::make_shared<CaptureEngine>(options);
  }
  RecordRequest request() const {
    RecordRequest r;
    r.output = (dir_->path() / "takes" / "take-1.mp4").string();
    r.hide_self = false;
    r.system_audio = false;
    return r;
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  std::shared_ptr<session::TakeEngine> engine_;
};

TEST_F(CaptureEngineTest, StartAnswersOnceFramesArriveAndStopGetsTheReport) {
  // The start returns only after the engine has signalled readiness, so the ready signal must
  // already be set here.
  auto take = session::start_live_take_from(request(), engine_);
  ASSERT_TRUE(take.has_value()) << take.error();
  EXPECT_TRUE(take->run->ready().is_set());
  std::uint64_t closed_with = 1;
  auto report = session::end_live_take(std::move(*take), [&](std::uint64_t ms) { closed_with = ms; });
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->output, request().output);
  // The reported byte count must equal the file's size on disk, so the stop returns only once the
  // file is complete.
  EXPECT_EQ(report->bytes, fs::file_size(request().output));
  EXPECT_GT(closed_with, 0u);
}

TEST_F(CaptureEngineTest, EngineErrorIsTheStartsAnswer) {
  RecordRequest r = request();
  // A rate of 0 makes the engine refuse the request, and its message becomes the start's error
  // unchanged.
  r.fps = 0;
  auto take = session::start_live_take_from(r, engine_);
  ASSERT_FALSE(take.has_value());
  EXPECT_EQ(take.error(), "frames per second must be at least 1");
}

TEST_F(CaptureEngineTest, TakeThatFailsBeforeItsFirstFrame) {
  // In this mode the script fails, so no first frame arrives and the start answers with the
  // capture failure instead of waiting.
  env_.set("KESTRO_FAKE_FFMPEG_MODE", "always_fail");
  auto take = session::start_live_take_from(request(), engine_);
  ASSERT_FALSE(take.has_value());
  EXPECT_TRUE(take.error().starts_with("capture failed: Linux ffmpeg capture failed.")) << take.error();
}

}  // namespace
}  // namespace kestrova::recording
