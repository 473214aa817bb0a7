// Click events as the UI sees them and sends them back, their place in a take's timeline side file, and the
// sampler that makes them from button presses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "record_cases.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::project;
using kestro::json::Value;
using kestro::project::testing::expect_errors;

// A failed parse is recorded and an empty Value returned, so the test goes on to report its own
// checks.
Value parse(std::string_view text) {
  auto v = kestro::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Every helper click sits at (10, 20) on display 1 with button 0 and no key or zoom.
ClickEvent click(std::string id, std::uint64_t time_ms, std::string kind = "single") {
  return ClickEvent{.id = std::move(id), .time_ms = time_ms, .x = 10, .y = 20, .display_id = 1, .button = 0,
                    .kind = std::move(kind), .key = {}, .zoom = {}};
}

// ---------------------------------------------------------------------------------------------
// The view and its reader

TEST(EventView, KeysAreSortedAndAZoomIsFlattened) {
  ClickEvent e = click("click-3", 1500);
  e.x = -20;
  // Keys come out sorted, a missing key is null, and without a zoom only zoom_applied false is
  // written.
  EXPECT_EQ(kestro::json::to_string(event_value(e)),
            R"({"button":0,"display_id":1,"id":"click-3","key":null,"kind":"single","time_ms":1500,)"
            R"("x":-20,"y":20,"zoom_applied":false})");

  e.key = "Ctrl+S";
  // A zoom is written as flat fields beside the click; 0.7f widened to double prints as
  // 0.699999988079071.
  e.zoom = ZoomEdit{.magnitude = 0.7f, .duration_ms = 900, .easing = "linear"};
  const Value view = events_value({e, click("click-4", 2)});
  EXPECT_EQ(kestro::json::to_string(view[0]),
            R"({"button":0,"display_id":1,"duration_ms":900,"easing":"linear","id":"click-3","key":"Ctrl+S",)"
            R"("kind":"single","magnitude":0.699999988079071,"time_ms":1500,"x":-20,"y":20,"zoom_applied":true})");
  EXPECT_EQ(view.size(), 2u);

  // The widened magnitude reads back as the same single-precision value, and the whole event comes back.
  const auto back = events_from_view(parse(kestro::json::to_string(view)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at(0), e);
  EXPECT_EQ(back->at(0).zoom->magnitude, 0.7f);
  EXPECT_EQ(back->at(1), click("click-4", 2));
}

TEST(EventView, LenientReaderDefaults) {
  // The id carries spaces that the reader trims.
  const std::string base = R"("id":" c1 ","time_ms":5,"x":-3,"y":4)";
  const ZoomEdit plain_default{.magnitude = 1.0f, .duration_ms = 800, .easing = "ease-in-out"};
  struct Case {
    std::string extra;
    std::string kind = "single";
    std::optional<std::string> key = {};
    std::optional<ZoomEdit> zoom = {};
    std::uint32_t display_id = 0;
    std::uint8_t button = 0;
  };
  // zoom_applied true alone gives plain_default; flat fields are taken as given, unclamped, even
  // beside "zoom":null; wrong-typed ones fall back to the defaults; a non-boolean zoom_applied
  // gives no zoom; an explicit "zoom" array is read even with zoom_applied false. An empty or
  // non-string kind reads as single while a blank one is kept; keys are trimmed and a blank key
  // reads as none. The expected display_id and button equal the inputs modulo 2^32 and 2^8.
  const std::vector<Case> cases = {
      {.extra = ""},
      {.extra = R"(,"zoom_applied":true)", .zoom = plain_default},
      {.extra = R"(,"zoom":null,"zoom_applied":true,"magnitude":3,"duration_ms":20,"easing":"")",
       .zoom = ZoomEdit{.magnitude = 3.0f, .duration_ms = 20, .easing = ""}},
      {.extra = R"(,"zoom_applied":true,"magnitude":"big","duration_ms":-5,"easing":7)", .zoom = plain_default},
      {.extra = R"(,"zoom_applied":1,"magnitude":0.5)"},
      {.extra = R"(,"zoom_applied":false,"zoom":[0.5,100,"linear"])",
       .zoom = ZoomEdit{.magnitude = 0.5f, .duration_ms = 100, .easing = "linear"}},
      {.extra = R"(,"kind":"")"},
      {.extra = R"(,"kind":"  ")", .kind = "  "},
      {.extra = R"(,"kind":7)"},
      {.extra = R"(,"key":"  ")"},
      {.extra = R"(,"key":" a ")", .key = "a"},
      {.extra = R"(,"key":null)"},
      {.extra = R"(,"display_id":-1,"button":2.0)"},
      {.extra = R"(,"display_id":4294967297,"button":257)", .display_id = 1, .button = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto e = click_from_value(parse("{" + base + c.extra + "}"));
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->id, "c1");
    EXPECT_EQ(e->time_ms, 5u);
    EXPECT_EQ(e->x, -3);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->key, c.key);
    EXPECT_EQ(e->zoom, c.zoom);
    EXPECT_EQ(e->display_id, c.display_id);
    EXPECT_EQ(e->button, c.button);
  }
}

TEST(EventView, LenientReaderRefusals) {
  // Ids must be non-blank strings, time_ms a non-negative integer literal (1.5, -1 and 1e3 are
  // refused), and x and y integers within signed 32 bits. The time message names the trimmed id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"time_ms":1,"x":0,"y":0})", "a click needs an id"},
      {R"({"id":5,"time_ms":1,"x":0,"y":0})", "a click needs an id"},
      {R"({"id":"  ","time_ms":1,"x":0,"y":0})", "a click needs an id"},
      {R"({"id":" c1 ","time_ms":1.5,"x":0,"y":0})", "c1 needs time_ms"},
      {R"({"id":"c1","time_ms":-1,"x":0,"y":0})", "c1 needs time_ms"},
      {R"({"id":"c1","time_ms":1e3,"x":0,"y":0})", "c1 needs time_ms"},
      {R"({"id":"c1","time_ms":1,"x":3000000000,"y":0})", "a click needs x"},
      {R"({"id":"c1","time_ms":1,"x":1.0,"y":0})", "a click needs x"},
      {R"({"id":"c1","time_ms":1,"x":0,"y":-2147483649})", "a click needs y"},
      {R"({"id":"c1","time_ms":1,"x":0,"y":0,"zoom":{"magnitude":2}})", "missing field `duration_ms`"},
      {R"({"id":"c1","time_ms":1,"x":0,"y":0,"zoom":false})", "invalid type: boolean `false`, expected struct ZoomEdit"},
      // A magnitude beyond the f32 range would be stored as null and make the whole timeline unreadable.
      {R"({"id":"c1","time_ms":1,"x":0,"y":0,"zoom_applied":true,"magnitude":1e39})", "magnitude has to be a number"},
      {R"({"id":"c1","time_ms":1,"x":0,"y":0,"zoom":{"magnitude":1e39,"duration_ms":1,"easing":""}})",
       "invalid value: floating point `inf`, expected a finite f32"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    const auto e = click_from_value(parse(input));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), message);
  }
}

TEST(EventView, ListReaderIsAllOrNothing) {
  // A non-list is refused, an empty list gives no events, and one bad item fails the whole list
  // with that item's message.
  EXPECT_EQ(events_from_view(parse(R"({"id":"a"})")).error(), "events have to be a list");
  EXPECT_TRUE(events_from_view(parse("[]"))->empty());
  const auto mixed = events_from_view(parse(R"([{"id":"a","time_ms":1,"x":0,"y":0},{"id":"b","x":0,"y":0}])"));
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(), "b needs time_ms");
}

TEST(StoredZoom, MagnitudeBeyondSinglePrecisionIsRefused) {
  // Both the object and the array form of a stored zoom refuse a magnitude that overflows single
  // precision to an infinity.
  expect_errors<ZoomEdit>({
      {R"({"magnitude":1e39,"duration_ms":800,"easing":"linear"})",
       "invalid value: floating point `inf`, expected a finite f32"},
      {R"([-1e39,800,"linear"])", "invalid value: floating point `-inf`, expected a finite f32"},
  });
  // The largest finite f32 still reads.
  EXPECT_TRUE(kestro::json::from_str<ZoomEdit>(R"([3.4028234e38,800,"linear"])").has_value());
}

// ---------------------------------------------------------------------------------------------
// The timeline side file

class TakeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder; the side file name is the take's stem with
    // ".timeline.json".
    auto d = kestro::sys::TempDir::create({}, "kestro-take-events-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    take_ = dir_->path() / "talk.mp4";
    side_ = dir_->path() / "talk.timeline.json";
  }
  std::string side_text() const { return kestro::sys::read_file(side_).value_or("<none>"); }
  // ASSERT inside a void helper ends only the helper, not the test.
  void put_side(std::string_view text) const { ASSERT_TRUE(kestro::sys::write_file_atomic(side_, text)); }

  std::optional<kestro::sys::TempDir> dir_;
  fs::path take_;
  fs::path side_;
};

TEST_F(TakeEvents, AnEmptyListLeavesNoSideFile) {
  ASSERT_TRUE(remember_take_events(take_, {}));
  // Nothing is written, not even the folder, when there are no events.
  EXPECT_TRUE(fs::is_empty(dir_->path()));
}

TEST_F(TakeEvents, FirstEventsStartAQuickTimelineOfTheTake) {
  ClickEvent e = click("click-1", 1200);
  e.zoom = default_zoom();
  ASSERT_TRUE(remember_take_events(take_, {e}));

  const auto loaded = load_take_timeline(take_);
  ASSERT_TRUE(loaded.has_value());
  // A missing side file gives the quick timeline of the take with duration 0 and an unavailable
  // transcript.
  Timeline expected = quick_timeline(take_.string(), 0, unavailable_transcript());
  expected.events = {e};
  EXPECT_EQ(*loaded, expected);
  ASSERT_EQ(loaded->tracks.size(), 1u);
  EXPECT_EQ(loaded->tracks[0].path, take_.string());
  // Pretty, two-space indent, no line break at the end.
  const std::string text = side_text();
  EXPECT_TRUE(text.starts_with("{\n  \"tracks\": [\n    {\n      \"id\": \"quick\",")) << text;
  EXPECT_EQ(text.back(), '}');
  // The default magnitude is written with a ".0".
  EXPECT_NE(text.find("\"magnitude\": 1.0,"), std::string::npos);
}

TEST_F(TakeEvents, ReplacingKeepsTheRestOfTheTimeline) {
  // Clips, duration and a ready transcript must survive an events replacement.
  Timeline t = quick_timeline(take_.string(), 9000, TranscriptStatus{.state = "ready", .reason = "", .cues = {}});
  t.clips = {{"clip-1", 100, 4000}, {"clip-2", 5000, 9000}};
  t.events = {click("click-1", 10), click("click-2", 20)};
  ASSERT_TRUE(write_take_timeline(take_, t));

  // Unlike remember_take_events, replacing with an empty list still writes the file.
  ASSERT_TRUE(replace_take_events(take_, {}));
  Timeline expected = t;
  expected.events.clear();
  EXPECT_EQ(load_take_timeline(take_), expected);
  EXPECT_NE(side_text().find("\"events\": [],"), std::string::npos);

  ASSERT_TRUE(replace_take_events(take_, {click("click-9", 30)}));
  expected.events = {click("click-9", 30)};
  EXPECT_EQ(load_take_timeline(take_), expected);
}

TEST_F(TakeEvents, UnreadableContentReadsAsNoneAndIsKeptAsideOnReplace) {
  // An empty object, text that is not JSON and a timeline followed by more text each read as no
  // timeline; replacing moves the old text to ".bad" and starts a fresh timeline with duration 0.
  for (const std::string_view bad : {"{}", "not json", "{\"tracks\":[],\"graphics\":[],\"duration_ms\":1} {}"}) {
    SCOPED_TRACE(bad);
    put_side(bad);
    EXPECT_FALSE(load_take_timeline(take_).has_value());
    ASSERT_TRUE(replace_take_events(take_, {click("click-1", 5)}));
    EXPECT_EQ(kestro::sys::read_file(side_.string() + ".bad").value_or(""), bad);
    const auto fresh = load_take_timeline(take_);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->events, std::vector<ClickEvent>{click("click-1", 5)});
    EXPECT_EQ(fresh->duration_ms, 0u);
  }
}

TEST_F(TakeEvents, AFolderInPlaceOfTheSideFileIsAnError) {
  // A read error other than not-found stops the replace before anything is written or moved aside.
  ASSERT_TRUE(kestro::sys::create_dirs(side_));
  EXPECT_FALSE(load_take_timeline(take_).has_value());
  const auto replaced = replace_take_events(take_, {click("click-1", 5)});
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(side_));
  EXPECT_FALSE(fs::exists(side_.string() + ".bad"));
}

TEST_F(TakeEvents, WritingMakesTheMissingFolders) {
  // Folders are created as needed, and only the last extension of "x.y.mov" is replaced.
  const fs::path take = dir_->path() / "a" / "b" / "x.y.mov";
  ASSERT_TRUE(write_take_timeline(take, quick_timeline("x", 5, TranscriptStatus{})));
  EXPECT_TRUE(fs::is_regular_file(dir_->path() / "a" / "b" / "x.y.timeline.json"));
  EXPECT_TRUE(load_take_timeline(take).has_value());

  // A file where the folder belongs: the system's text, nothing written.
  put_side("");
  // side_ is now a file, so making a folder under it fails with the system's text.
  const auto blocked = write_take_timeline(side_ / "take.mp4", quick_timeline("x", 5, TranscriptStatus{}));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");
}

// ---------------------------------------------------------------------------------------------
// The sampler

struct Step {
  // Positions default to (10, 10) and the button to 0, the left-hand defaults of Expected.
  enum Op { Press, Move, Release } op;
  std::uint64_t t;
  std::int32_t x = 10;
  std::int32_t y = 10;
  std::uint8_t button = 0;
};

struct Expected {
  std::string id;
  std::string kind;
  std::uint64_t time_ms;
  std::int32_t x = 10;
  std::int32_t y = 10;
  std::uint8_t button = 0;
};

// Every call passes display 3, which each expected event carries; finish consumes the sampler.
std::vector<ClickEvent> sample(const std::vector<Step>& steps) {
  ClickSampler s;
  for (const auto& step : steps) {
    switch (step.op) {
      case Step::Press: s.press(step.button, step.t, step.x, step.y, 3); break;
      case Step::Move: s.sample(step.button, step.t, step.x, step.y, 3, true); break;
      case Step::Release: s.release(step.button, step.t, step.x, step.y, 3); break;
    }
  }
  return std::move(s).finish();
}

TEST(ClickSampler, TurnsPressesIntoClicks) {
  using enum Step::Op;
  // Press at 1000 and release at 1040 in place: one single, stamped with the press time.
  const std::vector<Step> first = {{Press, 1000}, {Release, 1040}};
  const auto with = [&](std::vector<Step> more) {
    std::vector<Step> all = first;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Expected> events;
  };
  // By the case names, 400 ms and 24 px still pair into a double while 401 ms and 25 px do not; a
  // double keeps its press time and takes the release position. A drag gives drag_end at its
  // release and does not break pairing with the click before it. Ids follow completion order, a
  // release with no press uses no number, and buttons still down at the end are released at their
  // latest sample.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one click", first, {{"click-1", "single", 1000}}},
      {"double at 400 ms and 24 px",
       with({{Press, 1300, 30, 20}, {Release, 1440, 34, 20}}),
       {{"click-1", "single", 1000}, {"click-2", "double", 1300, 34, 20}}},
      {"401 ms is too late",
       with({{Press, 1300, 30, 20}, {Release, 1441, 30, 20}}),
       {{"click-1", "single", 1000}, {"click-2", "single", 1300, 30, 20}}},
      {"25 px is too far",
       with({{Press, 1300}, {Release, 1400, 35, 10}}),
       {{"click-1", "single", 1000}, {"click-2", "single", 1300, 35, 10}}},
      {"a third click in place is another double",
       with({{Press, 1300}, {Release, 1400}, {Press, 1650}, {Release, 1700}}),
       {{"click-1", "single", 1000}, {"click-2", "double", 1300}, {"click-3", "double", 1650}}},
      {"other buttons do not pair",
       with({{Press, 1100, 10, 10, 1}, {Release, 1150, 10, 10, 1}}),
       {{"click-1", "single", 1000}, {"click-2", "single", 1100, 10, 10, 1}}},
      {"a drag ends at its release and leaves the last click",
       with({{Press, 1100}, {Move, 1150, 200, 200}, {Release, 1200, 300, 310}, {Press, 1250}, {Release, 1300, 12, 12}}),
       {{"click-1", "single", 1000}, {"click-2", "drag_end", 1200, 300, 310}, {"click-3", "double", 1250, 12, 12}}},
      {"events come in completion order",
       {{Press, 1000, 10, 10, 0}, {Press, 1100, 10, 10, 2}, {Release, 1150, 10, 10, 2}, {Release, 1200, 10, 10, 0}},
       {{"click-1", "single", 1100, 10, 10, 2}, {"click-2", "single", 1000, 10, 10, 0}}},
      {"a release without a press uses no number",
       {{Release, 500, 10, 10, 1}, {Press, 600}, {Release, 650}},
       {{"click-1", "single", 600}}},
      {"buttons still down at the end are released at their latest sample",
       with({{Press, 2000, 50, 60, 1}, {Move, 2500, 70, 80, 1}, {Press, 1200, 11, 11}}),
       {{"click-1", "single", 1000},
        {"click-2", "double", 1200, 11, 11},
        {"click-3", "drag_end", 2500, 70, 80, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sample(c.steps);
    ASSERT_EQ(got.size(), c.events.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& want = c.events[i];
      // Only id, kind, time, position and button vary between cases; display is always 3, with no
      // key and no zoom.
      EXPECT_EQ(got[i], (ClickEvent{.id = want.id, .time_ms = want.time_ms, .x = want.x, .y = want.y, .display_id = 3,
                                    .button = want.button, .kind = want.kind, .key = {}, .zoom = {}}))
          << "event " << i;
    }
  }
}

}  // namespace
