// The studio's commands on the open project's timeline, zooms, motion plan and bubble segments, through the
// dispatcher on the registered session, on a project folder each test writes: "timeline.json" with a screen,
// a camera and a microphone track, clicks (one of them a key marker) and one bubble segment.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/file.hpp"
#include "session/camera_bubble.hpp"
#include "studio/tests/studio_support.hpp"
#include "timeline/project_tracks.hpp"
#include "timeline/tests/timeline_support.hpp"

namespace kestrova::timeline {
namespace {

using kestro::project::BubbleSegment;
using kestro::project::ClickEvent;
using kestro::project::Timeline;
using kestro::project::TimelineTrack;
using kestro::project::ZoomEdit;
using studio::studio_testing::parse_value;
using studio::studio_testing::read_text;
using testing::call;
using testing::error_answer;
using testing::ok_answer;
namespace fs = std::filesystem;
namespace json = kestro::json;

// Without a readable timeline, studio_timeline answers success with JSON null, not an error.
const Answer NULL_ANSWER = ok_answer("null");

// Every event is at 320, 180 on display 2. Only the "key" kind gets a key, "K", and the zoom is
// left empty unless one is given.
ClickEvent click(std::string id, std::uint64_t time_ms, std::string kind, std::optional<ZoomEdit> zoom = {}) {
  ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.x = 320;
  e.y = 180;
  e.display_id = 2;
  e.kind = std::move(kind);
  if (e.kind == "key") e.key = "K";
  e.zoom = std::move(zoom);
  return e;
}

// The baseline every test compares with. Five events of kinds single, double, key, click and
// drag_end; only click-1 starts zoomed, at magnitude 0.22 over 1200 ms with linear easing. One
// bubble segment covers the whole 0–10000 ms.
Timeline project_timeline() {
  Timeline t;
  t.tracks = {{"display-2", "Screen", "display", "screen.mp4"},
              {"camera-0", "Camera", "camera", "camera.mp4"},
              {"mic-0", "Microphone", "microphone", "mic.m4a"}};
  t.duration_ms = 10000;
  t.trim_end_ms = 10000;
  t.events = {click("click-1", 1000, "single", ZoomEdit{0.22f, 1200, "linear"}),
              click("click-2", 3000, "double"), click("key-1", 4000, "key"), click("click-3", 5000, "click"),
              click("click-4", 7000, "drag_end")};
  BubbleSegment b;
  b.id = "bubble-1";
  b.start_ms = 0;
  b.end_ms = 10000;
  b.shape = "circle";
  t.bubbles = {b};
  return t;
}

class ProjectTimeline : public studio::studio_testing::StudioTest {
 protected:
  fs::path folder() const { return home() / "projects" / "session-1"; }
  fs::path timeline_file() const { return folder() / "timeline.json"; }
  fs::path motion_file() const { return folder() / "motion.json"; }

  void open(const Timeline& timeline) {
    ASSERT_TRUE(kestro::project::save_timeline(folder(), timeline));
    *session_->iso.open_project.lock_ignoring_poison() = folder();
  }
  // The folder exists but holds no timeline.json, so commands that read the timeline fail with an
  // io error.
  void open_folder_only() {
    fs::create_directories(folder());
    *session_->iso.open_project.lock_ignoring_poison() = folder();
  }
  // A timeline that fails to load records a test failure and returns an empty Timeline, so the
  // caller's checks still run.
  Timeline saved() {
    auto t = kestro::project::load_timeline(folder());
    EXPECT_TRUE(t);
    return t ? *t : Timeline{};
  }
  // The ids of the markers that have a zoom, in the saved timeline.
  std::vector<std::string> zoomed() {
    std::vector<std::string> ids;
    for (const auto& e : saved().events) {
      if (e.zoom) ids.push_back(e.id);
    }
    return ids;
  }
  // The marker ids of the enabled click-zoom instances of "motion.json".
  std::vector<std::string> motion_zooms() {
    // A missing or unreadable motion.json fails the test and gives an empty list. Disabled
    // instances and presets other than click-zoom are left out, so this list can be compared with
    // `zoomed()`.
    auto plan = kestro::project::load_motion(motion_file());
    EXPECT_TRUE(plan) << "motion.json does not read";
    std::vector<std::string> ids;
    if (!plan) return ids;
    for (const auto& i : plan->instances) {
      if (i.preset == "click-zoom" && i.params.enabled) ids.push_back(i.marker_id);
    }
    return ids;
  }
};

// One well-formed call for each zoom command. The arguments are valid, so any refusal comes from
// the project's state.
const std::vector<std::pair<std::string, std::string>> ZOOM_CALLS = {
    {"studio_suggest_zooms", R"({"preset":"tutorial"})"},
    {"studio_set_zoom", R"({"ids":["click-2"],"enabled":true})"},
    {"studio_zoom_kind", R"({"kind":"double"})"},
    {"studio_set_zoom_length", R"({"id":"click-1","durationMs":2000,"easing":"ease-in"})"},
    {"studio_set_selection_zoom_length",
     R"({"ids":["click-1","click-3"],"durationMs":500,"easing":"linear"})"},
};

// The other project commands. The four whose names end in "_bubble" are reused by the
// quick-timeline test.
const std::vector<std::pair<std::string, std::string>> OTHER_PROJECT_CALLS = {
    {"studio_motion_spec", ""},
    {"studio_motion_apply", R"({"preset":"pan","id":"click-1"})"},
    {"studio_motion_contact", R"({"format":"16:9","width":640,"height":360})"},
    {"studio_split_bubble", R"({"id":"bubble-1"})"},
    {"studio_reset_bubble", R"({"id":"bubble-1"})"},
    {"studio_apply_bubble", R"({"id":"bubble-1"})"},
    {"studio_set_bubble", R"({"id":"bubble-1","x":0.5,"y":0.5,"size":0.3,"shape":"square"})"},
};

// ---- open_studio_timeline and studio_timeline ----

TEST_F(ProjectTimeline, WithoutAReadableTimelineTheReadIsNullAndTheChangesAnswerWhy) {
  // With no project open, every command in both lists gives the same refusal.
  EXPECT_EQ(call("studio_timeline"), NULL_ANSWER);
  for (const auto& list : {ZOOM_CALLS, OTHER_PROJECT_CALLS}) {
    for (const auto& [name, args] : list) {
      EXPECT_EQ(call(name, args), error_answer("no project is open")) << name;
    }
  }

  // Only the zoom commands are checked here, and each answers a JSON string that begins "io: ",
  // since there is no timeline.json to read.
  open_folder_only();  // no timeline.json
  EXPECT_EQ(call("studio_timeline"), NULL_ANSWER);
  for (const auto& [name, args] : ZOOM_CALLS) {
    const Answer got = call(name, args);
    EXPECT_FALSE(got.ok) << name;
    EXPECT_TRUE(got.body.starts_with("\"io: ")) << name << ": " << got.body;
  }

  // Malformed JSON: every command answers an error starting "json: ". The broken file is left as
  // it was, and no motion.json is written.
  ASSERT_TRUE(kestro::sys::write_file_atomic(timeline_file(), "{\"tracks\": [}"));
  EXPECT_EQ(call("studio_timeline"), NULL_ANSWER);
  for (const auto& list : {ZOOM_CALLS, OTHER_PROJECT_CALLS}) {
    for (const auto& [name, args] : list) {
      const Answer got = call(name, args);
      EXPECT_FALSE(got.ok) << name;
      EXPECT_TRUE(got.body.starts_with("\"json: ")) << name << ": " << got.body;
    }
  }
  EXPECT_EQ(read_text(timeline_file()), "{\"tracks\": [}");
  EXPECT_FALSE(fs::exists(motion_file()));
}

TEST_F(ProjectTimeline, TheReadAnswersTheWholeTimelineAndOnlyAPoisonedLockFails) {
  const Timeline timeline = project_timeline();
  open(timeline);
  const Answer got = call("studio_timeline");
  ASSERT_TRUE(got.ok) << got.body;
  // Sending the timeline through its JSON answer and back gives back exactly what was saved.
  EXPECT_EQ(json::from_value<Timeline>(parse_value(got.body)), timeline);

  // Both a read and a change refuse while the lock is poisoned. Clearing the poison afterwards
  // lets the fixture use the session again.
  poison(session_->iso.open_project);
  EXPECT_EQ(call("studio_timeline"), error_answer("poisoned lock: another task failed inside"));
  EXPECT_EQ(call("studio_set_zoom", R"({"ids":["click-2"],"enabled":true})"),
            error_answer("poisoned lock: another task failed inside"));
  session_->iso.open_project.clear_poison();
}

// ---- the zoom commands ----

struct ZoomCase {
  std::string name;
  std::string args;
  // The expected `zoomed()` list, which the motion plan's enabled click-zoom markers must also
  // match.
  std::vector<std::string> zoomed;  // markers with a zoom afterwards
};

TEST_F(ProjectTimeline, EachZoomCommandAnswersEveryEventAndLeavesBothFilesInStep) {
  // Each case starts from the baseline, where click-1 is zoomed. The tutorial preset zooms single
  // and double markers; talking head clears every zoom. set_zoom and zoom_kind add to the zooms
  // already there. zoom_kind trims and ignores case, so "  Click " adds click-3, whose kind is
  // "click". Setting a length on an unzoomed marker zooms it, and "ease_in" is taken as an easing.
  const std::vector<ZoomCase> cases = {
      {"studio_suggest_zooms", R"({"preset":"tutorial"})", {"click-1", "click-2"}},
      {"studio_suggest_zooms", R"({"preset":"talking head"})", {}},
      {"studio_set_zoom",
       R"({"ids":["click-2","click-4"],"enabled":true})",
       {"click-1", "click-2", "click-4"}},
      {"studio_set_zoom", R"({"ids":["click-1"],"enabled":false})", {}},
      {"studio_zoom_kind", R"({"kind":"  Click "})", {"click-1", "click-3"}},
      {"studio_zoom_kind", R"({"kind":"double"})", {"click-1", "click-2"}},
      {"studio_set_zoom_length",
       R"({"id":"click-3","durationMs":2000,"easing":"ease_in"})",
       {"click-1", "click-3"}},
      {"studio_set_selection_zoom_length",
       R"({"ids":["click-2","click-4"],"durationMs":50,"easing":"linear"})",
       {"click-1", "click-2", "click-4"}},
  };
  for (const ZoomCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    // Removing motion.json makes every case start from the same pair of files, so one case's plan
    // cannot leak into the next.
    open(project_timeline());
    fs::remove(motion_file());
    const Answer got = call(c.name, c.args);
    ASSERT_TRUE(got.ok) << got.body;
    // The reply is the view of every event of the saved timeline, in its order.
    const Timeline after = saved();
    // The reply is the value form of every event of the saved timeline, zoomed or not, in their
    // saved order.
    EXPECT_EQ(got.body, json::to_string(kestro::project::events_value(after.events)));
    EXPECT_EQ(after.events.size(), 5u);
    EXPECT_EQ(zoomed(), c.zoomed);
    EXPECT_EQ(motion_zooms(), c.zoomed);
    // Nothing but the events changed.
    Timeline rest = after;
    // Putting the baseline events back must give the baseline timeline, which proves the command
    // changed nothing but events.
    rest.events = project_timeline().events;
    EXPECT_EQ(rest, project_timeline());
  }
}

// The reply's keys are in alphabetical order. The 0.22f magnitude is widened to double,
// 0.2199999988079071, and `zoom_applied` is true on the zoomed marker.
TEST_F(ProjectTimeline, AZoomReplyHasSortedKeysAndWidenedFloats) {
  open(project_timeline());
  const Answer got =
      call("studio_set_zoom_length", R"({"id":"click-1","durationMs":900,"easing":"ease-out"})");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_TRUE(
      got.body.starts_with(R"([{"button":0,"display_id":2,"duration_ms":900,"easing":"ease-out",)"
                           R"("id":"click-1","key":null,"kind":"single","magnitude":0.2199999988079071,)"
                           R"("time_ms":1000,"x":320,"y":180,"zoom_applied":true},)"))
      << got.body;
  // The file keeps the short form.
  EXPECT_NE(read_text(timeline_file()).find("\"magnitude\": 0.22"), std::string::npos);
}

TEST_F(ProjectTimeline, ARefusedZoomChangeLeavesBothFilesByteForByte) {
  open(project_timeline());
  // Zooms click-4 first, so motion.json exists and both files have bytes to compare.
  ASSERT_TRUE(call("studio_set_zoom", R"({"ids":["click-4"],"enabled":true})").ok);
  const std::string timeline_before = read_text(timeline_file());
  const std::string motion_before = read_text(motion_file());

  struct Refusal {
    std::string name, args, sentence;
  };
  // A batch holding one key marker is refused whole, even though click-2 alone would be accepted.
  // The entry with an empty sentence is skipped by the loop, since "drag" matches the drag_end
  // marker and succeeds. A kind of only spaces trims to nothing and gets the usage sentence.
  const std::vector<Refusal> refusals = {
      {"studio_set_zoom", R"({"ids":["click-2","key-1"],"enabled":true})", "a key marker cannot zoom"},
      {"studio_set_zoom", R"({"ids":[],"enabled":true})", "select at least one marker"},
      {"studio_set_zoom", R"({"ids":["click-9"],"enabled":true})", "no click named click-9"},
      {"studio_suggest_zooms", R"({"preset":"party"})", "preset is tutorial, demo, or talking head"},
      {"studio_zoom_kind", R"({"kind":"drag"})", ""},  // there is a drag: changes, checked apart below
      {"studio_zoom_kind", R"({"kind":"hover"})", "kind is single, double, or drag"},
      {"studio_zoom_kind", R"({"kind":"  "})", "use one of --ids, --preset, or --kind"},
      {"studio_set_zoom_length", R"({"id":"click-1","durationMs":900,"easing":"bouncy"})",
       "unknown easing bouncy. Use linear, ease-in, ease-out, or ease-in-out."},
      {"studio_set_selection_zoom_length", R"({"ids":["click-1","nope"],"durationMs":900,"easing":"linear"})",
       "no click named nope"},
  };
  for (const Refusal& r : refusals) {
    if (r.sentence.empty()) continue;
    SCOPED_TRACE(r.name + " " + r.args);
    EXPECT_EQ(call(r.name, r.args), error_answer(r.sentence));
    EXPECT_EQ(read_text(timeline_file()), timeline_before);
    EXPECT_EQ(read_text(motion_file()), motion_before);
  }
}

TEST_F(ProjectTimeline, AKindThatNoMarkerHasIsNamedInTheRefusal) {
  Timeline t = project_timeline();
  // pop_back removes click-4, the only drag_end, so no marker has the drag kind.
  t.events.pop_back();  // the drag
  open(t);
  // "Drag" is matched without case, and the refusal names the kind in lower case.
  EXPECT_EQ(call("studio_zoom_kind", R"({"kind":"Drag"})"), error_answer("no drag clicks on this take"));
  EXPECT_FALSE(fs::exists(motion_file()));
}

TEST_F(ProjectTimeline, AMotionFileThatCannotBeWrittenIsAnsweredAfterTheTimelineIsSaved) {
  open(project_timeline());
  // A folder in motion.json's place makes writing the plan fail.
  fs::create_directories(motion_file());  // a folder where the file belongs
  const Answer got = call("studio_set_zoom", R"({"ids":["click-2"],"enabled":true})");
  EXPECT_FALSE(got.ok);
  // The timeline still shows click-2 zoomed: it is saved before the plan is written, and the
  // plan's failure does not undo it.
  EXPECT_EQ(zoomed(), (std::vector<std::string>{"click-1", "click-2"}));
}

// ---- the motion commands ----

TEST_F(ProjectTimeline, MotionSpecCreatesThePlanFromTheEventsAndAnswersItsValueForm) {
  open(project_timeline());
  // With no motion.json present, the plan is derived from the events, written to disk, and
  // answered.
  const Answer got = call("studio_motion_spec");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_TRUE(got.body.starts_with(R"({"beats":[)")) << got.body;
  const json::Value reply = parse_value(got.body);
  std::vector<std::string> keys;
  for (const auto& [key, _] : *reply.if_object()) keys.push_back(key);
  // The reply's top-level keys come out in alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"beats", "cues", "formats", "instances", "seed", "version"}));
  EXPECT_NE(got.body.find(R"("formats":["16:9","9:16","1:1"])"), std::string::npos);
  EXPECT_NE(got.body.find(R"("magnitude":0.2199999988079071)"), std::string::npos) << got.body;

  auto plan = kestro::project::load_motion(motion_file());
  ASSERT_TRUE(plan);
  // The reply equals the value form of the saved plan, and the plan equals what `derive_motion`
  // gives for the baseline events.
  EXPECT_EQ(json::to_value(*plan), reply);
  EXPECT_EQ(*plan, kestro::project::derive_motion(project_timeline().events));
  EXPECT_NE(read_text(motion_file()).find("\"magnitude\": 0.22"), std::string::npos);
}

TEST_F(ProjectTimeline, MotionApplyWritesBothFilesOrNeither) {
  open(project_timeline());
  const std::string timeline_before = read_text(timeline_file());
  struct Refusal {
    std::string args, sentence_start;
  };
  // Each refusal leaves timeline.json byte for byte and creates no motion.json. For the unknown
  // preset, only the fact that the answer is a JSON string is checked.
  for (const Refusal& r :
       std::vector<Refusal>{{R"({"preset":"confetti","id":"click-1"})", "\""},
                            {R"({"preset":"pan","id":"click-9"})", "\"no marker click-9"},
                            {R"({"preset":"zoom","id":"key-1"})", "\"a key marker cannot zoom"}}) {
    const Answer got = call("studio_motion_apply", r.args);
    EXPECT_FALSE(got.ok) << r.args;
    EXPECT_TRUE(got.body.starts_with(r.sentence_start)) << got.body;
    EXPECT_EQ(read_text(timeline_file()), timeline_before);
    EXPECT_FALSE(fs::exists(motion_file()));
  }

  // Applying click-zoom to click-3 zooms it in both files, and the reply is the full event view,
  // as for the zoom commands.
  const Answer zoom = call("studio_motion_apply", R"({"preset":"click-zoom","id":"click-3"})");
  ASSERT_TRUE(zoom.ok) << zoom.body;
  EXPECT_EQ(zoom.body, json::to_string(kestro::project::events_value(saved().events)));
  EXPECT_EQ(zoomed(), (std::vector<std::string>{"click-1", "click-3"}));
  EXPECT_EQ(motion_zooms(), (std::vector<std::string>{"click-1", "click-3"}));

  // Applying pan adds a pan instance for click-2 and leaves the existing click-zoom instances
  // enabled.
  ASSERT_TRUE(call("studio_motion_apply", R"({"preset":"pan","id":"click-2"})").ok);
  auto plan = kestro::project::load_motion(motion_file());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(std::ranges::any_of(
      plan->instances, [](const auto& i) { return i.preset == "pan" && i.marker_id == "click-2"; }));
  EXPECT_EQ(motion_zooms(), (std::vector<std::string>{"click-1", "click-3"}));  // the earlier apply is kept
}

TEST_F(ProjectTimeline, MotionContactWritesTheSheetAndNeverThePlan) {
  open(project_timeline());
  // The contact sheet goes into contact-sheet/, and motion.json is never written, here or in the
  // later calls.
  const Answer got = call("studio_motion_contact", R"({"format":"16:9","width":640,"height":360})");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_FALSE(fs::exists(motion_file()));
  const fs::path sheet = folder() / "contact-sheet";
  EXPECT_TRUE(fs::is_regular_file(sheet / "contact.json"));
  const json::Value frames = parse_value(got.body);
  ASSERT_TRUE(frames.is_array());
  ASSERT_FALSE(frames.if_array()->empty());
  int ppms = 0;
  // There is one .ppm image for each frame in the reply, and each has the same fixed size for this
  // 640 × 360 request.
  for (const auto& entry : fs::directory_iterator(sheet)) {
    if (entry.path().extension() != ".ppm") continue;
    ++ppms;
    EXPECT_EQ(fs::file_size(entry.path()), 43214u) << entry.path();
  }
  EXPECT_EQ(ppms, static_cast<int>(frames.if_array()->size()));
  // A frame's value form has sorted keys and widened floats.
  EXPECT_TRUE(got.body.starts_with(R"([{"amount":)")) << got.body;

  // Sizes below 3 render at 2; 3 stays 3.
  const Answer two = call("studio_motion_contact", R"({"format":"1:1","width":2,"height":2})");
  ASSERT_TRUE(two.ok) << two.body;
  EXPECT_EQ(call("studio_motion_contact", R"({"format":"1:1","width":0,"height":1})"), two);
  EXPECT_NE(call("studio_motion_contact", R"({"format":"1:1","width":640,"height":640})"), two);
  EXPECT_FALSE(fs::exists(motion_file()));

  // With no events there are no beats, so the call is refused before any sheet folder is created.
  Timeline bare = project_timeline();
  bare.events.clear();
  open(bare);
  fs::remove_all(sheet);
  EXPECT_EQ(call("studio_motion_contact", R"({"format":"16:9","width":640,"height":360})"),
            error_answer("this take has no beats to review"));
  EXPECT_FALSE(fs::exists(sheet));
}

// ---- the bubble commands ----

TEST_F(ProjectTimeline, TrackHelperFindsTheFirstScreenAndCameraByExactKind) {
  // `separated_tracks` takes the first track whose kind is exactly "screen" or "display" and the
  // first "camera" track. In the second case "s" comes before "d", so "s" is the screen and c1 the
  // camera. "Screen" does not match, so that case is refused. A missing camera, a missing screen
  // or an empty list gives the not-separated error.
  struct Case {
    std::vector<TimelineTrack> tracks;
    std::optional<std::pair<std::string, std::string>> found;
  };
  const std::vector<Case> cases = {
      {{{"d", "", "display", ""}, {"c", "", "camera", ""}}, std::pair{"d", "c"}},
      {{{"c1", "", "camera", ""},
        {"s", "", "screen", ""},
        {"d", "", "display", ""},
        {"c2", "", "camera", ""}},
       std::pair{"s", "c1"}},
      {{{"q", "", "video", ""}}, std::nullopt},
      {{{"s", "", "Screen", ""}, {"c", "", "camera", ""}}, std::nullopt},
      {{{"s", "", "screen", ""}, {"m", "", "microphone", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = separated_tracks(c.tracks);
    if (!c.found) {
      EXPECT_EQ(got, std::unexpected(std::string(timeline_testing::kNotSeparated)));
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first->id, c.found->first);
    EXPECT_EQ(got->second->id, c.found->second);
  }
}

// Only the four bubble commands are called, and each is refused on a timeline with just a "video"
// track without rewriting timeline.json.
TEST_F(ProjectTimeline, BubbleCommandsRefuseAQuickTimelineAndWriteNothing) {
  Timeline quick = project_timeline();
  quick.tracks = {{"quick", "Quick", "video", "take.mp4"}};
  open(quick);
  const std::string before = read_text(timeline_file());
  for (const auto& [name, args] : OTHER_PROJECT_CALLS) {
    if (!name.ends_with("_bubble")) continue;
    EXPECT_EQ(call(name, args), error_answer(std::string(timeline_testing::kNotSeparated))) << name;
  }
  EXPECT_EQ(read_text(timeline_file()), before);
}

TEST_F(ProjectTimeline, BubbleCommandsChangeTheSegmentsAndAnswerThem) {
  open(project_timeline());
  const auto segments = [&] { return saved().bubbles; };

  // Splitting 0–10000 at its middle gives 0–5000 and 5000–10000. The new half is named bubble-2,
  // and the reply holds the segments and that new name.
  const Answer split = call("studio_split_bubble", R"({"id":"bubble-1"})");
  ASSERT_TRUE(split.ok) << split.body;
  ASSERT_EQ(segments().size(), 2u);
  EXPECT_EQ(split.body, R"({"bubbles":)" + json::to_string(kestro::project::bubbles_value(segments())) +
                            R"(,"created":"bubble-2"})");
  EXPECT_EQ(segments()[0].end_ms, 5000u);
  EXPECT_EQ(segments()[1].start_ms, 5000u);
  EXPECT_EQ(segments()[1].end_ms, 10000u);

  // x is clamped down to 1.0, y up to 0.0, and size is raised to 0.12. The shape is stored in
  // lower case.
  const Answer set =
      call("studio_set_bubble", R"({"id":"bubble-2","x":1.5,"y":-2,"size":0.05,"shape":"Square"})");
  ASSERT_TRUE(set.ok) << set.body;
  EXPECT_EQ(set.body, json::to_string(kestro::project::bubbles_value(segments())));
  BubbleSegment moved = segments()[1];
  EXPECT_EQ(moved.x, 1.0);
  EXPECT_EQ(moved.y, 0.0);
  EXPECT_EQ(moved.size, 0.12);
  EXPECT_EQ(moved.shape, "square");

  // Applying bubble-2 copies its place and shape onto bubble-1, but bubble-1 keeps its own times.
  ASSERT_TRUE(call("studio_apply_bubble", R"({"id":"bubble-2"})").ok);
  EXPECT_EQ(segments()[0].x, 1.0);
  EXPECT_EQ(segments()[0].y, 0.0);
  EXPECT_EQ(segments()[0].shape, "square");
  EXPECT_EQ(segments()[0].end_ms, 5000u);

  // Sets a crop and all three flags on bubble-1 before resetting it, to see which settings the
  // reset clears.
  Timeline flagged = saved();
  flagged.bubbles[0].look.crop = 2.0;
  flagged.bubbles[0].border = flagged.bubbles[0].mirror = flagged.bubbles[0].hidden = true;
  ASSERT_TRUE(kestro::project::save_timeline(folder(), flagged));
  ASSERT_TRUE(call("studio_reset_bubble", R"({"id":"bubble-1"})").ok);
  // The reset puts x and y at 1.0, size at 0.22 and the shape at widescreen, and clears the flags.
  // The crop and the segment's times are kept.
  const BubbleSegment reset = segments()[0];
  EXPECT_EQ(reset.x, 1.0);
  EXPECT_EQ(reset.y, 1.0);
  EXPECT_EQ(reset.size, 0.22);
  EXPECT_EQ(reset.shape, "widescreen");
  EXPECT_FALSE(reset.border || reset.mirror || reset.hidden);
  EXPECT_EQ(reset.look.crop, 2.0);
  EXPECT_EQ(reset.end_ms, 5000u);

  // Refusals write nothing.
  const std::string before = read_text(timeline_file());
  struct Refusal {
    std::string name, args, sentence;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"studio_set_bubble", R"({"id":"bubble-9","x":0,"y":0,"size":0.3,"shape":"circle"})",
            "unknown bubble segment bubble-9"},
           {"studio_set_bubble", R"({"id":"bubble-1","x":0,"y":0,"size":0.3,"shape":"hexagon"})",
            "unknown camera shape hexagon"},
           {"studio_split_bubble", R"({"id":"bubble-7"})", "unknown bubble segment bubble-7"},
           {"studio_reset_bubble", R"({"id":"x"})", "unknown bubble segment x"},
           {"studio_apply_bubble", R"({"id":"x"})", "unknown bubble segment x"}}) {
    EXPECT_EQ(call(r.name, r.args), error_answer(r.sentence)) << r.name;
  }
  EXPECT_EQ(read_text(timeline_file()), before);
  // A non-number x is refused too, and the file stays as it was.
  const Answer not_number =
      call("studio_set_bubble", R"({"id":"bubble-1","x":"left","y":0,"size":0.3,"shape":"circle"})");
  EXPECT_FALSE(not_number.ok);
  EXPECT_EQ(read_text(timeline_file()), before);
}

TEST_F(ProjectTimeline, TheScreenTrackNamesItsDisplayAfterItsLastDash) {
  // The text after the last "-" is read as the display number. It may start with "+", must be all
  // digits and must fit in 32 bits; otherwise the display is 1. An id with no "-" is read whole,
  // so "9" is 9 but "display" is 1. "display--3" is 3 and "display-0" is 0. 4294967296 overflows
  // to 1, and a trailing space makes 1.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"display-2", 2},
      {"screen-+7", 7},
      {"a-b-3", 3},
      {"display", 1},
      {"display-", 1},
      {"display-x", 1},
      {"display--3", 3},
      {"display-0", 0},
      {"9", 9},
      {"display-4294967296", 1},
      {"display-3 ", 1},
      {"display-+", 1},
      {"display-4294967295", 4294967295u},
  };
  for (const auto& [id, display] : cases) {
    EXPECT_EQ(screen_track_display({id, "", "display", ""}), display) << id;
  }
}

TEST_F(ProjectTimeline, SeedingPlacesTheDisplaysSavedBubbleOverTheWholeTimeline) {
  // Saves camera bubbles for displays 2 and 1 with different settings, so the seed shows which
  // display it picked.
  session::CameraBubble two = session::default_camera_bubble(2);
  two.shape = "circle";
  two.x = 0.25;
  two.y = 0.75;
  two.size = 0.3;
  two.mirror = two.hidden = true;
  ASSERT_TRUE(session::save_camera_bubble(home(), two));
  session::CameraBubble one = session::default_camera_bubble(1);
  one.shape = "square";
  one.border = true;
  ASSERT_TRUE(session::save_camera_bubble(home(), one));

  Timeline t = project_timeline();
  t.bubbles.clear();
  // The screen track is display-2, so seeding copies display 2's bubble into one segment named
  // bubble-1 that covers 0 to the 10000 ms duration.
  open(t);
  const Answer got = call("studio_seed_bubble");
  ASSERT_TRUE(got.ok) << got.body;
  const std::vector<BubbleSegment> seeded = saved().bubbles;
  ASSERT_EQ(seeded.size(), 1u);
  EXPECT_EQ(got.body, json::to_string(kestro::project::bubbles_value(seeded)));
  EXPECT_EQ(seeded[0].id, "bubble-1");
  EXPECT_EQ(seeded[0].start_ms, 0u);
  EXPECT_EQ(seeded[0].end_ms, 10000u);
  EXPECT_EQ(std::tuple(seeded[0].shape, seeded[0].x, seeded[0].y, seeded[0].size),
            std::tuple("circle", 0.25, 0.75, 0.3));
  EXPECT_TRUE(seeded[0].mirror && seeded[0].hidden && !seeded[0].border);

  // A second seed adds none and answers the segments as they are.
  EXPECT_EQ(call("studio_seed_bubble"), got);
  EXPECT_EQ(saved().bubbles, seeded);

  // A screen id without a number is display 1; the project's camera region moves the bubble.
  t.tracks[0].id = "display";
  open(t);
  ASSERT_TRUE(kestro::project::remember_project_camera_region(folder(), {0.5, 0.0, 0.4, "portrait"}));
  ASSERT_TRUE(call("studio_seed_bubble").ok);
  const BubbleSegment region = saved().bubbles.at(0);
  EXPECT_EQ(std::tuple(region.shape, region.x, region.y, region.size), std::tuple("portrait", 0.5, 0.0, 0.4));
  EXPECT_TRUE(region.border && !region.mirror && !region.hidden);
}

TEST_F(ProjectTimeline, ABubbleThatCannotBeSeededWritesNothing) {
  fs::create_directories(home() / ".kestrova");
  // A saved bubble with an unknown shape cannot be placed, so seeding refuses and timeline.json is
  // left as it was.
  ASSERT_TRUE(
      kestro::sys::write_file_atomic(home() / ".kestrova" / "camera-bubbles.json",
                                     R"([{"shape":"hexagon","x":0.5,"y":0.5,"size":0.3,"display_id":2}])"));
  Timeline t = project_timeline();
  t.bubbles.clear();
  open(t);
  const std::string before = read_text(timeline_file());
  EXPECT_EQ(call("studio_seed_bubble"), error_answer("could not place a bubble on this timeline"));
  EXPECT_EQ(read_text(timeline_file()), before);

  // A timeline with only a "video" track is refused with the not-separated sentence before any
  // bubble is looked at.
  t.tracks = {{"quick", "Quick", "video", "take.mp4"}};
  open(t);
  EXPECT_EQ(call("studio_seed_bubble"), error_answer(std::string(timeline_testing::kNotSeparated)));
}

TEST_F(ProjectTimeline, ASegmentOfOneMillisecondIsTooShortToSplit) {
  Timeline t = project_timeline();
  // A 0–1 ms segment has no middle to split at, so the split is refused and the file is left
  // unchanged.
  t.bubbles[0].end_ms = 1;
  open(t);
  const std::string before = read_text(timeline_file());
  EXPECT_EQ(call("studio_split_bubble", R"({"id":"bubble-1"})"),
            error_answer("that segment is too short to split"));
  EXPECT_EQ(read_text(timeline_file()), before);
}

}  // namespace
}  // namespace kestrova::timeline
