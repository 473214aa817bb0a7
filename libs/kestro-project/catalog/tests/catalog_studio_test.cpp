// The studio set-up in the catalog through its actions: mix, camera roles, brand kits, presets and displays,
// shortcut bindings and the prompter script.

#include "kestro/project/catalog/catalog_studio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog_actions.hpp"

namespace kestro::project {
namespace {

using testing::CatalogActions;
using testing::text;

// Seeds two projects with proj-1 open, so a test can tell whether an action on proj-2 also opens
// it.
constexpr std::string_view kTwoProjects =
    R"({"seq": 2, "current_project": "proj-1", "projects": [{"id": "proj-1", "name": "P"}, {"id": "proj-2", "name": "Q"}]})";

// --- Mix, roles, brand kits

TEST_F(CatalogActions, MixIsStoredWithItsGains) {
  seed(kTwoProjects);
  // The payload mixes good and bad types. A string system gain ("0.5") falls back to 1.0, and a
  // numeric cameraMute (1) is read as false. The answer carries the mix as stored and, under
  // "gains", what is heard: the muted mic gives 0.0, camera 0 stays 0.0, system stays 1.0.
  EXPECT_EQ(
      text(ok("set_mix", R"({"projectId": "proj-2", "mic": 0.5, "micMute": true, "system": "0.5",
                                   "camera": 0, "cameraMute": 1})")),
      R"({"gains":{"camera":0.0,"mic":0.0,"system":1.0},)"
      R"("mix":{"camera":0.0,"camera_mute":false,"mic":0.5,"mic_mute":true,"system":1.0,"system_mute":false}})");
  const Catalog catalog = stored();
  // The AudioMix fields run mic, mic mute, system, system mute, camera, camera mute, matching the
  // stored 0.5 and true for the mic.
  EXPECT_EQ(catalog.projects[1].mix, (AudioMix{0.5, true, 1.0, false, 0.0, false}));
  EXPECT_EQ(catalog.current_project, "proj-1");  // setting a mix opens nothing
  // Fields left out of the payload take the AudioMix defaults rather than keeping earlier values,
  // so a bare projectId resets the whole mix.
  ok("set_mix", R"({"projectId": "proj-2"})");
  EXPECT_EQ(stored().projects[1].mix, AudioMix{});
}

TEST_F(CatalogActions, CameraRolesNormaliseTheProgramAndOpenTheProject) {
  seed(kTwoProjects);
  struct Case {
    std::string program;
    std::string stored;
  };
  // The program is trimmed and compared without case, with spaces and hyphens read as underscores.
  // Picture-in-picture becomes "pip", and empty text also falls back to "pip".
  for (const auto& c : std::vector<Case>{{"Side by side", "side_by_side"},
                                         {"Picture-in-picture", "pip"},
                                         {" CUT ", "cut"},
                                         {"", "pip"},
                                         {"side-by-side", "side_by_side"}}) {
    SCOPED_TRACE(c.program);
    const json::Value answer =
        ok("set_roles", fmt::format(R"({{"projectId": "proj-2", "program": "{}"}})", c.program));
    EXPECT_EQ(text(answer["roles"]["program"]), "\"" + c.stored + "\"");
  }
  // Unlike set_mix, set_roles makes its project the current one.
  EXPECT_EQ(stored().current_project, "proj-2");

  // Secondaries keep only non-negative integers in the given order: 3 and 2 stay, while -1, "x"
  // and 4.5 are dropped. "indexes" pairs the primary with the first secondary. The tracks list the
  // primary first, then each secondary, with ids cam-N, labels "Camera N primary/secondary" and
  // empty paths.
  const json::Value answer =
      ok("set_roles", R"({"projectId": "proj-1", "primary": 0, "secondaries": [3, -1, "x", 4.5, 2]})");
  EXPECT_EQ(text(answer),
            R"({"indexes":[0,3],"roles":{"primary":0,"program":"pip","secondaries":[3,2]},"tracks":[)"
            R"({"id":"cam-0","kind":"camera","label":"Camera 0 primary","path":""},)"
            R"({"id":"cam-3","kind":"camera","label":"Camera 3 secondary","path":""},)"
            R"({"id":"cam-2","kind":"camera","label":"Camera 2 secondary","path":""}]})");
  // 4294967297 is 2^32 + 1, and the expectation shows it stored as primary 1. With no secondaries,
  // the second index is null.
  EXPECT_EQ(text(ok("set_roles", R"({"projectId": "proj-1", "primary": 4294967297})")["indexes"]),
            "[1,null]");
  // With neither primary nor secondaries sent, both indexes are null.
  EXPECT_EQ(text(ok("set_roles", R"({"projectId": "proj-1"})")["indexes"]), "[null,null]");
  // Roles read from a file are taken as they are.
  EXPECT_EQ(camera_tracks(CameraRoles{4, {4, 5, 5}, "pip"}),
            (std::vector<TimelineTrack>{{"cam-4", "Camera 4 primary", "camera", ""},
                                        {"cam-5", "Camera 5 secondary", "camera", ""}}));
}

TEST_F(CatalogActions, BrandKitsAreSavedInPlaceAndPicked) {
  // Kits can be seeded as positional arrays of nine strings: id, name and seven further text
  // fields.
  seed(
      R"({"projects": [{"id": "proj-1", "name": "P"}], "kits": [["kestrova", "Kestrova", "", "", "", "", "", "", ""],
           ["night", "Night", "", "", "", "", "", "", ""]]})");
  // The id matches the seeded "kestrova", so this save replaces that kit where it stands instead
  // of adding one.
  const std::string kit = R"({"kit": {"id": "kestrova", "name": " Bright ", "primary": "#fff", "accent": "",
                                     "background": "", "text": "", "opener_title": "", "end_headline": "",
                                     "end_cta": ""}})";
  const json::Value saved = ok("save_brand", kit);
  // Unlike preset names, a kit name is kept untrimmed.
  EXPECT_EQ(text(saved["kits"][std::size_t{0}]["name"]), R"(" Bright ")");
  EXPECT_EQ(saved["kits"].size(), 2u);
  // The array form is also accepted in a payload. An unknown id is appended at the end of the
  // list.
  ok("save_brand", R"({"kit": ["new", "New", "", "", "", "", "", "", ""]})");
  EXPECT_EQ(stored().kits.back().id, "new");
  // Picking answers only with a footer built from the kit's name, and records the kit id on the
  // project.
  EXPECT_EQ(text(ok("pick_brand", R"({"projectId": "proj-1", "kitId": "night"})")),
            R"({"footer":"Night brand kit"})");
  EXPECT_EQ(stored().projects[0].brand_kit_id, "night");
  EXPECT_EQ(refused("pick_brand", R"({"projectId": "nope", "kitId": "night"})"),
            "that project is not in the list");
}

// --- Presets

TEST_F(CatalogActions, SavingAnEmptyPayloadMakesTheStudioProjectAndTakesItsSetUp) {
  // Seeds seq 10 with no projects, two presets, and a settings array whose third item is the
  // display list [2, 1].
  seed(R"({"seq": 10, "presets": [["preset-3", "One"], ["preset-4", "Two"]], "settings": ["", "", [2, 1]]})");
  // With no open project, the save first makes "Studio" as proj-11, taking seq 11. The preset then
  // takes seq 12. Its default name counts the existing presets plus one, which gives "Preset 3".
  const json::Value answer = ok("save_studio_preset");
  const Catalog catalog = stored();
  ASSERT_EQ(catalog.projects.size(), 1u);
  EXPECT_EQ(catalog.projects[0].name, "Studio");
  EXPECT_EQ(catalog.current_project, "proj-11");
  StudioPreset expected;
  expected.id = "preset-12";
  expected.name = "Preset 3";
  expected.displays = {2, 1};
  EXPECT_EQ(catalog.presets.back(), expected);
  EXPECT_EQ(catalog.active_preset, "preset-12");
  EXPECT_EQ(text(answer), text(preset_value(expected, catalog)));
  std::vector<std::string> keys;
  // The answer's keys come out in alphabetical order.
  for (const auto& [key, item] : *answer.if_object()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"activePreset", "currentProject", "preset", "presets", "settings"}));
  // No bubble display was seeded, so bubbleDisplay is null while the displays are copied from the
  // settings.
  EXPECT_EQ(text(answer["settings"]), R"({"bubbleDisplay":null,"displays":[2,1]})");

  // The project's mix, roles and prompter are the fallbacks of a later save.
  ok("set_mix", R"({"projectId": "proj-11", "mic": 0.25})");
  // The prompter text and the mic gain set here become the fallbacks, because the next save sends
  // a mix that is not an object.
  ok("set_prompter", R"({"projectId": "proj-11", "text": "Hi"})");
  // "mix" as a string and a numeric program do not replace the project's values, so the mic stays
  // 0.25. Three presets now exist, so the default name is "Preset 4".
  const json::Value second = ok("save_studio_preset", R"({"mix": "loud", "roles": {"program": 3}})");
  EXPECT_EQ(text(second["preset"]["mix"]["mic"]), "0.25");
  EXPECT_EQ(text(second["preset"]["prompter"]["text"]), R"("Hi")");
  EXPECT_EQ(text(second["preset"]["name"]), R"("Preset 4")");
}

TEST_F(CatalogActions, PresetPayloadNormalisation) {
  seed(kTwoProjects);
  struct Case {
    std::string payload;  // the members of the payload object
    std::string key;      // the preset key to look at
    std::string stored;   // its value form
  };
  // Each case sends one member and reads one key back from the saved preset. Scene matching is
  // case-sensitive, so "Camera" falls back to "screen", while layout, codec and sourceKind are
  // trimmed and matched without case. Integers outside 32 bits keep their low part (4294967303
  // gives 7), negatives give 0, and non-integer numbers give the default. A list with one bad
  // element, or a nested object with one bad field, falls back whole to its default.
  const std::vector<Case> cases = {
      {R"("scene": " both ")", "scene", R"("screen_and_camera")"},
      {R"("scene": "camera")", "scene", R"("camera")"},
      {R"("scene": "Camera")", "scene", R"("screen")"},
      {R"("layout": " Side-By-Side")", "layout", R"("side_by_side")"},
      {R"("layout": "full screen")", "layout", R"("full")"},
      {R"("layout": "PiP")", "layout", R"("pip")"},
      {R"("layout": "three-way")", "layout", R"("three_way")"},
      {R"("layout": "mosaic")", "layout", R"("pip")"},
      {R"("sourceKind": " window ")", "sourceKind", R"("window")"},
      {R"("sourceKind": "Display")", "sourceKind", R"("any")"},
      {R"("sourceId": 4294967303)", "sourceId", "7"},
      {R"("sourceId": -3)", "sourceId", "0"},
      {R"("cameraIndex": 0, "cameraBIndex": 1.0)", "cameraIndex", "0"},
      {R"("cameraIndex": 0, "cameraBIndex": 1.0)", "cameraBIndex", "null"},
      {R"("microphone": 1)", "microphone", "false"},
      {R"("microphoneIds": ["a", "b"])", "microphoneIds", R"(["a","b"])"},
      {R"("microphoneIds": ["a", 2])", "microphoneIds", "[]"},
      {R"("systemAudio": false)", "systemAudio", "false"},
      {R"("systemAudio": "no")", "systemAudio", "true"},
      {R"("excludeApps": ["Slack", null])", "excludeApps", "[]"},
      {R"("codec": " HEVC ")", "codec", R"("hevc")"},
      {R"("codec": "av1")", "codec", R"("h264")"},
      {R"("longEdge": 100)", "longEdge", "320"},
      {R"("longEdge": 10000)", "longEdge", "7680"},
      {R"("longEdge": 2560.5)", "longEdge", "1920"},
      {R"("longEdge": 2560)", "longEdge", "2560"},
      {R"("fps": 60)", "fps", "60"},
      {R"("fps": 60.0)", "fps", "30"},
      {R"("fps": 59)", "fps", "30"},
      {R"("highQuality": true)", "highQuality", "true"},
      {R"("regions": [[0, 0, 10, 10], {"x": 1, "y": 2, "width": 3, "height": 4}])", "regions",
       R"([{"height":10,"width":10,"x":0,"y":0},{"height":4,"width":3,"x":1,"y":2}])"},
      {R"("regions": [[0, 0, 10, 10], [1, 2, 3]])", "regions", "[]"},
      {R"("mix": {"camera": 0.5})", "mix",
       R"({"camera":0.5,"camera_mute":false,"mic":1.0,"mic_mute":false,"system":1.0,"system_mute":false})"},
      {R"("roles": [1, [2], "cut"])", "roles", R"({"primary":1,"program":"cut","secondaries":[2]})"},
      {R"("prompter": {"speed": -1})", "prompter", text(json::to_value(PrompterScript{}))},
      {R"("bubble": {"cutoutQuality": " Accurate ", "x": 0.5})", "bubble",
       R"({"border":false,"cutoutQuality":"accurate","displayId":0,"hidden":false,"mirror":false,"shape":"circle",)"
       R"("size":0.22,"x":0.5,"y":1.0})"},
      {R"("bubble": {"cutoutQuality": "best"})", "bubble", text(json::to_value(PresetBubble{}))},
      {R"("bubble": null)", "bubble", text(json::to_value(PresetBubble{}))},
      {R"("shapes": [{"shape": "circle"}])", "shapes",
       text(json::to_value(std::vector<PresetShape>{{"circle", PRESET_DEFAULT_LOOK}}))},
      {R"("shapes": [{"shape": "circle"}, {"look": {}}])", "shapes", "[]"},
      {R"("displayNames": {" 1 ": "Main\tscreen ", "2": "  ", "": "x", "3": 4})", "displayNames", "{}"},
      {R"("displayNames": {" 1 ": "Main\tscreen\n", "2": "  ", "": "x"})", "displayNames",
       R"({"1":"Main screen"})"},
      {R"("displayNames": {"1": "a", " 1": "b"})", "displayNames", R"({"1":"a"})"},
      {R"("displayNames": [])", "displayNames", "{}"},
      {R"("name": "  Évènement 🎬 ")", "name", R"("Évènement 🎬")"},
      {R"("name": "   ")", "name", R"("Preset 1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // The members are wrapped in braces to form the payload object.
    const json::Value answer = ok("save_studio_preset", "{" + c.payload + "}");
    EXPECT_EQ(text(answer["preset"][c.key]), c.stored);
    // Deleting each preset keeps the list under the limit of five. The list is then empty for the
    // next case, which is why a blank name gives "Preset 1".
    ok("delete_studio_preset", R"({"id": )" + text(answer["preset"]["id"]) + "}");
  }
  // A nickname of 80 characters is kept (counted in characters, not bytes), one of 81 dropped.
  std::string eighty;
  // "é" is two bytes in UTF-8, so eighty of them make 160 bytes but count as 80 characters.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  const json::Value names =
      ok("save_studio_preset", R"({"displayNames": {"1": ")" + eighty + R"(", "2": ")" + eighty + R"(n"}})");
  EXPECT_EQ(text(names["preset"]["displayNames"]), R"({"1":")" + eighty + R"("})");
}

TEST_F(CatalogActions, PresetNamesAndTheLimitOfFive) {
  // preset_name trims, then allows at most 40 characters, counted as characters and not bytes.
  EXPECT_EQ(preset_name(std::string(40, 'x')), std::string(40, 'x'));
  std::string two_byte;
  for (int i = 0; i < 40; ++i) two_byte += "\u00e9";
  EXPECT_EQ(preset_name(" " + two_byte + " "), two_byte);
  EXPECT_EQ(preset_name(two_byte + "e"), std::unexpected(std::string("a preset name is at most 40 letters")));
  // U+0085 is a control character, and it is refused with the same message as an overlong name.
  EXPECT_EQ(preset_name("a\u0085b"), std::unexpected(std::string("a preset name is at most 40 letters")));
  EXPECT_EQ(preset_name("a\u00a0"), "a");  // a no-break space is trimmed, not a control character
  // U+3000 counts as space and is trimmed, which leaves nothing, so the name is refused as
  // missing.
  EXPECT_EQ(preset_name(" \u3000"), std::unexpected(std::string("a preset needs a name")));

  // Every preset gets a nickname for display 1, so the update below can show it kept.
  for (int i = 1; i <= 5; ++i)
    ok("save_studio_preset", fmt::format(R"({{"name": "P{}", "displayNames": {{"1": "Main"}}}})", i));
  Catalog catalog = stored();
  ASSERT_EQ(catalog.presets.size(), 5u);
  const std::uint64_t seq = catalog.seq;
  // A refused save leaves seq unchanged, so no id is used up.
  EXPECT_EQ(refused("save_studio_preset", R"({"name": "Six"})"), "Five presets is the limit.");
  EXPECT_EQ(stored().seq, seq);
  // An update keeps the list at five, the preset in its place, its nicknames when none are sent, and takes
  // the default name when none is sent.
  const std::string third = catalog.presets[2].id;
  // The id is trimmed before lookup. The preset is updated in its slot, and it becomes the active
  // preset.
  const json::Value updated = ok("save_studio_preset", R"({"id": " )" + third + R"( ", "fps": 60})");
  // The default name still counts presets plus one (5 + 1) on an update.
  EXPECT_EQ(text(updated["preset"]["name"]), R"("Preset 6")");
  EXPECT_EQ(text(updated["preset"]["displayNames"]), R"({"1":"Main"})");
  EXPECT_EQ(text(updated["activePreset"]), "\"" + third + "\"");
  catalog = stored();
  ASSERT_EQ(catalog.presets.size(), 5u);
  EXPECT_EQ(catalog.presets[2].id, third);
  EXPECT_EQ(catalog.presets[2].fps, 60u);
  // A displayNames member that is sent but invalid clears the nicknames. Leaving it out keeps
  // them.
  ok("save_studio_preset", R"({"id": ")" + third + R"(", "displayNames": {"1": 2}})");
  EXPECT_TRUE(stored().presets[2].display_names.empty());

  // Rename keeps the active preset; delete of the active one clears it.
  ok("load_studio_preset", R"({"id": ")" + catalog.presets[0].id + "\"}");
  // Renaming trims the name and leaves the active preset alone.
  EXPECT_EQ(
      text(ok("rename_studio_preset", R"({"id": ")" + third + R"(", "name": " Desk "})")["preset"]["name"]),
      R"("Desk")");
  EXPECT_EQ(stored().active_preset, catalog.presets[0].id);
  // Deleting the active preset sets activePreset to the empty string.
  const json::Value deleted = ok("delete_studio_preset", R"({"id": ")" + catalog.presets[0].id + "\"}");
  EXPECT_EQ(text(deleted["activePreset"]), R"("")");
  EXPECT_EQ(deleted["presets"].size(), 4u);
}

TEST_F(CatalogActions, LoadingAPresetHandsItsSetUpToTheProject) {
  // The open project, proj-9, is not in the list, and seq is 5, so the Studio project made on load
  // becomes proj-6.
  seed(R"({"seq": 5, "projects": [{"id": "proj-1", "name": "P"}], "current_project": "proj-9",
           "settings": {"displays": [7], "bubble_display": 7},
           "presets": [{"id": "preset-2", "name": "Desk", "mix": {"mic": 0.5}, "roles": [1, [], "cut"],
                        "prompter": {"text": "Go"}, "displays": [0, 3, 3], "bubble": {"displayId": 0}},
                       {"id": "preset-3", "name": "Side", "displays": [], "bubble": {"displayId": 4}}]})");
  // The open project does not exist: "Studio" is made and receives the preset's set-up.
  const json::Value answer = ok("load_studio_preset", R"({"id": "preset-2"})");
  Catalog catalog = stored();
  EXPECT_EQ(catalog.current_project, "proj-6");
  EXPECT_EQ(catalog.projects.back().name, "Studio");
  EXPECT_EQ(catalog.projects.back().mix.mic, 0.5);
  EXPECT_EQ(catalog.projects.back().roles.program, "cut");
  EXPECT_EQ(catalog.projects.back().prompter.text, "Go");
  // The preset's [0, 3, 3] loses the 0 and the duplicate 3. Its bubble display of 0 means no
  // bubble, so no display is added in front.
  EXPECT_EQ(catalog.settings.displays, std::vector<std::uint32_t>{3});
  EXPECT_EQ(catalog.settings.bubble_display, 7u);  // kept: the preset's bubble display is 0
  EXPECT_EQ(catalog.active_preset, "preset-2");
  EXPECT_EQ(text(answer["settings"]), R"({"bubbleDisplay":7,"displays":[3]})");
  EXPECT_EQ(text(answer["currentProject"]), R"("proj-6")");
  // A second load finds the Studio project open and reuses it.
  ok("load_studio_preset", R"({"id": "preset-3"})");
  catalog = stored();
  EXPECT_EQ(catalog.projects.size(), 2u);  // the Studio project is used again
  // The bubble display 4 is taken, and the display list stays empty as the preset has it.
  EXPECT_EQ(catalog.settings.bubble_display, 4u);
  EXPECT_TRUE(catalog.settings.displays.empty());
}

// plan_display_ids drops zeros and repeated ids, keeping first-seen order. When `given` is true
// and the bubble is non-zero, the bubble display leads the list once. For example, bubble 5 with
// {0, 2, 2, 3} gives {5, 2, 3}, while bubble 2 is already listed and gives {2, 3}. A bubble of 0,
// or `given` false, yields no bubble.
TEST_F(CatalogActions, DisplayPlans) {
  struct Case {
    bool given;
    std::uint32_t bubble;
    std::vector<std::uint32_t> ids;
    DisplayPlan plan;
  };
  const std::vector<Case> cases = {
      {true, 5, {0, 2, 2, 3}, {5, {5, 2, 3}}},
      {true, 2, {0, 2, 2, 3}, {2, {2, 3}}},
      {true, 0, {0, 2, 2, 3}, {std::nullopt, {2, 3}}},
      {false, 5, {3, 3}, {std::nullopt, {3}}},
      {true, 4, {}, {4, {4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_display_ids(c.given, c.bubble, c.ids), c.plan);

  seed(
      R"({"presets": [["preset-1", "A"], ["preset-2", "B", "screen", "pip", "any", 0, null, null, false, [], true, [],
           "h264", 1920, 30, false, {}, {}, {}, [9]]], "active_preset": "preset-1"})");
  // Among the displays, "2" is not an integer and is dropped, 0 and the second 1 are dropped, and
  // bubble 5 is put first.
  EXPECT_EQ(text(ok("set_displays", R"({"bubble": 5, "displays": [1, 0, 1, "2", 3]})")),
            R"({"bubbleDisplay":5,"displays":[5,1,3]})");
  EXPECT_EQ(stored().settings.bubble_display, 5u);
  // set_preset_displays writes both the settings and the active preset. A null bubble clears the
  // bubble display.
  const json::Value both = ok("set_preset_displays", R"({"bubble": null, "displays": []})");
  EXPECT_EQ(text(both["bubbleDisplay"]), "null");
  EXPECT_EQ(text(both["displays"]), "[]");
  EXPECT_EQ(text(both["activePreset"]), R"("preset-1")");
  EXPECT_EQ(text(both["presets"][std::size_t{0}]["displays"]), "[]");
  // Without a bubble member the cleared bubble stays cleared. Only the active preset-1 changes,
  // and preset-2 keeps [9].
  ok("set_preset_displays", R"({"displays": [2]})");
  const Catalog catalog = stored();
  EXPECT_EQ(catalog.presets[0].displays, std::vector<std::uint32_t>{2});
  EXPECT_EQ(catalog.presets[1].displays, std::vector<std::uint32_t>{9});
  EXPECT_FALSE(catalog.settings.bubble_display.has_value());

  // Saving with a displays array plans them with the bubble's display; without, copies the settings' list.
  const json::Value saved = ok("save_studio_preset", R"({"displays": [3], "bubble": {"displayId": 8}})");
  EXPECT_EQ(text(saved["preset"]["displays"]), "[8,3]");
  EXPECT_EQ(text(saved["settings"]), R"({"bubbleDisplay":8,"displays":[8,3]})");
  // With no displays array, the settings' [8, 3] is copied, and the bubble's display 1 is not
  // added.
  EXPECT_EQ(text(ok("save_studio_preset", R"({"bubble": {"displayId": 1}})")["preset"]["displays"]), "[8,3]");
}

// --- Shortcuts

TEST_F(CatalogActions, ShortcutBindings) {
  // Both the action and the chord are trimmed. The answer nests the bindings under shortcuts.
  EXPECT_EQ(text(ok("set_shortcut",
                    R"({"action": " pause ", "keys": " CommandOrControl+Shift+9 "})")["shortcuts"]["bindings"]
                                                                                     ["pause"]),
            R"("CommandOrControl+Shift+9")");
  ok("set_shortcut", R"({"action": "stop", "keys": "F9"})");
  ok("set_shortcut", R"({"action": "record", "keys": "F9"})");  // record and stop may share
  // This is go_live's default chord, as the repair check below shows, so setting it changes
  // nothing stored.
  ok("set_shortcut", R"({"action": "go_live", "keys": "CommandOrControl+Shift+L"})");
  ok("set_shortcut", R"({"action": "editor", "keys": "z"})");  // not the fixed "Z"
  // A chord already bound elsewhere is refused, and the message names the action holding it.
  EXPECT_EQ(refused("set_shortcut", R"({"action": "library", "keys": "F9"})"),
            "that shortcut is already used by record");
  // go_live is not overridden here because its value equals the default.
  ShortcutMap expected = default_shortcut_map();
  expected.bindings["pause"] = "CommandOrControl+Shift+9";
  expected.bindings["stop"] = "F9";
  expected.bindings["record"] = "F9";
  expected.bindings["editor"] = "z";
  EXPECT_EQ(stored().shortcuts, expected);

  // registered_shortcut reads the catalog in folder_ and matches action names case-sensitively.
  EXPECT_EQ(registered_shortcut(folder_, "record"), "F9");
  EXPECT_EQ(registered_shortcut(folder_, "Record"), std::nullopt);

  // record is seeded with go_live's default chord, and the unknown "custom" action is seeded too.
  seed(
      R"({"shortcuts": {"bindings": {"custom": "X", "pause": "  ", "record": "CommandOrControl+Shift+L"}}})");
  EXPECT_EQ(registered_shortcut(folder_, "pause"), std::nullopt);                 // blank chord
  EXPECT_EQ(registered_shortcut(folder_, "bubble_hide"), std::nullopt);           // no binding
  EXPECT_EQ(registered_shortcut(folder_, "record"), "CommandOrControl+Shift+R");  // repaired, and saved
  EXPECT_EQ(stored().shortcuts.bindings.at("go_live"), "CommandOrControl+Shift+L");
  // The reset answer is exactly the default map under "shortcuts", and the defaults are stored as
  // well.
  EXPECT_EQ(text(ok("reset_shortcuts")),
            text(json::Value::object({{"shortcuts", json::to_value(default_shortcut_map())}})));
  EXPECT_EQ(stored().shortcuts, default_shortcut_map());
  std::filesystem::remove(folder_ / CATALOG_FILE);
  // A lone brace cannot be parsed as a catalog.
  std::ofstream(folder_ / CATALOG_FILE) << "{";
  EXPECT_EQ(registered_shortcut(folder_, "record"), std::nullopt);  // an unreadable catalog
}

// --- Prompter

TEST(PrompterNormalisers, Tables) {
  // The stored form, or "!" and the refusal.
  const auto shown = [](const std::expected<std::string, std::string>& got) {
    // Gives the stored form, or "!" followed by the refusal message, so both can be compared in
    // one table.
    return got ? *got : "!" + got.error();
  };
  const std::string bad_align = "!prompter alignment is left, center, or right";
  // Alignment is trimmed and matched without case. "centre" and "middle" both map to "center", and
  // empty text is refused.
  const std::vector<std::pair<std::string, std::string>> align = {
      {" CENTRE ", "center"}, {"middle", "center"}, {"Left", "left"},
      {"right", "right"},     {"", bad_align},      {"top", bad_align}};
  for (const auto& [in, out] : align) EXPECT_EQ(shown(normalize_prompter_align(in)), out) << in;

  const std::string bad_font = "!prompter font uses letters, numbers, spaces, commas, or a hyphen";
  // "system" and empty text both store the empty default. "Mono" and "Serif" are lowercased, and
  // other families are kept as written. A font may be up to 64 characters of ASCII letters,
  // digits, spaces, commas and hyphens, so quotes and "é" are refused.
  const std::vector<std::pair<std::string, std::string>> font = {
      {" SYSTEM ", ""},
      {"", ""},
      {"Mono", "mono"},
      {"Serif", "serif"},
      {"Inter, Helvetica Neue", "Inter, Helvetica Neue"},
      {" Noto-Sans 2 ", "Noto-Sans 2"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), bad_font},
      {"Comic 'Sans'", bad_font},
      {"\"Inter\"", bad_font},
      {"Fira\u00e9", bad_font}};
  for (const auto& [in, out] : font) EXPECT_EQ(shown(normalize_prompter_font(in)), out) << in;

  const std::string bad_color = "!prompter color is a hex color such as #ffffff";
  // The "#" is optional, three digits are doubled, and the result is lowercased. Lengths other
  // than 3 or 6 digits, or non-hex digits, are refused.
  const std::vector<std::pair<std::string, std::string>> color = {
      {"#ABC", "#aabbcc"}, {" 00FF7a ", "#00ff7a"}, {"#123456", "#123456"}, {"#abcd", bad_color},
      {"#ggg", bad_color}, {"", bad_color},         {"##abc", bad_color},   {"#", bad_color}};
  for (const auto& [in, out] : color) EXPECT_EQ(shown(normalize_prompter_color(in)), out) << in;
}

TEST_F(CatalogActions, PrompterScriptIsClampedAndToggled) {
  // The seeded prompter has font size 5 and mirror on. The first set shows that mirror and margin
  // are kept when not sent, while speed 2.5 is not an integer and becomes 140.
  seed(R"({"current_project": "proj-1", "projects": [{"id": "proj-1", "name": "P",
           "prompter": {"text": "old", "font_size": 5, "mirror": true, "margin": 30}}]})");
  // Without `fontSize` a hand-written size below 12 is raised; without `text` the script is emptied.
  EXPECT_EQ(
      text(ok("set_prompter", R"({"projectId": "proj-1", "speed": 2.5})")),
      R"({"prompter":{"align":"center","color":"#ffffff","excluded_from_capture":true,"font":"","font_size":12,)"
      R"("margin":30,"mirror":true,"paused":false,"speed":140,"text":""}})");
  // The font size is clamped to 160 and the margin to 240. "paused" as a string reads as false.
  const json::Value set =
      ok("set_prompter", R"({"projectId": "proj-1", "text": "Hello", "speed": 90, "fontSize": 500,
                                                "margin": 1000, "align": " Right", "font": "MONO", "color": "ABC",
                                                "mirror": false, "paused": "yes"})");
  EXPECT_EQ(
      text(set["prompter"]),
      R"({"align":"right","color":"#aabbcc","excluded_from_capture":true,"font":"mono","font_size":160,)"
      R"("margin":240,"mirror":false,"paused":false,"speed":90,"text":"Hello"})");
  // A font size of 8 is raised to 12, and a margin of 0 is kept. A numeric align leaves "right" in
  // place. Font and colour keep their earlier values, while the unsent text and speed reset.
  EXPECT_EQ(text(ok("set_prompter",
                    R"({"projectId": "proj-1", "fontSize": 8, "margin": 0, "align": 3})")["prompter"]),
            R"({"align":"right","color":"#aabbcc","excluded_from_capture":true,"font":"mono","font_size":12,)"
            R"("margin":0,"mirror":false,"paused":false,"speed":140,"text":""})");
  EXPECT_EQ(stored().projects[0].prompter.font_size, 12u);

  // With no payload, the toggle acts on the current project's prompter. A payload of "null" is
  // accepted the same way.
  EXPECT_EQ(text(ok("toggle_prompter")), R"({"paused":true})");
  EXPECT_EQ(text(ok("toggle_prompter", "null")), R"({"paused":false})");
  // Opening an empty id leaves the current project pointing at none in the list, so the next
  // toggle is refused.
  ok("open_project", R"({"id": ""})");
  EXPECT_EQ(refused("toggle_prompter"), "that project is not in the list");
}

}  // namespace
}  // namespace kestro::project
