// The editor's document and undo history files, the working pair's repairs and the per-take lock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "editor_support.hpp"
#include "kestro/project/editor/editor.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;

using EditorFiles = TakeFolder;

TEST_F(EditorFiles, SideFilesAreNamedByTheTakesStem) {
  EXPECT_EQ(editor_doc_path("/rec/talk.mp4"), "/rec/talk.editor.json");
  EXPECT_EQ(edit_undo_path("/rec/a.b.mp4"), "/rec/a.b.edit-undo.json");
  EXPECT_EQ(editor_doc_path("/rec/.hidden"), "/rec/.hidden.editor.json");
  // A take name with no usable stem, such as "..", is kept as a folder and "take" is used as the
  // stem inside it.
  EXPECT_EQ(editor_doc_path("/rec/"), "/rec.editor.json");  // a trailing "/" names the folder itself
  EXPECT_EQ(editor_doc_path("/rec/.."), "/rec/../take.editor.json");
}

// write_doc indents by two spaces, writes the keys in the order project, hidden, removed,
// playhead_ms, timeline, and ends with no trailing newline; an absent timeline is written as null
// rather than left out.
TEST_F(EditorFiles, DocumentIsWrittenPrettyInDeclaredOrderWithANullTimeline) {
  ASSERT_TRUE(write_doc(take(), make_doc("A", std::nullopt, 7, {"audio"})));
  EXPECT_EQ(read_text(editor_doc_path(take())),
            "{\n  \"project\": \"A\",\n  \"hidden\": [\n    \"audio\"\n  ],\n  \"removed\": [],\n"
            "  \"playhead_ms\": 7,\n  \"timeline\": null\n}");
}

TEST_F(EditorFiles, DocumentThatDoesNotReadIsTheDefault) {
  const std::string valid_timeline = kestro::json::to_string(quick_timeline("/rec/t.mp4", 1000, {}));
  struct Case {
    const char* name;
    std::string text;
    EditorDoc expected;
  };
  // These cases show that any strict parse failure (a duplicate key or cut-off text) gives the
  // whole default document. An unknown key is only dropped, so "A" survives. A timeline that does
  // not fit loses every other field with it, so the hidden list "x" is gone too.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"duplicate key", R"({"project": "A", "project": "B"})", {}},
      {"not JSON", "{\"project\": ", {}},
      {"unknown key kept out", R"({"project": "A", "colour": 3})", make_doc("A")},
      {"bad timeline loses everything", R"({"project": "A", "hidden": ["x"], "timeline": {"tracks": []}})", {}},
      {"valid timeline", R"({"project": "A", "timeline": )" + valid_timeline + "}",
       make_doc("A", quick_timeline("/rec/t.mp4", 1000, {}))},
  };
  EXPECT_EQ(read_doc(take()), EditorDoc{});  // no file at all
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so no case depends on what the one before it left.
    write_text(editor_doc_path(take()), c.text);
    EXPECT_EQ(read_doc(take()), c.expected);
  }
}

TEST_F(EditorFiles, ReadingForAnUpdateKeepsABrokenDocumentAndRefusesAnUnreadableOne) {
  const auto doc = editor_doc_path(take());
  auto bad = doc;
  bad += ".bad";

  // With no document on disk, read_doc_for_update gives a fresh default and makes no ".bad" copy.
  auto fresh = read_doc_for_update(take());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(std::filesystem::exists(bad));

  // The text parses as JSON but does not fit the document, because the removed entry lacks fields.
  // It is copied byte for byte to "<doc>.bad" and answered with the default, so the user's text is
  // not lost at the next save.
  write_text(doc, R"({"project": "Launch", "removed": [{"id": "clip-2"}]})");
  auto replaced = read_doc_for_update(take());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, EditorDoc{});
  EXPECT_EQ(read_text(bad), R"({"project": "Launch", "removed": [{"id": "clip-2"}]})");

  std::filesystem::remove(doc);
  // A directory at the document's path cannot be read at all. The call then fails with the
  // system's text instead of answering a default that a later save would write over it.
  std::filesystem::create_directory(doc);
  auto refused = read_doc_for_update(take());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
}

TEST_F(EditorFiles, HistoryWithAnyBrokenSnapshotReadsAsEmpty) {
  const std::string snap = kestro::json::to_string(UndoSnap{.timeline = quick_timeline("/t", 10, {}), .editor = {}});
  // read_undo is all or nothing. Text that does not parse, a top-level object, one snapshot
  // missing its editor field, or one element that is not an object each give an empty history, not
  // the valid part of it.
  const std::string cases[] = {
      "[]",
      "not json",
      "[" + snap + ", {\"timeline\": " + kestro::json::to_string(quick_timeline("/t", 10, {})) + "}]",  // no editor
      "[" + snap + ", 5]",
      "{}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    write_text(edit_undo_path(take()), text);
    EXPECT_TRUE(read_undo(take()).empty());
  }
  // Two well-formed snapshots read back as two, so the empty results above come from rejecting the
  // text, not from a reader that returns nothing.
  write_text(edit_undo_path(take()), "[" + snap + "," + snap + "]");
  EXPECT_EQ(read_undo(take()).size(), 2u);
}

TEST_F(EditorFiles, RememberKeepsAtMostTwentyAndNeverShortensAHandWrittenHistory) {
  struct Case {
    std::size_t stored;
    std::size_t after;
  };
  // Stored lengths 0 and 19 grow by one. At 20 and at 25 the oldest snapshot is dropped for the
  // new one, so a longer hand-written history keeps its length instead of being cut down to the
  // limit.
  for (const Case c : {Case{0, 1}, Case{19, 20}, Case{20, 20}, Case{25, 25}}) {
    SCOPED_TRACE(c.stored);
    std::vector<UndoSnap> snaps;
    // Snapshot i carries playhead i, so the playhead at the front of the history shows which
    // snapshots survived.
    for (std::size_t i = 0; i < c.stored; ++i) {
      snaps.push_back({.timeline = quick_timeline("/t", i + 1, {}), .editor = make_doc("", std::nullopt, i)});
    }
    ASSERT_TRUE(write_undo(take(), snaps));
    const auto depth = remember(take(), quick_timeline("/t", 999, {}), make_doc("new"));
    ASSERT_TRUE(depth);
    EXPECT_EQ(*depth, c.after);
    const auto stored = read_undo(take());
    ASSERT_EQ(stored.size(), c.after);
    EXPECT_EQ(stored.back().editor.project, "new");  // newest last
    // Only the snapshot with playhead 0 was dropped, so the front now holds playhead 1.
    if (c.stored >= UNDO_LIMIT) {
      EXPECT_EQ(stored.front().editor.playhead_ms, 1u);  // the oldest one went
    }
  }
}

TEST_F(EditorFiles, SaveAllPutsTheTimelineIntoACopyOfTheDocument) {
  const EditorDoc doc = make_doc("P", quick_timeline("/old", 5, {}));
  const Timeline t = quick_timeline("/new", 9, {});
  // The stored document keeps the caller's project and takes t in place of its own timeline.
  ASSERT_TRUE(save_all(take(), t, doc));
  EXPECT_EQ(doc.timeline->duration_ms, 5u);  // the caller's value is untouched
  const EditorDoc stored = read_doc(take());
  EXPECT_EQ(stored.project, "P");
  EXPECT_EQ(stored.timeline, t);
}

// A write into a folder that does not exist fails with the system's message followed by "(os error
// N)". remember reports failure for the same path.
TEST_F(EditorFiles, WriteFailuresAnswerTheSystemsText) {
  const std::filesystem::path missing = dir() / "gone" / "talk.mp4";
  const auto written = write_doc(missing, EditorDoc{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(remember(missing, Timeline{}, EditorDoc{}));
}

// ---------------------------------------------------------------------------------------------------------

TEST_F(EditorFiles, TwoSpellingsOfOneTakeShareOneLock) {
  // take_gate keys its mutex by the resolved path, so "." parts and a symlink reach the same mutex
  // as the plain path. A path through a folder that does not exist cannot be resolved and is keyed
  // as written, so it gets a mutex of its own.
  const auto a = take_gate(dir() / "." / "talk.mp4");
  const auto b = take_gate(take());
  const auto c = take_gate(dir() / "sub" / ".." / "talk.mp4");  // "sub" does not exist: the path as given
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());

  std::filesystem::create_symlink(take(), dir() / "link.mp4");
  EXPECT_EQ(take_gate(dir() / "link.mp4").get(), a.get());
}

TEST_F(EditorFiles, ALockInUseSurvivesThePruningOfTheMap) {
  // Holding the gate's owner while 200 other takes are looked up must keep this entry alive, so a
  // later lookup still returns the same mutex.
  const auto held = take_gate(take());
  const std::mutex* before = held.get();
  for (int i = 0; i < 200; ++i) take_gate(dir() / ("other-" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(take_gate(take()).get(), before);
}

}  // namespace
