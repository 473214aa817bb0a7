// The catalog document: its JSON forms, defaults, id counter and shortcut bindings.

#include "kestro/project/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"

namespace kestro::project {
namespace {

// Reads a golden file from the source tree in binary mode, so line endings reach the byte
// comparisons unchanged. EXPECT_TRUE records a missing file without stopping the test: the empty
// text that comes back then fails the comparison that follows.
std::string golden(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(KESTRO_SOURCE_DIR) / "libs/kestro-project/catalog/tests/golden" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the text and attaches the parser's error text to the failure. On a refusal it answers a
// default Catalog, so the test keeps running and later equality checks show the mismatch.
Catalog read_ok(std::string_view text) {
  auto catalog = read_catalog(text);
  EXPECT_TRUE(catalog.has_value()) << (catalog ? "" : catalog.error().to_string());
  return catalog ? std::move(*catalog) : Catalog{};
}

// The writer's counterpart of read_ok. Its error is already a plain string, and a refusal answers
// the empty text.
std::string write_ok(const Catalog& catalog) {
  auto text = write_catalog(catalog);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : std::string();
}

// Lists the action names in the order the bindings map iterates them, so a test can check the
// order the map holds them in.
std::vector<std::string> binding_order(const ShortcutMap& map) {
  std::vector<std::string> actions;
  for (const auto& [action, chord] : map.bindings) actions.push_back(action);
  return actions;
}

// Every record kind, object and array forms, unknown keys at every level, escapes, a repeated map key and
// maps out of order: read, then written back to exactly the expected bytes; the written text reads back equal
// and writes again identically.
TEST(CatalogDocument, GoldenCatalogReadsAndWritesBackToTheExpectedBytes) {
  // The input covers every record kind, both object and array forms, unknown keys and escapes.
  const Catalog catalog = read_ok(golden("every_record.json"));
  const std::string written = write_ok(catalog);
  // Exact bytes: any change to key order, spacing or escaping in the writer shows up here.
  EXPECT_EQ(written, golden("every_record.expected.json"));

  // The written text is a fixed point. Reading it gives an equal catalog, and writing that catalog
  // gives the same bytes again.
  const Catalog again = read_ok(written);
  EXPECT_EQ(again, catalog);
  EXPECT_EQ(write_ok(again), written);

  // A few values that only the right reading gives.
  EXPECT_EQ(catalog.seq, 41u);
  // ASSERT ends the test before projects[1] is indexed when fewer than two projects were read.
  ASSERT_EQ(catalog.projects.size(), 2u);
  EXPECT_EQ(catalog.projects[1].brand_kit_id, "kestrova");  // array form, defaults behind the name
  EXPECT_EQ(catalog.projects[0].prompter.text, "Hello,\nworld \u00e9 \"quoted\" / end");
  EXPECT_EQ(catalog.shortcuts.bindings.at("pause"),
            "CommandOrControl+Shift+P");  // later value of a repeated key
  // Guards the indexing of trash[1] and trash[2] below.
  ASSERT_EQ(catalog.trash.size(), 3u);
  // This trash entry carries no row but does carry a project, whose mix values are checked next.
  EXPECT_FALSE(catalog.trash[1].row.has_value());
  EXPECT_EQ(catalog.trash[1].project->mix.mic, 0.1);
  EXPECT_EQ(catalog.trash[1].project->mix.system, 1.0);
  // The braces give the clip's id, start and end in that order.
  EXPECT_EQ(catalog.trash[2].clip, (TimelineClip{"clip-2", 1500, 9000}));
  ASSERT_EQ(catalog.presets.size(), 2u);
  // A shape with no look reads as PRESET_DEFAULT_LOOK. A missing camera index reads as 0, and a
  // missing second camera index stays absent.
  EXPECT_EQ(catalog.presets[0].shapes[0].look, PRESET_DEFAULT_LOOK);
  EXPECT_EQ(catalog.presets[0].camera_index, 0u);
  EXPECT_FALSE(catalog.presets[0].camera_b_index.has_value());
  EXPECT_EQ(catalog.presets[1].bubble, PresetBubble{});
  // The first caption entry in the map's iteration order, whatever order the golden file listed
  // them in.
  EXPECT_EQ(catalog.captions.begin()->first, "/rec/take-1.mp4");
}

// An empty object fills every field with its default. The kits list stays empty, unlike
// default_catalog.
TEST(CatalogDocument, EmptyObjectReadsWithDefaultsButNoKits) {
  const Catalog catalog = read_ok("{}");
  EXPECT_EQ(catalog, Catalog{});
  EXPECT_EQ(catalog.seq, 0u);
  EXPECT_TRUE(catalog.kits.empty());
  EXPECT_EQ(catalog.shortcuts, default_shortcut_map());
  EXPECT_EQ(catalog.settings, StudioSettings{});
  EXPECT_FALSE(catalog.settings.bubble_display.has_value());

  // Pins the bytes the writer gives for an all-default catalog.
  EXPECT_EQ(write_ok(catalog), golden("empty.expected.json"));
  // The array form reads the same, with or without its leading values.
  EXPECT_EQ(read_ok("[]"), catalog);
  EXPECT_EQ(read_ok("[0, \"\"]"), catalog);
}

// default_catalog and a read of "{}" differ only by the one built-in brand kit.
TEST(CatalogDocument, DefaultCatalogHoldsTheBuiltInKitOnly) {
  const Catalog catalog = default_catalog();
  ASSERT_EQ(catalog.kits.size(), 1u);
  EXPECT_EQ(catalog.kits[0], default_brand_kit());
  Catalog without_kit = catalog;
  without_kit.kits.clear();
  EXPECT_EQ(without_kit, read_ok("{}"));
}

// There are thirteen bindings, and record and stop share one chord.
TEST(CatalogDocument, DefaultBindingsAreThirteenWrittenInByteOrder) {
  const ShortcutMap map = default_shortcut_map();
  EXPECT_EQ(map.bindings.size(), 13u);
  EXPECT_EQ(map.bindings.at("record"), "CommandOrControl+Shift+R");
  EXPECT_EQ(map.bindings.at("stop"), "CommandOrControl+Shift+R");
  // The expected list is sorted by bytes, for example bubble_hide before editor and player_play
  // before player_prev.
  EXPECT_EQ(binding_order(map),
            (std::vector<std::string>{"bubble_hide", "editor", "go_live", "library", "pause", "player_next",
                                      "player_play", "player_prev", "record", "seek_next", "seek_prev",
                                      "stop", "zoom_nearest"}));
  EXPECT_EQ(default_chord("seek_prev"), "[");
  EXPECT_EQ(default_chord("go_live"), "CommandOrControl+Shift+L");
  // Lookup is case sensitive, so "Record" is unknown. The empty name is unknown too.
  EXPECT_FALSE(default_chord("Record").has_value());
  EXPECT_FALSE(default_chord("").has_value());

  // The value form of a map, as replies carry it.
  EXPECT_EQ(json::to_string(json::to_value(ShortcutMap{{{"b", "2"}, {"a", "1"}}})),
            R"({"bindings":{"a":"1","b":"2"}})");
}

TEST(CatalogDocument, ShortcutsObjectForms) {
  // Empty bindings are no bindings at all, not the defaults.
  EXPECT_TRUE(read_ok(R"({"shortcuts": {"bindings": {}}})").shortcuts.bindings.empty());
  // The array form holds one element, the bindings map, which here is empty.
  EXPECT_TRUE(read_ok(R"({"shortcuts": [{}]})").shortcuts.bindings.empty());
  // Keys beside `bindings` are skipped; the array form holds the map alone.
  const Catalog catalog = read_ok(R"({"shortcuts": {"x": [1], "bindings": {"record": "F1"}}})");
  // The unknown key "x" holds an array and is skipped, so only the record binding remains.
  EXPECT_EQ(catalog.shortcuts.bindings, (decltype(catalog.shortcuts.bindings){{"record", "F1"}}));
  EXPECT_EQ(read_ok(R"({"shortcuts": [{"record": "F1"}]})").shortcuts, catalog.shortcuts);
}

// One refused input with the exact error text expected for it.
struct ErrorCase {
  std::string_view text;
  std::string_view error;  // with its place
};

// Columns count from 1 and point at the last character read; empty input reports column 0. For
// {"seq": 1, "seq": 2} that character is the closing quote of the second "seq", the 16th
// character, so the error is at column 16.
TEST(CatalogDocument, RefusalsNameTheFaultAndItsPlace) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"nope", "expected ident at line 1 column 2"},
      {"\"catalog\"", "invalid type: string \"catalog\", expected struct Catalog at line 1 column 9"},
      {"7", "invalid type: integer `7`, expected struct Catalog at line 1 column 1"},
      {"null", "invalid type: null, expected struct Catalog at line 1 column 4"},
      {R"({"seq": 1, "seq": 2})", "duplicate field `seq` at line 1 column 16"},
      {R"({"seq": "1"})", "invalid type: string \"1\", expected u64 at line 1 column 11"},
      {R"({"seq": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"({"seq": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
      {R"({"seq": null})", "invalid type: null, expected u64 at line 1 column 12"},
      {R"({"current_project": 3})", "invalid type: integer `3`, expected a string at line 1 column 21"},
      {R"({"active_preset": null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"discarded": ["a", 1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"rows": {}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"captions": []})", "invalid type: sequence, expected a map at line 1 column 13"},
      {R"({"shortcuts": {}})", "missing field `bindings` at line 1 column 16"},
      {R"({"shortcuts": []})",
       "invalid length 0, expected struct ShortcutMap with 1 element at line 1 column 16"},
      {R"({"shortcuts": "F1"})",
       "invalid type: string \"F1\", expected struct ShortcutMap at line 1 column 18"},
      {R"({"shortcuts": {"bindings": {}, "bindings": {}}})",
       "duplicate field `bindings` at line 1 column 41"},
      {R"({"shortcuts": {"bindings": {"record": 1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {"[0, \"\", [], [], [], [], [], [], [], {\"bindings\": {}}, [], {}, {}, [], \"\", 1]",
       "trailing characters at line 1 column 75"},
      // A fault deep inside one record fails the whole document.
      {R"({"rows": [["/a", "screen", 1], ["/b", "screen"]]})",
       "invalid length 2, expected struct LibraryRow with 10 elements at line 1 column 47"},
      {R"({"presets": [{"id": "p", "name": "n", "bubble": {"x": 1e999}}]})",
       "number out of range at line 1 column 59"},
      {R"({"captions": {"/a": {"style": {}}}})", "missing field `status` at line 1 column 33"},
  };
  // SCOPED_TRACE adds the input text to any failure inside this pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto catalog = read_catalog(c.text);
    // ASSERT ends the test before error() is called on a catalog that was read.
    ASSERT_FALSE(catalog.has_value());
    EXPECT_EQ(catalog.error().to_string(), c.error);
  }
}

// Reading only rejects out-of-range numbers such as 1e999, but the writer has its own check. It
// refuses infinity with a fixed sentence, refuses NaN too, and accepts any finite value.
TEST(CatalogDocument, NonFiniteNumberIsRefusedWhenWritten) {
  Catalog catalog;
  // emplace_back returns the new project, so its id is set in place.
  catalog.projects.emplace_back().id = "proj-1";
  catalog.projects[0].mix.camera = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_catalog(catalog), std::unexpected(std::string("a number is not finite")));
  catalog.projects[0].mix.camera = std::nan("");
  EXPECT_FALSE(write_catalog(catalog).has_value());
  catalog.projects[0].mix.camera = 0.5;
  EXPECT_TRUE(write_catalog(catalog).has_value());
}

// Every prefix draws on the one counter seq. Each call raises seq and then formats "prefix-seq":
// folder-1, preset-2, cat-3.
TEST(CatalogDocument, IdsShareOneCounterThatSaturates) {
  Catalog catalog;
  EXPECT_EQ(catalog.next_id("folder"), "folder-1");
  EXPECT_EQ(catalog.next_id("preset"), "preset-2");
  EXPECT_EQ(catalog.next_id("cat"), "cat-3");
  EXPECT_EQ(catalog.seq, 3u);

  // One step below the maximum, the first call reaches the maximum. The second stays there instead
  // of wrapping to 0, so both ids end in the same number.
  catalog.seq = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(catalog.next_id("trash"), "trash-18446744073709551615");
  EXPECT_EQ(catalog.next_id("proj"), "proj-18446744073709551615");
  EXPECT_EQ(catalog.seq, std::numeric_limits<std::uint64_t>::max());
  // The largest counter is written and read back as a plain integer.
  EXPECT_EQ(read_ok(write_ok(catalog)).seq, std::numeric_limits<std::uint64_t>::max());
}

// With the default bindings, a chord is available to an action unless another action holds exactly
// those bytes. Record and stop are allowed to share.
TEST(CatalogDocument, ChordAvailability) {
  Catalog catalog;  // the default bindings
  struct Case {
    std::string_view action;
    std::string_view chord;
    bool available;
  };
  const std::vector<Case> cases = {
      {"stop", "CommandOrControl+Shift+R", true},      // record and stop may share
      {"record", "CommandOrControl+Shift+R", true},    // held only by itself and stop
      {"library", "CommandOrControl+Shift+R", false},  // held by record
      {"library", "CommandOrControl+Shift+Y", true},   // its own chord
      {"editor", "CommandOrControl+Shift+Y", false},
      {"custom", "Space", false},                      // any name counts, also one outside the table
      {"library", "commandorcontrol+shift+r", true},   // compared byte for byte
      {"library", "Shift+CommandOrControl+R", true},   // modifiers are not reordered
      {"library", "CommandOrControl+Shift+R ", true},  // nor trimmed
      {"library", "F12", true},
  };
  // The trace names the action and chord of a failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::string(c.chord));
    EXPECT_EQ(chord_available(catalog, c.action, c.chord), c.available);
  }
  // With no bindings left, nothing holds any chord, so every chord is available.
  catalog.shortcuts.bindings.clear();
  EXPECT_TRUE(chord_available(catalog, "record", "Space"));
}

}  // namespace
}  // namespace kestro::project
