// The editor's entry and view on real files: requests, undo, the export guard, the transcript hand-over, and
// concurrent requests on one take.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "editor_support.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/env.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;
using kestro::json::Value;

// A payload that does not parse fails the test and yields an empty Value, so the test carries on
// to report the rest.
Value json(std::string_view text) {
  auto v = kestro::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

class EditorEntry : public TakeFolder {
 protected:
  void SetUp() override {
    // Removing the key makes any request that needs the model stop at the key check instead of
    // calling out.
    TakeFolder::SetUp();
    // The take is not media: an ffmpeg that fails at once keeps the views' waveform empty and quick.
    env_.set("FFMPEG_PATH", "/bin/false").unset("XAI_API_KEY");
  }

  // request fails the test on a refusal and returns the view. refusal answers "<accepted>" when
  // the edit goes through, so an unexpected acceptance shows up in the comparison.
  Value request(std::string_view name, std::string_view payload = "{}") {
    auto reply = edit_take(take(), name, json(payload));
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply ? *reply : Value();
  }
  std::string refusal(std::string_view name, std::string_view payload = "{}") {
    auto reply = edit_take(take(), name, json(payload));
    return reply ? "<accepted>" : reply.error();
  }
  static std::string clips(const Value& view) { return kestro::json::to_string(view["clips"]); }

  kestro::sys::ScopedEnv env_;
};

TEST_F(EditorEntry, OpeningAFreshTakeShowsAndSavesItsWorkingPair) {
  // Opening a fresh take stores its working pair and returns the view. The payload's "No project"
  // comes back as "Quick takes", and with no transcript, captions stay 0 with a note saying so.
  const Value view = request("open", R"({"durationMs": 10000, "project": "No project"})");
  EXPECT_EQ(kestro::json::to_string(view),
            R"({"bubbles":[],"captionNote":"Captions stay empty until this take has a transcript.","captions":0,)"
            R"("clips":[{"end_ms":10000,"id":"clip-1","start_ms":0}],"durationMs":10000,"note":"","path":")" +
                take().string() + R"(","playheadMs":0,"project":"Quick takes","removed":[],"tracks":[)" +
                R"({"hidden":false,"id":"quick","kind":"video","label":"Quick","path":")" + take().string() +
                R"("},{"hidden":false,"id":"audio","kind":"audio","label":"Audio","path":")" + take().string() +
                R"("},{"hidden":false,"id":"input","kind":"input","label":"Inputs","path":""}],"undo":0,"waveform":[]})");
  const EditorDoc stored = read_doc(take());
  EXPECT_EQ(stored.project, "Quick takes");
  ASSERT_TRUE(stored.timeline);
  EXPECT_EQ(stored.timeline->duration_ms, 10000u);
  // Opening records no undo step, so no history file is written.
  EXPECT_FALSE(std::filesystem::exists(edit_undo_path(take())));

  // Project text is trimmed before it is stored and shown.
  EXPECT_EQ(request("get", R"({"project": "  Launch "})")["project"], Value("Launch"));
  EXPECT_EQ(read_doc(take()).project, "Launch");
  EXPECT_EQ(request("get")["project"], Value("Launch"));  // no project text keeps the stored one
}

TEST_F(EditorEntry, PlayheadIsHeldInsideTheTake) {
  struct Case {
    const char* name;
    const char* payload;
    std::uint64_t playhead;
  };
  // A stored playhead of 15000 is clamped to a 12000 length but kept when durationMs is 0. scrub
  // accepts atMs or at_ms. An atMs given as a string is ignored in favour of playheadMs, whose
  // 700.8 is truncated to 700. A scrub with no position sets 0.
  const Case cases[] = {
      {"open", R"({"durationMs": 12000})", 12000},
      {"open", R"({"durationMs": 0})", 15000},
      {"scrub", R"({"durationMs": 10000, "atMs": 4200})", 4200},
      {"scrub", R"({"durationMs": 10000, "at_ms": 99000})", 10000},
      {"scrub", R"({"durationMs": 10000, "atMs": "1", "playheadMs": 700.8})", 700},
      {"scrub", R"({"durationMs": 10000})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Each case starts from the same stored document: playhead 15000 and no timeline.
    ASSERT_TRUE(write_doc(take(), make_doc("P", std::nullopt, 15000)));
    const Value view = request(c.name, c.payload);
    EXPECT_EQ(view["playheadMs"], Value(c.playhead));
    EXPECT_EQ(read_doc(take()).playhead_ms, c.playhead);
    EXPECT_EQ(view["undo"], Value(0));  // moving the playhead is no edit
  }
}

TEST_F(EditorEntry, RequestNamesAreExactAndTheNameWinsOverThePayloadsAction) {
  request("open", R"({"durationMs": 10000})");
  // Names match exactly, so "Open" is refused though "open" works. A trim whose end equals its
  // start is refused before anything is stored.
  EXPECT_EQ(refusal("Open"), "unknown edit action: open");
  EXPECT_EQ(refusal("trim", R"({"startMs": 4000, "endMs": 4000})"), "a clip has to end after it starts");
  EXPECT_EQ(request("get")["undo"], Value(0));  // refusals record nothing

  // The payload's "split" action is ignored, because the request name decides the edit.
  const Value trimmed = request("trim", R"({"clipId": "clip-1", "startMs": 1000, "endMs": 4000, "action": "split"})");
  EXPECT_EQ(trimmed["note"], Value("trim"));
  EXPECT_EQ(trimmed["undo"], Value(1));
  EXPECT_EQ(clips(trimmed), R"([{"end_ms":4000,"id":"clip-1","start_ms":1000}])");

  EXPECT_EQ(request("captions", "null")["note"], Value("captions"));
  // Payloads of null and 7 are accepted as captions. Each adds a step, so after the trim and two
  // captions edits the depth is 3.
  EXPECT_EQ(request("captions", "7")["undo"], Value(3));

  const Value hidden = request("hide", R"({"track": "audio"})");
  // Tracks keep the quick, audio, input order, so index 1 is audio and only it is hidden.
  EXPECT_EQ(hidden["tracks"][1]["hidden"], Value(true));
  EXPECT_EQ(hidden["tracks"][0]["hidden"], Value(false));
}

TEST_F(EditorEntry, NothingIsWrittenForATakeThatIsNotOnDisk) {
  for (const char* name : {"open", "scrub", "undo", "ask", "split"}) {
    SCOPED_TRACE(name);
    // Every request name, whether or not it would write, is refused the same way for a take that
    // does not exist.
    auto reply = edit_take(dir() / "gone.mp4", name, json(R"({"atMs": 10, "instruction": "split 5"})"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "that take is not on disk");
  }
  // A folder is not a take either.
  auto folder = edit_take(dir(), "open", Value::object());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "that take is not on disk");
  EXPECT_FALSE(std::filesystem::exists(dir() / "gone.editor.json"));
}

TEST_F(EditorEntry, UndoRestoresThePairButKeepsTheNewerTranscript) {
  EXPECT_EQ(refusal("undo"), "nothing to undo");
  request("open", R"({"durationMs": 10000})");
  request("split", R"({"atMs": 5000})");
  request("trash", R"({"clipId": "clip-2"})");
  // The new transcript arrives after both edits, so the snapshots being undone back to were taken
  // before it.
  ASSERT_TRUE(sync_editor_transcript(take(), ready({{0, 900, "Hi"}})));

  const Value once = request("undo");
  EXPECT_EQ(once["note"], Value("undone"));
  EXPECT_EQ(once["undo"], Value(1));
  EXPECT_EQ(clips(once), R"([{"end_ms":5000,"id":"clip-1","start_ms":0},{"end_ms":10000,"id":"clip-2","start_ms":5000}])");
  EXPECT_EQ(once["removed"], Value(kestro::json::Array{}));
  // The empty caption note shows the newer transcript survived the undo, though the clips and the
  // removed list went back.
  EXPECT_EQ(once["captionNote"], Value(""));
  EXPECT_EQ(read_doc(take()).timeline->transcript.cues.size(), 1u);

  const Value twice = request("undo");
  EXPECT_EQ(clips(twice), R"([{"end_ms":10000,"id":"clip-1","start_ms":0}])");
  // The second undo restores the pair as it was after opening, including the playhead at 0.
  EXPECT_EQ(twice["playheadMs"], Value(0));
  EXPECT_EQ(read_doc(take()).timeline->transcript.cues.size(), 1u);
  EXPECT_EQ(refusal("undo"), "nothing to undo");
}

TEST_F(EditorEntry, AskPlansThenAppliesAndRecordsOneStep) {
  request("open", R"({"durationMs": 10000})");
  // A blank instruction is refused. Text with no local verb needs the model and stops at the
  // missing key.
  EXPECT_EQ(refusal("ask", R"({"instruction": " \n "})"), "an edit needs an instruction");
  EXPECT_EQ(refusal("ask", R"({"text": "make it shorter"})"), "Set XAI_API_KEY to ask Grok. The take was not uploaded.");
  // 0 is the clip's start, not a point inside it, so the planned split fails when applied and
  // records nothing.
  EXPECT_EQ(refusal("ask", R"({"instruction": "split 0"})"), "the playhead is not inside a clip");
  EXPECT_EQ(request("get")["undo"], Value(0));

  // "instruction" is used ahead of "text", so the split at 3000 runs and the playhead moves to it.
  // One ask adds one step.
  const Value asked = request("ask", R"({"instruction": "split 0:03", "text": "hide audio"})");
  EXPECT_EQ(asked["note"], Value("asked"));
  EXPECT_EQ(asked["undo"], Value(1));
  EXPECT_EQ(asked["playheadMs"], Value(3000));
  // JSON in "text" is applied as the action without the model.
  EXPECT_EQ(request("ask", R"({"text": "{\"action\": \"hide\", \"track\": \"input\"}"})")["tracks"][2]["hidden"],
            Value(true));
}

TEST_F(EditorEntry, ABrokenDocumentIsKeptAsideAndAnUnreadableOneStopsTheRequest) {
  // "hidden" as a number does not fit the document. It is copied to ".bad" and the request goes on
  // with the default, whose project is "Quick takes".
  write_text(editor_doc_path(take()), R"({"project": "Launch", "hidden": 5, "colour": 1})");
  EXPECT_EQ(request("open", R"({"durationMs": 1000})")["project"], Value("Quick takes"));
  auto bad = editor_doc_path(take());
  bad += ".bad";
  EXPECT_EQ(read_text(bad), R"({"project": "Launch", "hidden": 5, "colour": 1})");

  write_text(editor_doc_path(take()), R"({"project": "A", "colour": 1})");  // an unknown key goes at the next save
  request("open");
  EXPECT_EQ(read_text(editor_doc_path(take())).find("colour"), std::string::npos);

  std::filesystem::remove(editor_doc_path(take()));
  std::filesystem::create_directory(editor_doc_path(take()));
  // With a directory at the document's path, the split stops with the system's text.
  EXPECT_EQ(refusal("split", R"({"atMs": 500})"), "Is a directory (os error 21)");
  // undo finds no history, and no undo file is created.
  EXPECT_EQ(refusal("undo"), "nothing to undo");
  EXPECT_FALSE(std::filesystem::exists(edit_undo_path(take())));
}

TEST_F(EditorEntry, ExportRefusesBubbleAndCaptionEditsThatDifferFromTheSideFile) {
  // A take with no side file and no edits has nothing unburned.
  EXPECT_TRUE(unburned_edit(take(), 10000));  // never edited, no side file

  Timeline side = quick_timeline(take().string(), 10000, ready({{0, 1000, "Hi"}}));
  side.bubbles = {BubbleSegment{.id = "bubble-1", .start_ms = 0, .end_ms = 10000, .shape = "circle"}};
  write_side_timeline(side);
  // The side file holds a bubble and a one-cue ready transcript, and nothing has been edited yet.
  EXPECT_TRUE(unburned_edit(take(), 0));
  request("open");
  EXPECT_TRUE(unburned_edit(take(), 0));  // the editor took the side file's segments as they are

  request("bubble", R"({"x": 0.5, "y": 0.5})");
  // A bubble edit makes the editor's bubbles differ from the side file, and export is refused with
  // UNBURNED_EDIT.
  EXPECT_EQ(unburned_edit(take(), 0).error(), UNBURNED_EDIT);
  request("undo");
  // Undoing the bubble makes them equal again.
  EXPECT_TRUE(unburned_edit(take(), 0));
  request("captions");
  // Adding captions from the transcript also differs from a side file with no caption graphics.
  EXPECT_EQ(unburned_edit(take(), 0).error(), UNBURNED_EDIT);

  // The side file catching up with the same captions makes them equal again.
  side.graphics = {TimelineGraphic{"caption-1", "caption", 0, 1000, {{"text", "Hi"}}},
                   TimelineGraphic{"title", "text", 0, 1000, {}}};  // other graphics do not count
  // The caption-1 graphic over 0 to 1000 with text "Hi" is what the captions edit made from the
  // cue, so the two now agree.
  write_side_timeline(side);
  EXPECT_TRUE(unburned_edit(take(), 0));
}

TEST_F(EditorEntry, ANewTranscriptReachesTheDocumentAndEverySnapshot) {
  // A take that was never opened has no document to update, so the call succeeds and writes
  // nothing.
  EXPECT_TRUE(sync_editor_transcript(take(), ready({{0, 1, "x"}})));  // never opened: nothing written
  EXPECT_FALSE(std::filesystem::exists(editor_doc_path(take())));
  EXPECT_FALSE(std::filesystem::exists(edit_undo_path(take())));

  request("open", R"({"durationMs": 10000})");
  ASSERT_TRUE(sync_editor_transcript(take(), ready({{0, 1, "x"}})));
  // After opening, a take without a history file gets an empty one written.
  EXPECT_EQ(read_text(edit_undo_path(take())), "[]");  // a take without history gets an empty one

  request("split", R"({"atMs": 5000})");
  request("split", R"({"atMs": 2000})");
  const TranscriptStatus fresh = ready({{100, 900, "Hello"}, {900, 1500, "again"}});
  // Two splits leave two snapshots, and the new transcript must replace the old one in the
  // document and in both the snapshot's timeline and its editor timeline.
  ASSERT_TRUE(sync_editor_transcript(take(), fresh));
  EXPECT_EQ(read_doc(take()).timeline->transcript, fresh);
  const auto snaps = read_undo(take());
  ASSERT_EQ(snaps.size(), 2u);
  for (const UndoSnap& s : snaps) {
    EXPECT_EQ(s.timeline.transcript, fresh);
    ASSERT_TRUE(s.editor.timeline);
    EXPECT_EQ(s.editor.timeline->transcript, fresh);
  }
  // The caption note clears once the document has a ready transcript.
  EXPECT_EQ(request("get")["captionNote"], Value(""));
}

TEST_F(EditorEntry, ConcurrentSplitsOfOneTakeAreSerialised) {
  request("open", R"({"durationMs": 9000})");
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  // Eight threads split at 1000 through 8000. Each point lies inside a different final clip, so
  // every order succeeds, but only if each split sees the ones before it.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Two spellings of the path, so the lock has to be shared through the canonical key.
      const auto path = i % 2 ? take() : dir() / "." / "talk.mp4";
      auto reply = edit_take(path, "split", Value::object({{"atMs", 1000 * (i + 1)}}));
      if (!reply) errors[i] = reply.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // Each split records one step, so eight steps show that no update was lost.
  EXPECT_EQ(read_undo(take()).size(), 8u);
  const EditorDoc doc = read_doc(take());
  ASSERT_TRUE(doc.timeline);
  ASSERT_EQ(doc.timeline->clips.size(), 9u);
  std::uint64_t at = 0;
  // The clips must run from 0 to 9000 with each start equal to the previous end. An interleaved
  // read and write would lose a split and leave fewer clips.
  for (const auto& c : doc.timeline->clips) {
    EXPECT_EQ(c.start_ms, at);
    at = c.end_ms;
  }
  EXPECT_EQ(at, 9000u);
}

}  // namespace
