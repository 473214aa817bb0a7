// The motion plan's records, side file and the projection of click markers, on real folders.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/motion/motion.hpp"

namespace {

using namespace kestro::project;
namespace fs = std::filesystem;

// Each test gets its own fresh folder under the system's temporary directory, and that folder is
// removed afterwards, so the files a test writes never meet another test's files.
class MotionFile : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX of the pattern in place, so root_ is copied from the
  // pattern only after the call; if the call fails, the assertion ends setup before root_ is set.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-motion-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes are complete before the caller reads or loads the file; binary mode writes them without
  // newline translation.
  static void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path root_;
};

// The exact bytes save_motion writes for empty_spec(): two-space indentation, one format per line
// and no final newline. The load cases also reuse it as a valid base text.
constexpr std::string_view EMPTY_SPEC_TEXT =
    "{\n"
    "  \"version\": 1,\n"
    "  \"seed\": 1,\n"
    "  \"beats\": [],\n"
    "  \"instances\": [],\n"
    "  \"cues\": [],\n"
    "  \"formats\": [\n"
    "    \"16:9\",\n"
    "    \"9:16\",\n"
    "    \"1:1\"\n"
    "  ]\n"
    "}";

// Only the id, time, kind and optional zoom are set; every other field of the event keeps its
// default.
ClickEvent marker(std::string id, std::uint64_t time_ms, std::string kind = "single",
                  std::optional<ZoomEdit> zoom = std::nullopt) {
  ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.kind = std::move(kind);
  e.zoom = std::move(zoom);
  return e;
}

// The id joins the preset and the marker, so placed("pan", "click-1", 1200) has the id
// "pan-click-1". The fixed class and parameters mean a test only differs where it sets a field
// itself.
MotionInstance placed(std::string preset, std::string marker_id, std::uint64_t at_ms, bool enabled = true) {
  MotionInstance i;
  i.id = preset + "-" + marker_id;
  i.preset = std::move(preset);
  i.klass = "panel";
  i.at_ms = at_ms;
  i.marker_id = std::move(marker_id);
  i.params.magnitude = 1.0f;
  i.params.duration_ms = 600;
  i.params.hold_ms = 2000;
  i.params.easing = "ease-out";
  i.params.enabled = enabled;
  return i;
}

// Only the last extension is replaced, so a.b.mp4 keeps a.b, and a dotfile keeps its whole name.
// An empty path, a ".." name and a name holding a stray 0xFF byte all fall back to "take". A
// trailing slash is dropped, so the last folder name becomes the stem.
TEST(MotionPath, SideFileFollowsTheTakesStem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/rec/demo.mp4", "/rec/demo.motion.json"},
      {"/rec/a.b.mp4", "/rec/a.b.motion.json"},
      {"/rec/.hidden", "/rec/.hidden.motion.json"},
      {"/rec/demo", "/rec/demo.motion.json"},
      {"", "take.motion.json"},
      {"/rec/..", "/rec/../take.motion.json"},
      {"/rec/take/", "/rec/take.motion.json"},
      {"/rec/bad\xFF.mp4", "/rec/take.motion.json"},
  };
  // native() compares the exact text of the path, and the take is streamed so a failing case can
  // be identified.
  for (const auto& [take, side] : cases) EXPECT_EQ(take_motion_path(take).native(), side) << take;
}

TEST_F(MotionFile, EmptySpecificationIsTwelveLinesWithoutFinalNewline) {
  // Neither "new" nor "deeper" exists yet, so saving must create both parent folders.
  const fs::path path = root_ / "new" / "deeper" / "demo.motion.json";
  ASSERT_TRUE(save_motion(path, empty_spec()).has_value());
  EXPECT_EQ(slurp(path), EMPTY_SPEC_TEXT);
  EXPECT_EQ(load_motion(path), empty_spec());
}

TEST_F(MotionFile, SavedSpecificationLoadsEqualWithFloatsExact) {
  MotionSpec spec = derive_motion({marker("click-1", 1200, "double", ZoomEdit{0.8f, 700, "linear"})});
  MotionInstance pan = placed("pan", "click-1", 1200);
  pan.params.dx = 0.08f;
  // A tiny negative value and the largest finite float must read back bit for bit, not merely
  // close.
  pan.params.dy = -1e-7f;
  pan.params.magnitude = 0.1f;
  pan.params.rate = 3.4028235e38f;
  pan.params.text = "Q3 \"results\"\n";
  // The pan is inserted before the derived click-zoom instance, so that instance's rate of 1.0
  // ends the file's last params object; this is why the search below expects a newline after it
  // and not a comma.
  spec.instances.insert(spec.instances.begin(), pan);
  const fs::path path = root_ / "motion.json";
  ASSERT_TRUE(save_motion(path, spec).has_value());
  EXPECT_EQ(load_motion(path), spec);
  const std::string text = slurp(path);
  // 0.8f must be written as 0.8, the shortest text that reads back to the same float, rather than
  // its widened double digits.
  EXPECT_NE(text.find("\"magnitude\": 0.8,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"class\": \"camera\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"rate\": 1.0\n"), std::string::npos) << text;
}

TEST_F(MotionFile, LoadAcceptsOnlyValidSpecifications) {
  const std::string params_min =
      R"({"magnitude":1,"duration_ms":600,"hold_ms":0,"easing":"linear","enabled":true})";
  const std::string instance =
      R"({"id":"i","preset":"pan","class":"camera","at_ms":5,"marker_id":"m","params":)" + params_min + "}";
  // Wraps one params text in an otherwise valid plan, so that each case varies only the params.
  auto spec_with = [&](const std::string& params) {
    return R"({"version":1,"seed":1,"beats":[],"instances":[{"id":"i","preset":"pan","class":"camera","at_ms":5,)"
           R"("marker_id":"m","params":)" +
           params + R"(}],"cues":[],"formats":[]})";
  };
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // The cases fix these rules: formats is required, while an unknown key is ignored. Only
  // whitespace may follow the value. A plan or a params object may also be written as an array in
  // field order, and params need at least the five required values. A float above the f32 range
  // (1e39), null or a duplicate key is refused, as are a negative time and a version of 2^32.
  const std::vector<Case> cases{
      {"no formats", R"({"version":1,"seed":1,"beats":[],"instances":[],"cues":[]})", false},
      {"extra key", R"({"version":1,"seed":1,"beats":[],"instances":[],"cues":[],"formats":[],"x":[1]})",
       true},
      {"trailing text", std::string(EMPTY_SPEC_TEXT) + " x", false},
      {"trailing space", std::string(EMPTY_SPEC_TEXT) + " \n", true},
      {"array form", R"([1,1,[],[)" + instance + R"(],[],["1:1"]])", true},
      {"params as five values", spec_with(R"([1,600,0,"linear",true])"), true},
      {"params as four values", spec_with(R"([1,600,0,"linear"])"), false},
      {"params without enabled",
       spec_with(R"({"magnitude":1,"duration_ms":600,"hold_ms":0,"easing":"linear"})"), false},
      {"magnitude beyond f32",
       spec_with(R"({"magnitude":1e39,"duration_ms":1,"hold_ms":0,"easing":"","enabled":true})"), false},
      {"rate beyond f32", spec_with(R"([1,600,0,"linear",true,0,0,"","",-1e39])"), false},
      {"magnitude null",
       spec_with(R"({"magnitude":null,"duration_ms":1,"hold_ms":0,"easing":"","enabled":true})"), false},
      {"duplicate key",
       spec_with(R"({"magnitude":1,"magnitude":1,"duration_ms":1,"hold_ms":0,"easing":"","enabled":true})"),
       false},
      {"negative time",
       R"({"version":1,"seed":1,"beats":[],"instances":[],"cues":[{"id":"c","time_ms":-1,"kind":"k"}],"formats":[]})",
       false},
      {"version too large",
       R"({"version":4294967296,"seed":1,"beats":[],"instances":[],"cues":[],"formats":[]})", false},
  };
  // Every case writes to the same path, and the write truncates it, so no earlier case's bytes
  // remain.
  for (const auto& c : cases) {
    const fs::path path = root_ / "case.json";
    write(path, c.text);
    EXPECT_EQ(load_motion(path).has_value(), c.valid) << c.name;
  }
  EXPECT_FALSE(load_motion(root_ / "missing.json").has_value());
  // A folder is refused just like a missing file.
  EXPECT_FALSE(load_motion(root_).has_value());

  // The optional params are absent here, so they must load as zero or empty.
  write(root_ / "defaults.json", spec_with(params_min));
  const auto read = load_motion(root_ / "defaults.json");
  ASSERT_TRUE(read.has_value());
  const MotionParams& p = read->instances.at(0).params;
  EXPECT_EQ(p.dx, 0.0f);
  EXPECT_EQ(p.dy, 0.0f);
  EXPECT_EQ(p.shape, "");
  EXPECT_EQ(p.text, "");
  EXPECT_EQ(p.rate, 0.0f);
}

TEST_F(MotionFile, SaveKeepsWhatItCannotReadAndRefusesNonFiniteNumbers) {
  // An invalid plan is kept beside the new one.
  const fs::path path = root_ / "demo.motion.json";
  // The unreadable plan is moved to a ".bad" sibling, and only then is the new plan written.
  write(path, "{\"version\": 1, hand edit");
  ASSERT_TRUE(save_motion(path, empty_spec()).has_value());
  EXPECT_EQ(slurp(path), EMPTY_SPEC_TEXT);
  EXPECT_EQ(slurp(root_ / "demo.motion.json.bad"), "{\"version\": 1, hand edit");

  // A path that cannot be read is left alone and its error answered.
  const fs::path folder = root_ / "folder.motion.json";
  fs::create_directory(folder);
  // The error text is the operating system's message followed by its error number.
  EXPECT_EQ(save_motion(folder, empty_spec()).error(), "Is a directory (os error 21)");

  // A parent that cannot be created.
  write(root_ / "file", "x");
  // The parent path runs through a regular file, so the parent folder cannot be created.
  EXPECT_EQ(save_motion(root_ / "file" / "m.json", empty_spec()).error(), "File exists (os error 17)");

  // A number that would be written as null is refused and the good file stays.
  MotionSpec bad = empty_spec();
  bad.instances.push_back(placed("pan", "m", 1));
  bad.instances[0].params.magnitude = std::numeric_limits<float>::infinity();
  // Infinity is refused before anything is written, so the earlier good file is left byte for
  // byte.
  EXPECT_EQ(save_motion(path, bad).error(), "a number is not finite");
  EXPECT_EQ(slurp(path), EMPTY_SPEC_TEXT);
}

TEST_F(MotionFile, RenderedOutputGetsAnEmptyPlanOfItsOwn) {
  // This plan is valid, so replacing it with an empty one leaves no ".bad" copy.
  write(root_ / "demo-export.motion.json",
        "{\"version\":1,\"seed\":1,\"beats\":[],\"instances\":[],\"cues\":[],"
        "\"formats\":[\"1:1\"]}");
  ASSERT_TRUE(mark_rendered_output(root_ / "demo-export.mp4").has_value());
  EXPECT_EQ(slurp(root_ / "demo-export.motion.json"), EMPTY_SPEC_TEXT);
  EXPECT_FALSE(fs::exists(root_ / "demo-export.motion.json.bad"));
}

TEST_F(MotionFile, SyncProjectsIntoTheFileAndKeepsAnInvalidOne) {
  const fs::path path = root_ / "demo.motion.json";
  const std::vector<ClickEvent> events{marker("click-1", 500, "single", ZoomEdit{1.0f, 800, "ease-in-out"})};

  // Missing: a fresh plan.
  auto first = sync_motion_file(path, events);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, derive_motion(events));
  EXPECT_EQ(load_motion(path), *first);

  // The user's instance survives a sync and follows its marker.
  MotionSpec with_user = *first;
  // The user's instance is appended after the derived one but comes back first, ahead of the
  // rebuilt click-zoom instance, and it moves from 500 to the marker's new time of 900.
  with_user.instances.push_back(placed("callout", "click-1", 1));
  ASSERT_TRUE(save_motion(path, with_user).has_value());
  auto moved = events;
  moved[0].time_ms = 900;
  auto second = sync_motion_file(path, moved);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->instances.size(), 2u);
  EXPECT_EQ(second->instances[0].preset, "callout");
  EXPECT_EQ(second->instances[0].at_ms, 900u);
  EXPECT_EQ(load_motion(path), *second);

  // Invalid JSON: rewritten from the events, the old bytes kept.
  write(path, "not json");
  auto third = sync_motion_file(path, events);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, derive_motion(events));
  EXPECT_EQ(slurp(root_ / "demo.motion.json.bad"), "not json");

  // Unreadable: nothing written, the error answered.
  fs::create_directory(root_ / "dir.motion.json");
  EXPECT_EQ(sync_motion_file(root_ / "dir.motion.json", events).error(), "Is a directory (os error 21)");
}

TEST(MotionProjection, MarkersBecomeBeatsCuesAndClickZooms) {
  MotionSpec spec = empty_spec();
  // Every marker becomes a beat and a cue, but only the zoomed marker gets an instance; its zoom
  // fills the magnitude, duration and easing.
  project_events(spec, {marker("click-1", 1000, "single"),
                        marker("click-2", 2500, "double", ZoomEdit{0.6f, 800, "ease-in-out"})});
  ASSERT_EQ(spec.instances.size(), 1u);
  MotionInstance expected;
  expected.id = "click-zoom-click-2";
  expected.preset = "click-zoom";
  expected.klass = "camera";
  expected.at_ms = 2500;
  expected.marker_id = "click-2";
  expected.params.magnitude = 0.6f;
  expected.params.duration_ms = 800;
  expected.params.easing = "ease-in-out";
  expected.params.enabled = true;
  expected.params.rate = 1.0f;
  EXPECT_EQ(spec.instances[0], expected);
  // A beat's id is "beat-" plus the marker id, and its preset fields hold the preset on that
  // marker, or "none"; a cue's id is "cue-" plus the beat id.
  const std::vector<MotionBeat> beats{
      {"beat-click-1", 1000, "single", "none", "hold", "none"},
      {"beat-click-2", 2500, "double", "click-zoom", "hold", "click-zoom"},
  };
  EXPECT_EQ(spec.beats, beats);
  const std::vector<MotionCue> cues{{"cue-beat-click-1", 1000, "single"},
                                    {"cue-beat-click-2", 2500, "double"}};
  EXPECT_EQ(spec.cues, cues);
}

TEST(MotionProjection, KeepsUserInstancesAndRebuildsTheRest) {
  MotionSpec spec;  // version 0, seed 0, no formats
  // A disabled click-zoom whose marker is not among the events is dropped, because click-zoom
  // instances are rebuilt from the markers rather than kept.
  MotionInstance stray = placed("click-zoom", "click-9", 10);
  stray.params.enabled = false;
  spec.instances = {placed("lower-third", "click-3", 100), stray, placed("pan", "gone", 70, false)};
  spec.beats = {{"beat-old", 1, "single", "none", "hold", "none"}};
  // Two markers share the id click-3. The user instance follows the first one, at 4200, and only
  // that one carries a zoom, so one click-zoom instance and two beats result.
  const std::vector<ClickEvent> events{marker("click-3", 4200, "key", ZoomEdit{1.0f, 800, "linear"}),
                                       marker("click-3", 9000)};
  project_events(spec, events);
  // An all-zero plan gets version 1, seed 1 and the three default formats.
  EXPECT_EQ(spec.version, 1u);
  EXPECT_EQ(spec.seed, 1u);
  EXPECT_EQ(spec.formats, (std::vector<std::string>{"16:9", "9:16", "1:1"}));
  ASSERT_EQ(spec.instances.size(), 3u);
  EXPECT_EQ(spec.instances[0].preset, "lower-third");
  EXPECT_EQ(spec.instances[0].at_ms, 4200u);  // the first marker of that id
  EXPECT_EQ(spec.instances[1].preset, "pan");
  // A marker id with no event leaves the instance at its own time, even when the instance is
  // disabled.
  EXPECT_EQ(spec.instances[1].at_ms, 70u);                // its marker is gone
  EXPECT_EQ(spec.instances[2].id, "click-zoom-click-3");  // a key marker's zoom counts too
  ASSERT_EQ(spec.beats.size(), 2u);
  EXPECT_EQ(spec.beats[0].preset, "click-zoom");

  const MotionSpec once = spec;
  // Projecting the same events a second time changes nothing.
  project_events(spec, events);
  EXPECT_EQ(spec, once);

  spec.formats = {"1:1"};
  // With no events the beats, the cues and the click-zoom instance are all cleared. The user's two
  // instances stay at the last times they were given, and formats that are already set are kept.
  project_events(spec, {});
  EXPECT_EQ(spec.formats, std::vector<std::string>{"1:1"});
  EXPECT_TRUE(spec.beats.empty());
  EXPECT_TRUE(spec.cues.empty());
  ASSERT_EQ(spec.instances.size(), 2u);
  EXPECT_EQ(spec.instances[0].at_ms, 4200u);
}

TEST(MotionProjection, PresetOnPrefersClickZoomThenTheShortestName) {
  MotionSpec spec;
  spec.instances = {placed("callout", "m", 0),    placed("pan", "m", 0),     placed("headline", "n", 0),
                    placed("pan", "p", 0, false), placed("callout", "q", 0), placed("lower-third", "q", 0),
                    placed("zzzzzzz", "q", 0)};
  // For "m", callout has 7 letters and pan has 3, so pan wins.
  EXPECT_EQ(preset_on(spec, "m"), "pan");
  EXPECT_EQ(preset_on(spec, "n"), "headline");
  // The only instance on "p" is disabled, and a disabled instance is never picked.
  EXPECT_EQ(preset_on(spec, "p"), "none");
  // On "q", callout and zzzzzzz both have 7 letters, so the earlier one in the list wins;
  // lower-third, with 11, loses.
  EXPECT_EQ(preset_on(spec, "q"), "callout");  // first of the equally short
  // Marker ids are compared case by case, so "M" does not match "m".
  EXPECT_EQ(preset_on(spec, "M"), "none");
  spec.instances.push_back(placed("click-zoom", "m", 0));
  EXPECT_EQ(preset_on(spec, "m"), "click-zoom");
}

TEST(MotionProjection, InstanceSpanMeetsHalfOpenRanges) {
  struct Case {
    std::uint64_t at, duration, hold, start, end;
    bool enabled;
    bool overlaps;
  };
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // An instance spans [at - duration/2, at + duration/2 + hold), tested against the half-open
  // range [start, end). At 1000 with 800 ms that is [600, 1400), and a hold of 500 moves the end
  // to 1900. With zero duration the instant 1000 still counts. At 100 the start is clamped at 0
  // rather than wrapping below zero, and at MAX the end does not wrap either. A disabled instance
  // never overlaps.
  const std::vector<Case> cases{
      {1000, 800, 0, 0, 601, true, true},
      {1000, 800, 0, 1399, 2000, true, true},
      {1000, 800, 0, 0, 600, true, false},
      {1000, 800, 0, 1400, 2000, true, false},
      {1000, 800, 500, 1899, 2000, true, true},
      {1000, 800, 500, 1900, 2000, true, false},
      {1000, 0, 0, 1000, 1001, true, true},
      {1000, 1, 0, 1000, 1001, true, true},
      {1000, 0, 0, 999, 1000, true, false},
      {1000, 0, 0, 1001, 1002, true, false},
      {100, 1000, 0, 0, 1, true, true},
      {1000, 800, 0, 0, 2000, false, false},
      {MAX - 1, 800, MAX, MAX - 2, MAX, true, true},
  };
  for (const auto& c : cases) {
    MotionInstance i = placed("pan", "m", c.at, c.enabled);
    i.params.duration_ms = c.duration;
    i.params.hold_ms = c.hold;
    EXPECT_EQ(instance_overlaps(i, c.start, c.end), c.overlaps)
        << c.at << " " << c.duration << " " << c.hold << " [" << c.start << "," << c.end << ")";
  }
}

}  // namespace
