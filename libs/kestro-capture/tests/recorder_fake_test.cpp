// The take recorder against a scripted stand-in for ffmpeg (tests/support/fake_ffmpeg.sh) for the
// ways a real ffmpeg cannot be made to fail on purpose: an error output full of secrets, an ffmpeg
// that ignores the interrupt, one that never shows a frame, an empty file, the VAAPI retry. The
// recorder's own parts (progress file, interrupt and kill, reaping, the report) are the real ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/recorder.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;
using namespace std::chrono_literals;
using kestro::protocol::EngineError;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<RecordReport, EngineError>;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

class FakeTake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-fake-take-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    env_.set("FFMPEG_PATH", KESTRO_FAKE_FFMPEG)
        .set("DISPLAY", ":1")  // xdpyinfo finds no server there; the plan is made all the same
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .set("KESTROVA_HOME", dir_->path().string())
        .set("KESTRO_FAKE_FFMPEG_LOG", log().string())
        .set("KESTRO_FAKE_FFMPEG_PIDS", (dir_->path() / "pids").string())
        .set("KESTRO_FAKE_FFMPEG_SIGNALS", (dir_->path() / "signals").string());
    options_.render_node = (dir_->path() / "no-render-node").string();
  }

  void mode(const std::string& m) { env_.set("KESTRO_FAKE_FFMPEG_MODE", m); }
  fs::path log() const { return dir_->path() / "ffmpeg-args"; }
  fs::path output() const { return dir_->path() / "takes" / "take-1.mp4"; }

  RecordRequest request() const {
    RecordRequest r;
    r.output = output().string();
    r.hide_self = false;  // X11 cannot hide the program
    r.system_audio = false;
    r.fps = 30;
    return r;
  }

  // Starts a take on a thread of its own, with the ready signal in its options.
  std::future<Outcome> start(RecordRequest r) {
    options_.ready = ready_;
    return std::async(std::launch::async,
                      [this, r = std::move(r)] { return record_to_file(r, stop_, options_); });
  }

  bool wait_ready(std::chrono::milliseconds limit = 20000ms) { return ready_.wait_for(limit); }

  // Waits until the take's file holds a first whole line (what the stand-ins copy from their input).
  bool wait_output_line(std::chrono::milliseconds limit = 20000ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (kestro::sys::read_file(output()).value_or("").find('\n') != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Outcome finish(std::future<Outcome>& take) {
    EXPECT_EQ(take.wait_for(60s), std::future_status::ready);
    return take.get();
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  RecordOptions options_;
  kestro::sys::CancelToken stop_;
  kestro::sys::ReadySignal ready_;
};

TEST_F(FakeTake, StopAfterReadyGivesTheReport) {
  mode("record");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(fs::exists(progress_path_for(output())));
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->output, output().string());
  EXPECT_EQ(report->bytes, fs::file_size(output()));
  EXPECT_GT(report->seconds, 0.0);
  EXPECT_FALSE(fs::exists(progress_path_for(output())));
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);  // one interrupt

  // The progress file sits right before the output, which stays last.
  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(
      runs[0].ends_with(" -progress " + progress_path_for(output()).string() + " " + output().string()))
      << runs[0];
  EXPECT_TRUE(runs[0].starts_with("-nostdin -y ")) << runs[0];
}

// The sentence quotes the line of the error output that says what went wrong, redacted.
TEST_F(FakeTake, ErrorOutputCauseIsRedacted) {
  mode("tail");
  env_.set("KESTROVA_STREAM_KEY", "sk_live_very_secret_key").set("KESTRO_FAKE_ECHOED_KEY", "sk_live_very_secret_key");
  auto take = start(request());
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  const std::string text = report.error().to_string();
  const std::string head =
      "capture failed: Linux ffmpeg capture failed. Wayland uses the XDG desktop portal ScreenCast PipeWire "
      "node. "
      "X11 uses x11grab. Audio uses Pulse. VAAPI is used for screen-only when /dev/dri/renderD128 exists. ";
  ASSERT_TRUE(text.starts_with(head)) << text;
  EXPECT_EQ(text.substr(head.size()), "last words: authorization=*** key=*** inherited=none end");
  EXPECT_FALSE(ready_.is_set());
  EXPECT_FALSE(fs::exists(progress_path_for(output())));
}

TEST_F(FakeTake, IgnoredInterruptIsFollowedByAKill) {
  mode("ignore_int");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  const auto asked = Clock::now();
  stop_.cancel();
  const Outcome report = finish(take);
  const auto took = Clock::now() - asked;
  // A stopped take stands as long as its file is not empty, even when ffmpeg had to be killed.
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_GE(took, 4s);                                       // the grace was given
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);  // exactly one interrupt
  const auto pids = lines_of(dir_->path() / "pids");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(running(std::stoi(pids[0])));
}

TEST_F(FakeTake, FfmpegStillWritingItsFileAfterTheInterruptIsWaitedFor) {
  // Finishing the file takes longer than the grace, but the file keeps growing all the while: a kill
  // would leave it without its index.
  mode("slow_finish");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  const auto lines = lines_of(output());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "index");
  EXPECT_EQ(report->bytes, fs::file_size(output()));
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);
}

TEST_F(FakeTake, EncoderBehindItsGrabCatchesUpWithTheTakeBeforeTheInterrupt) {
  // What ffmpeg holds unencoded when it is interrupted is lost: the take's last seconds, on a busy machine.
  mode("lagging");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  std::this_thread::sleep_for(2s);  // the take's length
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  const auto signals = lines_of(dir_->path() / "signals");
  ASSERT_EQ(signals.size(), 1u);
  ASSERT_TRUE(signals[0].starts_with("int ")) << signals[0];
  // Interrupted only once the encoded time was within the slack (0.6 s) of the 2 s recorded.
  EXPECT_GE(std::stoll(signals[0].substr(4)), 1400000) << signals[0];
}

TEST_F(FakeTake, OverrunningTakeIsStoppedAfterItsGuardTime) {
  mode("ignore_int");
  RecordRequest r = request();
  r.seconds = 1;  // the guard acts 8 s after that
  auto take = start(r);
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().to_string().starts_with(
      "capture failed: Linux ffmpeg was still running after the take and was stopped. "))
      << report.error().to_string();
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);
  EXPECT_FALSE(running(std::stoi(lines_of(dir_->path() / "pids").at(0))));
}

TEST_F(FakeTake, NoFrameNeverTurnsReady) {
  mode("no_frame");
  auto take = start(request());
  // The fake writes frame=0 at once and nothing after it.
  const auto progress = progress_path_for(output());
  const auto deadline = Clock::now() + 20s;
  while (!fs::exists(progress) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ready_.is_set());
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_FALSE(ready_.is_set());
}

TEST_F(FakeTake, ReadyComesWithTheFirstFrameNotWithEarlierReports) {
  // Reports of frame=0 keep coming, each a write to the progress file that ends the wait between looks, until
  // the test lets the first frame in.
  mode("frame_on_go");
  const fs::path go = dir_->path() / "go";
  env_.set("KESTRO_FAKE_FFMPEG_GO", go.string());
  auto take = start(request());
  const fs::path progress = progress_path_for(output());
  // The flag is read before the file, which only grows while the take runs: a flag already set over a file
  // without a frame is a take reported ready too early.
  const auto ready_shows_a_frame = [&] {
    const bool ready = ready_.is_set();
    const std::string text = kestro::sys::read_file(progress).value_or("");
    EXPECT_TRUE(!ready || progress_has_frame(text)) << text;
    return ready;
  };
  const auto reports = [&] {
    const std::string text = kestro::sys::read_file(progress).value_or("");
    std::size_t n = 0;
    for (std::size_t at = text.find("frame=0\n"); at != std::string::npos; at = text.find("frame=0\n", at + 1)) ++n;
    return n;
  };
  // Every path goes on to the stop: a take left running would hold the test up for a minute.
  bool early = false;
  const auto deadline = Clock::now() + 20s;
  while (!early && reports() < 10 && Clock::now() < deadline) {
    early = ready_shows_a_frame();
    if (!early) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(early);
  EXPECT_GE(reports(), 10u);

  std::ofstream(go) << "go\n";
  bool ready = false;
  const auto frame_deadline = Clock::now() + 20s;
  while (!ready && Clock::now() < frame_deadline) {
    ready = ready_shows_a_frame();
    if (!ready) std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(ready);
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
}

TEST_F(FakeTake, EmptyFileFailsAndStoresNoClicks) {
  mode("empty");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(), "capture failed: Linux recording file is empty");
  EXPECT_FALSE(fs::exists(dir_->path() / "takes" / "take-1.timeline.json"));
}

TEST_F(FakeTake, TakeOfFixedLengthReportsThatLength) {
  mode("by_itself");
  RecordRequest r = request();
  r.seconds = 2;
  auto take = start(r);
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->seconds, 2.0);  // the length asked for, not the time it took
  EXPECT_TRUE(ready_.is_set());     // the last look at the progress file saw the frames
  EXPECT_TRUE(lines_of(dir_->path() / "signals").empty());
  EXPECT_NE(lines_of(log()).at(0).find(" -t 2 "), std::string::npos);
}

TEST_F(FakeTake, VaapiFailureIsRetriedInSoftware) {
  mode("vaapi_fails");
  options_.render_node = dir_->path().string();  // exists: the host offers VAAPI
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("-c:v h264_vaapi"), std::string::npos) << runs[0];
  EXPECT_EQ(runs[1].find("vaapi"), std::string::npos) << runs[1];
  EXPECT_NE(runs[1].find("-c:v libx264"), std::string::npos) << runs[1];
}

TEST_F(FakeTake, BothAttemptsFailingAnswerTheFirstError) {
  mode("always_fail");
  options_.render_node = dir_->path().string();
  auto take = start(request());
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(lines_of(log()).size(), 2u);
  EXPECT_TRUE(report.error().to_string().ends_with(". attempt 1 failed")) << report.error().to_string();
}

TEST_F(FakeTake, TakeThatFailedAfterItsFirstFramesIsNotRecordedOver) {
  mode("ready_then_fail");
  options_.render_node = dir_->path().string();
  auto take = start(request());
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(lines_of(log()).size(), 1u);
  EXPECT_TRUE(ready_.is_set());
  EXPECT_TRUE(fs::exists(output()));
}

TEST_F(FakeTake, NoRetryWithoutVaapi) {
  mode("always_fail");
  auto take = start(request());
  EXPECT_FALSE(finish(take).has_value());
  EXPECT_EQ(lines_of(log()).size(), 1u);
}

TEST_F(FakeTake, FolderThatCannotBeMadeIsAPlainMessage) {
  ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "takes", "in the way").has_value());
  auto take = start(request());
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, EngineError::Kind::Message);
  EXPECT_TRUE(
      report.error().to_string().starts_with("could not create " + (dir_->path() / "takes").string() + ": "))
      << report.error().to_string();
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(FakeTake, PlannerRefusalEndsTheTake) {
  RecordRequest r = request();
  r.hide_self = true;
  auto take = start(r);
  const Outcome report = finish(take);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(),
            "capture failed: Linux X11 capture cannot hide Kestrova. Set hide_self to false to record the "
            "display.");
  EXPECT_FALSE(fs::exists(log()));
}

// The Wayland screen through GStreamer when ffmpeg has no PipeWire input: the planned arguments with
// the input read from standard input, and the portal's descriptor handed to the reader as fd 3.
class FakeBridge : public FakeTake {
 protected:
  void SetUp() override {
    FakeTake::SetUp();
    env_.unset("DISPLAY")
        .set("WAYLAND_DISPLAY", "wayland-test")
        .set("KESTRO_FAKE_GST_LOG", (dir_->path() / "gst-args").string());
    options_.gst_launch = KESTRO_FAKE_GST_LAUNCH;
  }
};

TEST_F(FakeBridge, NodeReadByGStreamerWithTheDescriptor) {
  mode("stdin");
  std::array<int, 2> remote{-1, -1};
  ASSERT_EQ(::pipe(remote.data()), 0);
  LinuxHost host;
  host.wayland = true;
  host.portal_node = "57";
  ScreenStream stream;
  stream.pipewire_fd = remote[0];
  stream.gst_launch = KESTRO_FAKE_GST_LAUNCH;
  RecordRequest r = request();
  r.hide_self = true;
  auto take = std::async(std::launch::async, [&] { return run_ffmpeg_once(r, host, stop_, ready_, stream); });
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(wait_output_line());
  std::this_thread::sleep_for(100ms);  // a few more lines
  stop_.cancel();
  const Outcome report = finish(take);
  ::close(remote[0]);
  ::close(remote[1]);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  auto media = kestro::sys::read_file(output());
  ASSERT_TRUE(media.has_value());
  EXPECT_TRUE(media->starts_with("bridge path=57 fd3=open\nframe 0\n")) << *media;

  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find("-thread_queue_size 1024 -f yuv4mpegpipe -i pipe:0 "), std::string::npos) << runs[0];
  EXPECT_EQ(runs[0].find("pipewire"), std::string::npos) << runs[0];
  const auto gst = lines_of(dir_->path() / "gst-args");
  ASSERT_EQ(gst.size(), 1u);
  EXPECT_EQ(gst[0],
            "-e -q pipewiresrc fd=3 path=57 do-timestamp=true keepalive-time=33 ! videorate ! "
            "video/x-raw,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 ! y4menc ! fdsink fd=1");
}

TEST_F(FakeBridge, FixedNodeUsesTheDefaultRemote) {
  mode("stdin");
  env_.set("KESTROVA_PORTAL_NODE", "42");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(wait_output_line());
  stop_.cancel();
  const Outcome report = finish(take);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_TRUE(kestro::sys::read_file(output()).value_or("").starts_with("bridge path=42 fd3=closed\n"));
  EXPECT_TRUE(lines_of(dir_->path() / "gst-args").at(0).starts_with("-e -q pipewiresrc path=42 "));
}

TEST_F(FakeBridge, FfmpegWithThePipeWireInputGetsThePlanAsItStands) {
  mode("record");
  // A program file of its own: what a program file answers about its devices is remembered.
  const fs::path program = dir_->path() / "ffmpeg-with-pipewire";
  fs::copy_file(KESTRO_FAKE_FFMPEG, program);
  env_.set("FFMPEG_PATH", program.string());
  env_.set("KESTROVA_PORTAL_NODE", "42").set("KESTRO_FAKE_FFMPEG_PIPEWIRE", "1");
  auto take = start(request());
  ASSERT_TRUE(wait_ready());
  stop_.cancel();
  ASSERT_TRUE(finish(take).has_value());
  EXPECT_NE(lines_of(log()).at(0).find("-f pipewire -i 42 "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_->path() / "gst-args"));
}

}  // namespace
