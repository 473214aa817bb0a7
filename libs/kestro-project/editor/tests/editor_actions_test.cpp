// The editor's edit actions on a pair in memory: argument aliases and conversions, each refusal, check order.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "editor_support.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;
using kestro::json::Value;

// Parses a test action. A parse failure is recorded as a test failure and a default Value is
// returned.
Value action(std::string_view text) {
  auto v = kestro::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A 10 s take with one clip and the three tracks of a fresh editor pair.
Timeline ten_seconds() {
  // The audio and input tracks are added after whatever quick_timeline gives.
  Timeline t = quick_timeline("/rec/talk.mp4", 10000, {});
  t.tracks.push_back({"audio", "Audio", "audio", "/rec/talk.mp4"});
  t.tracks.push_back({"input", "Inputs", "input", ""});
  return t;
}

// action is the request JSON, and error is the exact expected message. before adjusts the fresh
// pair, and check runs only on success.
struct Case {
  const char* action;
  const char* error;  // nullptr: succeeds
  std::function<void(Timeline&, EditorDoc&)> before = nullptr;
  std::function<void(const Timeline&, const EditorDoc&)> check = nullptr;
};

// Each case gets a fresh pair, so no case sees another's edits.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Timeline t = ten_seconds();
    EditorDoc doc;
    if (c.before) c.before(t, doc);
    const auto result = apply_action(t, doc, action(c.action));
    if (c.error) {
      // An ASSERT failure returns from run, skipping the remaining cases in the list.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      if (c.check) c.check(t, doc);
    }
  }
}

// Two clips that meet at 4000 and cover the whole 10 s take.
void two_clips(Timeline& t, EditorDoc&) {
  t.clips = {clip("clip-1", 0, 4000), clip("clip-2", 4000, 10000)};
}

// Action names are trimmed and lower-cased. A missing or non-string action gives an empty name in
// the message.
TEST(EditorActions, NamesAndUnknownActions) {
  run({
      {R"({"action": " TRIM ", "clipId": "clip-1", "startMs": 1000, "endMs": 4000})", nullptr, nullptr,
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.clips, std::vector{clip("clip-1", 1000, 4000)});
         EXPECT_EQ(t.trim_start_ms, 1000u);
         EXPECT_EQ(t.trim_end_ms, 4000u);
       }},
      {R"({"action": "rotate"})", "unknown edit action: rotate"},
      {R"({"action": " Rotate "})", "unknown edit action: rotate"},
      {R"({"clipId": "clip-1"})", "unknown edit action: "},
      {R"({"action": 5})", "unknown edit action: "},
  });
}

TEST(EditorActions, Trim) {
  // Makes a check that the first clip spans s to e.
  const auto span = [](std::uint64_t s, std::uint64_t e) {
    return [=](const Timeline& t, const EditorDoc&) { EXPECT_EQ(t.clips.front(), clip("clip-1", s, e)); };
  };
  run({
      {R"({"action": "trim", "start_ms": -5, "endMs": 4000})", nullptr, nullptr, span(0, 4000)},
      {R"({"action": "trim", "startMs": 1500.9, "end_ms": 4000})", nullptr, nullptr, span(1500, 4000)},
      {R"({"action": "trim", "startMs": "x", "start_ms": 200, "endMs": 4000})", nullptr, nullptr, span(200, 4000)},
      {R"({"action": "trim", "startMs": -2.5, "endMs": 1e30})", "a clip cannot run past the end of the take (10000 ms)"},
      {R"({"action": "trim", "startMs": "1000", "endMs": 4000})", "trim needs a start"},
      {R"({"action": "trim"})", "trim needs a start"},
      {R"({"action": "trim", "startMs": 1000})", "trim needs an end"},
      {R"({"action": "trim", "startMs": 4000, "endMs": 4000})", "a clip has to end after it starts"},
      {R"({"action": "trim", "startMs": 0, "endMs": 20000})", "a clip cannot run past the end of the take (10000 ms)"},
      {R"({"action": "trim", "clipId": "clip-9", "startMs": 0, "endMs": 1})", "that clip is not on the timeline (clip-9)"},
      {R"({"action": "trim", "id": " clip-2 ", "startMs": 5000, "endMs": 9000})", nullptr, two_clips,
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.clips[1], clip("clip-2", 5000, 9000));
         EXPECT_EQ(t.trim_start_ms, 0u);  // the trims follow the first clip
         EXPECT_EQ(t.trim_end_ms, 4000u);
       }},
      {R"({"action": "trim", "startMs": 0, "endMs": 1})", "the edit needs at least one clip",
       [](Timeline& t, EditorDoc&) { t.clips.clear(); }},
  });
}

TEST(EditorActions, Split) {
  // A split at 5000 cuts clip-1 in two and moves the playhead to the cut.
  run({
      {R"({"action": "split", "atMs": 5000})", nullptr, nullptr,
       [](const Timeline& t, const EditorDoc& doc) {
         EXPECT_EQ(t.clips, (std::vector{clip("clip-1", 0, 5000), clip("clip-2", 5000, 10000)}));
         EXPECT_EQ(doc.playhead_ms, 5000u);
       }},
      {R"({"action": "split", "at_ms": 5000})", nullptr,
       [](Timeline&, EditorDoc& doc) { doc.removed = {clip("clip-2", 1, 2)}; },
       [](const Timeline& t, const EditorDoc&) { EXPECT_EQ(t.clips[1].id, "clip-3"); }},
      {R"({"action": "split", "atMs": 2000})", nullptr, two_clips,
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.clips, (std::vector{clip("clip-1", 0, 2000), clip("clip-3", 2000, 4000),
                                         clip("clip-2", 4000, 10000)}));
       }},
      {R"({"action": "split", "atMs": 0})", "the playhead is not inside a clip"},
      {R"({"action": "split", "atMs": 10000})", "the playhead is not inside a clip"},
      {R"({"action": "split", "atMs": 4000})", "the playhead is not inside a clip", two_clips},
      {R"({"action": "split"})", "split needs a time in milliseconds"},
  });
}

TEST(EditorActions, HideAndShow) {
  // Makes a check that doc.hidden equals ids, in order.
  const auto hidden = [](std::vector<std::string> ids) {
    return [=](const Timeline&, const EditorDoc& doc) { EXPECT_EQ(doc.hidden, ids); };
  };
  const auto voice = [](Timeline& t, EditorDoc&) { t.tracks.push_back({"src-4", "Voice", "audio", "/v.wav"}); };
  run({
      {R"({"action": "hide", "track": "AUDIO"})", nullptr, nullptr, hidden({"audio"})},
      {R"({"action": "hide", "track": "audio"})", nullptr,
       [](Timeline&, EditorDoc& doc) { doc.hidden = {"audio", "input"}; }, hidden({"input", "audio"})},
      {R"({"action": "hide", "id": "voice"})", nullptr, voice, hidden({"src-4"})},
      {R"({"action": "show", "track": "Audio"})", nullptr,
       [](Timeline&, EditorDoc& doc) { doc.hidden = {"audio", "x", "audio"}; }, hidden({"x"})},
      {R"({"action": "show", "track": "input"})", nullptr, nullptr, hidden({})},
      {R"({"action": "hide", "track": "  "})", "name the track"},
      {R"({"action": "hide"})", "name the track"},
      {R"({"action": "show", "track": " Camera "})", "that track is not on the timeline (Camera)"},
  });
}

TEST(EditorActions, Add) {
  // Kind and label are trimmed, and the kind is lower-cased. Three existing tracks give the new id
  // src-4.
  run({
      {R"({"action": "add", "kind": " Audio", "label": "Voice ", "source": "/tmp/voice.wav"})", nullptr, nullptr,
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.tracks.back(), (TimelineTrack{"src-4", "Voice", "audio", "/tmp/voice.wav"}));
       }},
      {R"({"action": "add", "kind": "input", "label": "Keys", "path": "x"})", nullptr,
       [](Timeline& t, EditorDoc&) { t.tracks.resize(1); },
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.tracks.back(), (TimelineTrack{"src-2", "Keys", "input", "x"}));
       }},
      {R"({"action": "add", "kind": "camera", "label": "Cam"})", "a source is video, audio, or input"},
      {R"({"action": "add", "label": "Cam"})", "a source is video, audio, or input"},
      {R"({"action": "add", "kind": "video"})", "a source needs a label"},
  });
}

TEST(EditorActions, Trash) {
  // The trashed clip moves to removed, and the trims follow the clips that remain.
  run({
      {R"({"action": "trash", "clipId": "clip-2"})", nullptr, two_clips,
       [](const Timeline& t, const EditorDoc& doc) {
         EXPECT_EQ(t.clips, std::vector{clip("clip-1", 0, 4000)});
         EXPECT_EQ(doc.removed, std::vector{clip("clip-2", 4000, 10000)});
         EXPECT_EQ(t.trim_end_ms, 4000u);
       }},
      {R"({"action": "trash", "id": "clip-1"})", nullptr,
       [](Timeline& t, EditorDoc& doc) {
         two_clips(t, doc);
         doc.removed = {clip("clip-7", 0, 1)};
       },
       [](const Timeline& t, const EditorDoc& doc) {
         // After clip-1 is gone the first clip is clip-2, so the trim starts at 4000.
         EXPECT_EQ(t.trim_start_ms, 4000u);
         EXPECT_EQ(doc.removed.back().id, "clip-1");  // newest last
       }},
      {R"({"action": "trash", "clipId": "clip-1"})", "the edit needs at least one clip"},
      {R"({"action": "trash", "clipId": "nope"})", "the edit needs at least one clip"},
      {R"({"action": "trash", "clipId": "nope"})", "that clip is not on the timeline (nope)", two_clips},
  });
}

TEST(EditorActions, Bubble) {
  const auto two_segments = [](Timeline& t, EditorDoc& doc) {
    BubbleSegment a{.id = "bubble-1", .start_ms = 0, .end_ms = 5000, .shape = "circle"};
    BubbleSegment b = a;
    b.id = "bubble-2";
    b.start_ms = 5000;
    b.end_ms = 10000;
    t.bubbles = {a, b};
    doc.playhead_ms = 5000;
  };
  run({
      {R"({"action": "bubble", "x": 1.4, "y": -0.2})", nullptr, nullptr,
       [](const Timeline& t, const EditorDoc&) {
         ASSERT_EQ(t.bubbles.size(), 1u);
         const BubbleSegment& s = t.bubbles[0];
         EXPECT_EQ(s.id, "bubble-1");
         EXPECT_EQ(s.end_ms, 10000u);
         EXPECT_EQ(s.x, 1.0);
         EXPECT_EQ(s.y, 0.0);
         EXPECT_EQ(s.size, 0.22);
         EXPECT_EQ(s.shape, "widescreen");
         EXPECT_EQ(s.look, SEGMENT_DEFAULT_LOOK);
       }},
      {R"({"action": "bubble", "x": 0, "y": 1})", nullptr, [](Timeline& t, EditorDoc&) { t.duration_ms = 0; },
       [](const Timeline& t, const EditorDoc&) { EXPECT_EQ(t.bubbles[0].end_ms, 1u); }},
      {R"({"action": "bubble", "x": 0.25, "y": 0.5})", nullptr, two_segments,
       [](const Timeline& t, const EditorDoc&) {
         EXPECT_EQ(t.bubbles[1].x, 0.25);  // the segment under the playhead
         EXPECT_EQ(t.bubbles[0].x, 1.0);
         EXPECT_EQ(t.bubbles[1].shape, "circle");
       }},
      {R"({"action": "bubble", "x": 0.25, "y": 0.5})", nullptr,
       [&](Timeline& t, EditorDoc& doc) {
         two_segments(t, doc);
         doc.playhead_ms = 20000;
       },
       [](const Timeline& t, const EditorDoc&) { EXPECT_EQ(t.bubbles[0].x, 0.25); }},
      {R"({"action": "bubble", "x": 0.5})", "move bubble needs an x and a y from 0 to 1"},
      {R"({"action": "bubble", "x": "0.5", "y": 0.5})", "move bubble needs an x and a y from 0 to 1"},
  });
}

TEST(EditorActions, CaptionsArePutOnTheTimelineOnce) {
  Timeline t = ten_seconds();
  // Each cue becomes one caption graphic. The first cue keeps 1200, while the two whose second
  // value does not exceed their start come out with 1.
  t.transcript = ready({{0, 1200, "Hello"}, {1200, 1200, "there"}, {3000, 2000, "back"}});
  EditorDoc doc;
  ASSERT_TRUE(apply_action(t, doc, action(R"({"action": "captions"})")));
  const std::vector<TimelineGraphic> expected{{"caption-1", "caption", 0, 1200, {{"text", "Hello"}}},
                                              {"caption-2", "caption", 1200, 1, {{"text", "there"}}},
                                              {"caption-3", "caption", 3000, 1, {{"text", "back"}}}};
  EXPECT_EQ(t.graphics, expected);
  // A second captions action adds nothing, even with a new cue.
  t.transcript.cues.push_back({5000, 6000, "more"});
  ASSERT_TRUE(apply_action(t, doc, action(R"({"action": "captions"})")));
  EXPECT_EQ(t.graphics, expected);

  // A timeline with no cues gets no graphics and no error.
  Timeline silent = ten_seconds();
  ASSERT_TRUE(apply_action(silent, doc, action(R"({"action": "captions"})")));
  EXPECT_TRUE(silent.graphics.empty());
}

}  // namespace
