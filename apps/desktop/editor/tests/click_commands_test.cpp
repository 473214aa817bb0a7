// The click and motion commands on real side files in a private folder, through the dispatcher where the
// reading of arguments matters, with the project library's real zoom edits, timeline and motion files.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "dispatch_support.hpp"
#include "editor/take_motion.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
namespace edit = kestrova::editor;
using kestrova::ipc::Answer;
using kestrova::testing::call;
using kestrova::testing::error_answer;

// Every event made here sits at (100, 200), so two events differ only in id, time, kind, key and
// zoom, and expected lists can be built with this helper and compared whole.
project::ClickEvent click(std::string id, std::uint64_t time_ms, std::string kind = "single") {
  project::ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.x = 100;
  e.y = 200;
  e.kind = std::move(kind);
  return e;
}

// Writes the path as a JSON string literal, quotes and escapes included, so a path can be spliced
// into the hand-built argument text and into settings.json.
std::string quoted(const fs::path& p) {
  std::string out;
  kestro::json::append_string(out, p.string());
  return out;
}

class ClickCommands : public ::testing::Test {
 protected:
  // The take file only has to exist, since its bytes are never decoded; a folder or a missing path
  // is refused, as AFolderOrAMissingFileIsNotATake shows.
  void SetUp() override {
    auto made = kestro::sys::TempDir::create({}, "kestro-clicks-");
    ASSERT_TRUE(made);
    // dir_ is optional so the folder can be moved in once create has succeeded; the ASSERT above
    // ends SetUp before anything is dereferenced.
    dir_.emplace(std::move(*made));
    take_ = dir_->path() / "talk.mp4";
    ASSERT_TRUE(kestro::sys::write_file_atomic(take_, "not decoded here"));
    // A private per-user root whose library folder is the test's folder.
    const fs::path settings = dir_->path() / "home" / ".kestrova";
    fs::create_directories(settings);
    // The settings make the test's folder the library folder, which is where take_spec looks for
    // the shared "motion.json".
    ASSERT_TRUE(kestro::sys::write_file_atomic(settings / "settings.json", "{\"folder\": " + quoted(dir_->path()) + "}"));
    // env_ holds KESTROVA_HOME for the fixture's lifetime, so commands read the settings written
    // above rather than the user's own.
    env_.set("KESTROVA_HOME", (dir_->path() / "home").string());
  }

  // A take whose timeline holds two clicks and a key marker.
  void record_clicks() {
    // The times are chosen for the refusal cases: 9000 lies more than 500 ms from every event, and
    // 1300 lies 300 ms from click-1 but 2700 ms from click-2.
    project::Timeline timeline;
    timeline.duration_ms = 10000;
    timeline.events = {click("click-1", 1000), click("click-2", 4000), click("key-1", 6000, "key")};
    timeline.events[2].key = "K";
    ASSERT_TRUE(project::write_take_timeline(take_, timeline));
  }

  // more is appended after the path member, so it must begin with a comma: run("apply_take_zoom",
  // ",\"id\":\"click-1\"") sends {"path":"…","id":"click-1"}.
  Answer run(const std::string& name, const std::string& more = "") {
    return call(name, "{\"path\":" + quoted(take_) + more + "}");
  }

  // A timeline that cannot be read is recorded as a non-fatal failure and yields an empty list.
  std::vector<project::ClickEvent> stored_events() {
    auto timeline = project::load_take_timeline(take_);
    EXPECT_TRUE(timeline);
    return timeline ? timeline->events : std::vector<project::ClickEvent>{};
  }

  // Only instances with the "click-zoom" preset are kept, in the specification's order, so the
  // result can be compared with the ids of the zoomed events.
  static std::vector<std::string> zoom_markers(const project::MotionSpec& spec) {
    std::vector<std::string> ids;
    for (const auto& inst : spec.instances)
      if (inst.preset == "click-zoom") ids.push_back(inst.marker_id);
    return ids;
  }

  // The motion side file's path is derived from the take's path; no test here writes it under any
  // other name.
  fs::path motion() const { return project::take_motion_path(take_); }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  fs::path take_;
};

// Without a timeline, listing answers an empty array, and the zoom edits and the motion spec all
// refuse with one sentence. None of them creates the timeline file, while save_take_events does.
TEST_F(ClickCommands, TakeWithoutTimelineListsNothingRefusesZoomsAndSaveStartsTheTimeline) {
  EXPECT_EQ(run("take_click_events"), Answer({true, "[]"}));
  EXPECT_EQ(run("apply_take_zoom", ",\"id\":\"click-1\""), error_answer("this take has no recorded clicks"));
  EXPECT_EQ(run("remove_take_zoom", ",\"timeMs\":1000"), error_answer("this take has no recorded clicks"));
  EXPECT_EQ(run("take_motion_spec"), error_answer("this take has no recorded clicks"));
  EXPECT_FALSE(fs::exists(project::take_timeline_path(take_)));

  const auto events = project::events_value({click("click-1", 1500)});
  const Answer saved = run("save_take_events", ",\"events\":" + kestro::json::to_string(events));
  ASSERT_TRUE(saved.ok) << saved.body;
  // The save answers with the stored list itself, serialised the same way the request built it.
  EXPECT_EQ(saved.body, kestro::json::to_string(events));
  EXPECT_EQ(stored_events(), std::vector{click("click-1", 1500)});
  EXPECT_FALSE(fs::exists(motion())) << "no motion side file is created";
}

// An empty timeline is still a timeline, so the spec command answers; the zoom edit refuses
// because no event can be named.
TEST_F(ClickCommands, TimelineWithoutEventsRefusesZoomsButShowsADerivedSpecification) {
  ASSERT_TRUE(project::write_take_timeline(take_, project::Timeline{}));
  EXPECT_EQ(run("apply_take_zoom", ",\"timeMs\":0"), error_answer("this take has no recorded clicks"));
  const Answer spec = run("take_motion_spec");
  ASSERT_TRUE(spec.ok) << spec.body;
  EXPECT_EQ(spec.body, kestro::json::to_string(kestro::json::to_value(project::derive_motion({}))));
  EXPECT_FALSE(fs::exists(motion()));
}

// Unlike a saved motion file, a derived specification is built from the events on each request, so
// no motion file appears.
TEST_F(ClickCommands, ZoomWithoutMotionFileChangesTheTimelineOnlyAndTheSpecificationIsDerived) {
  record_clicks();
  const Answer applied =
      run("apply_take_zoom", ",\"id\":\"click-2\",\"magnitude\":0.5,\"durationMs\":20,\"easing\":\"LINEAR\"");
  ASSERT_TRUE(applied.ok) << applied.body;
  const auto events = stored_events();
  ASSERT_TRUE(events[1].zoom);
  // The requested 20 ms is raised to 80 by the clamp, and "LINEAR" is stored in lower case.
  EXPECT_EQ(*events[1].zoom, (project::ZoomEdit{0.5f, 80, "linear"})) << "duration clamped, easing normalised";
  EXPECT_FALSE(events[0].zoom);
  // The answer carries the whole updated event list, not only the edited event.
  EXPECT_EQ(applied.body, kestro::json::to_string(project::events_value(events)));
  EXPECT_FALSE(fs::exists(motion()));

  const Answer spec = run("take_motion_spec");
  ASSERT_TRUE(spec.ok) << spec.body;
  EXPECT_EQ(spec.body, kestro::json::to_string(kestro::json::to_value(project::derive_motion(events))));
  EXPECT_FALSE(fs::exists(motion())) << "showing the motion creates no file";
}

// A saved motion file is kept up to date with each zoom edit rather than replaced, which the seed
// of 77 makes visible.
TEST_F(ClickCommands, ExistingMotionFileFollowsApplyRemoveAndUndo) {
  record_clicks();
  project::MotionSpec own = project::empty_spec();
  own.seed = 77;  // told apart from a derived specification
  ASSERT_TRUE(project::save_motion(motion(), own));
  const auto before = stored_events();

  // timeMs 1300 picks click-1 at 1000, 300 ms away and inside the 500 ms window that the refusal
  // sentences name.
  ASSERT_TRUE(run("apply_take_zoom", ",\"timeMs\":1300").ok);
  auto spec = project::load_motion(motion());
  ASSERT_TRUE(spec);
  // The seed survives, so the edit changed the zoom instances of the existing file and did not
  // write a derived one.
  EXPECT_EQ(spec->seed, 77u);
  EXPECT_EQ(zoom_markers(*spec), std::vector<std::string>{"click-1"});
  const auto zoomed = stored_events();

  ASSERT_TRUE(run("apply_take_zoom", ",\"id\":\"click-2\"").ok);
  // The spaces around the id are trimmed before the lookup, so this removes click-1's zoom.
  ASSERT_TRUE(run("remove_take_zoom", ",\"id\":\" click-1 \"").ok);
  spec = project::load_motion(motion());
  EXPECT_EQ(zoom_markers(*spec), std::vector<std::string>{"click-2"});

  // Undo twice, as the front end does: each earlier list is sent back as it was shown.
  for (const auto& earlier : {zoomed, before}) {
    const Answer undone =
        run("save_take_events", ",\"events\":" + kestro::json::to_string(project::events_value(earlier)));
    ASSERT_TRUE(undone.ok) << undone.body;
    EXPECT_EQ(stored_events(), earlier);
    spec = project::load_motion(motion());
    std::vector<std::string> expected;
    for (const auto& e : earlier)
      if (e.zoom) expected.push_back(e.id);
    EXPECT_EQ(zoom_markers(*spec), expected);
  }
}

// Each refusal is checked against byte-exact copies of both side files, so even a rewrite with
// equal content would fail.
TEST_F(ClickCommands, RefusalsWriteNothingAndPassTheEditSentencesThrough) {
  record_clicks();
  ASSERT_TRUE(project::save_motion(motion(), project::empty_spec()));
  const std::string timeline_before = *kestro::sys::read_file(project::take_timeline_path(take_));
  const std::string motion_before = *kestro::sys::read_file(motion());

  struct Case {
    std::string command;
    std::string args;
    // An empty sentence only asks for ok to be false, for cases that the argument reader refuses
    // before any edit runs: 1e39 does not fit a float and -1 is not a valid time.
    std::string sentence;  // empty: any argument error
  };
  const std::vector<Case> cases = {
      {"apply_take_zoom", "", "name the click with an id or a time"},
      {"apply_take_zoom", ",\"id\":\"click-9\"", "no click named click-9"},
      {"remove_take_zoom", ",\"timeMs\":9000", "no click within 500 ms of 9000"},
      {"apply_take_zoom", ",\"id\":\"key-1\"", "a key marker cannot zoom"},
      {"apply_take_zoom", ",\"id\":\"click-1\",\"easing\":\"bounce\"",
       "unknown easing bounce. Use linear, ease-in, ease-out, or ease-in-out."},
      {"apply_take_zoom", ",\"id\":\"click-1\",\"magnitude\":1e39", ""},
      {"save_take_events", ",\"events\":{\"id\":\"click-1\"}", "events have to be a list"},
      {"save_take_events", ",\"events\":[{\"time_ms\":5,\"x\":1,\"y\":2}]", "a click needs an id"},
      {"save_take_events", ",\"events\":[{\"id\":\"c\",\"x\":1,\"y\":2}]", "c needs time_ms"},
      {"apply_take_zoom", ",\"timeMs\":-1", ""},
  };
  // Every case runs against the same files, so each byte check also shows that no earlier case
  // wrote anything.
  for (const Case& c : cases) {
    const Answer got = run(c.command, c.args);
    EXPECT_FALSE(got.ok) << c.command << c.args << " → " << got.body;
    if (!c.sentence.empty()) {
      EXPECT_EQ(got, error_answer(c.sentence)) << c.command << c.args;
    }
    EXPECT_EQ(*kestro::sys::read_file(project::take_timeline_path(take_)), timeline_before) << c.args;
    EXPECT_EQ(*kestro::sys::read_file(motion()), motion_before) << c.args;
  }
  // An unknown edit name and an infinite magnitude cannot both be sent through the dispatcher's
  // argument reading, so edit_take_zoom is called directly.
  EXPECT_EQ(edit::edit_take_zoom(take_, "toggle", "click-1", {}, {}, {}, {}),
            std::unexpected(std::string("unknown zoom edit toggle. Use apply or remove.")));
  EXPECT_EQ(edit::edit_take_zoom(take_, "apply", "click-1", {}, std::numeric_limits<float>::infinity(), {}, {}),
            std::unexpected(std::string("magnitude has to be a number")));
  EXPECT_EQ(*kestro::sys::read_file(project::take_timeline_path(take_)), timeline_before);
}

// Putting a folder at the motion file's path makes its rewrite fail with an operating system
// error.
TEST_F(ClickCommands, MotionFileThatCannotBeRewrittenIsReportedAndTheTimelineChangeStays) {
  record_clicks();
  fs::create_directory(motion());  // a folder where the motion side file belongs
  const Answer got = run("apply_take_zoom", ",\"id\":\"click-1\"");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.body.find("os error"), std::string::npos) << got.body;
  // The timeline is written first and stays changed even though the motion sync failed afterwards,
  // so the command reports an error for an edit that is already partly on disk.
  EXPECT_TRUE(stored_events()[0].zoom) << "the timeline was written before the motion sync";
}

TEST_F(ClickCommands, AFolderOrAMissingFileIsNotATake) {
  // Both a folder and a missing file get the same sentence from all five commands.
  for (const fs::path& path : {dir_->path(), dir_->path() / "gone.mp4"}) {
    take_ = path;
    EXPECT_EQ(run("take_click_events"), error_answer("that take is not on disk")) << path;
    EXPECT_EQ(run("take_motion_spec"), error_answer("that take is not on disk"));
    EXPECT_EQ(run("apply_take_zoom", ",\"id\":\"click-1\""), error_answer("that take is not on disk"));
    EXPECT_EQ(run("remove_take_zoom", ",\"id\":\"click-1\""), error_answer("that take is not on disk"));
    EXPECT_EQ(run("save_take_events", ",\"events\":[]"), error_answer("that take is not on disk"));
  }
  // Saving an empty list for the missing take must not create its timeline beside it.
  EXPECT_FALSE(fs::exists(dir_->path() / "gone.timeline.json"));
}

// take_spec's order of sources: the own file (re-projected, or derived when corrupt), a "bubble-mix" take's
// own events, the project folder's "motion.json", else derived.
TEST_F(ClickCommands, TakeSpecTakesTheFirstSourceThatApplies) {
  // One event with the default zoom, so that projecting it yields a click-zoom instance.
  std::vector<project::ClickEvent> events = {click("click-1", 1000)};
  events[0].zoom = project::default_zoom();
  project::MotionSpec shared = project::empty_spec();
  shared.seed = 555;
  // The shared file sits in the library folder that SetUp named in the settings.
  ASSERT_TRUE(project::save_motion(dir_->path() / "motion.json", shared));

  project::MotionSpec from_project = shared;
  // The expected value is the shared spec with the events projected onto it, and its seed stays
  // 555.
  project::project_events(from_project, events);
  EXPECT_EQ(edit::take_spec(take_, events), from_project) << "a take in the project folder";
  // A take named "bubble-mix" takes its spec from its own events even though the project's
  // motion.json is present.
  EXPECT_EQ(edit::take_spec(dir_->path() / "bubble-mix.mp4", events), project::derive_motion(events));

  project::MotionSpec own = project::empty_spec();
  own.seed = 9;
  // An own motion file, once it exists, is preferred over the project's file.
  ASSERT_TRUE(project::save_motion(motion(), own));
  project::project_events(own, events);
  EXPECT_EQ(edit::take_spec(take_, events), own);

  // Truncated JSON in the own file gives a derived spec, not the shared one.
  ASSERT_TRUE(kestro::sys::write_file_atomic(motion(), "{\"version\":"));
  EXPECT_EQ(edit::take_spec(take_, events), project::derive_motion(events))
      << "a corrupt own file is derived from, never the project's";

  fs::remove(motion());
  // A shared file holding a list rather than a spec is skipped as well, so the result falls back
  // to derivation.
  ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "motion.json", "[]"));
  EXPECT_EQ(edit::take_spec(take_, events), project::derive_motion(events));
}

}  // namespace
