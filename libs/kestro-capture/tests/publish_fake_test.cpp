// The live-stream runner and the RTMPS check against the scripted stand-in for ffmpeg
// (tests/support/fake_ffmpeg.sh), for the ends a real ffmpeg cannot be made to reach on purpose:
// drops and restarts, the sixth end, a stop before any frame, an ffmpeg that ignores the interrupt,
// ffmpeg builds without TLS or with an old OpenSSL, and one that hangs. The runner's own parts
// (progress reading, restarts, statistics, interrupt and kill) are the real ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/publish.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::publish;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, EngineError>;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value after `flag` in one logged argument line.
std::string value_after(const std::string& line, const std::string& flag) {
  const std::size_t at = line.find(" " + flag + " ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + flag.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20000ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class FakeLive : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-fake-live-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    fs::create_directory(tmp());
    env_.set("FFMPEG_PATH", KESTRO_FAKE_FFMPEG)
        .set("DISPLAY", ":1")
        .set("TMPDIR", tmp().string())
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .set("KESTROVA_STREAM_KEY", "sk_live_secret_1")
        .set("KESTRO_FAKE_FFMPEG_LOG", log().string())
        .set("KESTRO_FAKE_FFMPEG_PIDS", (dir_->path() / "pids").string())
        .set("KESTRO_FAKE_FFMPEG_SIGNALS", (dir_->path() / "signals").string());
    options_.render_node = (dir_->path() / "no-render-node").string();
  }

  void mode(const std::string& m) { env_.set("KESTRO_FAKE_FFMPEG_MODE", m); }
  fs::path log() const { return dir_->path() / "ffmpeg-args"; }
  fs::path tmp() const { return dir_->path() / "tmp"; }

  std::future<Outcome> start(std::string address = "rtmp://127.0.0.1/app/sk_live_secret_1") {
    RecordRequest r;
    r.hide_self = false;
    r.system_audio = false;
    r.fps = 30;
    r.seconds = 5;  // a live stream has no length: the runner drops it
    return std::async(std::launch::async, [this, r, address] {
      return publish_prepared(address, r, stop_, live_, figures_, options_);
    });
  }

  Outcome finish(std::future<Outcome>& stream) {
    EXPECT_EQ(stream.wait_for(60s), std::future_status::ready);
    return stream.get();
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  PublishOptions options_;
  kestro::sys::CancelToken stop_;
  kestro::sys::ReadySignal live_;
  LiveFigures figures_;
};

TEST_F(FakeLive, DropAfterFramesRestartsWithStatistics) {
  figures_.retries = 9;  // the last stream's values are replaced at the start
  figures_.carried_drops = 9;
  mode("drop_once");
  auto stream = start();
  ASSERT_TRUE(wait_until([this] { return figures_.reconnecting.load(); })) << "no restart seen";
  EXPECT_EQ(figures_.retries.load(), 1u);
  ASSERT_TRUE(
      wait_until([this] { return !figures_.reconnecting.load() && figures_.bitrate_kbps.load() == 1002; }));
  ASSERT_TRUE(wait_until([this] { return live_.is_set(); }));
  EXPECT_EQ(figures_.stats(), (LiveStats{false, 1, 1002, 2}));

  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 2u);
  const fs::path first = value_after(runs[0], "-progress");
  const fs::path second = value_after(runs[1], "-progress");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(first.filename(), "kestro-live-" + pid + "-0.progress");
  EXPECT_EQ(second.filename(), "kestro-live-" + pid + "-1.progress");
  // The progress files lie in a private folder of the temporary folder, not in it directly.
  EXPECT_EQ(second.parent_path().parent_path(), tmp());
  // Named after this process, so that a later start can tell when it was left by a killed program.
  EXPECT_TRUE(second.parent_path().filename().native().starts_with("kestro-live-" + pid + "-"))
      << second.parent_path();
  EXPECT_EQ(fs::status(second.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(first));
  // The live tail: no length limit, the key where RTMP wants it, the progress file before it.
  EXPECT_EQ(runs[1].find(" -t "), std::string::npos);
  EXPECT_TRUE(runs[1].ends_with("-progress " + second.string() + " rtmp://127.0.0.1/app/sk_live_secret_1"));

  stop_.cancel();
  const Outcome done = finish(stream);
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
  EXPECT_FALSE(fs::exists(second.parent_path()));
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);
  EXPECT_EQ(figures_.stats().retries, 1u);  // kept after the end
}

TEST_F(FakeLive, SixthEndFailsAndFirstEndBeforeFramesIsNotRetried) {
  mode("ready_then_fail");
  options_.restart_pause = 50ms;
  auto stream = start();
  const Outcome failed = finish(stream);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), EngineError::capture_failed("rtmp encoder failed. Broken pipe after the first frames"));
  EXPECT_EQ(figures_.retries.load(), 5u);
  EXPECT_EQ(lines_of(log()).size(), 6u);
  EXPECT_TRUE(fs::is_empty(tmp()));

  fs::remove(log());
  live_ = kestro::sys::ReadySignal();
  mode("always_fail");
  auto once = start();
  const Outcome refused = finish(once);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "capture failed: rtmp encoder failed. attempt 1 failed");
  EXPECT_EQ(figures_.retries.load(), 0u);
  EXPECT_FALSE(live_.is_set());
}

// The sentence quotes the line of the error output that says what went wrong, redacted.
TEST_F(FakeLive, ErrorCauseIsRedacted) {
  mode("tail");
  env_.set("KESTRO_FAKE_ECHOED_KEY", "sk_live_secret_1");
  auto stream = start();
  const Outcome failed = finish(stream);
  ASSERT_FALSE(failed.has_value());
  const std::string text = failed.error().to_string();
  for (const char* secret : {"sk_live_secret", "token=abc", "tok1", "Basic_c2"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_EQ(text, "capture failed: rtmp encoder failed. last words: authorization=*** key=*** inherited=none end");
}

TEST_F(FakeLive, StopBeforeAnyFrameIsCancelled) {
  mode("no_frame");
  auto stream = start();
  // The stand-in notes an interrupt once its handler is set, which it does before its first progress line.
  ASSERT_TRUE(wait_until([this] {
    const auto runs = lines_of(log());
    return !runs.empty() &&
           kestro::sys::read_file(value_after(runs[0], "-progress")).value_or("").find("frame=0") != std::string::npos;
  }));
  stop_.cancel();
  const Outcome done = finish(stream);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().to_string(), "capture failed: stream cancelled");
  EXPECT_EQ(lines_of(dir_->path() / "signals").size(), 1u);
  EXPECT_FALSE(live_.is_set());

  // Already stopped on entry: nothing runs.
  fs::remove(log());
  auto again = start();
  EXPECT_EQ(finish(again).error().to_string(), "capture failed: stream cancelled");
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(FakeLive, AnFfmpegThatIgnoresTheInterruptIsKilledAfterFourSeconds) {
  mode("ignore_int");
  auto stream = start();
  ASSERT_TRUE(wait_until([this] { return live_.is_set(); }));
  const auto pids = lines_of(dir_->path() / "pids");
  ASSERT_EQ(pids.size(), 1u);
  const auto stopped_at = Clock::now();
  stop_.cancel();
  const Outcome done = finish(stream);
  const auto took = Clock::now() - stopped_at;
  EXPECT_TRUE(done.has_value());
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 15s);
  EXPECT_NE(::kill(std::stoi(pids[0]), 0), 0);
}

TEST_F(FakeLive, RefusedAddressRunsNothing) {
  mode("live");
  auto stream = start("srt://host/x");
  EXPECT_EQ(finish(stream).error().to_string(),
            "stream url must be rtmp://, rtmps://, or an http WHIP endpoint");
  EXPECT_FALSE(fs::exists(log()));
}

// ---------------------------------------------------------------------------------------------
// RTMPS capability

TEST_F(FakeLive, RtmpsCapabilityOfEachKindOfBuild) {
  const std::string fake = KESTRO_FAKE_FFMPEG;
  EXPECT_TRUE(rtmps_capability(fake).has_value());

  env_.set("KESTRO_FAKE_FFMPEG_NO_RTMPS", "1");
  EXPECT_EQ(rtmps_capability(fake).error(), "This FFmpeg has no TLS (" + fake + "). " + std::string(kTlsBuildAdvice));
  env_.unset("KESTRO_FAKE_FFMPEG_NO_RTMPS");

  env_.set("KESTRO_FAKE_FFMPEG_VERSION", "7.1").set("KESTRO_FAKE_FFMPEG_CONFIG", "--enable-openssl --enable-gpl");
  EXPECT_EQ(rtmps_capability(fake).error(),
            "This FFmpeg does not check RTMPS hostnames (" + fake +
                "). An OpenSSL build older than FFmpeg 8 accepts a trusted certificate for another name. RTMPS "
                "needs FFmpeg 8 or newer, or a build with gnutls, mbedtls, or securetransport.");
  env_.set("KESTRO_FAKE_FFMPEG_VERSION", "8.0");
  EXPECT_TRUE(rtmps_capability(fake).has_value());

  const std::string missing = (dir_->path() / "no-ffmpeg").string();
  const auto cannot = rtmps_capability(missing);
  ASSERT_FALSE(cannot.has_value());
  EXPECT_TRUE(cannot.error().starts_with("This FFmpeg could not be started (" + missing + "): ")) << cannot.error();
  EXPECT_TRUE(cannot.error().ends_with(". " + std::string(kTlsBuildAdvice)));

  env_.set("KESTRO_FAKE_FFMPEG_HANG", "1");
  const auto started = Clock::now();
  const auto hung = ffmpeg_text(fake, {"-hide_banner", "-version"}, 1000ms);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(hung.error(),
            "This FFmpeg could not be started (" + fake + "): timed out after 1 seconds. " + std::string(kTlsBuildAdvice));
}

TEST(RtmpsCapability, RealFfmpegPassesAndTheAnswerIsKeptForTheProcess) {
  kestro::sys::ScopedEnv env;
  env.set("FFMPEG_PATH", "/usr/bin/ffmpeg");
  ASSERT_TRUE(rtmps_capability("/usr/bin/ffmpeg").has_value()) << rtmps_capability("/usr/bin/ffmpeg").error();
  ASSERT_TRUE(ensure_ffmpeg_has_rtmps().has_value());
  // Another program named now changes nothing: the first answer stays.
  env.set("FFMPEG_PATH", (fs::temp_directory_path() / "kestro-no-such-ffmpeg").string());
  EXPECT_TRUE(ensure_ffmpeg_has_rtmps().has_value());
  EXPECT_TRUE(check_live_url("rtmps://host/live").has_value());
}

// ---- Folders left by a program that was killed while streaming ----

TEST(StaleStreamFolders, OnlyOurOwnFoldersOfProcessesThatAreGoneAreRemoved) {
  auto dir = kestro::sys::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path tmp = dir->path();
  kestro::sys::ScopedEnv env;
  env.set("TMPDIR", tmp.string());
  // A process that has ended and been reaped: its pid is gone.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  const std::string self = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());

  const auto folder = [&](const std::string& name) {
    fs::create_directories(tmp / name);
    std::ofstream(tmp / name / ("kestro-live-" + gone + "-0.progress")) << "frame=1\n";
    return tmp / name;
  };
  fs::create_directories(tmp / "elsewhere");
  std::ofstream(tmp / "elsewhere" / "keep") << "keep";
  struct Case {
    fs::path path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {folder("kestro-live-" + gone + "-AbC123"), true},
      {folder("kestro-live-" + gone + "-000000"), true},
      {folder("kestro-live-" + self + "-AbC123"), false},    // this process streams
      {folder("kestro-live-" + parent + "-AbC123"), false},  // a process that lives
      {folder("kestro-live-AbC123"), false},                 // no pid in the name
      {folder("kestro-live-" + gone + "-AbC12"), false},
      {folder("kestro-live-" + gone + "-AbC1234"), false},
      {folder("kestro-live-" + gone + "-AbC.23"), false},
      {folder("kestro-live--AbC123"), false},
      {folder("kestro-live-0-AbC123"), false},
      {folder("other-live-" + gone + "-AbC123"), false},
  };
  fs::create_directory_symlink(tmp / "elsewhere", tmp / ("kestro-live-" + gone + "-Link12"));
  std::ofstream(tmp / ("kestro-live-" + gone + "-File12")) << "a file";

  EXPECT_EQ(remove_stale_stream_folders(), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_symlink(tmp / ("kestro-live-" + gone + "-Link12")));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "keep"));
  EXPECT_TRUE(fs::is_regular_file(tmp / ("kestro-live-" + gone + "-File12")));
  EXPECT_EQ(remove_stale_stream_folders(), 0u);
}

}  // namespace
