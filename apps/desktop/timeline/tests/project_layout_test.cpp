// The program and project layout commands through the dispatcher on the registered session: the studio state
// that "set_program" changes, the camera it remembers in a private home and the preview restart it asks for
// (counted through the studio services), and the layout of a project folder that the tests write.

#include "timeline/project_layout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro/capture/iso.hpp"
#include "kestro/project/model/brand.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/sys/file.hpp"
#include "studio/tests/studio_support.hpp"

namespace kestrova::timeline {
namespace {

using kestro::project::PlacedRegion;
using kestro::protocol::NormRect;
using studio::studio_testing::read_text;
using testing::call;
using testing::error_answer;
using testing::ok_answer;
namespace fs = std::filesystem;

// The answer a command gives when it succeeds without a value, compared whole against the
// dispatcher's Answer.
const Answer NULL_ANSWER = ok_answer("null");

// Wall-clock milliseconds since the Unix epoch, the same scale as started_unix_ms, so a layout
// change's at_ms can be bounded between two readings.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class ProjectLayout : public studio::studio_testing::StudioTest {
 protected:
  // The file whose bytes and write time show whether set_program remembered a camera.
  fs::path settings_json() const { return settings_file("settings.json"); }

  // A project folder of the test's own, opened in the session as a iso start would leave it.
  fs::path open_project(const kestro::project::Project& project) {
    // Every call writes the same folder, so a later open_project overwrites the earlier project's
    // files. The layout test relies on this when it reloads `folder` after opening `ahead`.
    const fs::path folder = home() / "projects" / "session-1";
    EXPECT_TRUE(kestro::project::save_project(folder, project));
    *session_->iso.open_project.lock_ignoring_poison() = folder;
    return folder;
  }

  // The regions come back from open_project_layout as {x, y, width, height} objects in this order.
  // The single change at 40 must survive set_session_layout in front of any new one.
  static kestro::project::Project sample_project(std::uint64_t started) {
    kestro::project::Project p;
    p.id = "session-1";
    p.name = "Demo";
    p.purpose = "show the thing";
    p.brand_kit = kestro::project::default_brand_kit();
    p.people = {{"host", "Ana", "host", ""}};
    p.layout = "grid";
    p.layout_changes = {{40, "grid"}};
    p.started_unix_ms = started;
    p.regions = {{0, 0, 70, 100}, {70, 0, 30, 50}, {70, 50, 30, 50}};
    return p;
  }

  // A planned (never started) iso session in the session's slot.
  void hold_iso_session() {
    // The session is only planned and never records, yet holding it in the slot is enough for
    // set_program to leave the preview alone.
    auto iso = kestro::capture::IsoSession::plan_in(home() / "iso", {}, false, {}, 1920);
    ASSERT_TRUE(iso);
    testing::hold_in_slot(*session_->iso.slot.lock_ignoring_poison(),
                          std::make_shared<kestro::capture::IsoSession>(std::move(*iso)));
  }
};

// ---- set_program ----

struct ProgramCase {
  // The label SCOPED_TRACE shows when a case fails.
  const char* what;
  std::string scene;                    // before
  std::optional<std::uint32_t> camera;  // before, in the state and in settings.json
  // JSON arguments of the call; an empty string sends none.
  std::string args;
  // When set, the refusal text expected, with no preview restart and the remembered camera left as
  // it was.
  std::optional<std::string> error;
  std::string scene_after;
  std::string layout_after;
  std::optional<std::uint32_t> camera_after;
  // Each case starts with a second camera of 1, so 1 here means it was left unchanged.
  std::optional<std::uint32_t> camera_b_after;
  // true expects new_regions, false the single old region.
  bool regions_replaced;
};

TEST_F(ProjectLayout, SetProgramChangesTheStateAsSentAndRemembersOnlyANewFirstCamera) {
  // A region that no case's arguments produce, so any replacement shows.
  const std::vector<NormRect> old_regions = {{1, 2, 3, 4}};
  const std::vector<NormRect> new_regions = {{0, 0, 60, 100}, {60, 0, 40, 50}, {60, 50, 40, 50}};
  // The three regions come in three forms: an object, a bare [x, y, width, height] array, and an
  // object with an extra label. All three must read back as new_regions.
  const std::string regions_arg = R"("regions":[{"x":0,"y":0,"width":60,"height":100},[60,0,40,50],)"
                                  R"({"x":60,"y":50,"width":40,"height":50,"label":"guest"}])";
  // From the "screen" scene, a call moves to screen_and_camera only when it names both a layout
  // other than full or full_camera and a camera index of 0 or more. The "camera" and
  // "screen_and_camera" scenes never move. The zigzag case sends valid regions and indexes, yet
  // expects all of them unchanged.
  const std::vector<ProgramCase> cases = {
      {"a layout is kept as written", "screen", std::nullopt,
       R"({"layout":"Side-By-Side","cameraIndex":0,)" + regions_arg + "}", std::nullopt, "screen_and_camera",
       "Side-By-Side", 0u, 1u, true},
      {"an unknown layout changes nothing", "screen", 3u,
       R"({"layout":"zigzag","cameraIndex":5,"cameraBIndex":-1,)" + regions_arg + "}",
       "unknown layout: zigzag", "screen", "pip", 3u, 1u, false},
      {"-1 keeps the first camera and clears the second", "screen", 3u,
       R"({"cameraIndex":-1,"cameraBIndex":-1})", std::nullopt, "screen", "pip", 3u, std::nullopt, false},
      {"a second camera of 0 or more is set", "screen", 3u, R"({"cameraBIndex":0})", std::nullopt, "screen",
       "pip", 3u, 0u, false},
      {"pip with a camera shows the camera", "screen", std::nullopt, R"({"layout":"pip","cameraIndex":0})",
       std::nullopt, "screen_and_camera", "pip", 0u, 1u, false},
      {"full screen keeps the screen scene", "screen", std::nullopt, R"({"layout":"full","cameraIndex":0})",
       std::nullopt, "screen", "full", 0u, 1u, false},
      {"full camera keeps the screen scene", "screen", 2u, R"({"layout":"full_camera","cameraIndex":4})",
       std::nullopt, "screen", "full_camera", 4u, 1u, false},
      {"a camera layout without a camera keeps the scene", "screen", 2u,
       R"({"layout":"grid","cameraIndex":-1})", std::nullopt, "screen", "grid", 2u, 1u, false},
      {"a camera without a layout keeps the scene", "screen", std::nullopt, R"({"cameraIndex":0})",
       std::nullopt, "screen", "pip", 0u, 1u, false},
      {"a camera scene never changes", "camera", std::nullopt, R"({"layout":"smart","cameraIndex":1})",
       std::nullopt, "camera", "smart", 1u, 1u, false},
      {"a combined scene stays", "screen_and_camera", 1u, R"({"layout":"full","cameraIndex":1})",
       std::nullopt, "screen_and_camera", "full", 1u, 1u, false},
      {"the stored camera chosen again", "screen", 3u, R"({"cameraIndex":3})", std::nullopt, "screen", "pip",
       3u, 1u, false},
      {"no arguments", "screen", 3u, "", std::nullopt, "screen", "pip", 3u, 1u, false},
      {"nulls are not given", "screen", 3u,
       R"({"layout":null,"cameraIndex":null,"cameraBIndex":null,"regions":null})", std::nullopt, "screen",
       "pip", 3u, 1u, false},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole state is reset, so no case sees another's changes.
    change_state([&](session::SessionState& s) {
      s = session::SessionState{};
      s.scene = kestro::protocol::scene_named(c.scene);
      s.layout = kestro::protocol::layout_named("pip");
      s.camera_index = c.camera;
      s.camera_b_index = 1u;
      s.regions = old_regions;
    });
    // The settings file starts with the case's first camera, or none, so it matches the state
    // before the call.
    ASSERT_TRUE(app::remember_camera(home(), c.camera));
    // An old time, so that any rewrite shows even when it writes the same bytes.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(settings_json(), old_time);
    const std::string before = read_text(settings_json());
    // Restarts are counted per case.
    seen_.restarts.clear();

    const Answer answer = call("set_program", c.args);

    EXPECT_EQ(answer, c.error ? error_answer(*c.error) : NULL_ANSWER);
    const session::SessionState after = state();
    EXPECT_EQ(after.scene.text, c.scene_after);
    EXPECT_EQ(after.layout.text, c.layout_after);
    EXPECT_EQ(after.camera_index, c.camera_after);
    EXPECT_EQ(after.camera_b_index, c.camera_b_after);
    EXPECT_EQ(after.regions, c.regions_replaced ? new_regions : old_regions);
    // The preview restarts once, already showing the new layout; a refused call restarts nothing.
    EXPECT_EQ(seen_.restarts,
              c.error ? std::vector<std::string>{} : std::vector<std::string>{c.layout_after});

    // The camera is remembered only when the call succeeds and the first camera changed. "full
    // camera" goes from 2 to 4 and rewrites the file, while "the stored camera chosen again" sends
    // 3 over 3 and must leave both the bytes and the write time alone.
    const bool camera_changed = !c.error && c.camera_after != c.camera;
    EXPECT_EQ(settings().camera_index, camera_changed ? c.camera_after : c.camera);
    EXPECT_EQ(fs::last_write_time(settings_json()) != old_time, camera_changed);
    if (!camera_changed) {
      EXPECT_EQ(read_text(settings_json()), before);
    }
  }
}

TEST_F(ProjectLayout, SetProgramLeavesThePreviewToAHeldProjectSessionAndKeepsStateOnARestartFailure) {
  // A project recording holds the pipeline: the state changes, the preview is not touched.
  hold_iso_session();
  // With a project session held, the call still changes the layout, the scene and the remembered
  // camera, but the preview is not restarted.
  EXPECT_EQ(call("set_program", R"({"layout":"grid","cameraIndex":0})"), NULL_ANSWER);
  EXPECT_EQ(call("set_program"), NULL_ANSWER);
  EXPECT_TRUE(seen_.restarts.empty());
  EXPECT_EQ(state().layout.text, "grid");
  EXPECT_EQ(state().scene.text, "screen_and_camera");
  EXPECT_EQ(settings().camera_index, 0u);

  // A poisoned slot counts as no project session.
  poison(session_->iso.slot);
  // A poisoned slot is read as no session, so the preview restarts once with the current layout,
  // grid.
  EXPECT_EQ(call("set_program"), NULL_ANSWER);
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"grid"});
  session_->iso.slot.clear_poison();
  // The slot holds nothing from here on, so the later calls run without a project session.
  testing::hold_in_slot(*session_->iso.slot.lock_ignoring_poison(), {});

  // The restart's sentence is the answer; the state changes stay.
  preview_error_ = "the preview could not start";
  EXPECT_EQ(call("set_program", R"({"layout":"three_way","cameraBIndex":2})"),
            error_answer("the preview could not start"));
  EXPECT_EQ(state().layout.text, "three_way");
  EXPECT_EQ(state().camera_b_index, 2u);

  // The poisoned state lock refuses before any restart. The count stays at 2: the restart after
  // the poisoned slot and the failed one.
  poison(session_->state);
  EXPECT_EQ(call("set_program", R"({"layout":"pip"})"),
            error_answer(std::string(kestro::sys::POISONED_LOCK)));
  EXPECT_EQ(seen_.restarts.size(), 2u);
  session_->state.clear_poison();

  // The IPC layer refuses a wrongly typed argument before the command runs.
  const Answer typed = call("set_program", R"({"layout":"grid","cameraIndex":"0"})");
  EXPECT_FALSE(typed.ok);
  // The refusal names the offending key, and the layout stays three_way because the command never
  // ran.
  EXPECT_NE(typed.body.find("cameraIndex"), std::string::npos) << typed.body;
  EXPECT_EQ(state().layout.text, "three_way");
}

// ---- set_session_layout ----

TEST_F(ProjectLayout, SetSessionLayoutChecksTheNameFirstThenNeedsAnOpenProject) {
  // The name is checked before the project is looked up, so an unknown name is refused even with
  // no project open.
  EXPECT_EQ(call("set_session_layout", R"({"layout":"zigzag"})"), error_answer("unknown layout: zigzag"));
  EXPECT_EQ(call("set_session_layout", R"({"layout":"grid"})"), error_answer("no project session is open"));

  // An unreadable project is not looked at before the name is checked.
  const fs::path folder = open_project(sample_project(0));
  // Breaking project.json after opening shows the same order: a bad name still gets the name
  // error, and only a good name reaches the parse error.
  ASSERT_TRUE(kestro::sys::write_file_atomic(folder / "project.json", "{not json"));
  EXPECT_EQ(call("set_session_layout", R"({"layout":"Zig Zag"})"), error_answer("unknown layout: Zig Zag"));
  const Answer broken = call("set_session_layout", R"({"layout":"grid"})");
  EXPECT_FALSE(broken.ok);
  // Errors come back as a JSON string, hence the quote before the store's "json: " prefix.
  EXPECT_TRUE(broken.body.starts_with("\"json: ")) << broken.body;
  // A failed read must leave the broken file as it was.
  EXPECT_EQ(read_text(folder / "project.json"), "{not json");

  fs::remove(folder / "project.json");
  const Answer missing = call("set_session_layout", R"({"layout":"grid"})");
  EXPECT_TRUE(missing.body.starts_with("\"io: ")) << missing.body;

  // A poisoned open-project lock answers the lock's sentence instead of any project error.
  poison(session_->iso.open_project);
  EXPECT_EQ(call("set_session_layout", R"({"layout":"grid"})"),
            error_answer(std::string(kestro::sys::POISONED_LOCK)));
  session_->iso.open_project.clear_poison();
  // None of these calls restart the preview.
  EXPECT_TRUE(seen_.restarts.empty());
}

TEST_F(ProjectLayout, SetSessionLayoutAppendsATimedChangeAndKeepsTheRestOfTheProject) {
  // The project started five seconds before the call, so the new change's at_ms must fall between
  // before − started and after − started, near 5000.
  const std::uint64_t started = now_ms() - 5000;
  const auto project = sample_project(started);
  const fs::path folder = open_project(project);
  hold_iso_session();  // a recording project session does not matter here

  const std::uint64_t before = now_ms();
  ASSERT_EQ(call("set_session_layout", R"({"layout":"Side-By-Side"})"), NULL_ANSWER);
  const std::uint64_t after = now_ms();

  auto saved = kestro::project::load_project(folder);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->layout, "Side-By-Side");
  ASSERT_EQ(saved->layout_changes.size(), 2u);
  // The earlier change at 40 stays first, and the new one is appended after it.
  EXPECT_EQ(saved->layout_changes[0], project.layout_changes[0]);
  EXPECT_EQ(saved->layout_changes[1].layout, "Side-By-Side");
  EXPECT_GE(saved->layout_changes[1].at_ms, before - started);
  EXPECT_LE(saved->layout_changes[1].at_ms, after - started);
  // Putting the two changed fields back and comparing the whole project checks that nothing else
  // in project.json moved.
  auto rest = *saved;
  rest.layout = project.layout;
  rest.layout_changes = project.layout_changes;
  EXPECT_EQ(rest, project);
  // Neither the studio nor its preview follow the project.
  EXPECT_EQ(state().layout.text, "pip");
  EXPECT_TRUE(seen_.restarts.empty());

  // A start that lies ahead counts as now.
  auto ahead = sample_project(now_ms() + 3'600'000);
  // With no earlier changes, the expected list is exactly the one new entry.
  ahead.layout_changes.clear();
  open_project(ahead);
  ASSERT_EQ(call("set_session_layout", R"({"layout":"full"})"), NULL_ANSWER);
  // This is the same folder as before, because open_project always writes session-1.
  saved = kestro::project::load_project(folder);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->layout_changes, (std::vector<kestro::project::LayoutChange>{{0, "full"}}));
}

// ---- open_project_layout ----

TEST_F(ProjectLayout, OpenProjectLayoutAnswersTheProjectsLayoutAndRegions) {
  // No open project answers null rather than an error.
  EXPECT_EQ(call("open_project_layout"), NULL_ANSWER);

  const fs::path folder = open_project(sample_project(0));
  EXPECT_EQ(call("open_project_layout"),
            ok_answer(R"({"layout":"grid","regions":[{"x":0,"y":0,"width":70,"height":100},)"
                      R"({"x":70,"y":0,"width":30,"height":50},{"x":70,"y":50,"width":30,"height":50}]})"));

  // A project file without a layout reads as picture in picture.
  std::string text = read_text(folder / "project.json");
  // The key is cut as the store writes it, with a space after the colon and a trailing comma. If
  // the text is not found, the ASSERT stops the test before anything is edited.
  const std::string key = "\"layout\": \"grid\",";
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, key.size());
  ASSERT_TRUE(kestro::sys::write_file_atomic(folder / "project.json", text));
  const Answer defaulted = call("open_project_layout");
  EXPECT_TRUE(defaulted.ok);
  // Only the start is compared: the layout falls back to pip while the regions are still read.
  EXPECT_TRUE(defaulted.body.starts_with(R"({"layout":"pip","regions":[{"x":0,)")) << defaulted.body;

  // An unreadable project is an error, not "no project".
  ASSERT_TRUE(kestro::sys::write_file_atomic(folder / "project.json", "[]"));
  const Answer broken = call("open_project_layout");
  EXPECT_FALSE(broken.ok);
  // A top-level array fails as a "json: " error, the same prefix as broken text.
  EXPECT_TRUE(broken.body.starts_with("\"json: ")) << broken.body;

  // The poisoned lock is reported even though a project folder exists.
  poison(session_->iso.open_project);
  EXPECT_EQ(call("open_project_layout"), error_answer(std::string(kestro::sys::POISONED_LOCK)));
  session_->iso.open_project.clear_poison();
}

}  // namespace
}  // namespace kestrova::timeline
