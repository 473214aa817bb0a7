// A full timeline and a full project in their pretty, compact and value forms, pinned byte for byte by the
// files under golden/. Reading each file and writing it again gives the same bytes.
//
// To rewrite the files after a deliberate change of form: KESTRO_UPDATE_GOLDEN=1 ./kestro_project_tests

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestro/json/json.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/model/first_cut.hpp"
#include "kestro/project/model/project.hpp"

namespace {

using namespace kestro::project;
namespace fs = std::filesystem;

// Built from KESTRO_SOURCE_DIR, so the files are found in the source tree whatever the test's
// working directory.
const fs::path GOLDEN = fs::path(KESTRO_SOURCE_DIR) / "libs/kestro-project/model/tests/golden";

// Returns the stored bytes for one form. With KESTRO_UPDATE_GOLDEN set to a non-empty value, the
// produced text is first written over the file, so that form's comparisons then pass. A missing
// file records a failure and yields an empty string, which fails every comparison against it. Both
// streams are binary, so line ends are never translated.
std::string golden(const std::string& name, const std::string& produced) {
  const fs::path path = GOLDEN / name;
  if (const char* update = std::getenv("KESTRO_UPDATE_GOLDEN"); update && *update) {
    // The temporary stream is flushed and closed at the end of this statement, before the read
    // below opens the same file.
    std::ofstream(path, std::ios::binary) << produced;
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One timeline with every field filled and awkward values. Strings carry quotes, backslashes,
// tabs, non-ASCII text and a control character, and one track path is empty. Several integer types
// sit at their extremes, key and zoom are present, absent and empty, and some doubles have no
// short exact decimal.
Timeline full_timeline() {
  const std::vector<TimelineTrack> tracks{
      {.id = "display-1",
       .label = "Built-in \"Retina\" display",
       .kind = "display",
       .path = "/lib/s-1/display-1.mkv"},
      {.id = "camera-0", .label = "Kamera für Gäste", .kind = "camera", .path = "/lib/s-1/camera-0.mkv"},
      {.id = "microphone-0", .label = "Mic\\Line", .kind = "microphone", .path = "/lib/s-1/mic.m4a"},
      {.id = "cam-2", .label = "Camera 2 secondary", .kind = "camera", .path = ""},
  };
  const std::vector<Person> people{{.id = "host", .name = "Ann Lee", .role = "CEO", .face_path = ""}};
  // first_cut supplies the three graphics, the tracks and a 62500 ms take, and takes its title
  // from the trimmed first line of the purpose.
  Timeline t = first_cut("  Product demo\nsecond line", tracks, people, 62500);
  t.graphics.push_back({.id = "caption-1",
                        .kind = "caption",
                        .start_ms = 1000,
                        .duration_ms = 1,
                        .bindings = {{"text", "Hello\tworld ✓"}}});
  t.transcript = {
      .state = "ready",
      .reason = "",
      .cues = {{.start_ms = 0, .end_ms = 1200, .text = "Hello"},
               {.start_ms = 1200, .end_ms = 3400, .text = "Ünïcode “quotes” and \u0001 control"}}};
  // Replaces the single full clip with two and sets the trim to 500-30000 from the first. The
  // second clip ends exactly at the take's length, which validation allows.
  EXPECT_TRUE(apply_clips(t, {{.id = "clip-1", .start_ms = 500, .end_ms = 30000},
                              {.id = "clip-2", .start_ms = 31000, .end_ms = 62500}}));
  t.layout = "side_by_side";
  t.layout_changes = {{.at_ms = 0, .layout = "side_by_side"},
                      {.at_ms = 18446744073709551615u, .layout = "Grid"}};
  t.events = {
      {.id = "click-1",
       .time_ms = 1500,
       .x = -12,
       .y = 840,
       .display_id = 1,
       .button = 0,
       .kind = "single",
       .key = std::nullopt,
       .zoom = std::nullopt},
      {.id = "click-2",
       .time_ms = 2500,
       .x = 2147483647,
       .y = -2147483648,
       .display_id = 4294967295,
       .button = 255,
       .kind = "double",
       .key = std::nullopt,
       .zoom = ZoomEdit{.magnitude = 0.7f, .duration_ms = 800, .easing = "ease-in-out"}},
      {.id = "key-1",
       .time_ms = 4000,
       .x = 0,
       .y = 0,
       .display_id = 2,
       .button = 1,
       .kind = "key",
       .key = "⌘S",
       .zoom = ZoomEdit{.magnitude = 1.0f, .duration_ms = 8000, .easing = "linear"}},
      {.id = "click-3",
       .time_ms = 5000,
       .x = 10,
       .y = 20,
       .display_id = 1,
       .button = 2,
       .kind = "drag_end",
       .key = "",
       .zoom = std::nullopt},
  };
  // A copy of the segment default with several fields changed, so the second bubble writes a look
  // that differs from the default.
  ShapeLook square = SEGMENT_DEFAULT_LOOK;
  square.radius = 0;
  square.crop = 1.75;
  square.pan_x = -0.125;
  square.feather = 12.5;
  square.border = true;
  square.shadow = true;
  // 0.1 + 0.2 is not exactly 0.3 in binary, so this x pins that doubles round-trip exactly through
  // every form.
  t.bubbles = {
      {.id = "bubble-1",
       .start_ms = 0,
       .end_ms = 800,
       .x = 1,
       .y = 1,
       .size = 0.22,
       .shape = "circle",
       .border = false,
       .mirror = false,
       .hidden = false,
       .look = SEGMENT_DEFAULT_LOOK},
      {.id = "bubble-2",
       .start_ms = 800,
       .end_ms = 62500,
       .x = 0.1 + 0.2,
       .y = 1e-7,
       .size = 0.6,
       .shape = "square",
       .border = true,
       .mirror = true,
       .hidden = true,
       .look = square},
  };
  return t;
}

// A project with every field set, escapes in the purpose, a non-ASCII logo path and a brand kit
// changed from the default.
Project full_project() {
  Project p;
  p.id = "session-1700000000123";
  p.name = "Product demo";
  p.purpose = "  Product demo\nsecond line \"quoted\"\t\\";
  p.brand_kit = default_brand_kit();
  p.brand_kit.logo_path = "/home/ann/logo é.png";
  p.brand_kit.lower_third = "Ann Lee · CEO";
  p.people = {{.id = "host", .name = "Ann Lee", .role = "CEO", .face_path = "/lib/s-1/faces/host.jpg"},
              {.id = "guest", .name = "Bo", .role = "", .face_path = ""}};
  p.category_id = "tutorials";
  p.layout = "custom";
  p.layout_changes = {{.at_ms = 0, .layout = "pip"}, {.at_ms = 4200, .layout = "custom"}};
  p.started_unix_ms = 1700000000123;
  p.regions = {{.x = 0, .y = 0, .width = 6500, .height = 10000},
               {.x = 6500, .y = 0, .width = 3500, .height = 5000},
               {.x = 6500, .y = 5000, .width = 3500, .height = 5000}};
  return p;
}

// Each record is checked in three forms: pretty text, compact text and the value form. Each must
// match its golden file, and each file must read back to an equal record that writes the same
// bytes again.
template <class T>
void check_forms(const T& record, const std::string& stem) {
  const std::string pretty = golden(stem + ".pretty.json", kestro::json::to_string_pretty(record));
  const std::string compact = golden(stem + ".compact.json", kestro::json::to_string(record));
  const std::string value =
      golden(stem + ".value.json", kestro::json::to_string(kestro::json::to_value(record)));

  // Written from memory, each form is its file.
  EXPECT_EQ(kestro::json::to_string_pretty(record), pretty);
  EXPECT_EQ(kestro::json::to_string(record), compact);
  EXPECT_EQ(kestro::json::to_string(kestro::json::to_value(record)), value);

  // Read back, each file gives the same record, and writing it again gives the same bytes in every form.
  for (const std::string* text : {&pretty, &compact}) {
    // Both text forms go through from_str. The reader's error is printed when a file no longer
    // reads.
    const auto read = kestro::json::from_str<T>(*text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, record);
    EXPECT_EQ(kestro::json::to_string_pretty(*read), pretty);
    EXPECT_EQ(kestro::json::to_string(*read), compact);
  }

  // The value form reads back too (through an in-memory value, as views do).
  const auto parsed = kestro::json::parse(value);
  // The value text is parsed into a generic value first and then converted, so the value reader is
  // covered as well as the text one.
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto from_value = kestro::json::from_value<T>(*parsed);
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, record);
}

TEST(Golden, FullTimeline) {
  check_forms(full_timeline(), "timeline");
}

TEST(Golden, FullProject) {
  check_forms(full_project(), "project");
}

}  // namespace
