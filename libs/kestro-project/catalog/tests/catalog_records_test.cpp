// The records inside the catalog and the studio preset records: defaults, refusals, value forms.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog.hpp"

namespace kestro::project {
namespace {

// Parses text as T and, on failure, records a non-fatal failure naming the text and the reader's
// error. It then returns a default T, so the test goes on and the comparisons after it fail with
// their own values. EXPECT is used rather than ASSERT because ASSERT works only in functions that
// return void.
template <class T>
T read_ok(std::string_view text) {
  auto v = json::from_str<T>(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().to_string());
  return v ? std::move(*v) : T{};
}

// One input that must be refused, paired with the exact message the reader must give for it.
struct ErrorCase {
  std::string_view text;
  std::string_view error;  // the message, without its place
};

// Reads each case as T and requires a refusal whose message matches exactly. Only the message
// field is compared, so the line and column that a text reader adds do not matter. The trace names
// the failing text, and an ASSERT_FALSE failure returns from this function, skipping the remaining
// cases of that list.
template <class T>
void expect_refused(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto v = json::from_str<T>(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, c.error);
  }
}

// Ten keys come out of to_string: id, name, folders, categories, tags, brand_kit_id, mix, roles,
// prompter and thumbnail, of which only id and name were given.
TEST(CatalogRecords, ProjectWithOnlyIdAndNameTakesEveryDefaultAndWritesAllTenKeys) {
  const auto project = read_ok<NamedProject>(R"({"name": "P", "id": "proj-1"})");
  EXPECT_EQ(project.brand_kit_id, "kestrova");
  // The six values are mic, mic_mute, system, system_mute, camera and camera_mute in that order,
  // as the written text below shows.
  EXPECT_EQ(project.mix, (AudioMix{1.0, false, 1.0, false, 1.0, false}));
  EXPECT_FALSE(project.roles.primary.has_value());
  EXPECT_TRUE(project.roles.secondaries.empty());
  EXPECT_EQ(project.roles.program, "pip");
  const PrompterScript& p = project.prompter;
  EXPECT_EQ(p.speed, 140u);
  EXPECT_EQ(p.font_size, 48u);
  EXPECT_EQ(p.align, "center");
  EXPECT_EQ(p.color, "#ffffff");
  EXPECT_EQ(p.margin, 24u);
  EXPECT_TRUE(p.excluded_from_capture);
  EXPECT_FALSE(p.mirror || p.paused);
  EXPECT_TRUE(p.text.empty() && p.font.empty() && project.thumbnail.empty());

  // Writing the record straight to text keeps the declared field order, not byte order, and writes
  // an absent primary camera as null rather than leaving the key out.
  EXPECT_EQ(
      json::to_string(project),
      R"({"id":"proj-1","name":"P","folders":[],"categories":[],"tags":[],"brand_kit_id":"kestrova",)"
      R"("mix":{"mic":1.0,"mic_mute":false,"system":1.0,"system_mute":false,"camera":1.0,"camera_mute":false},)"
      R"("roles":{"primary":null,"secondaries":[],"program":"pip"},)"
      R"("prompter":{"text":"","speed":140,"excluded_from_capture":true,"font_size":48,"mirror":false,)"
      R"("paused":false,"align":"center","font":"","color":"#ffffff","margin":24},"thumbnail":""})");
  // Replies hold each object's keys in byte order.
  EXPECT_EQ(json::to_string(json::to_value(project.roles)),
            R"({"primary":null,"program":"pip","secondaries":[]})");
}

// Among missing fields the reader names the earlier declared one: with only scene given it reports
// path, not created_unix_ms. A duplicate key is reported as soon as it is met, before any missing
// field. An array form too short for its record is refused with the field count in the message.
// Null is refused for a string field even though an absent one takes a default, as the row read
// further down shows.
TEST(CatalogRecords, Refusals) {
  expect_refused<LibraryRow>({
      {R"({"path": "/a", "scene": "screen"})", "missing field `created_unix_ms`"},
      {R"({"scene": "screen"})", "missing field `path`"},
      {R"(["/a", "screen"])", "invalid length 2, expected struct LibraryRow with 10 elements"},
      {R"({"path": "/a", "scene": "s", "created_unix_ms": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"path": "/a", "scene": "s", "created_unix_ms": 1, "trashed": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"path": "/a", "scene": "s", "created_unix_ms": 1, "title": null})",
       "invalid type: null, expected a string"},
      {R"({"path": "/a", "path": "/b"})", "duplicate field `path`"},
  });
  // For folders, name is required and project_id takes no null.
  expect_refused<LibraryFolder>({
      {R"({"id": "folder-1"})", "missing field `name`"},
      {R"({"id": "folder-1", "name": "A", "project_id": null})", "invalid type: null, expected a string"},
  });
  // Nested records are checked with their own rules: a trashed row without scene, or a clip
  // without end_ms, fails the whole entry.
  expect_refused<TrashEntry>({
      {R"({"kind": "take"})", "missing field `id`"},
      {R"({"id": "trash-1", "kind": "take", "row": {"path": "/a"}})", "missing field `scene`"},
      {R"({"id": "trash-1", "kind": "clip", "clip": {"id": "c", "start_ms": 0}})", "missing field `end_ms`"},
  });
  // An array with one element too many is refused as trailing characters, not as a wrong length;
  // one with too few gets the length message.
  expect_refused<RecoveryOffer>({
      {R"(["recover-1", "edit", "/a", "extra"])", "trailing characters"},
      {R"(["recover-1", "edit"])", "invalid length 2, expected struct RecoveryOffer with 3 elements"},
      {R"({"id": "recover-1", "kind": "edit"})", "missing field `path`"},
  });
  // 4294967296 is 2^32, one above the largest u32, so it fails the range check. A bare string is
  // refused as the wrong type for the whole record.
  expect_refused<StudioSettings>({
      {R"({"recording_folder": null})", "invalid type: null, expected a string"},
      {R"({"displays": [1, -2]})", "invalid value: integer `-2`, expected u32"},
      {R"({"bubble_display": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct StudioSettings"},
  });
  // primary is read as a u32, so a float is refused; secondaries must be a sequence, and null does
  // not stand for an empty one.
  expect_refused<CameraRoles>({
      {R"({"primary": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"secondaries": null})", "invalid type: null, expected a sequence"},
  });
  // Levels are f64 and are not converted from strings; null does not mean the default level.
  expect_refused<AudioMix>({
      {R"({"mic": "1"})", "invalid type: string \"1\", expected f64"},
      {R"({"mic": null})", "invalid type: null, expected f64"},
  });
}

// A TrashEntry's project, row and clip read the same whether absent or null, in the object form or
// the array form of two or four elements. All three are written as null, and path is written as an
// empty string when not given.
TEST(CatalogRecords, OptionalRecordsReadAbsentAndNullAlikeAndWriteNull) {
  const auto entry = read_ok<TrashEntry>(R"({"id": "trash-1", "kind": "take"})");
  EXPECT_FALSE(entry.project || entry.row || entry.clip);
  EXPECT_EQ(entry, read_ok<TrashEntry>(R"({"id": "trash-1", "kind": "take", "project": null, "row": null})"));
  EXPECT_EQ(entry, read_ok<TrashEntry>(R"(["trash-1", "take"])"));
  EXPECT_EQ(entry, read_ok<TrashEntry>(R"(["trash-1", "take", "", null])"));
  EXPECT_EQ(json::to_string(entry),
            R"({"id":"trash-1","kind":"take","path":"","project":null,"row":null,"clip":null})");

  // The StudioSettings array form lists recording_folder, camera_default and displays. Displays
  // keep their given order [2, 1], and the missing bubble_display is written as null.
  const auto settings = read_ok<StudioSettings>(R"({"displays": [2, 1]})");
  EXPECT_EQ(settings, read_ok<StudioSettings>(R"(["", "", [2, 1]])"));
  EXPECT_FALSE(settings.bubble_display.has_value());
  EXPECT_EQ(json::to_string(settings),
            R"({"recording_folder":"","camera_default":"","displays":[2,1],"bubble_display":null})");

  // Only path, scene and created_unix_ms are required for a row; title and trashed fall back to an
  // empty string and false.
  const auto row = read_ok<LibraryRow>(R"({"path": "/a", "scene": "", "created_unix_ms": 0})");
  EXPECT_EQ(row.title, "");
  EXPECT_FALSE(row.trashed);

  // The array form reads like the object form.
  EXPECT_EQ(read_ok<RecoveryOffer>(R"(["recover-1", "edit", " /a"])"),
            read_ok<RecoveryOffer>(R"({"path": " /a", "kind": "edit", "id": "recover-1"})"));
}

// mix_gains gives three gains in mic, system, camera order. A muted channel gives 0, and the
// others end in the range 0 to 1: 2.5 gives 1.0, -1.0 gives 0.0 and 1.0000001 gives 1.0. In the
// second case, mic 0.5 muted is 0, system -1 is 0 and camera 2.5 is 1.
TEST(CatalogRecords, MixGains) {
  struct Case {
    AudioMix mix;
    std::array<double, 3> gains;
  };
  const std::vector<Case> cases = {
      {AudioMix{}, {1.0, 1.0, 1.0}},
      {AudioMix{0.5, true, -1.0, false, 2.5, false}, {0.0, 0.0, 1.0}},
      {AudioMix{0.25, false, 0.0, false, 0.75, true}, {0.25, 0.0, 0.0}},
      {AudioMix{1.0, false, 1.0000001, false, -0.0, false}, {1.0, 1.0, 0.0}},
  };
  // Doubles are compared exactly. Because -0.0 equals 0.0 under that comparison, the last case
  // does not check the sign of the zero.
  for (const auto& c : cases) EXPECT_EQ(mix_gains(c.mix), c.gains);
  // Levels read from a file are taken without a range check.
  EXPECT_EQ(mix_gains(read_ok<AudioMix>(R"({"camera": 2.5, "system": -1})")),
            (std::array<double, 3>{1.0, 0.0, 1.0}));
}

// A preset needs only id and name; every other field takes the default checked here.
TEST(PresetRecords, PresetWithOnlyIdAndNameTakesEveryDefault) {
  const auto preset = read_ok<StudioPreset>(R"({"id": "preset-1", "name": "Desk"})");
  EXPECT_EQ(preset.scene, "screen");
  EXPECT_EQ(preset.layout, "pip");
  EXPECT_EQ(preset.source_kind, "any");
  EXPECT_EQ(preset.source_id, 0u);
  // Both camera indexes are optional and absent by default.
  EXPECT_FALSE(preset.camera_index || preset.camera_b_index);
  EXPECT_FALSE(preset.microphone);
  EXPECT_TRUE(preset.system_audio);
  EXPECT_EQ(preset.codec, "h264");
  EXPECT_EQ(preset.long_edge, 1920u);
  EXPECT_EQ(preset.fps, 30u);
  EXPECT_FALSE(preset.high_quality);
  EXPECT_EQ(preset.mix, AudioMix{});
  EXPECT_EQ(preset.roles, CameraRoles{});
  EXPECT_EQ(preset.prompter, PrompterScript{});
  EXPECT_TRUE(preset.microphone_ids.empty() && preset.exclude_apps.empty() && preset.displays.empty() &&
              preset.display_names.empty() && preset.regions.empty() && preset.shapes.empty());
  // The bubble's values in declared order: display id 0, shape circle, x 1.0, y 1.0, size 0.22,
  // three false flags and cutout quality balanced.
  EXPECT_EQ(preset.bubble, (PresetBubble{0, "circle", 1.0, 1.0, 0.22, false, false, false, "balanced"}));

  // The array form of the same, and its value form with all 24 keys in byte order.
  EXPECT_EQ(read_ok<StudioPreset>(R"(["preset-1", "Desk"])"), preset);
  // The value form uses camelCase keys and iterates them in byte order, so upper-case letters sort
  // before lower-case ones. cameraBIndex comes before cameraIndex because B (0x42) is below I
  // (0x49), and displayNames comes before displays because N is below s. The 24 keys match the 24
  // elements the array form expects.
  const json::Value value = json::to_value(preset);
  std::vector<std::string> keys;
  for (const auto& [key, item] : *value.if_object()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "bubble",      "cameraBIndex",  "cameraIndex", "codec",    "displayNames", "displays",
                "excludeApps", "fps",           "highQuality", "id",       "layout",       "longEdge",
                "microphone",  "microphoneIds", "mix",         "name",     "prompter",     "regions",
                "roles",       "scene",         "shapes",      "sourceId", "sourceKind",   "systemAudio"}));
  // An absent camera index is kept as a null member, not dropped.
  EXPECT_TRUE(value["cameraIndex"].is_null());
  // Nested objects are byte-ordered too, and whole doubles such as x keep their decimal point
  // (1.0).
  EXPECT_EQ(json::to_string(value["bubble"]),
            R"({"border":false,"cutoutQuality":"balanced","displayId":0,"hidden":false,"mirror":false,)"
            R"("shape":"circle","size":0.22,"x":1.0,"y":1.0})");
}

// With nothing given, id is reported before name. Whole-number fields refuse fractions and
// negatives. Null is refused for the bubble and for strings, though absence gives the default.
// displayNames values must be strings, and a region's array form needs exactly four numbers. A
// shape's look needs crop even when size is given, and a shape's array form with no elements fails
// on its length.
TEST(PresetRecords, Refusals) {
  expect_refused<StudioPreset>({
      {"{}", "missing field `id`"},
      {R"({"name": "n"})", "missing field `id`"},
      {R"({"id": "p"})", "missing field `name`"},
      {R"(["p"])", "invalid length 1, expected struct StudioPreset with 24 elements"},
      {"[]", "invalid length 0, expected struct StudioPreset with 24 elements"},
      {R"({"id": "p", "name": "n", "fps": 29.97})", "invalid type: floating point `29.97`, expected u32"},
      {R"({"id": "p", "name": "n", "sourceId": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id": "p", "name": "n", "bubble": null})", "invalid type: null, expected struct PresetBubble"},
      {R"({"id": "p", "name": "n", "scene": null})", "invalid type: null, expected a string"},
      {R"({"id": "p", "name": "n", "displayNames": {"1": 2}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"id": "p", "name": "n", "regions": [[0, 0, 1]]})",
       "invalid length 3, expected struct PlacedRegion with 4 elements"},
      {R"({"id": "p", "name": "n", "shapes": [{"shape": "circle", "look": {"size": 1}}]})",
       "missing field `crop`"},
      {R"({"id": "p", "name": "n", "shapes": [[]]})",
       "invalid length 0, expected struct PresetShape with 2 elements"},
      {R"({"id": "p", "name": "n", "shapes": [{"look": null}]})",
       "invalid type: null, expected struct ShapeLook"},
      {R"({"id": "p", "name": "n", "name": "m"})", "duplicate field `name`"},
      {R"(true)", "invalid type: boolean `true`, expected struct StudioPreset"},
  });
  // A PresetBubble array of ten values is one too many for its nine fields, so it is refused as
  // trailing characters.
  expect_refused<PresetBubble>({
      {R"([0, "circle", 1.0, 1.0, 0.22, false, false, false, "fast", 1])", "trailing characters"},
      {R"({"x": "1"})", "invalid type: string \"1\", expected f64"},
      {R"("circle")", "invalid type: string \"circle\", expected struct PresetBubble"},
  });
  // The twelve-number array form of a look reads without error, so the missing shape is what
  // fails. An empty look reports size, not crop, although the earlier refusal showed crop is also
  // required.
  expect_refused<PresetShape>({
      {R"({"look": [0.22, 1, 1, 0, 0, 0.22, 0, 1, 0.35, 0.45, false, false]})", "missing field `shape`"},
      {R"({"look": {}})", "missing field `size`"},  // fields are read in the order given
      {R"(1)", "invalid type: integer `1`, expected struct PresetShape"},
  });
}

// to_string keeps declared order, so cameraIndex and cameraBIndex sit side by side there; in the
// byte-ordered value form cameraBIndex would come first.
TEST(PresetRecords, CameraIndexAbsentOrNullReadsTheSame) {
  const auto absent = read_ok<StudioPreset>(R"({"id": "p", "name": "n"})");
  const auto null =
      read_ok<StudioPreset>(R"({"id": "p", "name": "n", "cameraIndex": null, "cameraBIndex": null})");
  EXPECT_EQ(absent, null);
  const std::string text = json::to_string(null);
  EXPECT_NE(text.find(R"("cameraIndex":null,"cameraBIndex":null)"), std::string::npos) << text;
}

// The value readers take both an empty object and an empty array as the all-default bubble, and
// they ignore keys they do not know, such as unknown here.
TEST(PresetRecords, PayloadReadersOfBubbleAndShapes) {
  EXPECT_EQ(preset_bubble_from_value(json::Value::object()), PresetBubble{});
  EXPECT_EQ(preset_bubble_from_value(json::Value::array()), PresetBubble{});
  const auto bubble = preset_bubble_from_value(json::Value::object(
      {{"x", 0.25}, {"displayId", 3}, {"cutoutQuality", "fast"}, {"unknown", "kept out"}}));
  ASSERT_TRUE(bubble.has_value());
  EXPECT_EQ(*bubble, (PresetBubble{3, "circle", 0.25, 1.0, 0.22, false, false, false, "fast"}));
  // A whole number is a fine double.
  EXPECT_EQ(preset_bubble_from_value(json::Value::object({{"size", 1}}))->size, 1.0);

  // Errors of the value readers carry no place.
  const auto null_bubble = preset_bubble_from_value(json::Value());
  ASSERT_FALSE(null_bubble.has_value());
  EXPECT_EQ(null_bubble.error().to_string(), "invalid type: null, expected struct PresetBubble");
  // displayId is a u32 here too, so -1 is refused.
  const auto bad_display = preset_bubble_from_value(json::Value::object({{"displayId", -1}}));
  ASSERT_FALSE(bad_display.has_value());
  EXPECT_EQ(bad_display.error().to_string(), "invalid value: integer `-1`, expected u32");

  // Each element of the list may be in object or array form, and a shape given no look gets
  // PRESET_DEFAULT_LOOK.
  const auto shapes = preset_shapes_from_value(
      json::Value::array({json::Value::object({{"shape", "circle"}}), json::Value::array({"square"})}));
  ASSERT_TRUE(shapes.has_value());
  EXPECT_EQ(*shapes,
            (std::vector<PresetShape>{{"circle", PRESET_DEFAULT_LOOK}, {"square", PRESET_DEFAULT_LOOK}}));
  // One bad element fails the list.
  const auto bad = preset_shapes_from_value(
      json::Value::array({json::Value::object({{"shape", "circle"}}), json::Value::object({{"look", 1}})}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid type: integer `1`, expected struct ShapeLook");
  // A list reader refuses an object where a sequence is expected.
  EXPECT_FALSE(preset_shapes_from_value(json::Value::object()).has_value());

  // The part readers of a preset from a payload.
  const auto mix = json::from_value<AudioMix>(json::Value::object({{"mic", 0}, {"camera_mute", true}}));
  ASSERT_TRUE(mix.has_value());
  // AudioMix keys are snake_case in this form: mic 0 becomes 0.0, camera_mute becomes true, and
  // the other four keep their defaults.
  EXPECT_EQ(*mix, (AudioMix{0.0, false, 1.0, false, 1.0, true}));
  // The CameraRoles array form is read here as a null primary and secondaries [1, 2], with program
  // left at pip.
  const auto roles =
      json::from_value<CameraRoles>(json::Value::array({json::Value(), json::Value::array({1, 2})}));
  ASSERT_TRUE(roles.has_value());
  EXPECT_EQ(*roles, (CameraRoles{std::nullopt, {1, 2}, "pip"}));
  EXPECT_EQ(json::from_value<PrompterScript>(json::Value::object({{"speed", -3}})).error().to_string(),
            "invalid value: integer `-3`, expected u32");
}

// displayNames is a map, so a repeated key is not refused as it is for record fields; the later
// value wins, and b holds 3. Keys are written in byte order: 10 comes before 9 because 1 is below
// 9, and both come before b.
TEST(PresetRecords, DisplayNamesAreWrittenInByteOrderOfTheKey) {
  const auto preset = read_ok<StudioPreset>(
      R"({"id": "p", "name": "n", "displayNames": {"b": "2", "10": "x", "9": "y", "b": "3"}})");
  EXPECT_EQ(json::to_string(json::to_value(preset.display_names)), R"({"10":"x","9":"y","b":"3"})");
}

}  // namespace
}  // namespace kestro::project
