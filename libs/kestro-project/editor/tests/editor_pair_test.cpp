// The editor's working pair: every take, edited or not, comes out editable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_support.hpp"
#include "kestro/project/editor/editor.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;

using WorkingPair = TakeFolder;

// One load_pair scenario. side is written to the take's timeline side file, in_doc goes into the
// editor document, hint is passed to load_pair, and the remaining fields are the expected repaired
// timeline.
struct PairCase {
  const char* name;
  std::optional<Timeline> side;     // the take's timeline side file
  std::optional<Timeline> in_doc;   // the editor document's timeline
  std::uint64_t hint;
  std::uint64_t duration;
  std::vector<std::string> track_ids;
  std::vector<TimelineClip> clips;
  std::uint64_t trim_start, trim_end;
};

// Applies change to a copy and returns it, so each case can vary side10 without touching the
// others.
Timeline with(Timeline t, auto change) {
  change(t);
  return t;
}

// Rules these cases pin down: the document's timeline beats the side file, and a nonzero hint
// replaces only duration_ms (the clip stays at 10000). When no clip has any length, one clip-1 is
// rebuilt. Video, audio and input tracks are added when missing. Kinds compare exactly, so a
// "Video" track does not count: a "video" track is put first, and audio and input are appended.
TEST_F(WorkingPair, LoadPairRepairsEveryTimelineIntoAnEditableOne) {
  const Timeline side10 = quick_timeline("/rec/talk.mp4", 10000, {});
  const PairCase cases[] = {
      {"fresh take", std::nullopt, std::nullopt, 12000, 12000, {"quick", "audio", "input"},
       {clip("clip-1", 0, 12000)}, 0, 12000},
      {"hint replaces the side file's length", side10, std::nullopt, 12000, 12000, {"quick", "audio", "input"},
       {clip("clip-1", 0, 10000)}, 0, 10000},
      {"no hint keeps it", side10, std::nullopt, 0, 10000, {"quick", "audio", "input"}, {clip("clip-1", 0, 10000)},
       0, 10000},
      {"document wins over the side file", side10, quick_timeline("/x", 3000, {}), 0, 3000,
       {"quick", "audio", "input"}, {clip("clip-1", 0, 3000)}, 0, 3000},
      {"only empty clips", std::nullopt,
       with(side10, [](Timeline& t) {
         // The only clip runs from 5000 to 5000, so it has no length, and the trims are equal too.
         // The result is one clip-1 covering 0 to 8000, with the trims reset to match.
         t.duration_ms = 8000;
         t.clips = {clip("c", 5000, 5000)};
         t.trim_start_ms = 5000;
         t.trim_end_ms = 5000;
       }),
       0, 8000, {"quick", "audio", "input"}, {clip("clip-1", 0, 8000)}, 0, 8000},
      {"no clips, no length", std::nullopt,
       with(side10, [](Timeline& t) {
         // With neither clips nor length, the repair still gives one clip-1, of zero length.
         t.duration_ms = 0;
         t.clips.clear();
         t.trim_end_ms = 0;
       }),
       0, 0, {"quick", "audio", "input"}, {clip("clip-1", 0, 0)}, 0, 0},
      {"no clips: the longer of length and trim, trims kept", std::nullopt,
       with(side10, [](Timeline& t) {
         // The trim end 14000 is beyond the 10000 length, so the rebuilt clip runs to 14000. The
         // duration stays 10000 and both trims are kept.
         t.clips.clear();
         t.trim_start_ms = 2000;
         t.trim_end_ms = 14000;
       }),
       0, 10000, {"quick", "audio", "input"}, {clip("clip-1", 0, 14000)}, 2000, 14000},
      {"screen and mic: only input added", std::nullopt,
       with(side10,
            [](Timeline& t) {
              // These tracks already cover the video and audio kinds, so only the input track is
              // appended.
              t.tracks = {{"screen", "Screen", "video", "/s.mp4"}, {"mic", "Mic", "audio", "/m.wav"}};
            }),
       0, 10000, {"screen", "mic", "input"}, {clip("clip-1", 0, 10000)}, 0, 10000},
      {"kinds compare exactly", std::nullopt,
       with(side10, [](Timeline& t) { t.tracks = {{"cam", "Cam", "Video", "/c.mp4"}}; }), 0, 10000,
       {"video", "cam", "audio", "input"}, {clip("clip-1", 0, 10000)}, 0, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed before each case, so nothing written by the previous case is read
    // again.
    std::filesystem::remove(take_timeline_path(take()));
    std::filesystem::remove(editor_doc_path(take()));
    if (c.side) write_side_timeline(*c.side);
    if (c.in_doc) {
      ASSERT_TRUE(write_doc(take(), make_doc("P", c.in_doc)));
    }
    const auto [t, doc] = load_pair(take(), c.hint);
    EXPECT_EQ(t.duration_ms, c.duration);
    std::vector<std::string> ids;
    for (const auto& tr : t.tracks) ids.push_back(tr.id);
    EXPECT_EQ(ids, c.track_ids);
    EXPECT_EQ(t.clips, c.clips);
    EXPECT_EQ(t.trim_start_ms, c.trim_start);
    EXPECT_EQ(t.trim_end_ms, c.trim_end);
    EXPECT_EQ(doc.timeline, c.in_doc);  // the document is as read
  }
}

TEST_F(WorkingPair, LoadPairAddsTracksForTheTakeAndAFreshTakeHasNoTranscript) {
  // A fresh take gets, in this order, a quick video track and an audio track, both pointing at the
  // take itself, then an input track with an empty path. Its transcript is "unavailable" and has
  // no cues.
  const auto [t, doc] = load_pair(take(), 4000);
  ASSERT_EQ(t.tracks.size(), 3u);
  EXPECT_EQ(t.tracks[0], (TimelineTrack{"quick", "Quick", "video", take().string()}));
  EXPECT_EQ(t.tracks[1], (TimelineTrack{"audio", "Audio", "audio", take().string()}));
  EXPECT_EQ(t.tracks[2], (TimelineTrack{"input", "Inputs", "input", ""}));
  EXPECT_EQ(t.transcript.state, "unavailable");
  EXPECT_TRUE(t.transcript.cues.empty());
  EXPECT_FALSE(std::filesystem::exists(editor_doc_path(take())));  // loading writes nothing
}

}  // namespace
