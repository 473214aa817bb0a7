// Quick takes recorded for real through the dispatcher: a private X server and a private sound server with a
// null sink, the real capture engine and ffmpeg, the real catalog in a private library folder. The live
// preview is real too (the X11 screen through ffmpeg); the restart that the preview commands will own is
// stood in for by a small one that starts it for the screen unless a take is starting or running. Each file
// is read back by ffprobe.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "kestro/capture/overlay.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/file.hpp"
#include "preview/preview_commands.hpp"
#include "real_servers.hpp"
#include "recording/capture_engine.hpp"
#include "recording/recording_commands.hpp"
#include "recording_support.hpp"
#include "session/camera_bubble.hpp"

namespace kestrova::recording {
namespace {

using namespace recording_testing;
using namespace std::chrono_literals;
using kestro::capture::LivePreview;
using kestro::protocol::EngineError;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;
namespace fs = std::filesystem;

const std::string POISONED(kestro::sys::POISONED_LOCK);

// The ffmpeg children of this process that write into `folder` (the live preview's ffmpeg writes to a pipe).
std::vector<pid_t> take_ffmpeg_in(const fs::path& folder) {
  std::vector<pid_t> found;
  for (const pid_t pid : ffmpeg_children()) {
    auto cmdline = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
    if (cmdline && cmdline->find(folder.string()) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The real engine, whose "frames are arriving" reaches the start only once the test opens the gate: the real
// ffmpeg records meanwhile, and the start keeps waiting, as it does for a slow first frame.
class GatedEngine : public session::TakeEngine {
 public:
  explicit GatedEngine(kestro::capture::RecordOptions options) : real_(std::move(options)) {}

  std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                  const kestro::sys::CancelToken& stop,
                                                  const kestro::sys::ReadySignal& ready) override {
    std::jthread relay([this, ready](std::stop_token done) {
      while (!done.stop_requested()) {
        if (inner_.is_set() && open_.load()) {
          ready.set();
          return;
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    return real_.record(request, stop, inner_);
  }

  bool frames_arrived() const { return inner_.is_set(); }
  void open() { open_.store(true); }

 private:
  CaptureEngine real_;
  kestro::sys::ReadySignal inner_;
  std::atomic<bool> open_{false};
};

class QuickRecording : public RecordingTest {
 protected:
  static void SetUpTestSuite() { servers_.start(false); }
  static void TearDownTestSuite() { servers_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(servers_.error().empty()) << servers_.error();
    RecordingTest::SetUp();
    servers_.point(env_);
    options_.render_node = (home() / "no-render-node").string();  // no VAAPI: the software encoder
    session_->services.capture.take_engine = [options = options_](AppSession& session) {
      return recording::capture_engine(session, options);
    };
    on_restart_ = [](AppSession& session) {
      const bool recording = session.recording.busy();
      std::shared_ptr<LivePreview> old;
      {
        auto slot = session.preview.live.lock_ignoring_poison();
        old = std::exchange(*slot, nullptr);
        if (!recording) {
          RecordRequest screen;
          screen.output = "preview.mp4";
          *slot = std::make_shared<LivePreview>(LivePreview::start(screen));
        }
      }
      if (old) old->stop();
    };
  }

  std::shared_ptr<LivePreview> preview() { return *session_->preview.live.lock_ignoring_poison(); }

  // True once the running preview has shown a picture (within 20 s).
  bool preview_shows_a_picture() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto running = preview();
      if (running && running->latest_jpeg()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // True once `condition` holds (looked at every 10 ms, within 20 s).
  template <class F>
  static bool eventually(F&& condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string running_take_path() {
    auto slot = session_->recording.live_take.lock_ignoring_poison();
    return slot->payload() ? slot->payload()->request.output : std::string();
  }

  const kestro::project::LibraryRow* row_of(const kestro::project::Catalog& c, const std::string& path) {
    for (const auto& row : c.rows) {
      if (row.path == path) return &row;
    }
    return nullptr;
  }

  // The one take's video in the library folder (its record and side files share the name's stem).
  fs::path only_take() {
    std::vector<fs::path> takes;
    for (const auto& entry : fs::directory_iterator(library())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("take-") && entry.path().extension() == ".mp4") takes.push_back(entry.path());
    }
    EXPECT_EQ(takes.size(), 1u);
    return takes.empty() ? fs::path() : takes.front();
  }

  kestro::capture::RecordOptions options_;
  static inline kestrova::testing::SuiteServers servers_;
};

TEST_F(QuickRecording, ListSourcesAnswersTheXDisplayWithItsNicknameAndPin) {
  ASSERT_EQ(call("set_display_name", R"({"id":0,"name":"Desk"})"), ok("null"));
  ASSERT_EQ(call("set_source_pin", R"({"kind":"display","id":0,"on":true})"), ok("true"));
  const std::string label = "X11 " + servers_.desktop().x.display();
  EXPECT_EQ(
      call("list_sources"),
      ok(R"({"sources":[{"id":0,"label":")" + label +
         R"(","kind":"display","width":1280,"height":720,"alias":"Desk","pinned":true}],"auto":"Auto · )" +
         label + R"(","auto_display_id":0})"));
  EXPECT_EQ(session_->screens.last_auto_display.load(),
            0u);  // the automatic display of X11 is 0: nothing to remember
}

TEST_F(QuickRecording, ListMicrophonesAnswersThePulseSourcesWithoutMonitors) {
  // Only the null sink's monitor at first, which is no microphone: the default entry stands in.
  EXPECT_EQ(call("list_microphones"),
            ok(R"([{"id":"default","label":"Default microphone","is_default":true}])"));
  auto loaded = servers_.desktop().pulse.pactl({"load-module", "module-null-source", "source_name=studio_mic"});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(call("list_microphones"), ok(R"([{"id":"studio_mic","label":"studio_mic","is_default":true}])"));
  ASSERT_TRUE(servers_.desktop().pulse.pactl({"unload-module", std::string(kestro::json::trim(*loaded))}));
}

TEST_F(QuickRecording, ATakeRecordsStopsAndIsIndexedAndThePreviewComesBack) {
  ASSERT_TRUE(session_->services.studio.restart_preview(*session_));
  ASSERT_TRUE(preview_shows_a_picture());

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(call("start_recording", R"({"quick":true,"longEdge":1280,"fps":30})"), text("recording"));
  const std::string path = running_take_path();
  ASSERT_FALSE(path.empty());
  // Answered once ffmpeg had made a frame: its progress file shows one already.
  const auto progress = kestro::sys::read_file(kestro::capture::progress_path_for(path));
  EXPECT_TRUE(progress && kestro::capture::progress_has_frame(*progress)) << progress.value_or("(no file)");
  EXPECT_EQ(fs::path(path).parent_path(), library());
  EXPECT_TRUE(recording());
  EXPECT_EQ(preview(), nullptr);  // stopped once the take's first frame was in
  EXPECT_EQ(take_ffmpeg_in(library()).size(), 1u);
  const auto offers = catalog().recovery;
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].kind, "recording");
  EXPECT_EQ(offers[0].path, path);

  // While it runs, the set-up is locked and a second start changes nothing.
  EXPECT_EQ(call("start_recording"), text("already recording"));
  EXPECT_EQ(call("set_capture", R"({"showCursor":false})"),
            error("Stop the recording before changing the cursor."));
  EXPECT_EQ(call("set_capture", R"({"layout":"grid"})"), error("Stop the take to change layout."));
  EXPECT_EQ(call("set_source", R"({"kind":"display","id":0})"),
            error("Stop the recording before changing the source."));
  EXPECT_EQ(running_take_path(), path);
  EXPECT_EQ(preview(), nullptr);

  std::this_thread::sleep_for(3s);
  EXPECT_EQ(call("stop_recording"), text("stopped"));
  const auto wall_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();

  EXPECT_FALSE(recording());
  EXPECT_TRUE(take_ffmpeg_in(library()).empty());
  EXPECT_EQ(only_take(), fs::path(path));
  EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("progress")));
  const auto probed = kestro::testing::probe_media(path);
  ASSERT_TRUE(probed) << probed.error();
  bool video = false;
  bool audio = false;
  for (const auto& stream : probed->streams) {
    if (stream.codec_type == "video") {
      video = true;
      EXPECT_EQ(stream.codec_name, "h264");
      EXPECT_EQ(stream.width, 1280u);
      EXPECT_EQ(stream.height, 720u);
    }
    if (stream.codec_type == "audio") {
      audio = true;
      EXPECT_EQ(stream.codec_name, "aac");
    }
  }
  EXPECT_TRUE(video && audio);
  // Three seconds pass between "recording" and the stop; on a busy machine x11grab may deliver its first
  // frames late, so the file can be shorter, but never a fraction of that.
  EXPECT_GT(probed->duration, 1.5);
  EXPECT_LT(probed->duration, 8.0);
  // A still screen and silence compress to very little; more than a bare header is what counts.
  const auto bytes = fs::file_size(path);
  EXPECT_GT(bytes, 2'000u);
  EXPECT_LT(bytes,
            static_cast<std::uintmax_t>(probed->duration * 6'000'000 / 8 * 2));  // within twice the rate

  // Closed with the take's own length: counted from ffmpeg's start, so it covers what the file holds
  // (ffmpeg may need a while to open its inputs on a busy machine) and no more than start to stop.
  ASSERT_EQ(seen_.overlay_closes.size(), 1u);
  EXPECT_GE(static_cast<double>(seen_.overlay_closes[0]), probed->duration * 1000.0 - 500.0);
  EXPECT_LE(static_cast<std::int64_t>(seen_.overlay_closes[0]), wall_ms);

  const auto after = catalog();
  const auto* row = row_of(after, path);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->scene, "screen");
  EXPECT_TRUE(after.recovery.empty());  // the offer was closed with the take indexed
  EXPECT_TRUE(preview_shows_a_picture());
}

// The null sink's pace, kept while the Studio is shown, changes when a take's sound begins and nothing of
// what the take records: a take on the paced sink has the streams, codecs, sizes and rates of one on the sink
// left to its long blocks (the Studio out of sight).
TEST_F(QuickRecording, ATakeOnThePacedSinkRecordsTheSameStreams) {
  auto& pulse = servers_.desktop().pulse;
  std::vector<std::vector<kestro::testing::ProbedStream>> takes;
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "not paced");
    preview::set_preview_seen(*session_, paced);
    preview::wait_for_preview_sight(*session_);
    ASSERT_TRUE(eventually([&] { return pulse.record_streams() == (paced ? 1u : 0u); }));

    ASSERT_EQ(call("start_recording", R"({"quick":true,"longEdge":1280,"fps":30})"), text("recording"));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(call("stop_recording"), text("stopped"));
    const fs::path take = only_take();
    const auto probed = kestro::testing::probe_media(take);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_GT(probed->duration, 1.0);
    takes.push_back(probed->streams);
    fs::remove(take);
  }
  const kestro::testing::ProbedStream video{.codec_type = "video",
                                            .codec_name = "h264",
                                            .width = 1280,
                                            .height = 720,
                                            .frame_rate = "30/1",
                                            .pixel_format = "yuv420p",
                                            .sample_rate = 0,
                                            .channels = 0};
  const kestro::testing::ProbedStream sound{.codec_type = "audio",
                                            .codec_name = "aac",
                                            .frame_rate = "",
                                            .pixel_format = "",
                                            .sample_rate = 48000,
                                            .channels = 2};
  EXPECT_EQ(takes[0], (std::vector{video, sound}));
  EXPECT_EQ(takes[1], takes[0]);
}

// The preview ends as the take's capture starts: on a session the desktop calls Wayland it is stopped before the
// take's capture starts, on X11 it is told to stop and its ffmpeg ends while the take's capture starts. Either
// way only the take's ffmpeg is left while the start still waits for its first frame, and the preview comes
// back after the stop.
TEST_F(QuickRecording, ThePreviewEndsAsTheTakesCaptureStarts) {
  const struct {
    const char* name;
    bool wayland;
  } cases[] = {{"X11", false}, {"a Wayland session", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestro::sys::ScopedEnv session_type;
    if (c.wayland) session_type.set("XDG_SESSION_TYPE", "wayland");
    auto engine = std::make_shared<GatedEngine>(options_);
    session_->services.capture.take_engine = [engine](AppSession&) { return engine; };
    ASSERT_TRUE(session_->services.studio.restart_preview(*session_));
    ASSERT_TRUE(preview_shows_a_picture());
    ASSERT_EQ(ffmpeg_children().size(), 1u);

    Pending start = invoke_async("start_recording");
    ASSERT_TRUE(eventually([&] { return engine->frames_arrived(); }));
    ASSERT_FALSE(start.answered());
    const auto waiting = take_ffmpeg_in(library());
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(preview(), nullptr);
    EXPECT_TRUE(eventually([&] { return ffmpeg_children() == waiting; }))
        << "the preview's ffmpeg still ran while the take's start waited for its first frame";

    engine->open();
    const auto answer = start.wait(30s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(*answer, text("recording"));
    EXPECT_EQ(preview(), nullptr);
    const auto take = take_ffmpeg_in(library());
    ASSERT_EQ(take.size(), 1u);
    EXPECT_TRUE(eventually([&] { return ffmpeg_children() == take; })) << "the preview's ffmpeg was not ended";

    EXPECT_EQ(call("stop_recording"), text("stopped"));
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().size() == 1; }));  // the preview's again
    EXPECT_TRUE(preview_shows_a_picture());
  }
}

// A screen-and-camera take draws the display's saved bubble where it was saved and in its shape, follows it
// live while it runs, and keeps a move made during the take as a second segment beside the take.
TEST_F(QuickRecording, AScreenAndCameraTakeDrawsTheSavedBubbleAndKeepsItsMoves) {
  namespace overlay = kestro::capture::overlay;
  const fs::path lines = home() / "ffmpeg-lines";
  use_red_test_camera(env_, home(), lines);
  use_real_live_bubble();
  const fs::path live_file = home() / ".kestrova" / "camera-bubble-live.json";
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"shape":"circle","x":0.5,"y":1,"size":0.3}})").ok);
  ASSERT_TRUE(call("switch_scene", R"({"scene":"screen_and_camera"})").ok);
  ASSERT_TRUE(call("set_capture", R"({"showCursor":false})").ok);

  ASSERT_EQ(call("start_recording", R"({"quick":true,"longEdge":1280,"fps":30})"), text("recording"));
  const std::string path = running_take_path();
  const auto live = session_->bubble->current();
  ASSERT_NE(live, nullptr) << "the take's live bubble runs";
  EXPECT_EQ(live->shape_name(), "circle");
  const std::string ran = read_text(lines).value_or("");
  EXPECT_NE(ran.find("color=c=0xff0000"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("overlay=W-w-16:H-h-16"), std::string::npos) << "a fixed corner picture: " << ran;

  const auto take_time_reaches = [&](std::uint64_t ms) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (live->elapsed_ms() < ms) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  ASSERT_TRUE(take_time_reaches(1000));
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"x":0.1}})").ok);
  const std::uint64_t moved_at = live->elapsed_ms();
  EXPECT_TRUE(fs::exists(live_file)) << "the live bubble saves its live file once it changed";
  ASSERT_TRUE(take_time_reaches(moved_at + 1000));
  EXPECT_EQ(call("stop_recording"), text("stopped"));

  EXPECT_EQ(session_->bubble->current(), nullptr);
  EXPECT_FALSE(fs::exists(live_file));
  const auto side = read_text(path + ".bubbles.json");
  ASSERT_TRUE(side) << "no bubbles file beside the take";
  const auto segments = json::from_str<std::vector<kestro::project::BubbleSegment>>(*side);
  ASSERT_TRUE(segments) << *side;
  ASSERT_EQ(segments->size(), 2u) << *side;
  const auto& first = (*segments)[0];
  const auto& second = (*segments)[1];
  EXPECT_EQ(first.shape, "circle");
  EXPECT_EQ(std::tuple(first.x, first.y, first.size), std::tuple(0.5, 1.0, 0.3));
  EXPECT_EQ(first.start_ms, 0u);
  EXPECT_EQ(second.x, 0.1);
  EXPECT_EQ(second.start_ms, first.end_ms);
  EXPECT_GE(second.start_ms, 1000u);
  EXPECT_GT(second.end_ms, second.start_ms);
  EXPECT_EQ(row_of(catalog(), path)->scene, "screen_and_camera");

  // The picture: the saved circle at the middle of the bottom of the 1280x720 screen.
  session::CameraBubble saved;
  saved.shape = "circle";
  saved.x = 0.5;
  saved.y = 1.0;
  saved.size = 0.3;
  const auto box = session::bubble_camera_region(saved, 1280, 720);
  EXPECT_NEAR(box.x + box.width / 2.0, 5000.0, 10.0);
  EXPECT_GT(box.y + box.height, 9500u);
  expect_circle_bubble(first_frame_of(path, 1280, 720), box);
}

TEST_F(QuickRecording, AStopDuringTheStartWaitUndoesTheStart) {
  auto engine = std::make_shared<GatedEngine>(options_);
  session_->services.capture.take_engine = [engine](AppSession&) { return engine; };

  Pending start = invoke_async("start_recording");
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!engine->frames_arrived() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(engine->frames_arrived());
  ASSERT_FALSE(start.answered());
  ASSERT_EQ(take_ffmpeg_in(library()).size(), 1u);

  // The record shortcut's stop, on its own thread while the command thread waits in the start.
  const auto stopped = do_stop(*session_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "idle");
  EXPECT_FALSE(recording());
  engine->open();
  auto answer = start.wait(30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, text("stopped"));

  EXPECT_TRUE(take_ffmpeg_in(library()).empty());
  EXPECT_EQ(running_take_path(), "");
  EXPECT_FALSE(recording());
  const fs::path take = only_take();
  const auto after = catalog();
  EXPECT_NE(row_of(after, take.string()), nullptr);  // the fresh take was indexed
  EXPECT_TRUE(after.recovery.empty());               // and never offered for recovery
  EXPECT_TRUE(kestro::testing::probe_media(take).has_value());
  EXPECT_EQ(seen_.restarts, 1);
  EXPECT_TRUE(preview_shows_a_picture());
}

// A stop gives the waiting start up, a newer start records at once, and only then does the first start's
// first frame come in: the first take is ended and indexed, the newer one keeps running until its own stop.
TEST_F(QuickRecording, ANewerStartKeepsItsTakeWhenTheGivenUpStartFinishesLate) {
  auto gated = std::make_shared<GatedEngine>(options_);
  std::atomic<int> engines{0};
  session_->services.capture.take_engine =
      [gated, &engines, options = options_](AppSession& session) -> std::shared_ptr<session::TakeEngine> {
    if (engines++ == 0) return gated;
    return recording::capture_engine(session, options);
  };

  Pending first = invoke_async("start_recording");
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!gated->frames_arrived() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(gated->frames_arrived());
  const auto stopped = do_stop(*session_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "idle");

  // The record shortcut's start, while the command thread still waits in the first one.
  const auto second = do_start(*session_, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "recording");
  const std::string kept = running_take_path();
  ASSERT_FALSE(kept.empty());

  gated->open();
  auto answer = first.wait(30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, text("stopped"));
  EXPECT_EQ(running_take_path(), kept);
  EXPECT_EQ(slot_phase(), app::SlotPhase::Running);
  EXPECT_TRUE(recording());
  EXPECT_EQ(take_ffmpeg_in(library()).size(), 1u);
  EXPECT_EQ(seen_.restarted_while_recording, std::vector<bool>{true});  // the preview stays down for the take

  EXPECT_EQ(call("stop_recording"), text("stopped"));
  EXPECT_EQ(slot_phase(), app::SlotPhase::Idle);
  EXPECT_FALSE(recording());
  EXPECT_TRUE(take_ffmpeg_in(library()).empty());
  const auto after = catalog();
  EXPECT_NE(row_of(after, kept), nullptr);
  std::size_t takes = 0;
  for (const auto& entry : fs::directory_iterator(library())) {
    if (entry.path().filename().string().starts_with("take-") && entry.path().extension() == ".mp4") {
      ++takes;
      EXPECT_NE(row_of(after, entry.path().string()), nullptr) << entry.path();
      EXPECT_TRUE(kestro::testing::probe_media(entry.path()).has_value()) << entry.path();
    }
  }
  EXPECT_EQ(takes, 2u);
  EXPECT_TRUE(after.recovery.empty());
}

TEST_F(QuickRecording, APoisonedTakeSlotEndsTheTakeBeforeAnswering) {
  poison(session_->recording.live_take);
  EXPECT_EQ(call("start_recording"), error(POISONED));

  // No ffmpeg is left recording: the take was stopped, joined and indexed before the answer.
  EXPECT_TRUE(take_ffmpeg_in(library()).empty());
  EXPECT_FALSE(recording());
  const fs::path take = only_take();
  EXPECT_TRUE(kestro::testing::probe_media(take).has_value());
  const auto after = catalog();
  EXPECT_NE(row_of(after, take.string()), nullptr);
  EXPECT_TRUE(after.recovery.empty());
  ASSERT_EQ(seen_.overlay_closes.size(), 2u);  // ended with the take, then once more by the undo
  EXPECT_EQ(seen_.overlay_closes[1], 0u);
  EXPECT_EQ(seen_.restarts, 1);
  EXPECT_TRUE(preview_shows_a_picture());

  // The slot stays poisoned: a stop says so, and a later start is refused the same way, again without a take
  // left running.
  EXPECT_EQ(call("stop_recording"), error(POISONED));
  EXPECT_EQ(call("start_recording"), error(POISONED));
  EXPECT_TRUE(take_ffmpeg_in(library()).empty());
}

// The children of `parent` named ffmpeg, alive or not yet reaped.
std::vector<pid_t> ffmpeg_children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text(entry.path() / "stat");
    if (!stat) continue;
    const auto close = stat->rfind(')');
    const auto open = stat->find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat->substr(open + 1, close - open - 1) == "ffmpeg") {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// Reaps `pid` (a child of this process) within `limit`; its wait status, or nothing.
std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST_F(QuickRecording, ATakeOutlivesTheProgramKilledMidTakeAndIsOfferedAtTheNextStart) {
  // The program's settings name this test's library; it is given an S3 secret through its environment.
  write_text(home() / ".kestrova" / "settings.json", R"({"folder":")" + library().string() + R"("})");
  // Orphans come to this process, so that it can see how the take's ffmpeg ends once its parent is gone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct SubreaperOff {
    ~SubreaperOff() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper_off;

  std::promise<std::string> first_line;
  std::atomic<bool> said{false};
  kestro::sys::ProcessSpec spec;
  spec.program = KESTROVA_TAKE_CRASH_PROGRAM;
  spec.args = {(home() / "no-render-node").string()};
  spec.env_set = {{"KESTROVA_S3_SECRET_ACCESS_KEY", "s3-secret-value"}};
  spec.on_out = kestro::sys::OutputHandler::lines([&](std::string_view line) {
    if (line.starts_with("answer: ") && !said.exchange(true)) first_line.set_value(std::string(line));
  });
  auto program = kestro::sys::Child::spawn(spec);
  ASSERT_TRUE(program.has_value()) << program.error().message();
  auto answer = first_line.get_future();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << program->take_err();
  ASSERT_EQ(answer.get(), R"(answer: ok "recording")") << program->take_err();

  const std::vector<pid_t> ffmpeg = ffmpeg_children_of(program->pid());
  ASSERT_EQ(ffmpeg.size(), 1u);
  const pid_t take_ffmpeg = ffmpeg.front();
  ASSERT_GT(take_ffmpeg, 0);
  // Should the test stop early, the take's ffmpeg is ended here (by its own number only).
  struct KillLeftover {
    pid_t pid;
    bool reaped = false;
    ~KillLeftover() {
      if (reaped || pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } leftover{take_ffmpeg};
  // The secret stayed with the program.
  const auto environ_text = read_text(fs::path("/proc") / std::to_string(take_ffmpeg) / "environ");
  ASSERT_TRUE(environ_text.has_value());
  EXPECT_EQ(environ_text->find("KESTROVA_S3_"), std::string::npos);
  EXPECT_EQ(environ_text->find("s3-secret-value"), std::string::npos);

  std::this_thread::sleep_for(3s);
  ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
  EXPECT_EQ(program->wait().signal, SIGKILL);

  // ffmpeg finishes the file on its own and exits (on a busy machine that can take a while).
  const auto ended = reap_within(take_ffmpeg, 240s);
  ASSERT_TRUE(ended.has_value()) << "the take's ffmpeg did not end after the program died";
  EXPECT_TRUE(WIFEXITED(*ended)) << "ffmpeg was killed instead of finishing the file";
  leftover.reaped = true;

  // The next start offers the take for recovery, and the take plays.
  // A fresh session, as the program's next start makes.
  owned_session_ = testing::fresh_session(library());
  session_ = owned_session_.get();
  const Answer view = call("studio_catalog", R"({"action":"save"})");
  ASSERT_TRUE(view.ok) << view.body;
  const auto offers = catalog().recovery;
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].kind, "recording");
  const fs::path take = offers[0].path;
  EXPECT_EQ(take.parent_path(), library());
  EXPECT_EQ(take.extension(), ".mp4");
  std::string quoted;
  json::append_string(quoted, take.string());
  EXPECT_NE(view.body.find(quoted), std::string::npos) << view.body;
  const auto probed = kestro::testing::probe_media(take);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_GT(probed->duration, 2.0);
}

}  // namespace
}  // namespace kestrova::recording
