// The clip rules that every stored or exported edit keeps, and the quick timeline.

#include "kestro/project/model/clips.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kestro::project;

// Builds a clip for the tables below. The id is moved into the record, and both bounds are in
// milliseconds.
TimelineClip clip(std::string id, std::uint64_t start, std::uint64_t end) {
  return TimelineClip{.id = std::move(id), .start_ms = start, .end_ms = end};
}

// The checks run in a fixed order: the id, then end after start, then the take's length. Only the
// first failure is reported, so "  " at 500-10 gives the id message, and 600-500 against a 100 ms
// take gives the ordering message. A length of 0 turns the last check off, so 0-10000 passes. An
// end equal to the length is allowed, and an id with spaces around it is accepted.
TEST(ValidateClip, ChecksInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    TimelineClip clip;
    std::uint64_t length;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {clip("  ", 0, 100), 9000, "a clip needs an id"},
      {clip("  ", 500, 10), 9000, "a clip needs an id"},             // the id is checked before the times
      {clip("\xE2\x80\x83\t", 0, 100), 9000, "a clip needs an id"},  // Unicode white space counts as blank
      {clip("c", 500, 500), 9000, "a clip has to end after it starts"},
      {clip("c", 600, 500), 9000, "a clip has to end after it starts"},
      {clip("c", 600, 500), 100, "a clip has to end after it starts"},
      {clip("c", 0, 10000), 9000, "a clip cannot run past the end of the take (9000 ms)"},
      {clip("c", 0, 10000), 0, nullptr},
      {clip("c", 0, 9000), 9000, nullptr},
      {clip(" c ", 1, 2), 9000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip.id + " " + std::to_string(c.clip.start_ms) + "-" + std::to_string(c.clip.end_ms));
    const auto result = validate_clip(c.clip, c.length);
    if (c.error) {
      // ASSERT ends the whole test here, so error() is never read from a result that holds a
      // value.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(ValidateClips, EmptyListAndFirstFailure) {
  EXPECT_EQ(validate_clips({}, 100).error(), "the edit needs at least one clip");
  // Clips are checked one by one in list order. "b" fails because 5-5 does not end after it
  // starts, so the blank id of the third clip is never reached.
  EXPECT_EQ(validate_clips({clip("a", 0, 10), clip("b", 5, 5), clip("", 0, 1)}, 100).error(),
            "a clip has to end after it starts");
  EXPECT_TRUE(validate_clips({clip("a", 50, 100), clip("b", 0, 60)}, 100));  // overlap and order are free
}

// The trim is copied from the first clip in the list, not from the earliest start or the latest
// end. With 7000-9000 first, the trim is 7000-9000 although "b" starts at 2000.
TEST(ApplyClips, TrimComesFromTheFirstClip) {
  Timeline t = quick_timeline("/rec/t.mp4", 10000, {});
  ASSERT_TRUE(apply_clips(t, {clip("a", 7000, 9000), clip("b", 2000, 5000)}));
  EXPECT_EQ(t.trim_start_ms, 7000u);
  EXPECT_EQ(t.trim_end_ms, 9000u);
  ASSERT_TRUE(apply_clips(t, {clip("a", 2000, 5000), clip("b", 7000, 9000)}));
  EXPECT_EQ(t.trim_start_ms, 2000u);
  EXPECT_EQ(t.trim_end_ms, 5000u);
  EXPECT_EQ(t.clips, (std::vector{clip("a", 2000, 5000), clip("b", 7000, 9000)}));
}

// Every clip is checked before anything is written. A valid first clip followed by one running 1
// ms past the 10000 ms take leaves clips and trim as they were, and so does an empty list.
TEST(ApplyClips, AFailureLeavesTheTimelineAsItWas) {
  Timeline t = quick_timeline("/rec/t.mp4", 10000, {});
  ASSERT_TRUE(apply_clips(t, {clip("a", 1000, 2000)}));
  const Timeline before = t;
  EXPECT_EQ(apply_clips(t, {clip("ok", 0, 500), clip("late", 0, 10001)}).error(),
            "a clip cannot run past the end of the take (10000 ms)");
  EXPECT_EQ(t, before);
  EXPECT_EQ(apply_clips(t, {}).error(), "the edit needs at least one clip");
  EXPECT_EQ(t, before);
}

// With no stored clips, one "clip-1" is derived from the trim. An end of 0 stands for the
// duration, and a start past the end is lowered to it, so 9000-4000 becomes 4000-4000. A default
// Timeline has no clips, which sends these cases down that path.
TEST(ResolvedClips, WorksOutOneClipFromTheTrimWhenThereAreNone) {
  struct Case {
    std::uint64_t trim_start, trim_end, length, start, end;
  };
  const Case cases[] = {
      {3000, 0, 8000, 3000, 8000},     // an end of 0 is the whole length
      {9000, 4000, 8000, 4000, 4000},  // the start never passes the end
      {0, 0, 0, 0, 0},
      {100, 200, 8000, 100, 200},
  };
  for (const auto& c : cases) {
    Timeline t;
    t.trim_start_ms = c.trim_start;
    t.trim_end_ms = c.trim_end;
    t.duration_ms = c.length;
    EXPECT_EQ(resolved_clips(t), (std::vector{clip("clip-1", c.start, c.end)}))
        << c.trim_start << "-" << c.trim_end << " of " << c.length;
  }
  // Stored clips come back as they are, even one that ends before it starts, and the trim is not
  // consulted.
  Timeline with_clips;
  with_clips.clips = {clip("x", 5, 1), clip("y", 0, 3)};
  EXPECT_EQ(resolved_clips(with_clips), with_clips.clips);
}

// A quick timeline has one video track for the file, no graphics, the given transcript, a trim
// over the whole take and the default layout.
TEST(QuickTimeline, CoversTheWholeTake) {
  TranscriptStatus ready{.state = "ready", .reason = "", .cues = {{.start_ms = 0, .end_ms = 5, .text = "a"}}};
  const Timeline t = quick_timeline("/rec/demo.mp4", 6000, ready);
  ASSERT_EQ(t.tracks.size(), 1u);
  EXPECT_EQ(t.tracks[0],
            (TimelineTrack{.id = "quick", .label = "Quick", .kind = "video", .path = "/rec/demo.mp4"}));
  EXPECT_TRUE(t.graphics.empty());
  EXPECT_EQ(t.duration_ms, 6000u);
  EXPECT_EQ(t.transcript, ready);
  EXPECT_EQ(t.trim_start_ms, 0u);
  EXPECT_EQ(t.trim_end_ms, 6000u);
  EXPECT_EQ(t.clips, (std::vector{full_clip(6000)}));
  EXPECT_EQ(t.layout, default_layout());
  EXPECT_TRUE(t.layout_changes.empty() && t.events.empty() && t.bubbles.empty());

  // A zero-length take still gets one clip, running 0-0.
  const Timeline empty = quick_timeline("x", 0, {});
  EXPECT_EQ(empty.clips, (std::vector{clip("clip-1", 0, 0)}));
  EXPECT_EQ(empty.trim_end_ms, 0u);
  EXPECT_EQ(default_layout(), "pip");
}

}  // namespace
