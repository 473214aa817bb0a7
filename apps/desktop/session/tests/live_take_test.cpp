/*
 * Tests the live-take lifecycle. start_live_take_from runs a TakeEngine on a worker and answers
 * once the engine signals ready or ends first. stop_live_take cancels and joins that worker, then
 * hands the result to the TakeFinish callbacks. FfmpegEngine drives a real ffmpeg child, so
 * readiness, cancellation and process exit are observed as they happen. ScriptedEngine forces
 * outcomes such as a throw or an early report. Finished records what the overlay and index
 * callbacks receive. A test starts a take, optionally lets it run, and then stops it, sometimes
 * with a check_media step set.
 */
#include "session/live_take.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "recording/recording_commands.hpp"
#include "session/capture_services.hpp"
#include "studio_files.hpp"

namespace kestrova::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestro::protocol::CaptureScene;
using kestro::protocol::EngineError;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;

// A capture engine that records a real ffmpeg child: a test pattern, an input that never delivers a frame, or
// an input that does not exist. Readiness comes from ffmpeg's own progress report (the first frame counted).
class FfmpegEngine : public TakeEngine {
 public:
  // Source picks the ffmpeg input. TestPattern is a lavfi test pattern at the request's fps.
  // Stalled reads raw frames from a stdin pipe that is never written, so no frame is ever counted.
  // Missing names a lavfi source that does not exist, so ffmpeg exits with an error.
  enum class Source { TestPattern, Stalled, Missing };
  explicit FfmpegEngine(Source source) : source_(source) {}

  // Counts the call and refuses fps 0 before spawning anything. It then builds the ffmpeg command
  // and polls the child every 20 ms until the child exits or the stop token is cancelled. Progress
  // lines on stdout set ready on the first positive frame count and keep the latest out_time_us,
  // which becomes the report's length in seconds.
  std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                  const kestro::sys::CancelToken& stop,
                                                  const kestro::sys::ReadySignal& ready) override {
    ++records;
    // The destructor sets `returned` on every exit path, including the early error returns, so
    // tests can tell that record has finished.
    struct Returned {
      std::atomic<bool>& flag;
      ~Returned() { flag = true; }
    } returned_mark{returned};
    // Returning here, before any child exists, lets the fps-0 test see this exact message as the
    // start error.
    if (request.fps == 0)
      return std::unexpected(EngineError::message("frames per second must be at least 1"));

    kestro::sys::ProcessSpec spec;
    // value() throws when ffmpeg cannot be found.
    spec.program = kestro::sys::find_program("ffmpeg").value().string();
    spec.args = {"-hide_banner", "-nostdin", "-loglevel", "error"};
    switch (source_) {
      case Source::TestPattern:
        spec.args.insert(spec.args.end(),
                         {"-f", "lavfi", "-i", fmt::format("testsrc=size=320x240:rate={}", request.fps)});
        break;
      case Source::Stalled:  // raw frames on stdin that never come
        // The parent holds the stdin pipe open, so ffmpeg waits on input that never arrives;
        // close_stdin at stop gives it end of input.
        spec.in = kestro::sys::ProcessSpec::Io::Pipe;
        spec.args.insert(spec.args.end(), {"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size",
                                           "320x240", "-framerate", "30", "-i", "pipe:0"});
        break;
      case Source::Missing:
        spec.args.insert(spec.args.end(), {"-f", "lavfi", "-i", "nosuchsource=rate=30"});
        break;
    }
    // "-progress pipe:1" writes key=value progress lines to stdout, refreshed every 0.1 s by
    // -stats_period, and "-y" overwrites an existing output file.
    spec.args.insert(spec.args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       "-progress", "pipe:1", "-stats_period", "0.1", "-y", request.output});
    // Shared so the handler's copy and the report at the end read the same counter.
    auto out_us = std::make_shared<std::atomic<std::int64_t>>(0);
    spec.on_out = kestro::sys::OutputHandler::lines([ready, out_us](std::string_view line) {
      auto number = [](std::string_view text) {
        std::int64_t value = 0;
        // from_chars leaves value at 0 on text it cannot parse, so a line such as "frame=N/A"
        // counts as no frame.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
      };
      // "frame=" is 6 characters and "out_time_us=" is 12, so each substr drops exactly the key.
      // For example, "frame=0" leaves ready unset, while "frame=3" sets it.
      if (line.starts_with("frame=") && number(line.substr(6)) > 0) ready.set();
      if (line.starts_with("out_time_us=")) out_us->store(number(line.substr(12)));
    });

    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return std::unexpected(EngineError::capture_failed(child.error().message()));
    pid = child->pid();
    bool stopped = false;
    kestro::sys::ExitStatus status;
    while (true) {
      // The 20 ms slice bounds how long a cancel goes unnoticed while the child is still running.
      if (auto ended = child->wait_for(20ms)) {
        status = *ended;
        break;
      }
      if (stop.cancelled()) {
        stopped = true;
        // Stdin is closed before stop so the stalled input can end; stop is then called with a
        // 4000 ms limit.
        child->close_stdin();
        status = child->stop(4000ms);
        break;
      }
    }
    const std::string err(kestro::json::trim(child->take_err()));
    // A failing status after a requested stop is expected, so only an unrequested failing exit is
    // an error. In both cases a missing or empty output file fails with ffmpeg's stderr attached.
    if (!stopped && !status.success()) return std::unexpected(EngineError::capture_failed(err));
    std::error_code ec;
    const auto bytes = fs::file_size(request.output, ec);
    if (ec || bytes == 0) return std::unexpected(EngineError::capture_failed("no output: " + err));
    // out_time_us is in microseconds, so 2000400 becomes 2.0004 s.
    return RecordReport{request.output, bytes, static_cast<double>(out_us->load()) / 1e6};
  }

  // Public for the tests. records shows whether record ran, returned shows whether it finished,
  // and pid names the child to check afterwards.
  std::atomic<int> records{0};
  std::atomic<bool> returned{false};
  std::atomic<pid_t> pid{0};

 private:
  Source source_;
};

// Seconds of media in a file, as ffprobe reads it.
std::optional<double> probe_seconds(const fs::path& file) {
  // Asks ffprobe for the container duration only, printed as a bare number. A failed run, or
  // output that stod cannot parse, gives nullopt.
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::find_program("ffprobe").value().string();
  spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()};
  auto run = kestro::sys::run(spec, 20s);
  if (!run || !run->status.success()) return std::nullopt;
  try {
    return std::stod(run->out);
  } catch (...) {
    return std::nullopt;
  }
}

bool process_gone(pid_t pid) {
  // Signal 0 sends nothing and only checks whether the process exists; ESRCH means it does not. A
  // pid of 0 or below never counts as gone, because kill would then address a process group.
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What the stop handed on, as the library and the overlay would see it.
struct Finished {
  std::mutex mutex;
  std::vector<std::uint64_t> overlay_ms;
  std::vector<std::string> indexed;  // "library|path|scene"

  // The callbacks capture this, so a Finished must outlive every stop that uses them. The index
  // callback answers "entry:" plus the path, which tests compare with the stop's answer.
  TakeFinish<std::string> finish() {
    TakeFinish<std::string> f;
    f.close_camera_overlay = [this](std::uint64_t ms) {
      std::lock_guard lock(mutex);
      overlay_ms.push_back(ms);
    };
    f.index_recording = [this](const fs::path& library, const std::string& path,
                               std::string_view scene) -> std::expected<std::string, std::string> {
      std::lock_guard lock(mutex);
      indexed.push_back(fmt::format("{}|{}|{}", library.string(), path, scene));
      return "entry:" + path;
    };
    return f;
  }
};

class LiveTakeTest : public ::testing::Test {
 protected:
  // The output goes under the fixture's takes folder, which does not exist yet, so start must
  // create it. The frame rate is fixed at 30.
  RecordRequest request(const std::string& name) const {
    RecordRequest r;
    r.output = (fixture_.root() / "takes" / name).string();
    r.fps = 30;
    return r;
  }
  testing::RootFixture fixture_;
};

// Runs real ffmpeg from start to stop. Start answers only after the first counted frame, and the
// stop ends the child and indexes the take once. The overlay length it reports should be within
// 0.5 s of what ffprobe measures.
TEST_F(LiveTakeTest, RecordsARealChildFromReadyToStop) {
  auto engine = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::TestPattern);
  RecordRequest r = request("take.mp4");
  r.scene = CaptureScene::ScreenAndCamera;
  auto take = start_live_take_from(r, engine);
  ASSERT_TRUE(take) << take.error();
  EXPECT_TRUE(take->run->ready().is_set());
  EXPECT_FALSE(take->run->token().cancelled());
  EXPECT_TRUE(fs::is_directory(fixture_.root() / "takes")) << "the output folder is made first";
  EXPECT_EQ(take->request, r);
  const pid_t pid = engine->pid;
  EXPECT_FALSE(process_gone(pid)) << "ffmpeg runs once the start has answered";

  std::this_thread::sleep_for(700ms);  // let it record some frames
  Finished finished;
  TakeFinish<std::string> finish = finished.finish();
  finish.check_media = recording::check_take_media;  // the file is read as media
  const auto entry = stop_live_take(std::move(*take), fixture_.root(), finish);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, "entry:" + r.output);
  EXPECT_TRUE(engine->returned);
  // kill(pid, 0) still succeeds for a child that has exited but was not waited for, so ESRCH here
  // shows the child was both ended and reaped.
  EXPECT_TRUE(process_gone(pid));

  ASSERT_EQ(finished.indexed.size(), 1u);
  EXPECT_EQ(finished.indexed[0], fmt::format("{}|{}|screen_and_camera", fixture_.root().string(), r.output));
  ASSERT_EQ(finished.overlay_ms.size(), 1u);
  EXPECT_GT(finished.overlay_ms[0], 0u);

  const auto seconds = probe_seconds(r.output);
  ASSERT_TRUE(seconds) << "ffmpeg was interrupted once and finished its file";
  // overlay_ms is in milliseconds; dividing by 1000 puts it in ffprobe's seconds.
  EXPECT_NEAR(static_cast<double>(finished.overlay_ms[0]) / 1000.0, *seconds, 0.5);
}

// The stalled input never reports a frame, so the 600 ms start wait runs out. Start must then
// cancel and join the worker before it answers.
TEST_F(LiveTakeTest, StopDuringTheStartWaitEndsAndJoinsTheChild) {
  auto engine = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::Stalled);
  const auto take = start_live_take_from(request("stalled.mp4"), engine, StartWait{600ms});
  ASSERT_FALSE(take);
  EXPECT_EQ(take.error(), "capture did not start");
  EXPECT_TRUE(engine->returned) << "the worker has ended by the time the start answers";
  EXPECT_TRUE(process_gone(engine->pid));
}

// Destroying the last owner of a running take stops and joins it, while the moved-from take stops
// nothing. The file must still be finished well enough for ffprobe to read.
TEST_F(LiveTakeTest, DroppedTakeStopsItsCaptureAndJoins) {
  auto engine = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::TestPattern);
  const RecordRequest r = request("dropped.mp4");
  {
    auto take = start_live_take_from(r, engine);
    ASSERT_TRUE(take) << take.error();
    std::this_thread::sleep_for(300ms);
    // A take moved into another slot is stopped once, by its last owner.
    std::optional<LiveTake> slot(std::move(*take));
    EXPECT_FALSE(engine->returned);
  }
  EXPECT_TRUE(engine->returned);
  EXPECT_TRUE(process_gone(engine->pid));
  EXPECT_TRUE(probe_seconds(r.output).has_value());
}

// ffmpeg's stderr, which names the bad source, reaches the start error behind a "capture failed: "
// prefix. The engine's fps-0 message comes through unchanged.
TEST_F(LiveTakeTest, EngineFailuresBeforeReadyAreAnsweredAsTheirText) {
  auto missing = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::Missing);
  const auto failed = start_live_take_from(request("missing.mp4"), missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("capture failed: ")) << failed.error();
  EXPECT_NE(failed.error().find("nosuchsource"), std::string::npos) << failed.error();

  auto engine = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::TestPattern);
  RecordRequest zero = request("zero.mp4");
  zero.fps = 0;
  const auto refused = start_live_take_from(zero, engine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "frames per second must be at least 1");
}

// The output's parent path is a regular file, so creating the folder fails with the system's text
// and record is never called.
TEST_F(LiveTakeTest, OutputFolderThatCannotBeMadeStartsNoWorker) {
  testing::write_text(fixture_.root() / "file", "x");
  auto engine = std::make_shared<FfmpegEngine>(FfmpegEngine::Source::TestPattern);
  RecordRequest r;
  r.output = (fixture_.root() / "file" / "take.mp4").string();
  const auto take = start_live_take_from(r, engine);
  ASSERT_FALSE(take);
  EXPECT_EQ(take.error(), "File exists (os error 17)");
  EXPECT_EQ(engine->records, 0);
}

// An engine whose capture follows a script, for the outcomes ffmpeg cannot be made to produce on demand.
class ScriptedEngine : public TakeEngine {
 public:
  using Script = std::function<std::expected<RecordReport, EngineError>(
      const kestro::sys::ReadySignal& ready, const kestro::sys::CancelToken& stop)>;
  // The script receives ready and stop, and its result is the record's result; the request is
  // ignored.
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}
  std::expected<RecordReport, EngineError> record(const RecordRequest&, const kestro::sys::CancelToken& stop,
                                                  const kestro::sys::ReadySignal& ready) override {
    return script_(ready, stop);
  }

 private:
  Script script_;
};

// Waits (at most 10 s) for the stop token.
void until_stopped(const kestro::sys::CancelToken& stop) {
  // The 10 s cap keeps a test from hanging if the stop never comes.
  stop.wait_for(10s);
}

// Each case waits up to 5 s. A throw maps to the panic text, and a report or error before ready
// maps to its own text. Only a script that sets ready first yields a take.
TEST(LiveTakeOutcomes, StartAnswersByWhatTheWorkerDidFirst) {
  struct Case {
    const char* name;
    ScriptedEngine::Script script;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"throws",
       [](const kestro::sys::ReadySignal&, const kestro::sys::CancelToken&)
           -> std::expected<RecordReport, EngineError> { throw std::runtime_error("x"); },
       "recording thread panicked"},
      {"report before ready",
       [](const kestro::sys::ReadySignal&, const kestro::sys::CancelToken&) {
         return RecordReport{"t.mp4", 1, 0.5};
       },
       "capture ended before it was ready"},
      {"error before ready",
       [](const kestro::sys::ReadySignal&,
          const kestro::sys::CancelToken&) -> std::expected<RecordReport, EngineError> {
         return std::unexpected(EngineError::display_not_found(4));
       },
       "display 4 was not found"},
      {"ready, then ends with a report",
       [](const kestro::sys::ReadySignal& ready, const kestro::sys::CancelToken&) {
         ready.set();
         return RecordReport{"t.mp4", 1, 0.5};
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    RecordRequest r;
    r.output = "bare-name.mp4";  // no parent folder to make
    auto take = start_live_take_from(r, std::make_shared<ScriptedEngine>(c.script), StartWait{5s});
    if (c.error) {
      ASSERT_FALSE(take) << c.name;
      EXPECT_EQ(take.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(take) << c.name << ": " << take.error();
    }
  }
}

// Every path closes the overlay exactly once, with the report's length or 0 on failure, and only a
// report is indexed. For example, 2.0004 s gives 2000 ms, and the scene Camera is written as
// "camera".
TEST(LiveTakeOutcomes, StopClosesTheOverlayOnEveryPathAndIndexesOnlyReports) {
  struct Case {
    const char* name;
    std::function<std::expected<RecordReport, EngineError>(const kestro::sys::CancelToken& stop)> on_stop;
    std::expected<std::string, std::string> answer;
    std::uint64_t overlay_ms;
    bool indexed;
  };
  const Case cases[] = {
      {"report",
       [](const kestro::sys::CancelToken&) {
         return RecordReport{"/v/t.mp4", 10, 2.0004};
       },
       "entry:/v/t.mp4", 2000, true},
      {"engine error",
       [](const kestro::sys::CancelToken&) -> std::expected<RecordReport, EngineError> {
         return std::unexpected(EngineError::capture_failed("disk full"));
       },
       std::unexpected(std::string("capture failed: disk full")), 0, false},
      {"panic", [](const kestro::sys::CancelToken&) -> std::expected<RecordReport, EngineError> { throw 42; },
       std::unexpected(std::string("recording thread panicked")), 0, false},
  };
  for (const Case& c : cases) {
    // The script sets ready first so start succeeds, then blocks until stop cancels. The value
    // on_stop returns is therefore exactly what the stop sees.
    auto engine = std::make_shared<ScriptedEngine>(
        [&c](const kestro::sys::ReadySignal& ready, const kestro::sys::CancelToken& stop) {
          ready.set();
          until_stopped(stop);
          return c.on_stop(stop);
        });
    RecordRequest r;
    r.output = "t.mp4";
    r.scene = CaptureScene::Camera;
    auto take = start_live_take_from(r, engine, StartWait{5s});
    ASSERT_TRUE(take) << c.name;
    Finished finished;
    const auto answer = stop_live_take(std::move(*take), "/library", finished.finish());
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(finished.overlay_ms, std::vector<std::uint64_t>{c.overlay_ms}) << c.name;
    EXPECT_EQ(finished.indexed.size(), c.indexed ? 1u : 0u) << c.name;
    if (c.indexed) {
      EXPECT_EQ(finished.indexed[0], "/library|/v/t.mp4|camera");
    }
  }
}

// check_media rejects the file, so stop answers with the kept file name and indexes nothing. It
// still closes the overlay with the report's 3.0 s as 3000 ms and leaves the bytes on disk
// untouched.
TEST_F(LiveTakeTest, StoppedTakeWhoseFileCannotBePlayedIsNotIndexedAndStaysOnDisk) {
  // What a kill in the middle of writing the index leaves: the file's type box and no movie box.
  const fs::path file = fixture_.root() / "takes" / "take-20260101-120000.mp4";
  fs::create_directories(file.parent_path());
  const std::string cut(
      "\0\0\0\x30"
      "ftypisom\0\0\x02\0isomiso2avc1mp41\0\0\0\x10"
      "free\0\0\0\0\0\0\0\0",
      48);
  // Written before start so the worker's report points at a file that already exists.
  std::ofstream(file, std::ios::binary) << cut;
  auto engine = std::make_shared<ScriptedEngine>(
      [&file](const kestro::sys::ReadySignal& ready, const kestro::sys::CancelToken& stop) {
        ready.set();
        until_stopped(stop);
        return RecordReport{file.string(), 48, 3.0};
      });
  RecordRequest r = request("take-20260101-120000.mp4");
  auto take = start_live_take_from(r, engine, StartWait{5s});
  ASSERT_TRUE(take) << take.error();
  Finished finished;
  TakeFinish<std::string> finish = finished.finish();
  finish.check_media = recording::check_take_media;
  const auto answer = stop_live_take(std::move(*take), fixture_.root(), finish);
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(),
      "capture failed: Linux recording file cannot be read as media. It is kept as take-20260101-120000.mp4");
  EXPECT_TRUE(finished.indexed.empty());
  EXPECT_EQ(finished.overlay_ms, std::vector<std::uint64_t>{3000});
  EXPECT_EQ(kestro::sys::read_file(file).value_or(""), cut);
}

// A take with no worker answers at once and calls neither callback.
TEST(LiveTakeOutcomes, StopWithoutAWorkerDoesNothingElse) {
  LiveTake take{RecordRequest{}, std::nullopt};
  Finished finished;
  const auto answer = stop_live_take(std::move(take), "/library", finished.finish());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "recording thread is already joined");
  EXPECT_TRUE(finished.overlay_ms.empty());
  EXPECT_TRUE(finished.indexed.empty());
}

// Rounding: 2.0004 s is 2000.4 ms and gives 2000, while 0.0006 s is 0.6 ms and rounds up to 1.
// Zero, negative values and NaN give 0. Infinity, 1e300 and 1.8446744073709552e16 s (about 2^64
// ms, just past the largest uint64) all saturate.
TEST(LiveTakeOutcomes, LengthInMillisecondsRoundsHalfAwayAndSaturates) {
  struct Case {
    double seconds;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {2.0004, 2000},
      {0.0006, 1},
      {0.0, 0},
      {-3.0, 0},
      {NAN, 0},
      {INFINITY, std::numeric_limits<std::uint64_t>::max()},
      {1e300, std::numeric_limits<std::uint64_t>::max()},
      {1.8446744073709552e16, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(take_length_ms(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace kestrova::session
