// Catalog actions through studio_dispatch on a real catalog file: refusals, the dispatcher's routing, the
// views, the library, the trash, projects and recovery offers.

#include "catalog_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kestro/project/catalog/catalog_library.hpp"
#include "kestro/project/catalog/catalog_view.hpp"

namespace kestro::project {
namespace {

using namespace std::chrono_literals;
using testing::CatalogActions;
using testing::text;

// A library with two projects (the first open), folders of each kind, a row in a folder, a trashed take, a
// discarded path, an offer, a preset and broken trash entries to restore.
constexpr std::string_view kLibrary = R"({
  "seq": 20,
  "current_project": "proj-1",
  "projects": [{"id": "proj-1", "name": "Alpha", "folders": ["Cuts"]}, {"id": "proj-2", "name": "Beta"}],
  "folders": [{"id": "folder-3", "name": "Inbox"}, {"id": "folder-4", "name": "Cuts", "project_id": "proj-1"},
              {"id": "folder-5", "name": "Old", "project_id": "proj-gone"}],
  "categories": [{"id": "cat-6", "name": "Tutorials"}],
  "rows": [["/rec/a.mp4", "screen", 1700000000000, "", "folder-4", "", ["x"], "proj-1", "A", false],
           ["/rec/t.mp4", "screen", 1700000000001, "", "", "", [], "", "", true]],
  "trash": [{"id": "trash-7", "kind": "take", "path": "/rec/t.mp4"}, {"id": "trash-8", "kind": "project"},
            {"id": "trash-9", "kind": "clip", "path": "/rec/a.mp4"}, {"id": "trash-10", "kind": "folder"}],
  "discarded": ["/rec/gone.mp4"],
  "recovery": [{"id": "recover-11", "kind": "recording", "path": "/rec/live.mp4"}],
  "presets": [{"id": "preset-12", "name": "Desk"}],
  "active_preset": "preset-12"
})";

// Every case is refused with exactly its sentence, and refused() also checks that the catalog
// bytes are unchanged. Seeding kLibrary first means ids such as proj-1, folder-5, trash-7 and
// preset-12 exist, so a case can reach checks past the "not found" ones.
TEST_F(CatalogActions, RefusalsAnswerTheirSentenceAndLeaveTheFileAlone) {
  seed(kLibrary);
  // Builds a save_brand payload holding a full kit object whose colour and text fields are all
  // empty, so only id and name vary between cases. The doubled braces are fmt's escape for a
  // literal brace.
  const auto kit = [](std::string_view id, std::string_view name) {
    return fmt::format(R"({{"kit": {{"id": "{}", "name": "{}", "primary": "", "accent": "", "background": "",
                           "text": "", "opener_title": "", "end_headline": "", "end_cta": ""}}}})",
                       id, name);
  };
  // One refusal to check: the action name, its payload as JSON text and the exact sentence the
  // refusal must carry.
  struct Case {
    std::string action;
    std::string payload;
    std::string sentence;
  };
  // Where a payload breaks several rules, the expected sentence shows which check runs first.
  // set_mix with project "nope" and mic -0.1 answers the microphone sentence, so levels are
  // checked before the project. rename_project with id "nope" and an empty name answers the name
  // sentence. Ids padded with spaces (" trash-7", "proj-1 ", "preset-12 ") are refused, while
  // file_take's padded folderId is trimmed. restore of trash-8 and trash-9, whose entries carry no
  // project or clip, is refused; the folder kind is unknown to restore.
  const std::vector<Case> cases = {
      {"Get", "{}", "unknown studio action: Get"},
      {"captions_edit", R"({"path": "/rec/a.mp4"})", "that caption is not on the track"},
      {"", "{}", "unknown studio action: "},
      // Library.
      {"assign", R"({"path": "  "})", "a recording needs a path"},
      {"assign", R"({"path": "/rec/a.mp4", "projectId": "proj-x"})", "that project is not in the list"},
      {"assign", R"({"path": "/rec/gone.mp4"})", "that take is not in the library"},
      {"add_tag", R"({"path": "/rec/a.mp4", "tag": " \u3000"})", "a tag needs a name"},
      {"add_tag", R"({"path": "", "tag": "x"})", "that take is not in the library"},
      {"file_take", R"({"path": "/rec/a.mp4", "folderId": " folder-99 "})",
       "that folder is not in the library"},
      {"file_take", R"({"path": "/rec/a.mp4", "folderId": "folder-5"})", "that folder is not in the library"},
      {"file_take", R"({"path": "/rec/a.mp4", "categoryId": "cat-99"})",
       "that category is not in the library"},
      {"file_take", R"({"path": "/rec/gone.mp4", "thumbnail": ""})", "that take is not in the library"},
      {"file_take", R"({"path": "/rec/gone.mp4", "tags": []})", "that take is not in the library"},
      {"rename_take", R"({"path": "", "title": "T"})", "a recording needs a path"},
      {"rename_take", R"({"path": "/rec/gone.mp4", "title": "T"})", "that take is not in the library"},
      {"add_folder", R"({"name": " "})", "a folder needs a name"},
      {"add_folder", R"({"name": "X", "projectId": "proj-x"})", "that project is not in the list"},
      {"add_project_folder", R"({"projectId": "proj-x", "name": "X"})", "that project is not in the list"},
      {"add_category", R"({"name": ""})", "a category needs a name"},
      {"add_project_category", R"({"projectId": "proj-1"})", "a category needs a name"},
      {"add_project_category", R"({"projectId": "proj-x", "name": "C"})", "that project is not in the list"},
      // Trash.
      {"trash_take", R"({"path": " "})", "a recording needs a path"},
      {"trash_take", R"({"path": " /rec/gone.mp4 "})", "that take is not in the library"},
      {"restore", R"({"id": "trash-404"})", "that item is not in Trash"},
      {"restore", R"({"id": "trash-8"})", "that project is not in Trash"},
      {"restore", R"({"id": "trash-9"})", "that clip is not in Trash"},
      {"restore", R"({"id": "trash-10"})", "unknown trash item: folder"},
      {"restore", R"({"id": " trash-7"})", "that item is not in Trash"},
      {"empty_trash", "{}", "Empty Trash needs confirmation"},
      {"empty_trash", R"({"confirm": false})", "Empty Trash needs confirmation"},
      {"empty_trash", R"({"confirm": "true"})", "Empty Trash needs confirmation"},
      // Projects and recovery.
      {"create_project", R"({"name": " \t"})", "a project needs a name"},
      {"rename_project", R"({"id": "nope", "name": ""})", "a project needs a name"},
      {"rename_project", R"({"id": "nope", "name": "X"})", "that project is not in the list"},
      {"trash_project", R"({"id": "proj-1 "})", "that project is not in the list"},
      {"open_project", R"({"id": "proj-gone"})", "that project is not in the list"},
      {"note_recovery", R"({"kind": "Edit", "path": "/a"})", "recovery is a recording or an edit"},
      {"note_recovery", R"({"kind": "edit", "path": "  "})", "recovery needs a path"},
      {"note_recovery", "{}", "recovery is a recording or an edit"},
      {"accept_recovery", R"({"id": "recover-404"})", "nothing to recover"},
      {"dismiss_recovery", R"({"id": ""})", "nothing to recover"},
      // Mix, roles, brand kits.
      {"set_mix", R"({"projectId": "proj-1", "mic": 1.5})", "microphone level must be from 0 to 1"},
      {"set_mix", R"({"projectId": "nope", "mic": -0.1, "system": 2})",
       "microphone level must be from 0 to 1"},
      {"set_mix", R"({"projectId": "proj-1", "camera": -1})", "camera level must be from 0 to 1"},
      {"set_mix", R"({"projectId": "nope"})", "that project is not in the list"},
      {"set_roles", R"({"projectId": "nope", "program": "Grid View"})",
       "unknown camera program: grid_view. Use picture in picture, side by side, or cut."},
      {"set_roles", R"({"projectId": "proj-1", "primary": 1, "secondaries": [2, 1]})",
       "the primary camera is not also a secondary"},
      {"set_roles", R"({"projectId": "proj-1", "primary": 1, "secondaries": [2, 3, 2]})",
       "a secondary camera is listed twice"},
      {"set_roles", R"({"projectId": "proj-1", "primary": -1, "secondaries": [2]})",
       "choose a primary camera"},
      {"set_roles", R"({"projectId": "nope"})", "that project is not in the list"},
      {"save_brand", "{}", "invalid type: null, expected struct BrandKit"},
      {"save_brand", R"({"kit": {"id": "k"}})", "missing field `name`"},
      {"save_brand", kit(" ", " "), "a brand kit needs a name"},
      {"save_brand", kit("", "K"), "a brand kit needs an id"},
      {"pick_brand", R"({"projectId": "nope", "kitId": "nope"})", "that brand kit is not saved"},
      // Prompter: checks run align, font, colour, speed, project.
      {"set_prompter", R"({"projectId": "proj-1", "speed": 0})",
       "the prompter speed must be at least 1 word per minute"},
      {"set_prompter", R"({"projectId": "proj-1", "speed": 4294967296})",
       "the prompter speed must be at least 1 word per minute"},
      {"set_prompter", R"({"projectId": "nope", "speed": 0, "align": "top"})",
       "prompter alignment is left, center, or right"},
      {"set_prompter", R"({"projectId": "proj-1", "align": ""})",
       "prompter alignment is left, center, or right"},
      {"set_prompter", R"({"projectId": "proj-1", "font": "Comic 'Sans'", "color": "x"})",
       "prompter font uses letters, numbers, spaces, commas, or a hyphen"},
      {"set_prompter", R"({"projectId": "proj-1", "color": "#abcd"})",
       "prompter color is a hex color such as #ffffff"},
      {"set_prompter", R"({"projectId": "nope"})", "that project is not in the list"},
      // Shortcuts.
      {"set_shortcut", R"({"action": "", "keys": "F1"})", "a shortcut needs an action and a key"},
      {"set_shortcut", R"({"action": "Record", "keys": " "})", "a shortcut needs an action and a key"},
      {"set_shortcut", R"({"action": "Record", "keys": "F1"})", "unknown shortcut: Record"},
      {"set_shortcut", R"({"action": "go_live", "keys": "F1"})", "Command Shift L keeps Go live"},
      {"set_shortcut", R"({"action": "editor", "keys": "Z"})", "Z keeps the zoom toggle"},
      {"set_shortcut", R"({"action": "seek_next", "keys": "["})", "] keeps the next click"},
      {"set_shortcut", R"({"action": "pause", "keys": "ArrowLeft"})",
       "ArrowLeft keeps the previous player step"},
      {"set_shortcut", R"({"action": "library", "keys": "CommandOrControl+Shift+R"})",
       "that shortcut is already used by record"},
      // Presets.
      {"save_studio_preset", R"({"name": "12345678901234567890123456789012345678901"})",
       "a preset name is at most 40 letters"},
      {"save_studio_preset", R"({"name": "a\tb"})", "a preset name is at most 40 letters"},
      {"save_studio_preset", R"({"id": "preset-404"})", "that preset is not in the list"},
      {"load_studio_preset", R"({"id": "preset-12 "})", "that preset is not in the list"},
      {"rename_studio_preset", R"({"id": "nope", "name": " "})", "a preset needs a name"},
      {"rename_studio_preset", R"({"id": "nope", "name": "X"})", "that preset is not in the list"},
      {"delete_studio_preset", R"({"id": "nope"})", "that preset is not in the list"},
  };
  // SCOPED_TRACE tags any failure inside the loop with the action and payload, because the cases
  // share one test body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload);
    // refused() returns an empty string when the action unexpectedly succeeds, so such a case
    // fails here as well as inside refused().
    EXPECT_EQ(refused(c.action, c.payload), c.sentence);
  }
}

// No seed, so the first action creates the catalog. Every new id, whatever its prefix, takes the
// next value of one shared seq counter: folder-1, proj-2, cat-3, pcat-4, trash-5, recover-6,
// preset-7, trash-8.
TEST_F(CatalogActions, IdsOfEveryKindShareOneCounter) {
  EXPECT_EQ(text(ok("add_folder", R"({"name": " Inbox "})")["id"]), R"("folder-1")");
  EXPECT_EQ(text(ok("create_project", R"({"name": "P"})")["id"]), R"("proj-2")");
  EXPECT_EQ(text(ok("add_category", R"({"name": "C"})")["id"]), R"("cat-3")");
  // add_project_category answers only the new id, while the other creating actions answer larger
  // objects that include an "id" key.
  EXPECT_EQ(text(ok("add_project_category", R"({"projectId": "proj-2", "name": "PC"})")),
            R"({"id":"pcat-4"})");
  // /rec/a.mp4 has no row here; trash_take still succeeds and takes the next number.
  EXPECT_EQ(text(ok("trash_take", R"({"path": "/rec/a.mp4"})")["id"]), R"("trash-5")");
  EXPECT_EQ(text(ok("note_recovery", R"({"kind": "edit", "path": "/rec/b.mp4"})")["id"]), R"("recover-6")");
  EXPECT_EQ(text(ok("save_studio_preset", "{}")["preset"]["id"]), R"("preset-7")");
  EXPECT_EQ(text(ok("trash_project", R"({"id": "proj-2"})")["id"]), R"("trash-8")");
  // After eight new ids the stored counter is 8, the number in the last id handed out.
  EXPECT_EQ(stored().seq, 8u);
  // A refused action raised the counter only in memory.
  EXPECT_EQ(refused("add_project_category", R"({"projectId": "nope", "name": "C"})"),
            "that project is not in the list");
  // The refused add_project_category left the file alone, so its counter step was lost. The next
  // id is cat-9, not cat-10.
  EXPECT_EQ(text(ok("add_category", R"({"name": "D"})")["id"]), R"("cat-9")");
}

TEST_F(CatalogActions, ReadActionsNeedNoLockAndNeverCreateTheCatalog) {
  // Nothing is seeded, so the folder does not exist yet and "get" has to answer from defaults.
  const json::Value view = ok("get");
  // Reading did not create the folder, let alone the catalog file.
  EXPECT_FALSE(std::filesystem::exists(folder_));
  // With no catalog, kits holds only the default brand kit and shortcuts holds the default map.
  EXPECT_EQ(text(view["kits"]), text(json::to_value(std::vector<BrandKit>{default_brand_kit()})));
  EXPECT_EQ(text(view["shortcuts"]), text(json::to_value(default_shortcut_map())));
  EXPECT_EQ(text(view["settings"]),
            R"({"bubble_display":null,"camera_default":"","displays":[],"recording_folder":""})");
  EXPECT_EQ(text(view["tabs"]), R"(["updates","recording","permissions","shortcuts","brand"])");
  std::vector<std::string> keys;
  // Keys are collected in the object's iteration order. The expected list is alphabetical and
  // leaves out seq and discarded.
  for (const auto& [key, item] : *view.if_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"activePreset", "captions", "categories", "currentProject",
                                            "folders", "kits", "presets", "projectRecords", "projects",
                                            "recovery", "rows", "settings", "shortcuts", "tabs", "trash"}));
  // filter on a missing catalog answers an empty row list rather than a refusal.
  EXPECT_EQ(text(ok("filter")), R"({"rows":[]})");

  // With a writer holding the lock, reads still answer at once.
  seed(kLibrary);
  // The test holds the writer lock itself, the way a write action would while it saves.
  auto held = lock_catalog(folder_);
  ASSERT_TRUE(held.has_value());
  // Run on another thread so a read that blocks on the lock times out the wait below instead of
  // hanging the test.
  auto read = std::async(std::launch::async, [&] { return run("settings_get", R"({"screen": "granted"})"); });
  // Ten seconds only bounds the wait. A read that does not take the lock answers well within it.
  const bool answered = read.wait_for(10s) == std::future_status::ready;
  // Released before the assertion: the future from std::async blocks in its destructor until the
  // task ends, so a read stuck on a held lock would otherwise never let the test finish.
  held->release();
  ASSERT_TRUE(answered) << "a read action waited for the lock";
  const auto snapshot = read.get();
  ASSERT_TRUE(snapshot.has_value());
  // Update settings default to auto-check on and auto-download and auto-install off.
  EXPECT_EQ(text((*snapshot)["updates"]), R"({"autoCheck":true,"autoDownload":false,"autoInstall":false})");
  // The "screen" value from the payload comes back under permissions; camera and requests keep
  // their defaults.
  EXPECT_EQ(text((*snapshot)["permissions"]), R"({"camera":"","requests":false,"screen":"granted"})");
  EXPECT_EQ(text((*snapshot)["shortcuts"]), text(json::to_value(default_shortcut_map().bindings)));
  EXPECT_EQ(text((*snapshot)["recording"]),
            R"({"bubbleDisplay":null,"cameraDefault":"","displays":[],"folder":""})");
  // Boolean payload values replace the defaults. autoInstall given as the number 1 is not a
  // boolean and stays false.
  EXPECT_EQ(
      text(ok("settings_get", R"({"autoCheck": false, "autoDownload": true, "autoInstall": 1})")["updates"]),
      R"({"autoCheck":false,"autoDownload":true,"autoInstall":false})");
  // The string "no" is not a boolean either, so autoCheck keeps its default true.
  EXPECT_EQ(text(ok("settings_get", R"({"autoCheck": "no"})")["updates"]["autoCheck"]), "true");
}

// The hand-written catalog binds record to CommandOrControl+Shift+L, the key the refusal list
// reserves for Go live. Loading repairs this in memory, and only a successful write action saves
// the repair.
TEST_F(CatalogActions, WritesSaveTheirRepairAndSaveAlwaysRewrites) {
  // A catalog needing a repair: an unknown action refuses after the repair and saves neither.
  const std::string needs_repair = R"({"shortcuts": {"bindings": {"record": "CommandOrControl+Shift+L"}}})";
  // Written with a plain stream rather than save_catalog, so the file holds exactly the unrepaired
  // text.
  std::filesystem::create_directories(folder_);
  { std::ofstream(folder_ / CATALOG_FILE) << needs_repair; }
  // Action names are case-sensitive: "Save" is unknown even though "save" exists. It is refused
  // after loading and repairing, and the byte check shows the repair was not written.
  EXPECT_EQ(refused("Save"), "unknown studio action: Save");
  EXPECT_EQ(bytes(), needs_repair);
  // "save" writes the repaired catalog and answers the view.
  EXPECT_EQ(text(ok("save")["shortcuts"]),
            R"({"bindings":{"go_live":"CommandOrControl+Shift+L","record":"CommandOrControl+Shift+R"}})");
  const std::string saved = bytes();
  // The saved file equals the writer's output for what loading gives back, so the save went
  // through write_catalog.
  EXPECT_EQ(saved, *write_catalog(stored()));
  // Also without any repair the file is written again (a hand-made file comes back in the writer's form).
  std::filesystem::remove(folder_ / CATALOG_FILE);
  { std::ofstream(folder_ / CATALOG_FILE) << R"({"seq": 3, "unknown": 1})"; }
  // This catalog needs no repair, yet save still rewrites the file.
  ok("save");
  // The expected bytes are the writer's form of the same catalog without "unknown", so keys the
  // reader does not know are dropped on save.
  EXPECT_EQ(bytes(), *write_catalog(*read_catalog(R"({"seq": 3})")));
}

// Rows are positional arrays: path, scene, created ms, thumbnail, folder id, category id, tags,
// project id, title, trashed. Shorter rows appear in other tests, such as ["/rec/a.mp4", "screen",
// 1].
TEST_F(CatalogActions, ViewShowsUntrashedRowsAndProjectSummaries) {
  seed(
      R"({"projects": [{"id": "proj-1", "name": "P", "thumbnail": "/own.jpg"}, {"id": "proj-2", "name": "Q"}],
           "rows": [["/1", "screen", 1, "", "", "", [], "proj-1"], ["/2", "screen", 2, "/2.jpg", "", "", [], "proj-1"],
                    ["/3", "screen", 3, "/3.jpg", "", "", [], "proj-1", "", true], ["/4", "screen", 4, "", "", "", [], "proj-2"]],
           "discarded": ["/old"], "seq": 9})");
  const json::Value view = ok("get");
  // proj-1 has three rows, but /3 is trashed, so it counts 2. Its thumbnail comes from an
  // untrashed row: /1 has none and /2 gives "/2.jpg". The project's own "/own.jpg" is not shown.
  // proj-2's only row has no thumbnail, so it gets "".
  EXPECT_EQ(text(view["projects"]), R"([{"id":"proj-1","name":"P","recordings":2,"thumbnail":"/2.jpg"},)"
                                    R"({"id":"proj-2","name":"Q","recordings":1,"thumbnail":""}])");
  // /1, /2 and /4. The trashed /3 is left out.
  EXPECT_EQ(view["rows"].size(), 3u);
  // The view leaves out seq and discarded.
  EXPECT_EQ(view.find("seq"), nullptr);
  EXPECT_EQ(view.find("discarded"), nullptr);
  // The seeded projects name no brand kit, yet the record shows a non-empty default kit id.
  EXPECT_EQ(text(view["projectRecords"][std::size_t{0}]["brand_kit_id"]), R"("kestrova")");
}

// Nothing is seeded, so settings_set creates the catalog.
TEST_F(CatalogActions, SettingsSetStoresNonBlankValuesUntrimmed) {
  // The folder is stored with its spaces kept, and the answer wraps the whole settings object
  // under "settings".
  EXPECT_EQ(
      text(ok("settings_set", R"({"folder": "  /rec ", "cameraDefault": "Cam"})")),
      R"({"settings":{"bubble_display":null,"camera_default":"Cam","displays":[],"recording_folder":"  /rec "}})");
  // A blank folder is ignored and keeps "  /rec ". A non-string cameraDefault is ignored as well.
  EXPECT_EQ(
      text(ok("settings_set", R"({"folder": "   ", "cameraDefault": 3})")["settings"]["recording_folder"]),
      R"("  /rec ")");
  // The value from the first call was saved to disk.
  EXPECT_EQ(stored().settings.camera_default, "Cam");
}

TEST_F(CatalogActions, CaptionStyleMakesTheDocumentWhenMissing) {
  // No caption document exists for this path, so captions_style makes one with the default style
  // and an "unavailable" status with no cues, and saves it.
  const json::Value plain = ok("captions_style", R"({"path": "/rec/a.mp4"})");
  EXPECT_EQ(
      text(plain),
      R"({"captions":{"status":{"cues":[],"reason":"no local transcriber is installed","state":"unavailable"},)"
      R"("style":{"background":"#111111","color":"#FFFFFF","font":"Geist","position":"bottom","size":32}}})");
  // The document is stored under the exact path given.
  EXPECT_EQ(stored().captions.count("/rec/a.mp4"), 1u);
  // Font is kept untrimmed and colour "red" is taken without a hex check. The non-string position
  // is ignored and stays "bottom". The oversized size comes back as 40.
  const json::Value styled =
      ok("captions_style", R"({"path": "/rec/a.mp4", "font": " Inter", "size": 4294967336,
                                                      "color": "red", "position": 7})");
  EXPECT_EQ(text(styled["captions"]["style"]),
            R"({"background":"#111111","color":"red","font":" Inter","position":"bottom","size":40})");
}

// --- Library

TEST_F(CatalogActions, RecordedTakeIsFiledIntoTheOpenProject) {
  // Creating the first project gives proj-1 and opens it, so the next recorded take lands in it.
  ok("create_project", R"({"name": "Launch"})");
  // note_recorded_take is a library call that takes the folder directly, not a dispatched action.
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/one.mp4", "screen_and_camera", 1700000000000).has_value());
  ok("open_project", "[]");  // not an object: every key absent, so no project is open
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/two.mp4", "camera", 1700000000500).has_value());
  Catalog catalog = stored();
  ASSERT_EQ(catalog.rows.size(), 2u);
  // The take was noted while proj-1 was open, so its row joined proj-1 with the given scene and
  // time.
  EXPECT_EQ(catalog.rows[0].project_id, "proj-1");
  EXPECT_EQ(catalog.rows[0].scene, "screen_and_camera");
  EXPECT_EQ(catalog.rows[0].created_unix_ms, 1700000000000u);
  // The second take came after the open project was cleared, so it belongs to no project.
  EXPECT_EQ(catalog.rows[1].project_id, "");

  // Noting a take that has a row only fills an empty scene.
  ok("rename_take", R"({"path": "/rec/three.mp4", "title": " Three "})");
  // /rec/one.mp4 already has a scene, so this note changes neither its scene nor its time (5 is
  // ignored).
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/one.mp4", "camera", 5).has_value());
  // /rec/three.mp4 has an empty scene, so this note fills both scene and time. Its project stays
  // empty.
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/three.mp4", "camera", 1700000001000).has_value());
  catalog = stored();
  EXPECT_EQ(catalog.rows[0].scene, "screen_and_camera");
  EXPECT_EQ(catalog.rows[0].created_unix_ms, 1700000000000u);
  EXPECT_EQ(catalog.rows[2].title, "Three");
  EXPECT_EQ(catalog.rows[2].scene, "camera");
  EXPECT_EQ(catalog.rows[2].created_unix_ms, 1700000001000u);
  EXPECT_EQ(catalog.rows[2].project_id, "");

  // A quick take: the recovery note makes the row first; the recorded take then gives it its own scene and
  // time.
  ok("note_recovery", R"({"kind": "recording", "path": "/rec/quick.mp4"})");
  // The row made by the recovery note takes the note's kind, "recording", as its scene.
  EXPECT_EQ(stored().rows.back().scene, "recording");
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/quick.mp4", "screen", 1700000002000).has_value());
  // Finishing the recovery removes the offer for this path; the checks below show recovery is
  // empty afterwards.
  ok("finish_recovery", R"({"path": "/rec/quick.mp4"})");
  catalog = stored();
  EXPECT_EQ(catalog.rows.back().scene, "screen");
  EXPECT_EQ(catalog.rows.back().created_unix_ms, 1700000002000u);
  EXPECT_TRUE(catalog.recovery.empty());

  // A discarded path never gets a row again.
  ok("trash_take", R"({"path": "/rec/two.mp4"})");
  ok("empty_trash", R"({"confirm": true})");
  // Noting the discarded path still reports success but makes no row.
  ASSERT_TRUE(note_recorded_take(folder_, "/rec/two.mp4", "screen", 9).has_value());
  catalog = stored();
  EXPECT_TRUE(hides_path(catalog, "/rec/two.mp4"));
  EXPECT_EQ(std::count_if(catalog.rows.begin(), catalog.rows.end(),
                          [](const LibraryRow& row) { return row.path == "/rec/two.mp4"; }),
            0);
}

TEST_F(CatalogActions, AssignAndFileMoveTakesBetweenProjectsAndFolders) {
  seed(kLibrary);
  // A take in a folder of proj-1 keeps it when assigned to proj-1 and loses it when assigned elsewhere.
  ok("assign", R"({"path": "/rec/a.mp4", "projectId": "proj-1"})");
  // Assigning to the project that owns folder-4 keeps the folder.
  EXPECT_EQ(stored().rows[0].folder_id, "folder-4");
  // folder-4 belongs to proj-1, so assigning to proj-2 clears the folder.
  ok("assign", R"({"path": "/rec/a.mp4", "projectId": "proj-2"})");
  EXPECT_EQ(stored().rows[0].folder_id, "");
  EXPECT_EQ(stored().rows[0].project_id, "proj-2");
  // Filing into a library-wide folder takes the take out of any project; into a project's folder, into it.
  ok("file_take", R"({"path": "/rec/a.mp4", "folderId": " folder-3 "})");
  EXPECT_EQ(stored().rows[0].project_id, "");
  EXPECT_EQ(stored().rows[0].folder_id, "folder-3");
  ok("assign", R"({"path": "/rec/a.mp4", "projectId": ""})");  // a library-wide folder stays
  EXPECT_EQ(stored().rows[0].folder_id, "folder-3");
  // folder-4 belongs to proj-1, so filing into it sets the project. categoryId is trimmed. Each
  // tag is trimmed, and empty or non-string tags are dropped. Duplicates and case differences are
  // kept. The thumbnail is stored untrimmed.
  ok("file_take", R"({"path": "/rec/a.mp4", "folderId": "folder-4", "categoryId": " cat-6",
                      "tags": [" launch ", "", 3, "launch", "Launch"], "thumbnail": " /a.jpg"})");
  Catalog catalog = stored();
  EXPECT_EQ(catalog.rows[0].project_id, "proj-1");
  EXPECT_EQ(catalog.rows[0].category_id, "cat-6");
  // The row keeps the repeated "launch" from the payload.
  EXPECT_EQ(catalog.rows[0].tags, (std::vector<std::string>{"launch", "launch", "Launch"}));
  EXPECT_EQ(catalog.rows[0].thumbnail, " /a.jpg");
  // The project collects its rows' tags without exact duplicates, keeping case variants apart.
  EXPECT_EQ(catalog.projects[0].tags, (std::vector<std::string>{"launch", "Launch"}));
  // Blank values change nothing; tags not given as an array stay; an empty array and empty thumbnail clear.
  ok("file_take", R"({"path": "/rec/a.mp4", "folderId": " ", "categoryId": "", "tags": "x"})");
  // "tags" given as a string is not an array, so the three tags stay.
  EXPECT_EQ(stored().rows[0].tags.size(), 3u);
  EXPECT_EQ(stored().rows[0].folder_id, "folder-4");
  ok("file_take", R"({"path": "/rec/a.mp4", "tags": [], "thumbnail": ""})");
  EXPECT_TRUE(stored().rows[0].tags.empty());
  EXPECT_EQ(stored().rows[0].thumbnail, "");
  // A library action on a path without a row makes the row first.
  ok("add_tag", R"({"path": "/rec/new.mp4", "tag": " b-roll "})");
  ok("add_tag", R"({"path": "/rec/new.mp4", "tag": "B-roll"})");
  // "B-roll" differs in case and is added. The second "b-roll" exactly matches one already there
  // and is skipped, unlike the repeated tags file_take keeps.
  ok("add_tag", R"({"path": "/rec/new.mp4", "tag": "b-roll"})");
  catalog = stored();
  EXPECT_EQ(catalog.rows.back().path, "/rec/new.mp4");
  EXPECT_EQ(catalog.rows.back().scene, "");
  EXPECT_EQ(catalog.rows.back().created_unix_ms, 0u);
  EXPECT_EQ(catalog.rows.back().tags, (std::vector<std::string>{"b-roll", "B-roll"}));
}

TEST_F(CatalogActions, FoldersAndCategories) {
  // seq starts at 41, so the next id handed out is 42.
  seed(R"({"seq": 41, "projects": [{"id": "proj-1", "name": "P"}, {"id": "proj-2", "name": "Q"}]})");
  // The answer carries the whole folder list and the new id; the name is trimmed.
  const json::Value first = ok("add_folder", R"({"name": " Drafts ", "projectId": "proj-1"})");
  EXPECT_EQ(text(first),
            R"({"folders":[{"id":"folder-42","name":"Drafts","project_id":"proj-1"}],"id":"folder-42"})");
  // The same name in the same project answers the existing folder-42 instead of making a second
  // one.
  EXPECT_EQ(text(ok("add_folder", R"({"name": "Drafts", "projectId": "proj-1"})")["id"]), R"("folder-42")");
  // seq stayed 42, so the duplicate folder took no id.
  EXPECT_EQ(stored().seq, 42u);
  EXPECT_EQ(text(ok("add_category", R"({"name": " Talks "})")),
            R"({"categories":[{"id":"cat-43","name":"Talks"}],"id":"cat-43"})");
  // The same name under another project is a new folder, folder-44. The name is also added to that
  // project's folder list.
  ok("add_project_folder", R"({"projectId": "proj-2", "name": "Drafts"})");
  const Catalog catalog = stored();
  EXPECT_EQ(catalog.folders.back().id, "folder-44");
  EXPECT_EQ(catalog.projects[1].folders, std::vector<std::string>{"Drafts"});
  // A category of any project will do for filing.
  ok("add_project_category", R"({"projectId": "proj-2", "name": "Interviews"})");
  // /x has no row, so filing makes one. A project category is accepted even though the row has no
  // project.
  ok("file_take", R"({"path": "/x", "categoryId": "pcat-45"})");
  EXPECT_EQ(stored().rows[0].category_id, "pcat-45");
}

TEST_F(CatalogActions, FilterSearchesTitlesAndCaptionsByUnicodeLowerCase) {
  // Five rows: a titled one, one with captions, one with "über" only in its path, a trashed one
  // and a discarded one. Only the first three can appear in results.
  seed(R"({"rows": [["/rec/ueber.mp4", "screen", 1, "", "folder-1", "cat-1", ["Demo"], "", "Intro to ÜBER"],
                    ["/rec/caption.mp4", "screen", 2, "", "", "", ["demo"], "", "Untitled"],
                    ["/rec/über-file.mp4", "screen", 3],
                    ["/rec/hidden.mp4", "screen", 4, "", "", "", [], "", "über", true],
                    ["/rec/gone.mp4", "screen", 5, "", "", "", [], "", "über"]],
           "discarded": ["/rec/gone.mp4"],
           "captions": {"/rec/caption.mp4": {"status": {"state": "ready", "reason": "", "cues": [
               {"start_ms": 0, "end_ms": 1, "text": "All"}, {"start_ms": 1, "end_ms": 2, "text": "Über alles"}]}}}})");
  // Runs filter with the payload and collects the path of each answered row, in answer order.
  const auto paths = [&](std::string_view payload) {
    std::vector<std::string> found;
    const json::Value answer = ok("filter", payload);
    for (const auto& row : *answer["rows"].if_array()) found.emplace_back(*row["path"].as_str());
    return found;
  };
  // The query is trimmed and lower-cased the same way as the text it searches. It matches a title
  // and a caption cue, but not a path or the hidden rows.
  EXPECT_EQ(paths(R"({"query": "  üBer "})"),
            (std::vector<std::string>{"/rec/ueber.mp4", "/rec/caption.mp4"}));
  // The phrase runs from the end of the cue "All" into the next cue "Über alles", so the cue texts
  // are searched as one joined text.
  EXPECT_EQ(paths(R"({"query": "all über"})"), std::vector<std::string>{"/rec/caption.mp4"});  // words joined
  EXPECT_EQ(paths(R"({"query": "file"})"), std::vector<std::string>{});  // the path is not searched
  // The tag filter is case-sensitive: "demo" finds ["demo"] but not ["Demo"].
  EXPECT_EQ(paths(R"({"tag": "demo"})"), std::vector<std::string>{"/rec/caption.mp4"});
  EXPECT_EQ(paths(R"({"folderId": "folder-1", "categoryId": "cat-1"})"),
            std::vector<std::string>{"/rec/ueber.mp4"});
  // filter does not trim folderId, unlike file_take.
  EXPECT_EQ(paths(R"({"folderId": " folder-1"})"), std::vector<std::string>{});
  // An empty filter answers every row except the trashed and the discarded one.
  EXPECT_EQ(paths("{}").size(), 3u);
  // unicode_lower is also called directly, outside any action, on an escaped input with its
  // expected lower-case form.
  EXPECT_EQ(unicode_lower("\u039f\u0394\u039f\u03a3 \u0130"), "\u03bf\u03b4\u03bf\u03c2 i\u0307");
}

// --- Trash

TEST_F(CatalogActions, TrashAndRestoreEachKind) {
  // seq 4 and an existing clip entry trash-3. The clip carries its own id and two millisecond
  // bounds.
  seed(R"({"seq": 4, "current_project": "proj-1",
           "projects": [{"id": "proj-1", "name": "P"}, {"id": "proj-2", "name": "Q"}],
           "rows": [["/rec/a.mp4", "screen", 1, "", "", "", [], "proj-1", "A"]],
           "trash": [{"id": "trash-3", "kind": "clip", "path": "/rec/a.mp4", "clip": ["clip-2", 10, 20]}]})");
  // A take: twice the same entry; the copy shows the row before trashing.
  const json::Value trashed = ok("trash_take", R"({"path": " /rec/a.mp4 "})");
  // Counter 4 becomes 5, and the path was trimmed to match the row.
  EXPECT_EQ(text(trashed["id"]), R"("trash-5")");
  // Trashing the same path again answers the existing entry's id, makes no new entry and takes no
  // id.
  EXPECT_EQ(text(ok("trash_take", R"({"path": "/rec/a.mp4"})")["id"]), R"("trash-5")");
  Catalog catalog = stored();
  // Two entries: the seeded clip and the take.
  ASSERT_EQ(catalog.trash.size(), 2u);
  EXPECT_TRUE(catalog.rows[0].trashed);
  // The entry's copy of the row was taken before the row was marked trashed.
  EXPECT_FALSE(catalog.trash[1].row->trashed);
  EXPECT_EQ(catalog.trash[1].path, "/rec/a.mp4");
  // A trashed row disappears from the view and from filtering.
  EXPECT_TRUE(ok("get")["rows"].if_array()->empty());
  EXPECT_TRUE(ok("filter", R"({"query": "a"})")["rows"].if_array()->empty());
  // A path without a row gets one, trashed.
  ok("trash_take", R"({"path": "/rec/b.mp4"})");
  catalog = stored();
  EXPECT_EQ(catalog.rows.back().path, "/rec/b.mp4");
  EXPECT_TRUE(catalog.rows.back().trashed);

  // A project: out of the list and closed, back at the end, not reopened.
  EXPECT_EQ(text(ok("trash_project", R"({"id": "proj-1"})")["id"]), R"("trash-7")");
  catalog = stored();
  EXPECT_EQ(catalog.current_project, "");
  // Rows keep the trashed project's id. Only the project leaves the list.
  EXPECT_EQ(catalog.rows[0].project_id, "proj-1");
  // A trashed project is no longer in the list, so it cannot be opened.
  EXPECT_EQ(refused("open_project", R"({"id": "proj-1"})"), "that project is not in the list");

  // Restoring answers which project came back. It is appended after proj-2, and the open project
  // stays empty.
  EXPECT_EQ(text(ok("restore", R"({"id": "trash-7"})")["restored"]), R"({"id":"proj-1","kind":"project"})");
  catalog = stored();
  EXPECT_EQ(catalog.projects.back().id, "proj-1");
  EXPECT_EQ(catalog.current_project, "");
  // A clip: answered, put nowhere.
  const json::Value clip = ok("restore", R"({"id": "trash-3"})");
  EXPECT_EQ(text(clip["restored"]),
            R"({"clip":{"end_ms":20,"id":"clip-2","start_ms":10},"kind":"clip","path":"/rec/a.mp4"})");
  // A take: untrashed; the others keep their order.
  const json::Value take = ok("restore", R"({"id": "trash-5"})");
  EXPECT_EQ(text(take["restored"]), R"({"kind":"take","path":"/rec/a.mp4"})");
  EXPECT_EQ(text(take["trash"][std::size_t{0}]["id"]), R"("trash-6")");
  EXPECT_FALSE(stored().rows[0].trashed);
}

TEST_F(CatalogActions, EmptyTrashDiscardsTakesForGood) {
  // /rec/b.mp4 is already discarded yet still has a row, which emptying the trash does not touch.
  seed(
      R"({"rows": [["/rec/a.mp4", "screen", 1], ["/rec/b.mp4", "screen", 2]], "discarded": ["/rec/b.mp4"]})");
  ok("trash_take", R"({"path": "/rec/a.mp4"})");
  // Ids run trash-1 for the take, then proj-2, then trash-3 for the project.
  ok("create_project", R"({"name": "P"})");
  ok("trash_project", R"({"id": "proj-2"})");
  // One take and one project leave the trash, so 2 are removed. A second call finds nothing and
  // answers 0 rather than refusing.
  EXPECT_EQ(text(ok("empty_trash", R"({"confirm": true})")), R"({"removed":2,"trash":[]})");
  EXPECT_EQ(text(ok("empty_trash", R"({"confirm": true})")), R"({"removed":0,"trash":[]})");
  Catalog catalog = stored();
  // The emptied take's path is appended after the seeded discarded path.
  EXPECT_EQ(catalog.discarded, (std::vector<std::string>{"/rec/b.mp4", "/rec/a.mp4"}));
  ASSERT_EQ(catalog.rows.size(), 1u);
  EXPECT_EQ(catalog.rows[0].path, "/rec/b.mp4");
  // The trashed project is gone for good and not restored to the list.
  EXPECT_TRUE(catalog.projects.empty());
  // Recovery notes on a discarded path are kept without a row.
  ok("note_recovery", R"({"kind": "edit", "path": "/rec/a.mp4"})");
  // No row was made for the discarded path.
  EXPECT_EQ(stored().rows.size(), 1u);
  // The offer itself was still recorded.
  EXPECT_EQ(stored().recovery.size(), 1u);
}

// --- Projects and recovery

TEST_F(CatalogActions, ProjectsOpenCloseAndRename) {
  // The name is trimmed, and the answer holds the new id with the project summaries.
  EXPECT_EQ(text(ok("create_project", R"({"name": "  Demo  "})")),
            R"({"id":"proj-1","projects":[{"id":"proj-1","name":"Demo","recordings":0,"thumbnail":""}]})");
  // Creating a project also opens it.
  EXPECT_EQ(stored().current_project, "proj-1");
  ok("create_project", R"({"name": "Demo"})");  // names may repeat
  // The newer project is now the open one.
  EXPECT_EQ(stored().current_project, "proj-2");
  // Renaming trims the name and does not change which project is open.
  EXPECT_EQ(text(ok("rename_project",
                    R"({"id": "proj-1", "name": " Launch "})")["projects"][std::size_t{0}]["name"]),
            R"("Launch")");
  EXPECT_EQ(stored().current_project, "proj-2");
  EXPECT_EQ(text(ok("open_project", R"({"id": "proj-1"})")["currentProject"]), R"("proj-1")");
  // A non-string id is not refused as missing: it clears the open project.
  EXPECT_EQ(text(ok("open_project", R"({"id": 3})")["currentProject"]), R"("")");
  ok("open_project", R"({"id": "proj-2"})");
  ok("trash_project", R"({"id": "proj-1"})");  // another project: the open one stays
  EXPECT_EQ(stored().current_project, "proj-2");
  const Catalog catalog = stored();
  ASSERT_EQ(catalog.trash.size(), 1u);
  // The trash entry keeps a copy of the project under its new name, with kind "project" and no
  // path.
  EXPECT_EQ(catalog.trash[0].project->name, "Launch");
  EXPECT_EQ(catalog.trash[0].kind, "project");
  EXPECT_EQ(catalog.trash[0].path, "");
}

TEST_F(CatalogActions, RecoveryOffers) {
  // seq 1, so the first note below becomes recover-2.
  seed(R"({"rows": [["/rec/scene.mp4", "camera", 7]],
           "recovery": [{"id": "recover-1", "kind": "edit", "path": "/rec/orphan.mp4"}], "seq": 1})");
  // recover-2 makes a row for /rec/a.mp4 with scene "recording".
  ok("note_recovery", R"({"kind": "recording", "path": "/rec/a.mp4"})");
  // The path is not trimmed: "/rec/a.mp4 " is a different path and gets its own offer, recover-3.
  ok("note_recovery", R"({"kind": "edit", "path": "/rec/a.mp4 "})");
  // A note for a path replaces the earlier offer for that exact path. recover-2 is gone and
  // recover-4 takes its place at the end.
  const json::Value again = ok("note_recovery", R"({"kind": "edit", "path": "/rec/a.mp4"})");
  EXPECT_EQ(text(again["recovery"]), R"([{"id":"recover-1","kind":"edit","path":"/rec/orphan.mp4"},)"
                                     R"({"id":"recover-3","kind":"edit","path":"/rec/a.mp4 "},)"
                                     R"({"id":"recover-4","kind":"edit","path":"/rec/a.mp4"}])");
  // recover-5 is offered for a path whose row already has a scene.
  ok("note_recovery", R"({"kind": "edit", "path": "/rec/scene.mp4"})");
  Catalog catalog = stored();
  EXPECT_EQ(catalog.rows[0].scene, "camera");  // a row with a scene is left alone
  EXPECT_EQ(catalog.rows[1].path, "/rec/a.mp4");
  EXPECT_EQ(catalog.rows[1].scene, "recording");  // the first note made it
  // A row made by a recovery note gets time 0.
  EXPECT_EQ(catalog.rows[1].created_unix_ms, 0u);

  // Finishing removes only offers whose path matches exactly. recover-4 goes; "/rec/a.mp4 " and
  // the others stay.
  const json::Value finished = ok("finish_recovery", R"({"path": "/rec/a.mp4"})");
  EXPECT_EQ(text(finished), R"({"recovery":[{"id":"recover-1","kind":"edit","path":"/rec/orphan.mp4"},)"
                            R"({"id":"recover-3","kind":"edit","path":"/rec/a.mp4 "},)"
                            R"({"id":"recover-5","kind":"edit","path":"/rec/scene.mp4"}]})");
  // Finishing a path with no offer is not refused and answers the same list.
  EXPECT_EQ(text(ok("finish_recovery", R"({"path": "/rec/none.mp4"})")), text(finished));

  // Accepting answers the offer and removes it, so accepting it again is refused.
  const json::Value accepted = ok("accept_recovery", R"({"id": "recover-3"})");
  EXPECT_EQ(text(accepted["offer"]), R"({"id":"recover-3","kind":"edit","path":"/rec/a.mp4 "})");
  EXPECT_EQ(refused("accept_recovery", R"({"id": "recover-3"})"), "nothing to recover");
  // Accepting makes the row of the offer's exact path; dismissing does the same.
  EXPECT_EQ(stored().rows.back().path, "/rec/a.mp4 ");
  // Dismissing removes recover-1. recover-3 was already accepted, so only recover-5 is left.
  EXPECT_EQ(text(ok("dismiss_recovery", R"({"id": "recover-1"})")),
            R"({"recovery":[{"id":"recover-5","kind":"edit","path":"/rec/scene.mp4"}]})");
  catalog = stored();
  // Dismissing also made a row for the offer's path, using the offer's kind as its scene.
  EXPECT_EQ(catalog.rows.back().path, "/rec/orphan.mp4");
  EXPECT_EQ(catalog.rows.back().scene, "edit");
}

}  // namespace
}  // namespace kestro::project
