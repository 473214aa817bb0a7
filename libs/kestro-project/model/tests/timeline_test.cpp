// The timeline record: what its reader accepts, the three written forms and the take's side-file name.

#include "kestro/project/model/timeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/model/clips.hpp"
#include "record_cases.hpp"

namespace {

using namespace kestro::project;
using kestro::json::from_str;
using kestro::json::from_value;
using kestro::json::to_string;
using kestro::json::to_string_pretty;
using kestro::project::testing::expect_errors;
using kestro::project::testing::read;
using kestro::project::testing::value_text;

TEST(Timeline, ThreeRequiredKeysReadWithDefaultsAndWriteAllEleven) {
  // Only tracks, graphics and duration_ms are required. The unknown key "notes" is ignored, and
  // every other field falls back to its default.
  const auto t = read<Timeline>(R"({"duration_ms":9000,"graphics":[],"tracks":[],"notes":{"keep":false}})");
  EXPECT_EQ(t.transcript, TranscriptStatus{});
  EXPECT_EQ(t.trim_start_ms, 0u);
  EXPECT_EQ(t.trim_end_ms, 0u);
  EXPECT_TRUE(t.clips.empty());
  // The default layout is "pip", not an empty string.
  EXPECT_EQ(t.layout, "pip");
  EXPECT_TRUE(t.layout_changes.empty());
  EXPECT_TRUE(t.events.empty());
  EXPECT_TRUE(t.bubbles.empty());
  // Writing always emits all eleven keys in declaration order, defaults included.
  EXPECT_EQ(
      to_string(t),
      R"({"tracks":[],"graphics":[],"duration_ms":9000,)"
      R"("transcript":{"state":"unavailable","reason":"no local transcriber is installed","cues":[]},)"
      R"("trim_start_ms":0,"trim_end_ms":0,"clips":[],"layout":"pip","layout_changes":[],"events":[],"bubbles":[]})");
  // A positional array holding only the three required elements reads to the same record.
  EXPECT_EQ(read<Timeline>("[[],[],9000]"), t);
}

TEST(Timeline, ReaderRefusals) {
  // Each input is paired with the error text it must produce.
  expect_errors<Timeline>({
      {"{}", "missing field `tracks`"},
      {R"({"tracks":[],"duration_ms":1})", "missing field `graphics`"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[],"clips":[]})", "duplicate field `clips`"},
      // A duplicate found on the way wins over a required key that never comes.
      {R"({"layout":"a","layout":"b"})", "duplicate field `layout`"},
      {"[[],[]]", "invalid length 2, expected struct Timeline with 11 elements"},
      {R"([[],[],1,["unavailable","",[]],0,0,[],"pip",[],[],[],[]])", "trailing characters"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[{"id":"clip-1","start_ms":0}]})",
       "missing field `end_ms`"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[["clip-1",0]]})",
       "invalid length 2, expected struct TimelineClip with 3 elements"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[["clip-1",0,1,2]]})", "trailing characters"},
      {R"({"tracks":[],"graphics":[],"duration_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[{"id":"c","start_ms":-1,"end_ms":2}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[{"id":"c","start_ms":1.5,"end_ms":2}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"layout":null})",
       "invalid type: null, expected a string"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"clips":[{"id":null,"start_ms":0,"end_ms":2}]})",
       "invalid type: null, expected a string"},
      {R"({"tracks":{},"graphics":[],"duration_ms":1})", "invalid type: map, expected a sequence"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"transcript":"none"})",
       "invalid type: string \"none\", expected struct TranscriptStatus"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1} x)", "trailing characters"},
      {R"("timeline")", "invalid type: string \"timeline\", expected struct Timeline"},
      // A failure deep inside any member fails the whole timeline.
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"events":[{"id":"c"}]})", "missing field `time_ms`"},
      {R"({"tracks":[],"graphics":[],"duration_ms":1,"bubbles":[["b",0,1,0,0,0.2]]})",
       "invalid length 6, expected struct BubbleSegment with 11 elements"},
      {R"({"tracks":[["a","b","c"]],"graphics":[],"duration_ms":1})",
       "invalid length 3, expected struct TimelineTrack with 4 elements"},
  });
}

TEST(Timeline, ErrorsNameTheirPlace) {
  const auto bad = from_str<Timeline>("{\n  \"tracks\": [],\n  \"graphics\": [],\n  \"duration_ms\": 1.5\n}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid type: floating point `1.5`, expected u64 at line 4 column 20");
}

TEST(Timeline, NumbersReadToTheFullUnsignedRange) {
  const auto t = read<Timeline>(
      R"({"tracks":[],"graphics":[],"duration_ms":18446744073709551615,
          "clips":[{"id":"c","start_ms":18446744073709551615,"end_ms":0}]})");
  // 18446744073709551615 is the largest uint64_t, and it reads without overflow. The clip's end_ms
  // of 0 before its start is not checked.
  EXPECT_EQ(t.duration_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(t.clips[0].start_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(Timeline, WhiteSpaceAfterTheDocumentIsAccepted) {
  // Spaces, tabs, CR and LF after the closing brace are all accepted.
  EXPECT_TRUE(from_str<Timeline>("{\"tracks\":[],\"graphics\":[],\"duration_ms\":1}\n \t\r\n"));
}

TEST(Timeline, ClipsAreNeitherCheckedNorReorderedOnReading) {
  // A blank id, a clip ending before it starts, trims past the duration and an unknown layout are
  // all kept as written. Writing pretty and reading back gives an equal record.
  const std::string text =
      R"({"tracks":[],"graphics":[],"duration_ms":100,"trim_start_ms":500,"trim_end_ms":9,"layout":"sideways",)"
      R"("clips":[{"id":"  ","start_ms":90,"end_ms":10},{"id":"b","start_ms":0,"end_ms":5000}]})";
  const auto t = read<Timeline>(text);
  ASSERT_EQ(t.clips.size(), 2u);
  EXPECT_EQ(t.clips[0], (TimelineClip{.id = "  ", .start_ms = 90, .end_ms = 10}));
  EXPECT_EQ(t.clips[1].end_ms, 5000u);
  EXPECT_EQ(read<Timeline>(to_string_pretty(t)), t);
}

TEST(TimelineClip, ThreeForms) {
  const TimelineClip clip{.id = "clip-1", .start_ms = 0, .end_ms = 4000};
  // The compact text keeps field declaration order.
  EXPECT_EQ(to_string(clip), R"({"id":"clip-1","start_ms":0,"end_ms":4000})");
  // value_text sorts the keys alphabetically: end_ms, id, start_ms.
  EXPECT_EQ(value_text(clip), R"({"end_ms":4000,"id":"clip-1","start_ms":0})");
  EXPECT_EQ(read<TimelineClip>(R"(["clip-1",0,4000])"), clip);
  // Clips read back from the editor's view arrive as values.
  EXPECT_EQ(from_value<TimelineClip>(kestro::json::to_value(clip)), clip);
  const auto long_array = kestro::json::parse(R"(["clip-1",0,4000,1])");
  ASSERT_TRUE(long_array);
  // Through the value path, an over-long array reports "expected fewer elements". The text reader
  // calls the same input "trailing characters".
  EXPECT_EQ(from_value<TimelineClip>(*long_array).error().to_string(),
            "invalid length 4, expected fewer elements in array");
  // Where a clip may be absent, null stands for none.
  EXPECT_EQ(read<std::optional<TimelineClip>>("null"), std::nullopt);
  EXPECT_EQ(to_string(std::optional<TimelineClip>{}), "null");
  EXPECT_EQ(to_string(std::optional<Timeline>{}), "null");
}

TEST(Timeline, QuickTakePrettyFormLineByLine) {
  // A quick take has one video track with id "quick". Its trim end equals the 4000 ms duration,
  // and a single clip spans the whole take.
  const Timeline t = quick_timeline("/rec/demo.mp4", 4000, TranscriptStatus{});
  EXPECT_EQ(to_string_pretty(t),
            "{\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"id\": \"quick\",\n"
            "      \"label\": \"Quick\",\n"
            "      \"kind\": \"video\",\n"
            "      \"path\": \"/rec/demo.mp4\"\n"
            "    }\n"
            "  ],\n"
            "  \"graphics\": [],\n"
            "  \"duration_ms\": 4000,\n"
            "  \"transcript\": {\n"
            "    \"state\": \"unavailable\",\n"
            "    \"reason\": \"no local transcriber is installed\",\n"
            "    \"cues\": []\n"
            "  },\n"
            "  \"trim_start_ms\": 0,\n"
            "  \"trim_end_ms\": 4000,\n"
            "  \"clips\": [\n"
            "    {\n"
            "      \"id\": \"clip-1\",\n"
            "      \"start_ms\": 0,\n"
            "      \"end_ms\": 4000\n"
            "    }\n"
            "  ],\n"
            "  \"layout\": \"pip\",\n"
            "  \"layout_changes\": [],\n"
            "  \"events\": [],\n"
            "  \"bubbles\": []\n"
            "}");
  EXPECT_EQ(to_string(t.tracks[0]),
            R"({"id":"quick","label":"Quick","kind":"video","path":"/rec/demo.mp4"})");
}

TEST(Timeline, TextsEscapeOnlyWhatJsonNeeds) {
  Timeline t;
  // The id holds a quote and a backslash, the label holds multi-byte text, and the path holds a
  // tab and a 0x01 control byte.
  t.tracks.push_back(
      {.id = "a\"b\\c", .label = "Kamera \xC3\xBC\xE2\x9C\x93", .kind = "video", .path = "tab\there\x01"});
  const std::string text = to_string(t.tracks[0]);
  EXPECT_EQ(text,
            "{\"id\":\"a\\\"b\\\\c\",\"label\":\"Kamera \xC3\xBC\xE2\x9C\x93\",\"kind\":\"video\","
            "\"path\":\"tab\\there\\u0001\"}");
  EXPECT_EQ(read<TimelineTrack>(text), t.tracks[0]);
}

TEST(TakeTimelinePath, FollowsTheStemRule) {
  struct Case {
    const char* take;
    const char* side;
  };
  // Only the last extension is dropped. A name that is all leading dot keeps it, and ".demo.mp4"
  // loses only ".mp4". "/" and "" get the name "take", "/rec/.." keeps ".." as a folder, and a
  // name with an invalid byte falls back to "take" in the same folder.
  const Case cases[] = {
      {"/rec/demo.mp4", "/rec/demo.timeline.json"},
      {"/rec/talk.mp4", "/rec/talk.timeline.json"},
      {"/rec/demo", "/rec/demo.timeline.json"},
      {"/rec/a.b.mp4", "/rec/a.b.timeline.json"},
      {"/rec/.demo", "/rec/.demo.timeline.json"},
      {"/rec/.demo.mp4", "/rec/.demo.timeline.json"},
      {"/rec/a.", "/rec/a.timeline.json"},
      {"demo.mp4", "demo.timeline.json"},
      {"/demo.mp4", "/demo.timeline.json"},
      {"rec/sub/demo.mkv", "rec/sub/demo.timeline.json"},
      {"/rec/take/", "/rec/take.timeline.json"},
      {"/rec/take/.", "/rec/take.timeline.json"},
      {"/", "/take.timeline.json"},
      {"", "take.timeline.json"},
      {"/rec/..", "/rec/../take.timeline.json"},
      {"/rec/caf\xC3\xA9.mp4", "/rec/caf\xC3\xA9.timeline.json"},
      {"/rec/bad\xFF.mp4", "/rec/take.timeline.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.take);
    // native() is compared, so the path must match byte for byte, with no normalization.
    EXPECT_EQ(take_timeline_path(c.take).native(), c.side);
  }
}

}  // namespace
