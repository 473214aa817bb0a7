/*
 * Tests captions at two levels: first the pure text helpers, then the catalog actions
 * captions_generate, captions_style, captions_edit and captions_export run through the
 * CatalogActions fixture. The text helpers cover SRT rendering, ASS colour and alignment mapping,
 * the ffmpeg subtitles filter string, the ffmpeg error line, stems, generation and editing. The
 * action fixture puts a shell script named whisper-cli first on PATH, so generation reads whatever
 * transcript JSON a test hands it. The script also logs the media path and whether the catalog
 * lock was free. The action tests then check the stored catalog, the take's timeline side file,
 * the editor document, the undo history and the exported sidecars byte for byte.
 */
#include "kestro/project/catalog/catalog_captions.hpp"
#include "kestro/project/catalog/catalog_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog_actions.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using testing::CatalogActions;
using testing::text;
using namespace std::string_literals;

// A "ready" status with an empty reason is what generation and a successful edit are expected to
// leave on a track that has cues.
TranscriptStatus ready_with(std::vector<TranscriptCue> cues) {
  return TranscriptStatus{.state = "ready", .reason = "", .cues = std::move(cues)};
}

std::string file_text(const fs::path& path) {
  // "<missing>" lets a test assert that a file was never written, as the log check for a take not
  // on disk does, without a separate exists call.
  return sys::read_file(path).value_or("<missing>");
}

// ---------------------------------------------------------------------------------------------------------
// Pure text: SRT, colours, alignment, the burn filter and ffmpeg's error line.

TEST(CaptionText, SrtBlocks) {
  struct Case {
    std::vector<TranscriptCue> cues;
    std::string srt;
  };
  // Times are milliseconds: 3723004 is 1 h 2 min 3 s 4 ms, so "01:02:03,004". 360000000 is 100 h,
  // and the hour field widens past two digits. No cues gives an empty string. Each block ends in
  // one line feed, and blocks are parted by a blank line.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{0, 1500, "Hi"}}, "1\n00:00:00,000 --> 00:00:01,500\nHi\n"},
      {{{0, 1500, "Hi"}, {1500, 3723004, " two\nlines "}},
       "1\n00:00:00,000 --> 00:00:01,500\nHi\n\n2\n00:00:01,500 --> 01:02:03,004\n two\nlines \n"},
      // A cue keeps its lines, but no text ends its cue or makes a line of its own that starts another: a run
      // of line breaks (with the blanks around it) is one line feed, breaks at the ends go, and an arrow gets a
      // word joiner.
      {{{0, 500, "one \n\n  two\r\n\r\n2\n00:00:05,000 --> 00:00:06,000\nthree\n"}},
       "1\n00:00:00,000 --> 00:00:00,500\none\ntwo\n2\n00:00:05,000 --\u2060> 00:00:06,000\nthree\n"},
      {{{0, 500, "\n\v\fa\u2028\u2029b\u0085c-->\n"}}, "1\n00:00:00,000 --> 00:00:00,500\na\nb\nc--\u2060>\n"},
      {{{0, 500, "top\r\nbottom"}, {500, 900, "top\rbottom"}},
       "1\n00:00:00,000 --> 00:00:00,500\ntop\nbottom\n\n2\n00:00:00,500 --> 00:00:00,900\ntop\nbottom\n"},
      // Control characters but tab are left out, also where they would hide an arrow or a blank line.
      {{{0, 500, "a\0b\x01\x1b\x7f\u0080\u009f\tc"s}}, "1\n00:00:00,000 --> 00:00:00,500\nab\tc\n"},
      {{{0, 500, "-\0-> x \a\n\a\n\0 y"s}}, "1\n00:00:00,000 --> 00:00:00,500\n--\u2060> x\ny\n"},
      {{{360'000'000, 360'000'999, "late"}}, "1\n100:00:00,000 --> 100:00:00,999\nlate\n"},
  };
  // Each case goes through ready_with, so only the cue times and text vary between cases.
  for (const Case& c : cases) EXPECT_EQ(captions_srt(ready_with(c.cues)), c.srt);
}

TEST(CaptionText, AssColoursAndAlignment) {
  // A six-digit hex colour comes out as &H00 then its three bytes in reverse order, keeping the
  // letter case: "#FF8800" becomes &H000088FF. Outer spaces and extra or missing # are accepted.
  // Short, non-hex, empty and seven-digit inputs fall back to white.
  const std::vector<std::pair<std::string, std::string>> colours = {
      {"#111111", "&H00111111"}, {"#FF8800", "&H000088FF"},  {" ##a1b2c3 ", "&H00c3b2a1"},
      {"#fff", "&H00FFFFFF"},    {"red", "&H00FFFFFF"},      {"#12345g", "&H00FFFFFF"},
      {"", "&H00FFFFFF"},        {"#1234567", "&H00FFFFFF"}, {"aAbBcC", "&H00cCbBaA"},
  };
  for (const auto& [in, out] : colours) EXPECT_EQ(ass_color(in), out) << in;
  // Only the exact lower-case words match, so "Top" and " top" fall back to 2 like an empty word.
  const std::vector<std::pair<std::string, int>> positions = {
      {"top", 8}, {"middle", 5}, {"center", 5}, {"bottom", 2}, {"Top", 2}, {" top", 2}, {"", 2}};
  for (const auto& [word, alignment] : positions) EXPECT_EQ(caption_alignment(word), alignment) << word;
}

TEST(CaptionText, BurnFilterEscapesForBothLevels) {
  CaptionStyle style;
  style.font = "Bob's, Sans:Bold\\X";
  style.size = 4;
  style.color = "#FF8800";
  style.position = "middle";
  EXPECT_EQ(caption_burn_filter("/rec/Bob's a:b=c\\d.srt", style),
            R"(subtitles='/rec/Bob\'\''s a\:b\=c\\d.srt':force_style='FontName=Bobs Sans\:Bold\\X,)"
            R"(FontSize=8,PrimaryColour=&H000088FF,BackColour=&H00111111,Alignment=5')");
  style.size = 40;
  style.font = "Geist";
  style.position = "Top";
  EXPECT_EQ(caption_burn_filter("/rec/a.srt", style),
            "subtitles='/rec/a.srt':force_style='FontName=Geist,FontSize=40,PrimaryColour=&H000088FF,"
            "BackColour=&H00111111,Alignment=2'");
}

// The cause line of kestro::sys::ffmpeg_cause, else "ffmpeg failed".
TEST(CaptionText, FfmpegLineIsTheCauseLineElseFfmpegFailed) {
  // The cause is the last line that is not blank, with its inner spaces kept. Lines split only by
  // carriage returns, as in progress output, count as no cause. A last line without a line feed
  // still counts. An invalid byte becomes the UTF-8 replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"frame=1\nError opening input\n\n  \n", "Error opening input"},
      {"  bad value \r\n", "  bad value "},
      {"frame=1 time=00:00:01 bitrate=1k\rframe=2 time=00:00:02 bitrate=1k\r", "ffmpeg failed"},
      {"first\r\nlast without end", "last without end"},
      {"", "ffmpeg failed"},
      {" \n\r\n\t\n", "ffmpeg failed"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ffmpeg_line(in), out) << in;
}

TEST(CaptionText, StemsAndGeneratedDocuments) {
  // Only the directory and the last extension are dropped; a path with no file name gives
  // "captions".
  EXPECT_EQ(caption_stem("/rec/talk.mp4"), "talk");
  EXPECT_EQ(caption_stem("/rec/a.b.mov"), "a.b");
  EXPECT_EQ(caption_stem(""), "captions");
  EXPECT_EQ(caption_stem("/rec/"), "captions");

  // Without a transcriber the status is the unavailable transcript. With one but no words there is
  // a reason. With words the status is ready and the style is the default.
  EXPECT_EQ(generate_captions(false, {}).status, unavailable_transcript());
  EXPECT_EQ(generate_captions(true, {}).status.reason, "whisper is installed but did not return aligned words");
  const CaptionDocument made = generate_captions(true, {{0, 10, "a"}});
  EXPECT_EQ(made.status, ready_with({{0, 10, "a"}}));
  EXPECT_EQ(made.style, CaptionStyle{});
}

TEST(CaptionText, EditCaptionChecksTheEndFirst) {
  // The track starts unavailable with a reason, so the last check shows that a successful edit
  // also makes it ready and clears the reason.
  TranscriptStatus track{.state = "unavailable", .reason = "why", .cues = {{0, 10, "a"}, {10, 20, "b"}}};
  const TranscriptStatus before = track;
  // Index 9 is off the track, yet the end-before-start error wins, so the times are checked before
  // the index.
  EXPECT_EQ(edit_caption(track, 9, "x", 5, 4).error(), "a caption has to end after it starts");
  // An end equal to the start passes the time check, so here only the index, one past the last
  // cue, fails.
  EXPECT_EQ(edit_caption(track, 2, "x", 5, 5).error(), "that caption is not on the track");
  // Neither refused edit touched the track.
  EXPECT_EQ(track, before);
  // The text is trimmed, and the cue may move past its neighbour's times; the cue list is not
  // reordered.
  ASSERT_TRUE(edit_caption(track, 1, "  late  ", 30, 30));
  EXPECT_EQ(track, (TranscriptStatus{.state = "ready", .reason = "", .cues = {{0, 10, "a"}, {30, 30, "late"}}}));
}

// ---------------------------------------------------------------------------------------------------------
// The catalog actions, with stand-in transcribers on a private search path.

class CaptionActions : public CatalogActions {
 protected:
  // root_/bin comes first on PATH so the script written by transcriber() is the whisper-cli that
  // is found. The whisper model variable names a file that exists. The other transcriber and
  // ffmpeg variables are unset.
  void SetUp() override {
    CatalogActions::SetUp();
    root_ = temp_->path();
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "rec");
    take_ = root_ / "rec" / "talk.mp4";
    // The take only has to exist on disk; the script never reads it.
    std::ofstream(take_) << "a take";
    std::ofstream(root_ / "model.bin") << "model";
    env_.set("PATH", (root_ / "bin").native() + ":/usr/bin:/bin")
        .set("TMPDIR", root_.native())
        .set("KESTROVA_WHISPER_MODEL", (root_ / "model.bin").native())
        .unset("KESTROVA_PARAKEET_BIN")
        .unset("KESTROVA_PARAKEET_MODEL")
        .unset("WHISPER_PATH")
        .unset("FFMPEG_PATH");
  }

  // "whisper-cli" on the search path: logs the media it was given and whether the catalog lock was free, then
  // writes `words` (a transcript document) where its arguments say.
  void transcriber(std::string_view words) {
    // The script takes the media from the argument after -f and the output from the argument after
    // -of plus ".json". flock -n -E 75 exits 75 if the catalog lock is held and 0 if it is free,
    // and that code is logged as lock:$?.
    const fs::path script = root_ / "bin" / "whisper-cli";
    std::string body = "#!/bin/sh\nmedia=''\nout=''\nprev=''\nfor a in \"$@\"; do\n"
                       "  case \"$prev\" in -f) media=\"$a\" ;; -of) out=\"$a.json\" ;; esac\n  prev=\"$a\"\ndone\n"
                       "echo \"media:$media\" >> '" +
                       (root_ / "log").native() +
                       "'\n"
                       "flock -n -E 75 '" + (folder_ / CATALOG_LOCK_FILE).native() + "' true\n"
                       "echo \"lock:$?\" >> '" + (root_ / "log").native() + "'\n";
    // The here-document delimiter is quoted, so the shell writes the words without expanding
    // anything in them.
    body += "cat > \"$out\" <<'JSON'\n" + std::string(words) + "\nJSON\n";
    // Mode 0755 makes the script runnable from PATH.
    ASSERT_TRUE(sys::write_file_atomic(script, body, 0755));
  }

  std::string log() const { return file_text(root_ / "log"); }

  // `extra` is pasted before the closing brace, so it must begin with a comma.
  std::string payload(std::string_view extra = "") const {
    return "{\"path\": " + json::to_string(json::Value(take_.native())) + std::string(extra) + "}";
  }

  fs::path root_;
  fs::path take_;
  sys::ScopedEnv env_;
};

// The leading space of " Hello" is trimmed in the expected cues, and the offsets become start and
// end times.
constexpr std::string_view kTwoWords =
    R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hello"},{"offsets":{"from":900,"to":1500},"text":"world"}]})";
const std::vector<TranscriptCue> kTwoCues = {{0, 900, "Hello"}, {900, 1500, "world"}};

TEST_F(CaptionActions, GenerateStoresCopiesAndKeepsTheStyleOfAnEmptyResult) {
  // The take was opened in the editor: the document and one history step hold the old transcript.
  Timeline opened = quick_timeline(take_.native(), 2000, unavailable_transcript());
  // The editor document and the one undo step both hold the unavailable transcript before
  // generation.
  ASSERT_TRUE(write_doc(take_, EditorDoc{.project = "P", .hidden = {}, .removed = {}, .playhead_ms = 0,
                                         .timeline = opened}));
  ASSERT_TRUE(write_undo(take_, {UndoSnap{.timeline = opened, .editor = EditorDoc{}}}));

  fs::create_directories(folder_);
  transcriber(kTwoWords);
  const json::Value answer = ok("captions_generate", payload());
  // One run, given the take's path, ran while the catalog lock was not held.
  EXPECT_EQ(log(), "media:" + take_.native() + "\nlock:0\n");  // the catalog lock was free
  const CaptionDocument expected{.status = ready_with(kTwoCues), .style = {}};
  EXPECT_EQ(text(answer), text(json::Value::object({{"captions", json::to_value(expected)}})));
  EXPECT_EQ(stored().captions.at(take_.native()), expected);
  // caption_words joins the cue texts with one space.
  EXPECT_EQ(caption_words(stored(), take_.native()), "Hello world");
  // Copied into the timeline side file (a quick timeline, as the take had none) and the editor's files.
  const auto side = load_take_timeline(take_);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->transcript, expected.status);
  // The take had no side file, so one is built from a quick timeline of the take.
  EXPECT_EQ(side->clips, quick_timeline(take_.native(), 0, {}).clips);
  EXPECT_EQ(read_doc(take_).timeline->transcript, expected.status);
  EXPECT_EQ(read_undo(take_).at(0).timeline.transcript, expected.status);

  // A later run without words replaces the cues but keeps the style; the take's own files keep their copy.
  ok("captions_style", payload(R"(, "font": "Inter", "position": "top")"));
  // The side file is read before the empty run to show that the run leaves it byte for byte alone.
  const std::string side_before = file_text(take_timeline_path(take_));
  transcriber(R"({"segments": []})");
  const json::Value empty = ok("captions_generate", payload());
  const CaptionDocument now = stored().captions.at(take_.native());
  // A transcript with no segments stores the status for no cues, while the style from
  // captions_style stays.
  EXPECT_EQ(now.status, transcript_from_cues({}));
  EXPECT_EQ(now.style.font, "Inter");
  EXPECT_EQ(now.style.position, "top");
  EXPECT_EQ(text(empty["captions"]), text(json::to_value(now)));
  EXPECT_EQ(file_text(take_timeline_path(take_)), side_before);
}

TEST_F(CaptionActions, GenerateForATakeNotOnDiskTouchesNoSideFile) {
  const std::string gone = (root_ / "rec" / "gone.mp4").native();
  // The style is set first, with size 50, so the test can show that generation keeps it even when
  // the take is missing.
  ok("captions_style", "{\"path\": " + json::to_string(json::Value(gone)) + ", \"size\": 50}");
  transcriber(kTwoWords);
  ok("captions_generate", "{\"path\": " + json::to_string(json::Value(gone)) + "}");
  const CaptionDocument doc = stored().captions.at(gone);
  // The take is not on disk, so no transcriber runs, the status says why, and no side file is
  // made.
  EXPECT_EQ(doc.status, (TranscriptStatus{.state = "unavailable", .reason = "that take is not on disk", .cues = {}}));
  EXPECT_EQ(doc.style.size, 50u);
  EXPECT_FALSE(fs::exists(take_timeline_path(gone)));
  EXPECT_EQ(log(), "<missing>");  // no transcriber ran
}

TEST_F(CaptionActions, EditChangesOneCueAndCopiesIt) {
  // Before any generation there is no track, so any index is refused and no catalog entry is made.
  EXPECT_EQ(refused("captions_edit", payload(R"(, "index": 0, "text": "x", "startMs": 1, "endMs": 2)")),
            "that caption is not on the track");
  EXPECT_FALSE(stored().captions.contains(take_.native()));

  transcriber(kTwoWords);
  ok("captions_generate", payload());
  // The actions keep edit_caption's order of checks: end before start is reported ahead of the bad
  // index 7.
  EXPECT_EQ(refused("captions_edit", payload(R"(, "index": 7, "startMs": 5, "endMs": 4)")),
            "a caption has to end after it starts");
  EXPECT_EQ(refused("captions_edit", payload(R"(, "index": 2, "startMs": 5, "endMs": 5)")),
            "that caption is not on the track");

  // Text is trimmed and a zero-length cue is allowed; the edit is also copied into the side file.
  const json::Value answer = ok("captions_edit", payload(R"(, "index": 1, "text": "  planet ", "startMs": 1000,
                                                                 "endMs": 1000)"));
  const TranscriptStatus edited = ready_with({{0, 900, "Hello"}, {1000, 1000, "planet"}});
  EXPECT_EQ(stored().captions.at(take_.native()).status, edited);
  EXPECT_EQ(text(answer["captions"]["status"]), text(json::to_value(edited)));
  EXPECT_EQ(load_take_timeline(take_)->transcript, edited);

  // Missing times are 0; values of the wrong type count as missing.
  ok("captions_edit", payload(R"(, "index": 0, "text": 5, "startMs": "9")"));
  EXPECT_EQ(stored().captions.at(take_.native()).status.cues.at(0), (TranscriptCue{0, 0, ""}));
}

TEST_F(CaptionActions, ExportWritesBothSidecarsByteForByte) {
  // A take without a document: the unavailable transcript with the default style, named after the take.
  const json::Value plain = ok("captions_export", payload());
  EXPECT_EQ(text(plain), text(json::Value::object({{"burned", false}, {"sidecar", (folder_ / "talk.srt").native()}})));
  EXPECT_EQ(file_text(folder_ / "talk.srt"), "");
  // The JSON sidecar uses two-space indents and has no trailing line feed.
  EXPECT_EQ(file_text(folder_ / "talk.captions.json"),
            "{\n  \"status\": {\n    \"state\": \"unavailable\",\n    \"reason\": \"no local transcriber is installed\",\n"
            "    \"cues\": []\n  },\n  \"style\": {\n    \"font\": \"Geist\",\n    \"size\": 32,\n"
            "    \"color\": \"#FFFFFF\",\n    \"background\": \"#111111\",\n    \"position\": \"bottom\"\n  }\n}");
  EXPECT_FALSE(fs::exists(folder_ / CATALOG_FILE));  // the export changes no catalog

  transcriber(kTwoWords);
  ok("captions_generate", payload());
  const std::string catalog_before = bytes();
  // The burn field is given as a string here; only the sidecars and the unchanged catalog are
  // checked.
  ok("captions_export", payload(R"(, "burn": "yes")"));
  EXPECT_EQ(file_text(folder_ / "talk.srt"),
            "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n2\n00:00:00,900 --> 00:00:01,500\nworld\n");
  const std::string json_sidecar = file_text(folder_ / "talk.captions.json");
  // The JSON sidecar reads back as exactly the stored document.
  EXPECT_EQ(json::from_str<CaptionDocument>(json_sidecar).value(), stored().captions.at(take_.native()));
  EXPECT_FALSE(json_sidecar.ends_with('\n'));
  // bytes() is unchanged, so the export did not rewrite the catalog.
  EXPECT_EQ(bytes(), catalog_before);

  // An empty path names the sidecars "captions".
  EXPECT_EQ(text(ok("captions_export", R"({"path": 3})")["sidecar"]),
            text(json::Value((folder_ / "captions.srt").native())));
  EXPECT_TRUE(fs::exists(folder_ / "captions.captions.json"));
}

TEST_F(CaptionActions, BurnNotesKeepTheSidecars) {
  const auto reason = [&](std::string_view payload_text) {
    const json::Value answer = ok("captions_export", payload_text);
    EXPECT_EQ(answer["burned"].as_bool(), std::optional<bool>(false));
    return answer["reason"].is_string() ? std::string(answer["reason"].as_str().value_or("")) : std::string("<none>");
  };
  const std::string gone = json::to_string(json::Value((root_ / "rec" / "gone.mp4").native()));
  // Burning needs the take on disk, but the sidecars are written before that check fails.
  EXPECT_EQ(reason("{\"path\": " + gone + ", \"burn\": true}"),
            "Burning captions into the picture needs the take on disk. The sidecar was written.");
  EXPECT_TRUE(fs::exists(folder_ / "gone.srt"));

  // An FFMPEG_PATH that names a file that cannot be run.
  const fs::path not_a_program = root_ / "ffmpeg-text";
  std::ofstream(not_a_program) << "text";
  // The spaces around FFMPEG_PATH are trimmed, and the file is plain text, so running it fails
  // with the OS error quoted in the reason.
  env_.set("FFMPEG_PATH", " " + not_a_program.native() + " ");
  EXPECT_EQ(reason(payload(R"(, "burn": true)")),
            "Burning captions into the picture needs FFmpeg beside the app (Permission denied (os error 13)). The "
            "sidecar was written.");
  EXPECT_TRUE(fs::exists(folder_ / "talk.srt"));
  // No captioned video is left beside the take.
  EXPECT_FALSE(fs::exists(root_ / "rec" / "talk.captioned.mp4"));
}

TEST_F(CaptionActions, SidecarWriteFailureEndsTheExport) {
  std::ofstream(root_ / "blocked") << "a file where the folder should be";
  // The library folder lies under a regular file, so writing a sidecar fails, and the whole
  // dispatch fails rather than answering with a reason.
  auto answer = studio_dispatch(root_ / "blocked" / "library", "captions_export", parse(payload(R"(, "burn": true)")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "could not save: Not a directory (os error 20)");
}

}  // namespace
}  // namespace kestro::project
