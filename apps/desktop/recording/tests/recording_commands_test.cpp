// The recording, capture, source and permission commands through the dispatcher on the registered session,
// with real settings, nickname, picture and catalog files in a private home and library folder. The capture
// layer's listing is scripted where a test needs screens this machine does not have; takes that must reach
// ffmpeg for real are in the real tests beside this file.

#include "recording/recording_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "capture_request/capture_request.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/testing/require.hpp"
#include "picker/permission_commands.hpp"
#include "picker/source_commands.hpp"
#include "recording/capture_commands.hpp"
#include "recording_support.hpp"
#include "sources/names.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::recording {
namespace {

using namespace recording_testing;
using kestro::protocol::EngineError;
using kestro::protocol::RecordRequest;
using kestro::protocol::ShareableSource;
using kestro::protocol::SourceKind;
using kestro::protocol::SourceList;
namespace fs = std::filesystem;

// Each test drives one command through call() on the fixture's session and compares the answer
// with ok, text or error built from the expected body or sentence. Afterwards, state(), picture(),
// catalog() and the base fixture's seen_ records show what the command stored, saved or set off.
// The RecordingCommands fixture gives the session a RefusingEngine, so a start records its request
// but never captures. script_sources swaps the source listing for a fixed SourceList or a scripted
// error. POISONED is the sentence a command answers when it meets a lock that poison() has
// poisoned.
const std::string POISONED(kestro::sys::POISONED_LOCK);

// Builds a display source labelled "Display <id>"; width and height default to 0. The listing
// tests expect both echoed back, so display(1, 1920, 1080) lists as "width":1920,"height":1080.
ShareableSource display(std::uint32_t id, std::uint32_t w = 0, std::uint32_t h = 0) {
  return {SourceKind::Display, id, "Display " + std::to_string(id), w, h};
}
// Window sources always carry a 0 by 0 size, which the listing reports as is.
ShareableSource window(std::uint32_t id) {
  return {SourceKind::Window, id, "Window " + std::to_string(id), 0, 0};
}

// An engine that keeps every request it is given and refuses it at once, as a capture without a screen does.
class RefusingEngine : public session::TakeEngine {
 public:
  // Copies the request under the mutex before refusing, so requests() can show whether a start
  // reached the engine and which output path it chose. The cancel token and ready signal go
  // unused, so the ready signal is never set.
  std::expected<kestro::protocol::RecordReport, EngineError> record(
      const RecordRequest& request, const kestro::sys::CancelToken&,
      const kestro::sys::ReadySignal&) override {
    // Guards requests_ against a record call and a requests() read happening at once.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return std::unexpected(EngineError::capture_failed("no screen here"));
  }
  // Returns a copy, so callers can index or count it after the lock is released.
  std::vector<RecordRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<RecordRequest> requests_;
};

class RecordingCommands : public RecordingTest {
 protected:
  // The base fixture prepares the session first; only then are the environment and the take engine
  // replaced.
  void SetUp() override {
    RecordingTest::SetUp();
    // With DISPLAY unset, nothing in the session can find an X11 display through the environment,
    // whatever the machine running the test has.
    env_.unset("DISPLAY");
    engine_ = std::make_shared<RefusingEngine>();
    // The factory captures engine_ by value and hands out that same instance for every take, so
    // every start's request lands in one list the test can read.
    session_->services.capture.take_engine = [engine = engine_](AppSession&) { return engine; };
  }

  // The capture layer lists `list_` (or fails with `list_error_`) and counts how often it was asked.
  void script_sources(SourceList list) {
    list_ = std::move(list);
    // The lambda captures this, not the list. A later change to list_error_, or a second
    // script_sources call, applies to the very next listing.
    session_->services.sources.list_sources = [this]() -> std::expected<SourceList, EngineError> {
      ++listed_;
      // A scripted error wins over the list; listed_ has already counted the call either way.
      if (list_error_) return std::unexpected(*list_error_);
      return list_;
    };
  }

  std::shared_ptr<RefusingEngine> engine_;
  SourceList list_;
  // When set, the scripted listing fails with this error instead of returning list_.
  std::optional<EngineError> list_error_;
  // How many times the capture layer asked for the listing, failed listings included.
  int listed_ = 0;
};

// ---- Output settings
// ----------------------------------------------------------------------------------------------

TEST_F(RecordingCommands, OutputSettingsKeepOnlyKnownEdgesAndTwoFrameRates) {
  // One call's arguments and the edge and frame rate expected afterwards.
  struct Case {
    std::string args;
    std::uint32_t edge;
    std::uint32_t fps;
  };
  // The cases run in order on one session, so an omitted field keeps the previous case's value. An
  // unknown edge such as 1080, or 0, gives 1920. fps 0 and 44 give 30; 45 and 120 give 60.
  // {"longEdge":2560} keeps 60 from the case before it, and the last case keeps edge 2560.
  const std::vector<Case> cases = {
      {R"({"longEdge":1280,"fps":0})", 1280, 30},  {R"({"longEdge":1080,"fps":44})", 1920, 30},
      {R"({"longEdge":3840,"fps":45})", 3840, 60}, {R"({"longEdge":0,"fps":120})", 1920, 60},
      {R"({"longEdge":2560})", 2560, 60},          {R"({"fps":30,"highQuality":true})", 2560, 30},
  };
  // Every successful call also saves the studio picture with the stored edge, which the loop
  // checks after each case.
  for (const Case& c : cases) {
    EXPECT_EQ(call("set_output_settings", c.args), ok("null")) << c.args;
    EXPECT_EQ(state().output_long_edge, c.edge) << c.args;
    EXPECT_EQ(state().fps, c.fps) << c.args;
    // The ASSERT stops the case before picture() is dereferenced on the next line.
    ASSERT_TRUE(picture()) << c.args;
    EXPECT_EQ(picture()->output_long_edge, c.edge);
  }
  // highQuality was only given in the last case and is still true once the loop ends.
  EXPECT_TRUE(state().high_quality);
}

// An empty object leaves the state equal to a default SessionState, yet the picture file is
// written anyway.
TEST_F(RecordingCommands, OutputSettingsWithoutArgumentsChangeNothingAndStillSaveThePicture) {
  ASSERT_FALSE(fs::exists(picture_file()));
  EXPECT_EQ(call("set_output_settings", "{}"), ok("null"));
  EXPECT_EQ(state(), session::SessionState{});
  EXPECT_TRUE(fs::exists(picture_file()));

  // With the state lock poisoned, a call that changes a field fails with the poisoned-lock
  // sentence.
  poison(session_->state);
  EXPECT_EQ(call("set_output_settings", R"({"fps":60})"), error(POISONED));
  EXPECT_EQ(call("set_output_settings", R"({"fps":null})"), ok("null"));  // nothing given: nothing locked
}

// The output settings are stored before the stream guard refuses. longEdge 2000 is not a kept edge
// and becomes 1920; fps 50 becomes 60.
TEST_F(RecordingCommands, StartStoresItsOutputSettingsEvenWhenALiveStreamRefusesIt) {
  set_streaming(true);
  EXPECT_EQ(call("start_recording", R"({"quick":true,"longEdge":2000,"fps":50,"highQuality":true})"),
            error("Stop the live stream before recording."));
  const session::SessionState after = state();
  EXPECT_EQ(after.output_long_edge, 1920u);
  EXPECT_EQ(after.fps, 60u);
  EXPECT_TRUE(after.high_quality);
  EXPECT_FALSE(recording());
  EXPECT_EQ(seen_.restarts, 0);  // nothing was started, so nothing is undone
  EXPECT_TRUE(engine_->requests().empty());
}

// ---- The start's guards and its undo
// -------------------------------------------------------------------------------

TEST_F(RecordingCommands, StartRefusesAMissingFolderAndLeavesARunningTakeAlone) {
  *session_->library.lock_ignoring_poison() = library() / "unplugged" / "disk";
  // Points the library at a folder that does not exist, and the start refuses before touching the
  // slot.
  EXPECT_EQ(call("start_recording"),
            error("The recording folder is missing. Choose a folder that is still connected."));
  EXPECT_FALSE(recording());

  *session_->library.lock_ignoring_poison() = library();
  // Marks the slot as recording, so the next start meets its guard.
  set_recording(true);
  // Captured to prove the guard does not step the slot: the generation must stay equal.
  const std::uint64_t generation = slot_generation();
  // The guard answers with plain text rather than an error, after storing longEdge 1280.
  EXPECT_EQ(call("start_recording", R"({"longEdge":1280})"), text("already recording"));
  EXPECT_EQ(state().output_long_edge, 1280u);  // the settings were stored before the guard
  EXPECT_EQ(slot_generation(), generation);
  EXPECT_EQ(slot_phase(), app::SlotPhase::Starting);  // the start in flight is left alone
  EXPECT_EQ(seen_.restarts, 0);
  EXPECT_TRUE(seen_.overlay_closes.empty());
  EXPECT_TRUE(engine_->requests().empty());
}

// All three failures go through the same undo. The slot's generation advances by one and it
// returns to Idle. The bubble is closed once with 0 and the preview restarts once, not while
// recording. No payload stays in the slot and no recovery offer is made.
TEST_F(RecordingCommands, AFailedStartIsUndoneAndAnswersTheFailedStepsText) {
  struct Case {
    const char* name;
    std::string args;
    std::optional<std::string> arm_error;
    std::string expected;
    bool reached_engine;
  };
  // Only the capture refusal reaches the engine; a camera arm error or an unknown layout fails
  // before any request is made.
  const std::vector<Case> cases = {
      {"the capture fails", "", std::nullopt, "capture failed: no screen here", true},
      {"the camera bubble refuses", "", "the camera is busy", "the camera is busy", false},
      {"an unknown layout", R"({"layout":"zoom"})", std::nullopt, "unknown layout: zoom", false},
  };
  for (const Case& c : cases) {
    // seen_ and arm_error_ are reset per case because the fixture and its session are shared
    // across the loop.
    seen_ = {};
    arm_error_ = c.arm_error;
    // The engine keeps requests across cases, so the per-case check compares against this count.
    const std::size_t requests = engine_->requests().size();
    const std::uint64_t generation = slot_generation();
    EXPECT_EQ(call("start_recording", c.args), error(c.expected)) << c.name;
    const session::SessionState after = state();
    EXPECT_FALSE(recording()) << c.name;
    EXPECT_EQ(slot_generation(), generation + 1) << c.name;
    EXPECT_EQ(slot_phase(), app::SlotPhase::Idle) << c.name;  // given up
    // The bubble close is recorded with the argument 0, once per failed start.
    EXPECT_EQ(seen_.overlay_closes, std::vector<std::uint64_t>{0}) << c.name;
    EXPECT_EQ(seen_.restarts, 1) << c.name;
    EXPECT_EQ(seen_.restarted_while_recording, std::vector<bool>{false}) << c.name;
    EXPECT_EQ(engine_->requests().size(), requests + (c.reached_engine ? 1 : 0)) << c.name;
    // The live take slot holds no payload after the undo.
    EXPECT_TRUE(session_->recording.live_take.lock_ignoring_poison()->payload() == nullptr) << c.name;
    EXPECT_TRUE(catalog().recovery.empty()) << c.name;  // no offer for a take that never ran
  }
}

TEST_F(RecordingCommands, TakeFileIsNamedByTheClockWithTheCodecsExtension) {
  // Codec name to file extension as these cases show: "HEVC" and "hevc" give mov, while "hevc "
  // with a trailing space, "h265" and "h264" give mp4.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"h264", "mp4"}, {"HEVC", "mov"}, {"hevc", "mov"}, {"hevc ", "mp4"}, {"h265", "mp4"}};
  const std::regex name(R"(take-(\d+)\.(mp4|mov))");
  for (const auto& [codec, extension] : cases) {
    change_state([&](session::SessionState& s) { s.codec = kestro::protocol::codec_named(codec); });
    // Milliseconds since the epoch taken before the start; the number in the take's name must be
    // at least this.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The refusing engine makes the start fail, but the request it stored still carries the chosen
    // output path.
    ASSERT_FALSE(call("start_recording").ok);
    const fs::path output = engine_->requests().back().output;
    EXPECT_EQ(output.parent_path(), library()) << codec;
    std::smatch match;
    const std::string file = output.filename().string();
    ASSERT_TRUE(std::regex_match(file, match, name)) << file;
    EXPECT_GE(std::stoll(match[1]), before) << codec;
    EXPECT_EQ(match[2], extension) << codec;
  }
}

// The studio is busy with a quick take exactly while the take's slot is not idle: every phase a start or a
// stop passes through answers the same to the start's guard and to the source lock, with nothing else to set.
TEST_F(RecordingCommands, TheStudioIsBusyInEveryPhaseButIdle) {
  // Each case walks the slot from Idle through the listed steps and says whether the studio should
  // count as busy.
  struct Case {
    const char* name;
    std::vector<app::SlotStep> steps;  // from idle
    bool busy;
  };
  // Busy exactly for starting, running and stopping. "stopped while starting" shows a Stop from
  // Starting lands back on a non-busy phase.
  const Case cases[] = {
      {"idle", {}, false},
      {"starting", {app::SlotStep::Start}, true},
      {"running", {app::SlotStep::Start, app::SlotStep::Started}, true},
      {"stopping", {app::SlotStep::Start, app::SlotStep::Started, app::SlotStep::Stop}, true},
      {"stopped", {app::SlotStep::Start, app::SlotStep::Started, app::SlotStep::Stop, app::SlotStep::Stopped},
       false},
      {"given up", {app::SlotStep::Start, app::SlotStep::GiveUp}, false},
      {"stopped while starting", {app::SlotStep::Start, app::SlotStep::Stop}, false},
  };
  for (const Case& c : cases) {
    {
      // The inner block drops the slot's guard before the commands below run, since they read the
      // slot through the same lock.
      auto slot = session_->recording.live_take.lock_ignoring_poison();
      ASSERT_EQ(slot->phase(), app::SlotPhase::Idle) << c.name;
      for (const app::SlotStep step : c.steps) {
        // Each step passes the slot's current generation and must answer Moved, or the case's
        // phase was never reached.
        ASSERT_EQ(slot->step(step, slot->generation()).answer, app::SlotAnswer::Moved) << c.name;
      }
    }
    EXPECT_EQ(recording(), c.busy) << c.name;
    EXPECT_EQ(session::source_locked(*session_), c.busy) << c.name;
    const Answer microphone = call("set_capture", R"({"microphone":true})");
    if (c.busy) {
      EXPECT_EQ(microphone, error("Stop the recording before changing microphones.")) << c.name;
      // While busy, a start answers the "already recording" text, the same guard as in the earlier
      // test.
      EXPECT_EQ(call("start_recording"), text("already recording")) << c.name;
    } else {
      EXPECT_EQ(microphone, ok("null")) << c.name;
    }
    // No phase, busy or not, lets a call reach the engine.
    EXPECT_TRUE(engine_->requests().empty()) << c.name;
    // Back to idle for the next case.
    auto slot = session_->recording.live_take.lock_ignoring_poison();
    // The answers are ignored here; the ASSERT at the top of the next iteration checks the slot is
    // back to Idle.
    slot->step(app::SlotStep::Stop);
    slot->step(app::SlotStep::Stopped);
  }
}

// Steps the slot straight to Starting, as a start still waiting for its first frame would be.
TEST_F(RecordingCommands, StopWithoutATakeAnswersIdleAndLeavesThePreviewAlone) {
  // A start that is still waiting for its first frame: the stop gives it up.
  ASSERT_EQ(session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start).answer, app::SlotAnswer::Moved);
  ASSERT_TRUE(recording());
  const std::uint64_t generation = slot_generation();
  // The stop gives the start up: the generation moves by one, the phase returns to Idle, and the
  // preview is not restarted.
  EXPECT_EQ(call("stop_recording"), text("idle"));
  EXPECT_FALSE(recording());
  EXPECT_EQ(slot_generation(), generation + 1);
  EXPECT_EQ(slot_phase(), app::SlotPhase::Idle);
  EXPECT_EQ(seen_.restarts, 0);

  // With nothing in flight the stop answers the same and leaves the generation.
  EXPECT_EQ(call("stop_recording"), text("idle"));
  EXPECT_FALSE(recording());
  EXPECT_EQ(slot_generation(), generation + 1);
  EXPECT_EQ(seen_.restarts, 0);
}

// An engine whose take runs until the stop and then leaves what a kill while ffmpeg wrote the index leaves: the
// file's type box and no movie box.
class CutTakeEngine : public session::TakeEngine {
 public:
  // Sets ready at once, so start_recording answers "recording". It then blocks until the stop
  // token fires, or 60 seconds pass, before writing the file.
  std::expected<kestro::protocol::RecordReport, EngineError> record(
      const RecordRequest& request, const kestro::sys::CancelToken& stop,
      const kestro::sys::ReadySignal& ready) override {
    ready.set();
    stop.wait_for(std::chrono::seconds(60));
    // The length 48 is needed because the literal holds embedded zero bytes; without it the
    // std::string would stop at the first one.
    std::ofstream(request.output, std::ios::binary)
        << std::string("\0\0\0\x30" "ftypisom\0\0\x02\0isomiso2avc1mp41\0\0\0\x10" "free\0\0\0\0\0\0\0\0", 48);
    // The report claims 48 bytes and 4.0 as a success, so only the stop's own check of the file
    // can reject it.
    return kestro::protocol::RecordReport{request.output, 48, 4.0};
  }
};

TEST_F(RecordingCommands, StoppedTakeThatCannotBePlayedIsAFailedCaptureAndStaysOfferedForRecovery) {
  // A new CutTakeEngine per take, unlike the shared refusing engine of SetUp.
  session_->services.capture.take_engine = [](AppSession&) { return std::make_shared<CutTakeEngine>(); };
  // The recovery offer already exists while the take runs, before any stop.
  ASSERT_EQ(call("start_recording"), text("recording"));
  const auto offers = catalog().recovery;
  ASSERT_EQ(offers.size(), 1u);
  const fs::path take = offers[0].path;

  // The stop turns the unreadable file into a capture failure that names the kept file.
  EXPECT_EQ(call("stop_recording"),
            error("capture failed: Linux recording file cannot be read as media. It is kept as " +
                  take.filename().string()));
  EXPECT_FALSE(recording());
  EXPECT_EQ(slot_phase(), app::SlotPhase::Idle);
  EXPECT_EQ(fs::file_size(take), 48u);  // kept as it is, under its name
  const auto after = catalog();
  // Not indexed: the only row is the one the recovery offer made.
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows[0].scene, "recording");
  ASSERT_EQ(after.recovery.size(), 1u);
  EXPECT_EQ(after.recovery[0].path, take.string());
  EXPECT_EQ(seen_.restarts, 1);  // the preview comes back all the same

  // Its review answers what its stop answered: the catalog still offers the recording.
  std::string folder;
  // append_string writes the path as a quoted JSON string, so quotes or backslashes in the folder
  // name are escaped.
  kestro::json::append_string(folder, library().string());
  std::string path;
  kestro::json::append_string(path, take.string());
  fs::create_directories(kestro::sys::settings_folder(home()));
  // Points settings.json in the private home at the library, so review_take finds this catalog.
  std::ofstream(kestro::sys::settings_folder(home()) / "settings.json") << R"({"folder":)" << folder << "}";
  // The review gives back the stop's failure sentence rather than opening the take.
  EXPECT_EQ(call("review_take", R"({"path":)" + path + "}"),
            error("capture failed: Linux recording file cannot be read as media. It is kept as " +
                  take.filename().string()));
}

TEST_F(RecordingCommands, PoisonedLocksAnswerTheSentence) {
  // A poisoned stream lock fails the start; it is cleared before the next lock is tried.
  poison(session_->streaming.live_stream);
  EXPECT_EQ(call("start_recording"), error(POISONED));
  session_->streaming.live_stream.clear_poison();

  // A poisoned state lock fails the start both with and without output settings.
  poison(session_->state);
  EXPECT_EQ(call("start_recording"), error(POISONED));
  EXPECT_EQ(call("start_recording", R"({"fps":30})"), error(POISONED));  // the output settings refuse first
  session_->state.clear_poison();

  // A poisoned slot fails the stop and leaves the generation, the preview and the engine
  // untouched.
  poison(session_->recording.live_take);
  const std::uint64_t generation = slot_generation();
  EXPECT_EQ(call("stop_recording"), error(POISONED));
  EXPECT_EQ(slot_generation(), generation);  // the poisoned slot is left as it was
  EXPECT_EQ(seen_.restarts, 0);
  EXPECT_TRUE(engine_->requests().empty());
}

// ---- set_capture
// ---------------------------------------------------------------------------------------------------

TEST_F(RecordingCommands, SetCaptureRefusesWhileRecordingInItsOrder) {
  // Marks the slot as recording, so the guards in set_capture apply.
  set_recording(true);
  // Where two guarded fields meet, the first sentence follows a fixed order: microphones before
  // layout, layout before system audio, and system audio before hidden apps. hideSelf and codec
  // are never the refused field.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"microphone":true})", "Stop the recording before changing microphones."},
      {R"({"microphoneIds":[],"layout":"grid"})", "Stop the recording before changing microphones."},
      {R"({"showCursor":false,"hideSelf":true})", "Stop the recording before changing the cursor."},
      {R"({"layout":"grid","systemAudio":false})", "Stop the take to change layout."},
      {R"({"systemAudio":false,"excludeApps":["a"]})", "Stop the recording before changing system audio."},
      {R"({"excludeApps":["Slack"],"codec":"hevc"})", "Stop the recording before hiding apps."},
  };
  for (const auto& [args, sentence] : refused) {
    EXPECT_EQ(call("set_capture", args), error(sentence)) << args;
  }
  // Refused calls change no state and save no picture.
  EXPECT_EQ(state(), session::SessionState{});
  EXPECT_FALSE(fs::exists(picture_file()));
  EXPECT_EQ(seen_.restarts, 0);

  // What a take does not read while it runs may change.
  EXPECT_EQ(call("set_capture", R"({"hideSelf":true,"cameraOverlay":false,"codec":"h264","persist":true})"),
            ok("null"));
  EXPECT_TRUE(state().hide_self);
  EXPECT_FALSE(state().camera_overlay);
  EXPECT_EQ(seen_.restarts, 1);

  // A poisoned state lock: the guard passes it by, the change itself answers the sentence.
  set_recording(false);
  poison(session_->state);
  EXPECT_EQ(call("set_capture", R"({"layout":"grid"})"), error(POISONED));
}

// Refusals while streaming: hidden apps meet the stream's sentence, HEVC meets the Linux encoder
// sentence, and an unknown layout is named. None of them stores, saves or bumps layout_revision.
TEST_F(RecordingCommands, SetCaptureGuardsTheStreamAndHevcBeforeChangingAnything) {
  set_streaming(true);
  EXPECT_EQ(call("set_capture", R"({"layout":"grid","excludeApps":["Slack"]})"),
            error("Stop the live stream before hiding apps."));
  EXPECT_EQ(call("set_capture", R"({"layout":"grid","microphone":true,"codec":"hevc"})"),
            error("Linux capture does not encode HEVC. Use h264."));
  EXPECT_EQ(call("set_capture", R"({"layout":"zoom","microphone":true})"), error("unknown layout: zoom"));
  EXPECT_EQ(state(), session::SessionState{});
  EXPECT_EQ(app::read_settings(home()).layout_revision, 0u);
  EXPECT_FALSE(fs::exists(picture_file()));

  // restart:false skips the preview restart, and the stream allows a plain layout change.
  EXPECT_EQ(call("set_capture", R"({"layout":"grid","restart":false})"),
            ok("null"));  // the stream allows this
  EXPECT_EQ(state().layout.text, "grid");
  EXPECT_EQ(seen_.restarts, 0);
}

// The unknown codec fails the call only after the other fields are stored. The layout is kept
// verbatim in the state, while the saved default is trimmed and lowercased to "side-by-side" with
// revision 1. The picture is not saved and the preview is not restarted.
TEST_F(RecordingCommands, AnUnknownCodecKeepsTheOtherChangesButSavesNoPictureAndRestartsNothing) {
  EXPECT_EQ(call("set_capture", R"({"layout":" Side-By-Side ","microphone":true,"microphoneIds":[],)"
                                R"("cameraOverlay":false,"codec":"HEVC"})"),
            error("unknown codec: HEVC"));
  const session::SessionState after = state();
  EXPECT_EQ(after.layout.text, " Side-By-Side ");  // stored as given
  // microphone:true with an empty microphoneIds list ends as false.
  EXPECT_FALSE(after.microphone);             // an empty id list wins over the switch
  EXPECT_FALSE(after.camera_overlay);
  EXPECT_EQ(after.codec.text, "h264");
  const app::StorageSettings settings = app::read_settings(home());
  EXPECT_EQ(settings.layout_revision, 1u);
  EXPECT_EQ(settings.default_layout, "side-by-side");
  EXPECT_FALSE(settings.camera_overlay);
  EXPECT_FALSE(fs::exists(picture_file()));
  EXPECT_EQ(seen_.restarts, 0);
}

// A non-empty microphoneIds list turns the microphone on even with microphone:false. excludeApps
// is trimmed, loses empty entries and drops "slack" as a case-insensitive repeat, leaving
// ["Slack","Zoom"].
TEST_F(RecordingCommands, SetCaptureStoresEverySettingAndSavesThePicture) {
  EXPECT_EQ(call("set_capture", R"({"layout":"GRID","microphone":false,"microphoneIds":["mic-a","mic-b"],)"
                                R"("systemAudio":false,"showCursor":false,"hideSelf":true,)"
                                R"("excludeApps":[" Slack ","slack","","Zoom"],"persist":false})"),
            ok("null"));
  session::SessionState after = state();
  EXPECT_EQ(after.layout.text, "GRID");
  EXPECT_TRUE(after.microphone);
  EXPECT_EQ(after.microphone_ids, (std::vector<std::string>{"mic-a", "mic-b"}));
  EXPECT_FALSE(after.system_audio);
  EXPECT_FALSE(after.show_cursor);
  EXPECT_TRUE(after.hide_self);
  EXPECT_EQ(after.exclude_apps, (std::vector<std::string>{"Slack", "Zoom"}));
  // With persist:false the saved default layout is not written, so the revision stays 0.
  EXPECT_EQ(app::read_settings(home()).layout_revision, 0u);  // persist false: the default stays
  ASSERT_TRUE(picture());
  EXPECT_EQ(picture()->layout, "GRID");
  EXPECT_EQ(seen_.restarts, 1);

  // The layout given here is acknowledged: a start does not take the saved default back.
  ASSERT_TRUE(app::remember_layout(home(), "full"));
  EXPECT_EQ(call("set_capture", R"({"layout":"pip"})"), ok("null"));
  studio::adopt_saved_layout(*session_);
  EXPECT_EQ(state().layout.text, "pip");

  // A failing restart makes the call answer its error, but the state and the picture were already
  // updated.
  restart_error_ = "the preview could not start";
  EXPECT_EQ(call("set_capture", R"({"showCursor":true})"), error("the preview could not start"));
  EXPECT_TRUE(state().show_cursor);
  EXPECT_TRUE(picture()->show_cursor);
}

// ---- Scenes and capture support
// ------------------------------------------------------------------------------------

TEST_F(RecordingCommands, SwitchSceneTakesExactNamesAndNotDuringARecording) {
  // Scene names must match exactly; "Screen" with a capital is unknown.
  EXPECT_EQ(call("switch_scene", R"({"scene":"Screen"})"), error("unknown scene: Screen"));
  EXPECT_EQ(call("switch_scene", R"({"scene":"camera"})"), text("camera"));
  EXPECT_EQ(state().scene.text, "camera");
  EXPECT_EQ(picture()->scene, "camera");
  EXPECT_EQ(seen_.restarts, 1);

  // switch_scene ignores a failed restart and still answers the scene name.
  restart_error_ = "ignored";
  EXPECT_EQ(call("switch_scene", R"({"scene":"screen_and_camera"})"), text("screen_and_camera"));

  // While recording, the scene change is refused and the earlier scene stays.
  set_recording(true);
  EXPECT_EQ(call("switch_scene", R"({"scene":"screen"})"),
            error("Stop the recording before changing the scene."));
  EXPECT_EQ(state().scene.text, "screen_and_camera");
}

TEST_F(RecordingCommands, WaylandIsTheDisplayVariableOrTheSessionType) {
  struct Case {
    std::optional<std::string> wayland_display;
    std::optional<std::string> session_type;
    bool wayland;
  };
  // WAYLAND_DISPLAY counts when set, even empty, and wins over XDG_SESSION_TYPE "x11". The session
  // type matches "Wayland" regardless of case, but not with a trailing invalid byte.
  const std::vector<Case> cases = {
      {"", std::nullopt, true},
      {std::nullopt, "Wayland", true},
      {std::nullopt, "x11", false},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "wayland\xff", false},
      {"wayland-0", "x11", true},
  };
  for (const Case& c : cases) {
    // A fresh ScopedEnv each case sets or unsets both variables, so no case inherits the previous
    // one's values.
    kestro::sys::ScopedEnv env;
    c.wayland_display ? env.set("WAYLAND_DISPLAY", *c.wayland_display) : env.unset("WAYLAND_DISPLAY");
    c.session_type ? env.set("XDG_SESSION_TYPE", *c.session_type) : env.unset("XDG_SESSION_TYPE");
    EXPECT_EQ(picker::session_is_wayland(), c.wayland);
    // capture_support reports hide_self, hevc and project as false and echoes the Wayland result.
    EXPECT_EQ(call("capture_support"),
              ok(std::string(R"({"hide_self":false,"hevc":false,"project":false,"wayland":)") +
                 (c.wayland ? "true}" : "false}")));
  }
}

// ---- Source choice
// -------------------------------------------------------------------------------------------------

TEST_F(RecordingCommands, SetSourceChecksTheSetupsScreensAndMovesTheBubble) {
  // The set-up allows displays 2 and 3 only; the repeated 3 does not matter.
  write_catalog(R"({"settings":{"displays":[2,3,3]}})");
  EXPECT_EQ(call("set_source", R"({"kind":"display","id":1})"),
            error("That screen is turned off for this setup."));
  // Kinds are matched exactly, so "Display" is unknown, and neither refusal changes the state.
  EXPECT_EQ(call("set_source", R"({"kind":"Display","id":1})"), error("unknown source kind: Display"));
  EXPECT_EQ(state(), session::SessionState{});
  EXPECT_EQ(seen_.restarts, 0);

  // Windows are accepted without a check, and the bubble is closed with 0.
  EXPECT_EQ(call("set_source", R"({"kind":"window","id":9})"), ok("null"));  // windows are not checked
  EXPECT_EQ(state().window_id, 9u);
  EXPECT_EQ(seen_.overlay_closes, std::vector<std::uint64_t>{0});

  // Choosing a display clears the window, moves the bubble to display 3, saves the picture and
  // makes the second restart.
  EXPECT_EQ(call("set_source", R"({"kind":"display","id":3})"), ok("null"));
  EXPECT_EQ(state().display_id, 3u);
  EXPECT_EQ(state().window_id, std::nullopt);
  EXPECT_EQ(seen_.retargets, std::vector<std::uint32_t>{3});
  EXPECT_EQ(picture()->display_id, 3u);
  EXPECT_EQ(seen_.restarts, 2);

  // Kind "any" clears both the display and the window; the id is ignored.
  EXPECT_EQ(call("set_source", R"({"kind":"any","id":99})"), ok("null"));
  EXPECT_EQ(state().display_id, std::nullopt);
  EXPECT_EQ(state().window_id, std::nullopt);

  // A set-up without a usable display id lets every display through, 0 (the Linux screen) included; display 0
  // leaves the bubble where it is.
  write_catalog(R"({"settings":{"displays":[0]}})");
  // A restart failure is answered, yet display 0 is kept and saved. Display 0 causes no retarget,
  // so the list stays {3}.
  restart_error_ = "the preview could not start";
  EXPECT_EQ(call("set_source", R"({"kind":"display","id":0})"), error("the preview could not start"));
  EXPECT_EQ(state().display_id, 0u);  // kept and saved all the same
  EXPECT_TRUE(fs::exists(picture_file()));
  EXPECT_EQ(seen_.retargets, std::vector<std::uint32_t>{3});

  set_recording(true);
  // Every kind, "bogus" included, meets the recording guard before the kind is checked.
  for (const char* kind : {"any", "window", "display", "bogus"}) {
    EXPECT_EQ(call("set_source", std::string(R"({"kind":")") + kind + R"(","id":3})"),
              error("Stop the recording before changing the source."))
        << kind;
  }
}

// ---- Sources
// -------------------------------------------------------------------------------------------------------

TEST_F(RecordingCommands, ListSourcesAppliesNicknamesAndPinsFromTheSettingsFolder) {
  // Listing order 1, 5, 2, 7, with display 2 as the automatic choice.
  script_sources(
      SourceList{{display(1, 1920, 1080), window(5), display(2), window(7)}, "Auto \u00b7 Display 2", 2});
  // The JSON \t arrives as a tab; the listed alias shows it replaced by a space.
  ASSERT_EQ(call("set_window_name", R"({"id":7,"name":"Editor\tmain"})"), ok("null"));
  ASSERT_EQ(call("set_display_name", R"({"id":2,"name":"Desk"})"), ok("null"));
  ASSERT_EQ(call("set_source_pin", R"({"kind":"display","id":2,"on":true})"), ok("true"));
  // The pin command accepts "Window" with a capital, unlike set_source.
  ASSERT_EQ(call("set_source_pin", R"({"kind":"Window","id":7,"on":true})"), ok("true"));

  // Pinned sources come first in their listing order (2, then 7), followed by the rest (1, 5).
  // Only named sources carry an alias. The automatic label takes the nickname: "Auto · Display 2"
  // becomes "Auto · Desk".
  EXPECT_EQ(
      call("list_sources", R"({"includePrivate":true})"),
      ok(R"({"sources":[)"
         R"({"id":2,"label":"Display 2","kind":"display","width":0,"height":0,"alias":"Desk","pinned":true},)"
         R"({"id":7,"label":"Window 7","kind":"window","width":0,"height":0,"alias":"Editor main",)"
         R"("pinned":true},)"
         R"({"id":1,"label":"Display 1","kind":"display","width":1920,"height":1080,"pinned":false},)"
         R"({"id":5,"label":"Window 5","kind":"window","width":0,"height":0,"pinned":false}],)"
         R"("auto":"Auto · Desk","auto_display_id":2})"));
  // The listing also records the automatic display on the session.
  EXPECT_EQ(session_->screens.last_auto_display.load(), 2u);

  // A listing error is answered as "unsupported: " followed by its text.
  list_error_ = EngineError::unsupported(
      "Linux source listing needs an XDG desktop portal ScreenCast session or an X11 DISPLAY");
  EXPECT_EQ(
      call("list_sources"),
      error("unsupported: Linux source listing needs an XDG desktop portal ScreenCast session or an X11 "
            "DISPLAY"));
  // Window thumbnails are refused on this platform with a fixed sentence.
  EXPECT_EQ(call("window_thumbnail", R"({"id":7})"), error("unsupported: Window thumbnails need macOS."));
}

// Services belong to their session: a second session in the same process lists through its own stand-in, and
// neither call reaches the other's.
TEST_F(RecordingCommands, EachSessionListsThroughItsOwnServices) {
  // This fixture's session lists display 1, while the second session below lists display 3 through
  // its own counter.
  script_sources(SourceList{{display(1, 1920, 1080)}, "Auto \u00b7 Display 1", 1});
  const auto other = testing::fresh_session(library());
  int other_listed = 0;
  other->services.sources.list_sources = [&other_listed]() -> std::expected<SourceList, EngineError> {
    ++other_listed;
    return SourceList{{display(3, 800, 600)}, "Auto \u00b7 Display 3", 3};
  };

  EXPECT_EQ(recording_testing::call(*other, "list_sources"),
            ok(R"({"sources":[{"id":3,"label":"Display 3","kind":"display","width":800,"height":600,)"
               R"("pinned":false}],"auto":"Auto · Display 3","auto_display_id":3})"));
  // The other session's call did not reach this fixture's listing.
  EXPECT_EQ(listed_, 0);
  EXPECT_EQ(call("list_sources"),
            ok(R"({"sources":[{"id":1,"label":"Display 1","kind":"display","width":1920,"height":1080,)"
               R"("pinned":false}],"auto":"Auto · Display 1","auto_display_id":1})"));
  EXPECT_EQ(listed_, 1);
  EXPECT_EQ(other_listed, 1);
  // A fresh session starts from the defaults, whatever another session replaced: its bubble close is the
  // capture layer's (nothing is live), not this fixture's counting stand-in.
  const auto fresh = testing::fresh_session(library());
  // Closing the bubble on a new session goes through that session's default capture layer, so the
  // fixture's seen_ stays empty.
  fresh->services.capture.close_camera_overlay(*fresh, 0);
  EXPECT_TRUE(seen_.overlay_closes.empty());
}

// ---- Permissions and devices
// ---------------------------------------------------------------------------------------

TEST_F(RecordingCommands, PermissionCommandsReportUnsupportedAndRefuseWithFixedSentences) {
  // Screen capture access is reported as unsupported with a null grant; requesting it or opening
  // its settings is refused.
  EXPECT_EQ(call("screen_capture_access"),
            ok(R"({"platform":"linux","granted":null,"screen_capture":"unsupported"})"));
  EXPECT_EQ(call("request_screen_capture_access"), error("Screen Recording permission is only on macOS."));
  EXPECT_EQ(call("open_screen_recording_settings"), error("Screen Recording settings are only on macOS."));

  const Answer status = call("permission_status");
  ASSERT_TRUE(status.ok);
  EXPECT_TRUE(status.body.starts_with(
      R"({"platform":"linux","granted":null,"screen_capture":"unsupported","rows":[)"))
      << status.body;
  EXPECT_NE(status.body.find(R"({"id":"microphone","label":"Microphone","state":"unsupported",)"
                             R"("action":"unsupported","privacy_url":null})"),
            std::string::npos);

  // Only the exact ids "mic", "screen-recording" and "listen" are known. "Camera" and " camera"
  // are unknown, and the sentence repeats the id verbatim, leading space included.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"mic", "Microphone permission is only on macOS."},
      {"screen-recording", "Screen Recording permission is only on macOS."},
      {"listen", "Input Monitoring permission is only on macOS."},
      {"Camera", "unknown permission Camera"},
      {" camera", "unknown permission  camera"},
  };
  for (const auto& [id, sentence] : requests) {
    EXPECT_EQ(call("permission_request", R"({"id":")" + id + R"("})"), error(sentence)) << id;
  }
  // A non-string id fails as well.
  EXPECT_EQ(call("permission_request", R"({"id":7})").ok, false);
}

TEST_F(RecordingCommands, MicrophonesFallBackToTheDefaultWithoutPulseAudio) {
  // PATH points at a folder with no tools in it, so none can be found and the single default
  // microphone comes back.
  env_.set("PATH", (home() / "no-tools").string());
  EXPECT_EQ(call("list_microphones"),
            ok(R"([{"id":"default","label":"Default microphone","is_default":true}])"));
}

TEST_F(RecordingCommands, CamerasAreTheVideoNodesOfDevByNumber) {
  // Device entries made for the test (as root, which CI is); only their names count.
  std::vector<fs::path> made;
  // Removes every node made here when the test leaves the scope, including after GTEST_SKIP or a
  // failed require, and ignores removal errors.
  struct Cleanup {
    std::vector<fs::path>& nodes;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& node : nodes) fs::remove(node, ec);
    }
  } cleanup{made};
  for (const char* name : {"video4090", "video4089", "video4091x"}) {
    const fs::path node = fs::path("/dev") / name;
    // A name already present is not touched; the test is skipped instead.
    if (fs::exists(node)) GTEST_SKIP() << node << " exists on this machine";
    KESTRO_REQUIRE(std::ofstream(node).good()) << "/dev is not writable here";
    made.push_back(node);
  }

  const auto answer = call("list_cameras");
  ASSERT_TRUE(answer.ok) << answer.body;
  // Cameras come back ordered by number, 4089 before 4090, although 4090 was made first.
  EXPECT_NE(
      answer.body.find(R"({"index":4089,"label":"/dev/video4089"},{"index":4090,"label":"/dev/video4090"})"),
      std::string::npos)
      << answer.body;
  // "video4091x" does not end in a number and is left out.
  EXPECT_EQ(answer.body.find("4091x"), std::string::npos) << "not a device number";
}

// ---- The capture request
// ------------------------------------------------------------------------------------------

class CaptureRequest : public RecordingCommands {
 protected:
  // Builds the studio's capture request for take-1.mp4 in the library, with an optional layout
  // override for this take only.
  std::expected<RecordRequest, std::string> request(std::optional<std::string_view> layout = std::nullopt) {
    return capture_request::studio_capture_request(*session_, library() / "take-1.mp4", layout);
  }
};

TEST_F(CaptureRequest, AClosedWindowIsReleasedAndTheAutomaticDisplayRecorded) {
  // Window 12 is not among the listed sources, and display 5 is the automatic choice.
  script_sources(SourceList{{display(4), display(5)}, "Auto \u00b7 Display 5", 5});
  change_state([](session::SessionState& s) { s.window_id = 12; });
  auto made = request();
  ASSERT_TRUE(made) << made.error();
  // The closed window is cleared from the state as well as from the request.
  EXPECT_EQ(state().window_id, std::nullopt);
  EXPECT_EQ(made->window_id, std::nullopt);
  EXPECT_EQ(made->display_id, 5u);
  EXPECT_TRUE(made->display_ids.empty());  // no set-up list: the engine records the chosen display
  ASSERT_TRUE(picture());
  EXPECT_EQ(picture()->display_id, 5u);
  // The bubble was armed once with true.
  EXPECT_EQ(seen_.overlay_arms, std::vector<bool>{true});

  // A listed window stays chosen and records no display.
  script_sources(SourceList{{display(4), window(12)}, "", std::nullopt});
  change_state([](session::SessionState& s) { s.window_id = 12; });
  made = request();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->window_id, 12u);
  EXPECT_EQ(made->display_id, std::nullopt);

  // Nothing chosen and nothing automatic: no display at all.
  change_state([](session::SessionState& s) { s.window_id.reset(); });
  made = request();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->display_id, std::nullopt);
}

TEST_F(CaptureRequest, ADisplayNoLongerAttachedGivesWayInOrderOfPreference) {
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<ShareableSource> attached;
    std::optional<std::uint32_t> automatic;
    std::optional<std::uint32_t> expected;
  };
  // Preference runs as follows. The chosen 7 is used if attached. Otherwise the bubble display is
  // used if attached, then the set-up's first attached entry in list order ([0,9,6,5] gives 6),
  // then the automatic display, then the first attached display. In that last case display 0 is
  // passed over, giving 4.
  const std::vector<Case> cases = {
      {"the chosen display when attached",
       R"({"settings":{"bubble_display":3}})",
       {display(7), display(3)},
       3,
       7},
      {"the bubble display", R"({"settings":{"bubble_display":3}})", {display(3), display(5)}, 5, 3},
      {"the set-up's first attached display",
       R"({"settings":{"displays":[0,9,6,5]}})",
       {display(5), display(6)},
       5,
       6},
      {"the automatic display", R"({"settings":{"displays":[9]}})", {display(4), display(5)}, 5, 5},
      {"the first attached display", R"({})", {display(0), display(4), display(5)}, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    write_catalog(c.catalog);
    script_sources(SourceList{c.attached, "", c.automatic});
    // Every case asks for display 7, which only the first case has attached.
    change_state([](session::SessionState& s) { s.display_id = 7; });
    auto made = request();
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    EXPECT_EQ(made->display_id, c.expected) << c.name;
    // Whenever a set-up list is sent, it holds the recorded display.
    if (!made->display_ids.empty()) {  // a set-up list always holds the recorded display
      EXPECT_NE(std::find(made->display_ids.begin(), made->display_ids.end(), *c.expected),
                made->display_ids.end())
          << c.name;
    }
    EXPECT_EQ(picture()->display_id, c.expected) << c.name;
  }
}

TEST_F(CaptureRequest, TheLayoutOverrideTheCatalogPlanAndTheBubbleArmingReachTheRequest) {
  script_sources(SourceList{{display(1)}, "", 1});
  // The current project sets a mic mix of 0.25, mutes the camera and gives camera roles 2 and 3.
  write_catalog(R"({"current_project":"proj-1","projects":[{"id":"proj-1","name":"P",)"
                R"("mix":{"mic":0.25,"camera_mute":true},"roles":{"primary":2,"secondaries":[3]}}]})");
  change_state([](session::SessionState& s) {
    s.camera_overlay = false;
    s.layout = kestro::protocol::layout_named("grid");
  });
  // The "full_camera" override gives the Camera scene and the FullCamera layout for this request.
  auto made = request("full_camera");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->scene, kestro::protocol::CaptureScene::Camera);
  EXPECT_EQ(made->layout, kestro::protocol::LayoutMode::FullCamera);
  // The mix of 0.25 reaches the request as 250.
  EXPECT_EQ(made->mic_gain, 250u);
  EXPECT_TRUE(made->camera_muted);
  EXPECT_EQ(made->camera_index, 2u);
  // Role primary 2 becomes camera_index and secondaries [3] become camera_b_index.
  EXPECT_EQ(made->camera_b_index, 3u);
  // camera_overlay is off, so the bubble is armed with false.
  EXPECT_EQ(seen_.overlay_arms, std::vector<bool>{false});
  EXPECT_EQ(state().layout.text, "grid");  // the override is for this take only
  EXPECT_EQ(picture()->camera_index, 2u);  // the picture takes the request's camera when it had none
  EXPECT_EQ(request("zoom"), std::unexpected(std::string("unknown layout: zoom")));

  // A bubble that cannot be armed fails the request and leaves the saved picture as it was.
  const std::string before = read_text(picture_file()).value();
  change_state([](session::SessionState& s) { s.display_id = 1; });
  arm_error_ = "the camera is busy";
  EXPECT_EQ(request(), std::unexpected(std::string("the camera is busy")));
  // The arm error fails the request before the picture is saved, so the file is unchanged.
  EXPECT_EQ(read_text(picture_file()), before);

  poison(session_->state);
  EXPECT_EQ(request(), std::unexpected(POISONED));
}

TEST_F(CaptureRequest, RememberCaptureDisplayWritesTheRecordingFoldersCatalogOnce) {
  const fs::path folder = home() / ".kestrova";  // the default recording folder of settings.json
  // The first call, with displayId 0, leaves the folder without a catalog file.
  EXPECT_EQ(call("remember_capture_display", R"({"displayId":0})"), ok("null"));
  EXPECT_FALSE(fs::exists(folder / "studio-catalog.json"));

  // A saved picture in the default folder precedes the call that does write the catalog.
  ASSERT_TRUE(session::save_studio_picture(folder, session::StudioPicture::from_session({}, std::nullopt)));
  EXPECT_EQ(call("remember_capture_display", R"({"displayId":2})"), ok("null"));
  auto catalog = kestro::project::load_catalog(folder);
  ASSERT_TRUE(catalog);
  // Display 2 reaches both the catalog's bubble_display and the saved picture.
  EXPECT_EQ(catalog->settings.bubble_display, 2u);
  EXPECT_EQ(session::load_studio_picture(folder)->bubble_display, 2u);
  EXPECT_FALSE(fs::exists(library() / "studio-catalog.json"));  // not the session's library folder

  const auto written = fs::last_write_time(folder / "studio-catalog.json");
  // The pause makes a rewrite show a later modification time than the one captured above.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(call("remember_capture_display", R"({"displayId":2})"), ok("null"));
  // The same display again leaves the catalog file unwritten.
  EXPECT_EQ(fs::last_write_time(folder / "studio-catalog.json"), written);

  // With a catalog that is not valid JSON, the call fails.
  write_text(folder / "studio-catalog.json", "{ not json");
  const Answer broken = call("remember_capture_display", R"({"displayId":3})");
  EXPECT_FALSE(broken.ok);
}

}  // namespace
}  // namespace kestrova::recording
