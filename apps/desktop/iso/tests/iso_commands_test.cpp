// The project recording through the dispatcher: a private home and recording folder, the real capture layer
// (whose Linux start plans and refuses), its plan-only start through the session's services for a session
// that runs, the preview restarts, preview stops and camera bubble calls counted through them, real ffmpeg
// and ffprobe on lavfi-made tracks, and a stand-in transcriber found by the real `which`.

#include "iso/iso_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/storage.hpp"
#include "dispatch_support.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/json.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "session/capture_services.hpp"
#include "session/studio_services.hpp"
#include "session_support.hpp"

namespace kestrova::iso {
namespace {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace project = kestro::project;
using kestro::capture::IsoSession;
using testing::call;
using testing::error_answer;

// The sentence the real capture layer answers when it refuses a start. Tests that leave the real
// engine in place expect the start command to answer exactly this text.
constexpr const char* kUnsupported = "unsupported: ISO capture is implemented for macOS";

// Runs ffmpeg with fixed quiet, no-stdin and overwrite flags followed by the given arguments, with
// a sixty-second limit. It asserts that the process started and that it exited successfully, and
// prints ffmpeg's error output on failure. An ASSERT inside a void helper returns only from the
// helper, so the calling test keeps running after such a failure.
void make_media(const std::vector<std::string>& args) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  auto out = kestro::sys::run(spec, std::chrono::seconds(60));
  ASSERT_TRUE(out) << "ffmpeg did not start";
  ASSERT_TRUE(out->status.success()) << out->err;
}

// Each test gets a fresh temporary root holding home, library and bin folders, an environment
// pointed at them, and an opened session. The preview restart, preview stop and camera bubble
// services are replaced with hooks that count or record their calls, so tests can check which
// steps a start or stop took.
class ProjectSession : public testing::SessionTest {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create({}, "project-session-");
    ASSERT_TRUE(dir);
    // The TempDir is kept in a fixture member so it outlives every path derived from root_.
    dir_.emplace(std::move(*dir));
    root_ = dir_->path();
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "library");
    fs::create_directories(root_ / "bin");
    // Settings go under root/home. PATH puts root/bin ahead of /usr/bin and /bin, so a script
    // written to bin is found before system tools, while ffmpeg and ffprobe still come from the
    // system folders.
    env_.set("KESTROVA_HOME", (root_ / "home").native())
        .set("PATH", (root_ / "bin").native() + ":/usr/bin:/bin")
        .unset("FFMPEG_PATH");
    // Start commands create their session folders inside root/library; session_folders reads them
    // back from there.
    open_session(root_ / "library");

    // Always succeeds, so restarts_ counts how many times a start or stop brought the preview
    // back.
    session_->services.studio.restart_preview = [this](AppSession&) -> std::expected<void, std::string> {
      ++restarts_;
      return {};
    };
    session::IsoServices& iso = session_->services.iso;
    // stops_ counts preview stops, and opened_ keeps each overlay opening, whose hook answers
    // "note". closes_ keeps the length passed to each close, whose hook answers segments_.
    iso.stop_preview = [this](AppSession&) { ++stops_; };
    iso.open_camera_overlay = [this](AppSession&, const session::IsoOverlayOpening& opening) {
      opened_.push_back(opening);
      return std::string("note");
    };
    iso.close_camera_overlay = [this](AppSession&, std::uint64_t length) {
      closes_.push_back(length);
      return segments_;
    };
  }

  // Starts sessions with the capture layer's plan alone, as a platform that records would run them.
  void plan_only() {
    // The plan-only start forwards folder, sources, exclusions and edge unchanged to
    // IsoSession::plan_in with true as its third argument. Tests call this before a start that
    // must succeed and leave a session running.
    session_->services.iso.start_iso = [](const fs::path& folder,
                                          const std::vector<kestro::capture::IsoSource>& sources,
                                          std::vector<std::string> exclude, std::uint32_t edge) {
      return IsoSession::plan_in(folder, sources, true, std::move(exclude), edge);
    };
  }

  // The sources are display 1, camera 0, and a microphone given in array form rather than as an
  // object. The category id carries surrounding spaces so trimming can be checked. extra is
  // spliced in just before the closing brace and must therefore begin with a comma. For example,
  // start_args(R"(,"layout":"x")") ends in ...["microphone","Mic"]],"layout":"x"}.
  static std::string start_args(const std::string& extra = "") {
    return R"({"purpose":"Launch demo\nsecond line","host":"Ada","role":"Engineer","categoryId":" cat-1 ",)"
           R"("sources":[{"kind":"display","label":"Screen","displayId":1},)"
           R"({"kind":"camera","label":"Cam","cameraIndex":0},["microphone","Mic"]])" +
           extra + "}";
  }

  // Keeps only entries whose names start with "session-", which is how tests count the folders a
  // start created. The order follows the directory iterator and is unspecified.
  std::vector<fs::path> session_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(root_ / "library")) {
      if (entry.path().filename().native().starts_with("session-")) out.push_back(entry.path());
    }
    return out;
  }

  // Reads the open project path under its lock; nullopt means no project is open.
  std::optional<fs::path> open_project() { return *session_->iso.open_project.lock_ignoring_poison(); }

  // After a start the engine refused: the studio as it was, no project open or running, and the one session
  // folder the engine made, without a project in it. Answers that folder (empty when there is not exactly
  // one).
  fs::path refused_start_folder(const session::SessionState& before) {
    // The whole session state must equal the snapshot taken before the call, so any change the
    // refused start made has to be undone.
    EXPECT_EQ(*session_->state.lock_ignoring_poison(), before);
    EXPECT_EQ(open_project(), std::nullopt);
    EXPECT_EQ(session_->iso.slot.lock_ignoring_poison()->phase(), app::SlotPhase::Idle);
    const auto folders = session_folders();
    EXPECT_EQ(folders.size(), 1u);
    // The early return keeps folders[0] from being read when the count is wrong; the EXPECT above
    // has already reported the failure.
    if (folders.size() != 1) return {};
    EXPECT_FALSE(fs::exists(folders[0] / "project.json"));
    return folders[0];
  }
  // The payload is the running IsoSession and is null when the slot holds nothing. The phase is
  // what tests compare against Idle, Starting, Running and Stopping.
  std::shared_ptr<IsoSession> iso() { return session_->iso.slot.lock_ignoring_poison()->payload(); }
  app::SlotPhase iso_phase() { return session_->iso.slot.lock_ignoring_poison()->phase(); }

  // A project folder with the given people and a timeline of the given tracks, opened.
  fs::path open_made_project(std::vector<project::Person> people,
                             std::vector<project::TimelineTrack> tracks = {}) {
    // Always writes library/session-1 and marks it open directly, without a start. Calling this
    // again in the same test overwrites that same folder, which the case loops below rely on.
    const fs::path folder = root_ / "library" / "session-1";
    project::Project record;
    record.id = "session-1";
    record.name = "P";
    record.people = std::move(people);
    // Write failures are reported through EXPECT, but the folder is still marked open afterwards.
    EXPECT_TRUE(project::save_project(folder, record));
    project::Timeline timeline;
    timeline.tracks = std::move(tracks);
    EXPECT_TRUE(project::save_timeline(folder, timeline));
    *session_->iso.open_project.lock_ignoring_poison() = folder;
    return folder;
  }

  // Writes one frame of ffmpeg's test pattern at the given WxH size, such as "64x48", under root.
  // ffmpeg picks the output format from the file name's extension.
  fs::path jpeg(const std::string& name, const std::string& size) {
    const fs::path path = root_ / name;
    make_media({"-f", "lavfi", "-i", "testsrc=s=" + size + ":d=1", "-frames:v", "1", path.native()});
    return path;
  }

  std::optional<kestro::sys::TempDir> dir_;
  fs::path root_;
  kestro::sys::ScopedEnv env_;
  // These counters are reset by tests that run several cases on one fixture.
  int restarts_ = 0;
  int stops_ = 0;
  std::vector<session::IsoOverlayOpening> opened_;
  std::vector<std::uint64_t> closes_;
  // This is what the hooked close answers. No test here assigns it, so the hooked close always
  // answers no segments.
  std::vector<project::BubbleSegment> segments_;
};

// ---------------------------------------------------------------------------------------------------------
// Start.

TEST_F(ProjectSession, StartRefusalsInOrder) {
  // Each case holds a name for the trace, the JSON arguments, an arrangement run before the call,
  // and the exact sentence expected back.
  struct Case {
    std::string name;
    std::string args;
    std::function<void()> arrange;
    std::string sentence;
  };
  // No category and no sources at the same time: the category sentence is expected, so the
  // category check comes first.
  const std::string no_category = R"({"purpose":"p","host":"h","role":"r","sources":[]})";
  // Several cases make two refusals true at once to pin their order. A running stream plus a
  // started quick take expects the live stream sentence. The missing-folder sentence is not one of
  // the IsoError sentences. The empty-layout case shows that the unknown-layout sentence simply
  // appends the given name.
  const std::vector<Case> cases = {
      {"no category before no sources", no_category, [] {}, "choose a category before recording a project"},
      {"blank category", R"({"purpose":"p","host":"h","role":"r","sources":[],"categoryId":" \t"})", [] {},
       "choose a category before recording a project"},
      {"no sources", R"({"purpose":"p","host":"h","role":"r","sources":[],"categoryId":"c"})", [] {},
       "choose at least one source"},
      {"live stream before quick take", start_args(),
       [this] {
         // Holding a StreamStop in the live stream slot makes the stream count as running. The
         // quick take is also moved to Start, so both refusals apply and the stream's sentence
         // must win.
         testing::hold_in_slot(*session_->streaming.live_stream.lock_ignoring_poison(),
                               session::StreamStop(kestro::sys::CancelToken()));
         session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
       },
       "Stop the live stream before recording a project."},
      {"quick take", start_args(),
       [this] { session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start); },
       "Stop Quick capture before recording a project."},
      {"session running", start_args(),
       [this] {
         // A planned session with no sources, in another folder, held in the iso slot makes a
         // recording look already running.
         auto planned = IsoSession::plan_in(root_ / "other", {}, false, {}, 1920);
         ASSERT_TRUE(planned);
         testing::hold_in_slot(*session_->iso.slot.lock_ignoring_poison(),
                               std::make_shared<IsoSession>(std::move(*planned)));
       },
       "A project recording is already running."},
      {"missing folder", start_args(), [this] { *session_->library.lock_ignoring_poison() = root_ / "gone"; },
       std::string("The recording folder is missing. Choose a folder that is still connected.")},
      {"unknown layout", start_args(R"(,"layout":"zigzag")"), [] {}, "unknown layout: zigzag"},
      {"empty layout", start_args(R"(,"layout":"")"), [] {}, "unknown layout: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is reopened on the same library before each case, so a slot filled by one case's
    // arrangement is not expected to carry into the next.
    open_session(root_ / "library");
    // closes_ is not reset here, but it is asserted empty on every pass, so a close in any case
    // fails every later case too.
    restarts_ = stops_ = 0;
    c.arrange();
    EXPECT_EQ(call("start_iso_session", c.args), error_answer(c.sentence));
    // Refusals before the plan touch neither the preview nor the bubble.
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(closes_.empty());
    // No session folder means the refusal came before the engine was asked to plan.
    EXPECT_TRUE(session_folders().empty());
  }
}

// The real start_iso stays in place. The layout is set to grid first so the snapshot shows that
// the layout and camera B index asked for in the request are rolled back after the refusal.
TEST_F(ProjectSession, RealEngineStartAnswersItsSentenceAndUndoesItsSteps) {
  session_->state.lock_ignoring_poison()->layout = kestro::protocol::layout_named("grid");
  const session::SessionState before = *session_->state.lock_ignoring_poison();
  EXPECT_EQ(call("start_iso_session", start_args(R"(,"layout":"Side-By-Side","cameraBIndex":2)")),
            error_answer(kUnsupported));
  // The preview is stopped once before the engine runs and restarted once by the clean-up. The
  // bubble opens once, for display 1, and is closed with length 0 because nothing was recorded.
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(restarts_, 1);
  // Opened for the screen and camera, then closed by the clean-up.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].display, std::optional<std::uint32_t>(1));
  EXPECT_EQ(closes_, std::vector<std::uint64_t>{0});
  (void)refused_start_folder(before);
}

TEST_F(ProjectSession, PlannedStartWritesTheProjectAndFillsBothSlots) {
  plan_only();
  EXPECT_EQ(call("start_iso_session",
                 start_args(R"(,"layout":"Side-By-Side","cameraBIndex":2,)"
                            R"("regions":[{"x":0,"y":0,"width":5000,"height":10000},[5000,0,5000,10000]])")),
            testing::ok_answer("null"));
  // A session that runs keeps the preview stopped, so nothing restarts it.
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(stops_, 1);
  const auto folders = session_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(open_project(), folders[0]);
  ASSERT_NE(iso(), nullptr);
  EXPECT_EQ(iso()->folder(), folders[0]);
  std::vector<std::string> ids;
  for (const auto& track : iso()->tracks()) ids.push_back(track.source_id);
  // Ids follow the request's source order as kind plus number: the display's id 1, the camera's
  // index 0, and 0 for the microphone, which gives neither.
  EXPECT_EQ(ids, (std::vector<std::string>{"display-1", "camera-0", "microphone-0"}));

  const auto record = project::load_project(folders[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, folders[0].filename().native());
  // The name is the first line of the purpose, while the purpose keeps both lines. The category id
  // comes back trimmed of its spaces.
  EXPECT_EQ(record->name, "Launch demo");
  EXPECT_EQ(record->purpose, "Launch demo\nsecond line");
  EXPECT_EQ(record->people, (std::vector<project::Person>{{"host", "Ada", "Engineer", ""}}));
  EXPECT_EQ(record->category_id, "cat-1");
  EXPECT_EQ(record->layout, "Side-By-Side");
  // The layout history starts with a single entry at offset 0 holding the requested layout.
  EXPECT_EQ(record->layout_changes, (std::vector<project::LayoutChange>{{0, "Side-By-Side"}}));
  // The id is "session-" (eight characters) followed by a number, and substr(8) strips that
  // prefix. The start time must be at least that number; for example, "session-12345" needs
  // started_unix_ms of 12345 or more.
  EXPECT_GE(record->started_unix_ms, std::stoull(record->id.substr(8)));
  // One region is given as an object and the other as an [x, y, width, height] array, and both
  // forms are accepted.
  EXPECT_EQ(record->regions.size(), 2u);
  const session::SessionState state = *session_->state.lock_ignoring_poison();
  EXPECT_EQ(state.layout.text, "Side-By-Side");
  EXPECT_EQ(state.camera_b_index, std::optional<std::uint32_t>(2));
  EXPECT_EQ(state.regions,
            (std::vector<kestro::protocol::NormRect>{{0, 0, 5000, 10000}, {5000, 0, 5000, 10000}}));

  // A second start while the first session runs is refused.
  EXPECT_EQ(call("start_iso_session", start_args()), error_answer("A project recording is already running."));
}

// session_name takes the trimmed first line of the purpose, cutting at \r as well as \n. Only an
// empty purpose becomes "Session"; a blank purpose, or one that starts with a newline, gives "".
// iso_source takes its number from the camera index for a camera and from the display id for a
// display, even when both are set, and uses 0 for a microphone.
TEST(SessionRules, NamesSourceIdsAndOverlaySources) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Two\r\nlines", "Two"}, {"  One  ", "One"}, {"", "Session"}, {"   ", ""}, {"\nafter", ""}};
  for (const auto& [purpose, name] : names) EXPECT_EQ(session_name(purpose), name) << purpose;
  EXPECT_EQ(iso_source({"camera", "C", std::nullopt, 2}).source_id, "camera-2");
  EXPECT_EQ(iso_source({"microphone", "M", std::nullopt, std::nullopt}).source_id, "microphone-0");
  EXPECT_EQ(iso_source({"display", "D", 3, 4}).source_id, "display-3");
}

TEST_F(ProjectSession, OverlayOpensOnlyForAScreenAndACamera) {
  // A microphone and a screen: any live bubble is closed.
  EXPECT_EQ(
      open_iso_overlay(*session_, {{"microphone", "M", {}, {}}, {"display", "D", 1, {}}}, root_ / "s.mp4"),
      "");
  EXPECT_EQ(closes_, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(opened_.empty());
  // A camera with display 0 and a screen without an id: the source list's automatic display.
  session_->services.sources.list_sources = [] {
    kestro::protocol::SourceList list;
    list.auto_display_id = 7;
    return std::expected<kestro::protocol::SourceList, kestro::protocol::EngineError>(list);
  };
  EXPECT_EQ(open_iso_overlay(*session_, {{"camera", "C", 0, {}}, {"screen", "S", {}, {}}}, root_ / "s.mp4"),
            "note");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].display, std::optional<std::uint32_t>(7));
  // The take path is passed to the overlay unchanged.
  EXPECT_EQ(opened_[0].take, root_ / "s.mp4");
}

// ---------------------------------------------------------------------------------------------------------
// Stop.

TEST_F(ProjectSession, StopWithoutASessionRestartsNothing) {
  // Stopping with nothing recording must not touch the preview or the bubble.
  EXPECT_EQ(call("stop_iso_session"), error_answer("no session is recording"));
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(closes_.empty());
}

TEST_F(ProjectSession, AStartInFlightRefusesTheStopAndAStopInFlightTheStart) {
  // The commands run one at a time; these calls come from elsewhere (the program's end, a test) while the
  // start waits inside the capture layer's start and the stop inside the bubble's close.
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // hold waits in 5 ms steps until release is set, giving up after 2000 steps (about ten seconds)
  // so a broken test cannot hang forever.
  const auto hold = [&] {
    inside = true;
    for (int i = 0; i < 2000 && !release.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The start hook signals inside and waits before planning, which leaves the iso slot in Starting
  // while the main thread probes it.
  session_->services.iso.start_iso = [&](const fs::path& folder,
                                         const std::vector<kestro::capture::IsoSource>& sources,
                                         std::vector<std::string> exclude, std::uint32_t edge) {
    hold();
    return IsoSession::plan_in(folder, sources, true, std::move(exclude), edge);
  };
  // This returns whether hold was reached, so the ASSERT below fails instead of racing ahead.
  const auto wait_inside = [&] {
    for (int i = 0; i < 2000 && !inside.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return inside.load();
  };
  // Calls the start directly with one display source, bypassing the dispatcher's one-at-a-time
  // order.
  const auto start_now = [&] {
    return start_iso_session(*session_, "p", "h", "r", {ChosenSource{"display", "Screen", 1, std::nullopt}},
                             "c", std::nullopt, std::nullopt, std::nullopt);
  };

  Answer started;
  std::thread starter([&] { started = call("start_iso_session", start_args()); });
  ASSERT_TRUE(wait_inside());
  EXPECT_EQ(iso_phase(), app::SlotPhase::Starting);
  // While a start is in flight there is nothing recording to stop. The source counts as locked
  // only once the phase is Running.
  EXPECT_EQ(stop_iso_session(*session_), std::unexpected(std::string("no session is recording")));
  EXPECT_FALSE(session::source_locked(*session_));  // a session counts as held once it runs
  release = true;
  starter.join();
  EXPECT_EQ(started, testing::ok_answer("null"));
  EXPECT_EQ(iso_phase(), app::SlotPhase::Running);
  EXPECT_TRUE(session::source_locked(*session_));

  inside = false;
  release = false;
  // Closes with length 0 pass straight through. Only a close with a nonzero length waits, which
  // holds the stop inside the bubble's close while the slot is Stopping.
  session_->services.iso.close_camera_overlay = [&](AppSession&, std::uint64_t length) {
    if (length != 0) hold();
    return std::vector<project::BubbleSegment>{};
  };
  Answer stopped;
  std::thread stopper([&] { stopped = call("stop_iso_session"); });
  ASSERT_TRUE(wait_inside());
  EXPECT_EQ(iso_phase(), app::SlotPhase::Stopping);
  // During a stop, a new start is refused as already running and a second stop as nothing
  // recording.
  EXPECT_EQ(start_now(), std::unexpected(std::string("A project recording is already running.")));
  EXPECT_EQ(stop_iso_session(*session_), std::unexpected(std::string("no session is recording")));
  EXPECT_FALSE(session::source_locked(*session_));
  release = true;
  stopper.join();
  EXPECT_TRUE(stopped.ok) << stopped.body;
  EXPECT_EQ(iso_phase(), app::SlotPhase::Idle);
}

TEST_F(ProjectSession, StopAssemblesTheProjectFromTheRecordedFiles) {
  // A stand-in of the second Whisper name on the search path; `which` finds it.
  ASSERT_TRUE(kestro::sys::write_file_atomic(root_ / "bin" / "whisper-cli", "#!/bin/sh\nexit 0\n", 0755));
  plan_only();
  ASSERT_EQ(call("start_iso_session", start_args()), testing::ok_answer("null"));
  const fs::path folder = *open_project();
  const auto tracks = iso()->tracks();
  ASSERT_EQ(tracks.size(), 3u);
  // The media is written to the planned track paths: two two-second videos and a three-second
  // tone. The timeline duration near 3000 ms follows the longest track.
  make_media({"-f", "lavfi", "-i", "testsrc=s=640x360:r=10:d=2", "-pix_fmt", "yuv420p", tracks[0].path});
  make_media({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=2", "-pix_fmt", "yuv420p", tracks[1].path});
  make_media({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", tracks[2].path});
  // Reset so that only the stop's own preview restart is counted.
  restarts_ = 0;

  const Answer answer = call("stop_iso_session");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto timeline = json::from_str<project::Timeline>(answer.body);
  ASSERT_TRUE(timeline) << answer.body;
  std::vector<std::string> kinds;
  for (const auto& t : timeline->tracks) kinds.push_back(t.id + ":" + t.kind + ":" + t.path);
  EXPECT_EQ(kinds, (std::vector<std::string>{"display-1:display:" + tracks[0].path,
                                             "camera-0:camera:" + tracks[1].path,
                                             "microphone-0:microphone:" + tracks[2].path}));
  EXPECT_NEAR(static_cast<double>(timeline->duration_ms), 3000.0, 100.0);
  // The bubble is closed with the timeline's duration as its length.
  EXPECT_EQ(closes_, std::vector<std::uint64_t>{timeline->duration_ms});
  EXPECT_EQ(timeline->layout, "pip");
  EXPECT_EQ(timeline->transcript.reason, "whisper-cli is installed but did not return aligned words");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(iso(), nullptr);
  EXPECT_EQ(iso_phase(), app::SlotPhase::Idle);
  EXPECT_EQ(open_project(), folder);  // the project stays open

  const fs::path face = folder / "faces" / "host.jpg";
  const std::string face_bytes = kestro::sys::read_file(face).value_or("");
  ASSERT_GE(face_bytes.size(), 3u);
  // The first three bytes of the grabbed face must match the expected picture header, which shows
  // a real frame was written rather than an empty file.
  EXPECT_EQ(face_bytes.substr(0, 3), std::string("\xFF\xD8\xFF"));
  EXPECT_EQ(project::load_project(folder)->people.at(0).face_path, face.native());
  // The saved timeline and transcript.json must both match what the stop answered.
  EXPECT_EQ(project::load_timeline(folder).value(), *timeline);
  EXPECT_EQ(
      json::from_str<project::TranscriptStatus>(kestro::sys::read_file(folder / "transcript.json").value())
          .value(),
      timeline->transcript);
  EXPECT_TRUE(fs::exists(folder / "session.json"));

  // The stop emptied the slot, so a second stop is refused.
  EXPECT_EQ(call("stop_iso_session"), error_answer("no session is recording"));
}

TEST_F(ProjectSession, StopWithoutMediaUsesFifteenSecondsAndTheUnavailableTranscript) {
  plan_only();
  ASSERT_EQ(call("start_iso_session", start_args()), testing::ok_answer("null"));
  const Answer answer = call("stop_iso_session");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto timeline = json::from_str<project::Timeline>(answer.body).value();
  // With no media files the duration falls back to 15000 ms and the transcript is the unavailable
  // one. No face is grabbed.
  EXPECT_EQ(timeline.duration_ms, 15000u);
  EXPECT_EQ(timeline.transcript, project::unavailable_transcript());
  EXPECT_FALSE(fs::exists(*open_project() / "faces" / "host.jpg"));
}

// ---------------------------------------------------------------------------------------------------------
// The session's live bubble through the program's own services.

class ProjectSessionBubble : public ProjectSession {
 protected:
  // Keeps the counting preview hooks but restores the program's own overlay open and close, so the
  // session's bubble and its files are real. Each test starts with a saved circle bubble for
  // display 1.
  void SetUp() override {
    ProjectSession::SetUp();
    const session::IsoServices real = session::default_iso_services();
    session::IsoServices& iso = session_->services.iso;
    iso.open_camera_overlay = real.open_camera_overlay;
    iso.close_camera_overlay = real.close_camera_overlay;
    // The saved bubble of display 1: a circle at the middle of the bottom.
    ASSERT_TRUE(
        call("set_camera_bubble", R"({"bubble":{"shape":"circle","x":0.5,"y":1,"size":0.3,"display_id":1}})")
            .ok);
  }
  fs::path settings(const char* name) const { return root_ / "home" / ".kestrova" / name; }

  // Reads the segments written beside session.mp4. A missing or unparsable file gives an empty
  // list.
  static std::vector<project::BubbleSegment> side_file(const fs::path& folder) {
    const auto text = kestro::sys::read_file(folder / "session.mp4.bubbles.json");
    if (!text) return {};
    return json::from_str<std::vector<project::BubbleSegment>>(*text).value_or(
        std::vector<project::BubbleSegment>{});
  }
};

TEST_F(ProjectSessionBubble, LinuxStartRefusedAfterPlanningLeavesTheFolderWithTheBubbleItClosed) {
  const session::SessionState before = *session_->state.lock_ignoring_poison();
  // The real engine refuses after planning. The clean-up must close the live bubble, remove its
  // live settings file, and restart the preview once.
  EXPECT_EQ(call("start_iso_session", start_args()), error_answer(kUnsupported));
  EXPECT_EQ(session_->bubble->current(), nullptr) << "the clean-up closed the live bubble";
  EXPECT_FALSE(fs::exists(settings("camera-bubble-live.json")));
  EXPECT_EQ(restarts_, 1);

  // What stays: the engine's folder, no project, and the closed bubble's one segment beside "session.mp4".
  const fs::path folder = refused_start_folder(before);
  ASSERT_FALSE(folder.empty());
  // session.mp4 was never written, yet the closed bubble's single segment, with the saved circle's
  // values, is kept beside it.
  EXPECT_FALSE(fs::exists(folder / "session.mp4"));
  const auto segments = side_file(folder);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].shape, "circle");
  EXPECT_EQ(segments[0].x, 0.5);
  EXPECT_EQ(segments[0].y, 1.0);
  EXPECT_EQ(segments[0].size, 0.3);
}

TEST_F(ProjectSessionBubble, StopTakesTheLiveBubblesSegmentsOrSeedsOneFromTheSavedBubble) {
  plan_only();
  ASSERT_EQ(call("start_iso_session", start_args()), testing::ok_answer("null"));
  const fs::path folder = *open_project();
  const auto live = session_->bubble->current();
  ASSERT_NE(live, nullptr) << "a screen and a camera open the session's live bubble";
  EXPECT_EQ(live->shape_name(), "circle");
  EXPECT_EQ(session_->bubble->display(), std::optional<std::uint32_t>(1));

  // Moved while the session runs: the live bubble follows and saves its live file.
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"x":0.1,"display_id":1}})").ok);
  EXPECT_TRUE(fs::exists(settings("camera-bubble-live.json")));

  const Answer answer = call("stop_iso_session");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto timeline = json::from_str<project::Timeline>(answer.body).value();
  EXPECT_EQ(session_->bubble->current(), nullptr);
  EXPECT_FALSE(fs::exists(settings("camera-bubble-live.json")));
  ASSERT_FALSE(timeline.bubbles.empty());
  // The last segment carries the moved position and ends at the timeline's duration. The side file
  // and the project's camera region agree with it.
  EXPECT_EQ(timeline.bubbles.back().x, 0.1);
  EXPECT_EQ(timeline.bubbles.back().shape, "circle");
  EXPECT_EQ(timeline.bubbles.back().end_ms, timeline.duration_ms);
  EXPECT_EQ(side_file(folder), timeline.bubbles);
  const auto region = project::load_project_camera_region(folder);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->x, 0.1);

  // With the overlay switch off no bubble runs, and the stop seeds one segment from display 1's saved bubble.
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"x":0.75,"display_id":1}})").ok);
  // With the overlay switch off the start opens no bubble. The stop then builds one segment from
  // display 1's saved bubble, moved to 0.75, and writes no side-file segments in the new session
  // folder.
  session_->state.lock_ignoring_poison()->camera_overlay = false;
  ASSERT_EQ(call("start_iso_session", start_args()), testing::ok_answer("null"));
  EXPECT_EQ(session_->bubble->current(), nullptr);
  const Answer seeded = call("stop_iso_session");
  ASSERT_TRUE(seeded.ok) << seeded.body;
  const auto second = json::from_str<project::Timeline>(seeded.body).value();
  ASSERT_EQ(second.bubbles.size(), 1u);
  EXPECT_EQ(second.bubbles[0].x, 0.75);
  EXPECT_EQ(second.bubbles[0].shape, "circle");
  EXPECT_EQ(second.bubbles[0].end_ms, second.duration_ms);
  EXPECT_TRUE(side_file(*open_project()).empty());
}

// ---------------------------------------------------------------------------------------------------------
// People and faces.

TEST_F(ProjectSession, PeopleWithAndWithoutAProject) {
  // Without a project the people list is empty and a face refresh is refused.
  EXPECT_EQ(call("session_people"), testing::ok_answer("[]"));
  EXPECT_EQ(call("refresh_session_face"), error_answer("no project session is open"));

  const fs::path face = jpeg("face.jpg", "64x48");
  const fs::path fifo = root_ / "fifo.jpg";
  // A fifo stands as a face path because opening it for reading would wait for a writer, so the
  // test would hang if it were read like a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  open_made_project({{"host", "Ada", "Host", face.native()},
                     {"guest", "Bo", "Guest", ""},
                     {"gone", "Cy", "Guest", (root_ / "deleted.jpg").native()},
                     {"pipe", "Di", "Guest", fifo.native()}});
  const Answer answer = call("session_people");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto people = json::from_str<std::vector<PersonFaceDto>>(answer.body).value();
  ASSERT_EQ(people.size(), 4u);
  EXPECT_EQ(people[0].face_jpeg, kestro::net::base64_encode(kestro::sys::read_file(face).value()));
  EXPECT_EQ(people[0].name, "Ada");
  // An empty path, a deleted file and a fifo each give an empty face, while the path itself is
  // still reported.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(people[i].face_jpeg, "") << people[i].id;
  EXPECT_EQ(people[3].face_path, fifo.native());

  // Without a camera track nothing is grabbed and project.json is written back unchanged.
  const fs::path folder = *open_project();
  const std::string before = kestro::sys::read_file(folder / "project.json").value();
  // Without a camera track the refresh answers the same list as session_people and leaves
  // project.json byte for byte unchanged.
  EXPECT_EQ(call("refresh_session_face"), answer);
  EXPECT_EQ(kestro::sys::read_file(folder / "project.json").value(), before);
}

TEST_F(ProjectSession, RefreshGrabsTheFirstCameraFrame) {
  const fs::path camera = root_ / "camera.mp4";
  make_media({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=1", "-pix_fmt", "yuv420p", camera.native()});
  const fs::path folder =
      open_made_project({{"host", "Ada", "Host", ""}}, {{"camera-0", "Cam", "camera", camera.native()}});
  const Answer answer = call("refresh_session_face");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto people = json::from_str<std::vector<PersonFaceDto>>(answer.body).value();
  // The face is stored at faces/host.jpg, and the answer carries its encoded bytes.
  EXPECT_EQ(people.at(0).face_path, (folder / "faces" / "host.jpg").native());
  EXPECT_FALSE(people.at(0).face_jpeg.empty());
}

TEST_F(ProjectSession, AttachSavedFaceScalesTheFirstFaceOrLeavesTheRequest) {
  const fs::path big = jpeg("big.jpg", "640x480");
  const fs::path broken = root_ / "broken.jpg";
  std::ofstream(broken) << "not a picture";
  const fs::path fifo = root_ / "face.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  kestro::protocol::RecordRequest request;
  // With no project open, the request is left as it was.
  attach_saved_face(*session_, request);  // no project
  EXPECT_TRUE(request.face_bgra.empty());

  struct Case {
    std::string name;
    std::vector<project::Person> people;
    bool attached;
  };
  // Only the first person with a non-empty face path is tried. In the undecodable case the broken
  // first face means nothing is attached, even though the second face would decode.
  const std::vector<Case> cases = {
      {"scaled", {{"host", "A", "", big.native()}}, true},
      {"second person's face", {{"host", "A", "", ""}, {"guest", "B", "", big.native()}}, true},
      {"undecodable", {{"host", "A", "", broken.native()}, {"guest", "B", "", big.native()}}, false},
      {"fifo", {{"host", "A", "", fifo.native()}}, false},
      {"missing", {{"host", "A", "", (root_ / "none.jpg").native()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_made_project(c.people);
    kestro::protocol::RecordRequest r;
    // These sentinel values show that a failed attach leaves the request exactly as it was.
    r.face_bgra = {1, 2, 3};
    r.face_width = 1;
    r.face_height = 3;
    attach_saved_face(*session_, r);
    if (c.attached) {
      // An attached face is 64 by 64 pixels at four bytes each: 64 * 64 * 4 = 16384 bytes.
      EXPECT_EQ(r.face_bgra.size(), 16384u);
      EXPECT_EQ(r.face_width, 64u);
      EXPECT_EQ(r.face_height, 64u);
    } else {
      EXPECT_EQ(r.face_bgra, (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_EQ(r.face_width, 1u);
    }
  }
}

}  // namespace
}  // namespace kestrova::iso
