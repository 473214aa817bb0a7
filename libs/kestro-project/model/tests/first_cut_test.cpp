// The first cut of a finished project: its texts and the spans of its three graphics.

#include "kestro/project/model/first_cut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kestro::project;

// Returns the first graphic of that kind and throws when there is none. A missing graphic then
// fails the test with its kind named instead of reading past the list.
const TimelineGraphic& graphic(const Timeline& t, std::string_view kind) {
  for (const auto& g : t.graphics) {
    if (g.kind == kind) return g;
  }
  throw std::runtime_error("no graphic " + std::string(kind));
}

// The title is the first line of the purpose with its edge white space trimmed, \r\n counting as a
// line end, or "Kestrova" when that line is blank. prefer_screen is looked for in the whole
// purpose without regard to case: "demo" on the second line still sets it, and "SCREEN",
// "demonstration" and "Screenshots" all match.
TEST(FirstCut, OpenerTitleAndScreenPreference) {
  struct Case {
    const char* purpose;
    const char* title;
    bool prefer_screen;
  };
  const Case cases[] = {
      {"  Launch walkthrough  \nsecond line with demo", "Launch walkthrough", true},
      {"Weekly update\r\nmore", "Weekly update", false},
      {"\nTitle on line two", "Kestrova", false},
      {"", "Kestrova", false},
      {" \t ", "Kestrova", false},
      {"Our SCREEN tour", "Our SCREEN tour", true},
      {"A demonstration", "A demonstration", true},
      {"Screenshots", "Screenshots", true},
      {"Plain talk", "Plain talk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    const Timeline t = first_cut(c.purpose, {}, {}, 20000);
    const auto& opener = graphic(t, "opener");
    EXPECT_EQ(opener.bindings.at("title"), c.title);
    if (c.prefer_screen) {
      EXPECT_EQ(opener.bindings.at("prefer_screen"), "true");
    } else {
      EXPECT_FALSE(opener.bindings.contains("prefer_screen"));  // absent, never "false"
    }
  }
}

// With no people the lower third falls back to "Host" and "Presenter". With people it takes the
// first person's name and role as they are, even an empty name. The end card takes the default
// brand kit's headline and call to action.
TEST(FirstCut, SpeakerAndEndCard) {
  const Timeline none = first_cut("x", {}, {}, 20000);
  EXPECT_EQ(graphic(none, "lower_third").bindings,
            (Bindings{{"speaker_name", "Host"}, {"speaker_role", "Presenter"}}));

  const std::vector<Person> people{{.id = "host", .name = "", .role = "CTO", .face_path = ""},
                                   {.id = "guest", .name = "Bo", .role = "Guest", .face_path = ""}};
  const Timeline named = first_cut("x", {}, people, 20000);
  EXPECT_EQ(graphic(named, "lower_third").bindings,
            (Bindings{{"speaker_name", ""}, {"speaker_role", "CTO"}}));
  EXPECT_EQ(graphic(named, "end_card").bindings,
            (Bindings{{"cta", "Kestrova"}, {"headline", "Thanks for watching"}}));
}

// The opener covers the first 4000 ms, or the whole take if shorter. The lower third follows it
// for up to 6000 ms, cut at the end. The end card covers the last 5000 ms, starting at 0 for
// shorter takes. At 8000 ms: opener 0-4000, lower third 4000-8000, end card 3000-8000, so the last
// two overlap.
TEST(FirstCut, SpansFollowTheLength) {
  struct Span {
    std::uint64_t start, duration;
  };
  struct Case {
    std::uint64_t length;
    Span opener, lower_third, end_card;
  };
  const Case cases[] = {
      {20000, {0, 4000}, {4000, 6000}, {15000, 5000}},
      {8000, {0, 4000}, {4000, 4000}, {3000, 5000}},
      {3000, {0, 3000}, {3000, 0}, {0, 3000}},
      {0, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Timeline t = first_cut("x", {}, {}, c.length);
    // In every case the three graphics come in this order, each with its kind as its id.
    ASSERT_EQ(t.graphics.size(), 3u);
    EXPECT_EQ(t.graphics[0].id, "opener");
    EXPECT_EQ(t.graphics[1].id, "lower_third");
    EXPECT_EQ(t.graphics[2].id, "end_card");
    const Span spans[] = {c.opener, c.lower_third, c.end_card};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.graphics[i].start_ms, spans[i].start) << t.graphics[i].id;
      EXPECT_EQ(t.graphics[i].duration_ms, spans[i].duration) << t.graphics[i].id;
    }
    EXPECT_EQ(t.duration_ms, c.length);
    EXPECT_EQ(t.trim_start_ms, 0u);
    EXPECT_EQ(t.trim_end_ms, c.length);
    EXPECT_EQ(t.clips, (std::vector<TimelineClip>{{.id = "clip-1", .start_ms = 0, .end_ms = c.length}}));
  }
}

// Tracks pass through unchanged, the transcript stays at its default status and the layout at
// "pip". An empty purpose still gets all three graphics and one clip.
TEST(FirstCut, KeepsTracksAndLeavesTheRestToTheCaller) {
  const std::vector<TimelineTrack> tracks{
      {.id = "display-1", .label = "Screen", .kind = "display", .path = "/p/a.mkv"},
      {.id = "camera-0", .label = "Cam", .kind = "camera", .path = "/p/b.mkv"}};
  const Timeline t = first_cut("demo", tracks, {}, 15000);
  EXPECT_EQ(t.tracks, tracks);
  EXPECT_EQ(t.transcript, TranscriptStatus{});
  EXPECT_EQ(t.layout, "pip");
  EXPECT_TRUE(t.layout_changes.empty() && t.events.empty() && t.bubbles.empty());

  const Timeline bare = first_cut("", {}, {}, 15000);
  EXPECT_TRUE(bare.tracks.empty());
  EXPECT_EQ(bare.graphics.size(), 3u);
  EXPECT_EQ(bare.clips.size(), 1u);
}

}  // namespace
