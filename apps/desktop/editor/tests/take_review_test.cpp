// The review, clip list, editor, transcription, duration and export commands through the dispatcher, on
// lavfi-made takes and on hand-made MP4 files whose movie header gives the length, with the real catalog in a
// private home and a stand-in transcriber on a private PATH that logs the media path it is handed.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/quit.hpp"
#include "dispatch_support.hpp"
#include "editor/ffmpeg_run.hpp"
#include "editor/editor_commands.hpp"
#include "editor/take_review.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"
#include "kestro/testing/small_fs.hpp"
#include "take_media.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
using kestrova::ipc::Answer;
using kestrova::testing::call;
using kestrova::testing::error_answer;
using namespace kestrova::testing;

// Packs v into four big-endian bytes, most significant first, which is how MP4 stores box sizes
// and header fields. For example, 1000 becomes the bytes 00 00 03 E8.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An MP4 skeleton whose movie header says `ms` milliseconds (timescale 1000).
void write_header_only_mp4(const fs::path& path, std::uint32_t ms) {
  // The version-0 movie header body holds four bytes of version and flags, zero creation and
  // modification times, the timescale 1000 and then the duration. With that timescale, the
  // duration field reads directly as milliseconds.
  const std::string mvhd_body = std::string(4, '\0') + be32(0) + be32(0) + be32(1000) + be32(ms);
  // A box is its 4-byte size, which counts its own 8-byte size-and-type header, followed by its
  // type and body. This mvhd is 8 + 20 = 28 bytes.
  const std::string mvhd = be32(8 + mvhd_body.size()) + "mvhd" + mvhd_body;
  // moov wraps only the mvhd (8 + 28 = 36 bytes) and holds no track boxes, so the file states a
  // length but carries no tracks.
  const std::string moov = be32(8 + mvhd.size()) + "moov" + mvhd;
  // A 12-byte ftyp box holding only the major brand comes first, then moov; nothing else is
  // written.
  std::ofstream(path, std::ios::binary) << be32(12) << "ftypisom" << moov;
}

// Turns text into a JSON string literal with the json library, so a path can be spliced into the
// hand-built argument text used throughout.
std::string quoted(const std::string& text) {
  std::string out;
  kestro::json::append_string(out, text);
  return out;
}

// Each test gets a private temporary folder that serves as home, library and PATH bin, with the
// environment pointed into it. It also gets a fresh session to dispatch commands through.
class TakeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the folder cannot be made, the ASSERT leaves SetUp before dir_ is set, and gtest then
    // does not run the test body.
    auto made = kestro::sys::TempDir::create({}, "kestro-review-");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    // KESTROVA_HOME points at a home folder inside the temp dir. The settings.json written under
    // it names the temp dir itself as the library folder.
    home_.emplace("KESTROVA_HOME", path("home").string());
    fs::create_directories(path("home/.kestrova"));
    // The takes of these tests lie in the test's folder: it is the library.
    std::ofstream(path("home/.kestrova/settings.json")) << "{\"folder\": " << quoted(dir_->path().string()) << "}";
    fs::create_directories(path("bin"));
    // A non-empty file is enough for the model variable; the whisper-cli script never reads it.
    std::ofstream(path("model.bin")) << "model";
    model_.emplace("KESTROVA_WHISPER_MODEL", path("model.bin").string());
    // Cleared so that values from the surrounding environment do not reach the commands under
    // test.
    parakeet_.emplace("KESTROVA_PARAKEET_BIN", "");
    whisper_path_.emplace("WHISPER_PATH", "");
    // bin comes first, so the whisper-cli written there is found before any installed one.
    // /usr/bin and /bin stay on PATH for the shell tools the scripts call.
    path_env_.emplace("PATH", path("bin").string() + ":/usr/bin:/bin");
    // Starts with a transcriber that answers at once; the race test rewrites it with a pause.
    transcriber("");
  }

  // Only usable once SetUp has filled dir_.
  fs::path path(const std::string& name) const { return dir_->path() / name; }
  // The same folder that settings.json names as the library, so catalog files land here.
  fs::path library() const { return dir_->path(); }

  // The stand-in "whisper-cli": logs the media path (the last argument), waits `pause`, and writes one
  // segment where its arguments say the transcript goes.
  void transcriber(const std::string& pause) {
    // The script appends all its arguments to the log as one line, runs the pause, then picks its
    // output from whichever flag precedes it. --output names the file, -of a stem that gets .json
    // added, and --output_dir a folder that gets take.json. It writes one segment from 0 to 1.25
    // s.
    write_script(path("bin/whisper-cli"), "log='" + path("transcribed").string() + R"('
printf '%s\n' "$*" >> "$log"
)" + pause + R"(
out=''; prev=''
for a in "$@"; do
  case "$prev" in --output) out="$a" ;; -of) out="$a.json" ;; --output_dir) out="$a/take.json" ;; esac
  prev="$a"
done
cat > "$out" <<'JSON'
{"text":" Hi","segments":[{"id":0,"start":0.0,"end":1.25,"text":" Hi"}]}
JSON
)");
  }
  // One line per transcriber run, so the size counts runs and each line shows the media path
  // handed over.
  std::vector<std::string> transcribed() { return log_lines(path("transcribed")); }

  // One call through the dispatcher; exports wait for ffmpeg, so the answer may take a while on a busy machine.
  Answer run(const std::string& name, const fs::path& take, const std::string& more = "") {
    // Arguments start as {"path": ..., so any `more` text has to begin with a comma.
    kestrova::testing::Captured captured;
    kestrova::ipc::invoke(*session_, name, "{\"path\":" + quoted(take.string()) + more + "}", captured.reply());
    // A missing answer after 120 s is recorded as a failure but returns a default Answer, so the
    // test's own checks report it instead of the test hanging.
    const auto got = captured.wait(std::chrono::seconds(120));
    if (!got) {
      ADD_FAILURE() << "no answer to " << name;
      return {};
    }
    return got->answer;
  }

  std::vector<project::RecoveryOffer> offers() {
    // Offers are read straight from the library's catalog. A catalog that fails to load is a
    // failure and yields an empty list.
    auto catalog = project::load_catalog(library());
    EXPECT_TRUE(catalog);
    return catalog ? catalog->recovery : std::vector<project::RecoveryOffer>{};
  }

  // Held in an optional so it can be created in SetUp, where an ASSERT can stop the test.
  std::optional<kestro::sys::TempDir> dir_;
  // A fresh session for each fixture instance, so one test's dispatcher state does not carry into
  // the next.
  std::shared_ptr<kestrova::session::AppSession> session_ = kestrova::testing::fresh_session();
  std::optional<ScopedEnv> home_, model_, parakeet_, whisper_path_, path_env_;
};

TEST_F(TakeCommands, ReviewTranscribesUpToTwoMinutesAndDefersLongerTakes) {
  // 120000 ms is exactly two minutes and is transcribed, while 120001 is deferred, so the limit
  // includes two minutes itself.
  write_header_only_mp4(path("short.mp4"), 120000);
  write_header_only_mp4(path("long.mp4"), 120001);

  const Answer short_review = run("review_take", path("short.mp4"));
  ASSERT_TRUE(short_review.ok) << short_review.body;
  // One run so far, and its logged arguments contain the short take's path.
  ASSERT_EQ(transcribed().size(), 1u);
  EXPECT_NE(transcribed()[0].find(path("short.mp4").string()), std::string::npos) << transcribed()[0];
  auto dto = kestro::json::from_str<kestrova::editor::QuickReviewDto>(short_review.body);
  ASSERT_TRUE(dto);
  EXPECT_EQ(dto->duration_ms, 120000u);
  EXPECT_EQ(dto->transcript.state, "ready");
  // With no side file yet, review makes one clip named clip-1 covering the whole take, and the
  // trim end equals the length.
  EXPECT_EQ(dto->clips, (std::vector<project::TimelineClip>{{"clip-1", 0, 120000}}));
  EXPECT_EQ(dto->trim_end_ms, 120000u);
  // Review also writes the side file, with a single "quick" track and the same transcript it
  // answered.
  auto side = project::load_take_timeline(path("short.mp4"));
  ASSERT_TRUE(side);
  EXPECT_EQ(side->tracks.size(), 1u);
  EXPECT_EQ(side->tracks[0].id, "quick");
  EXPECT_EQ(side->transcript, dto->transcript);

  const Answer long_review = run("review_take", path("long.mp4"));
  ASSERT_TRUE(long_review.ok) << long_review.body;
  // The log still has one line after the long take.
  EXPECT_EQ(transcribed().size(), 1u) << "a longer take is not transcribed";
  EXPECT_EQ(kestro::json::from_str<kestrova::editor::QuickReviewDto>(long_review.body)->transcript,
            kestrova::editor::deferred_transcript());

  // A stored "ready" transcript is reused whatever the length; so is a deferred one.
  ASSERT_TRUE(run("review_take", path("short.mp4")).ok);
  // Reviewing both takes again starts no run: the short take's stored ready transcript and the
  // long take's stored deferred one are both reused.
  ASSERT_TRUE(run("review_take", path("long.mp4")).ok);
  EXPECT_EQ(transcribed().size(), 1u);
}

TEST_F(TakeCommands, ReviewKeepsFittingClipsAndClicksAndDropsTheRest) {
  // The stored timeline claims 60 s, but the header says 10 s. Clip b ends at 30000 and the clip
  // with id " " is blank, so review should keep only a and c, in their stored order.
  write_header_only_mp4(path("talk.mp4"), 10000);
  project::Timeline old;
  old.duration_ms = 60000;
  old.tracks.resize(2);
  old.graphics.resize(1);
  old.bubbles.resize(1);
  old.transcript.state = "ready";
  old.clips = {{"a", 0, 4000}, {"b", 5000, 30000}, {" ", 1000, 2000}, {"c", 6000, 9000}};
  // A single click at 2000 ms, inside the 10 s take, so it is expected to survive.
  old.events.resize(1);
  old.events[0].id = "click-1";
  old.events[0].time_ms = 2000;
  old.events[0].kind = "single";
  ASSERT_TRUE(project::write_take_timeline(path("talk.mp4"), old));

  const Answer got = run("review_take", path("talk.mp4"));
  ASSERT_TRUE(got.ok) << got.body;
  auto side = project::load_take_timeline(path("talk.mp4"));
  ASSERT_TRUE(side);
  // The fitting clips and the click are kept, while graphics and bubbles are emptied and the two
  // tracks become one.
  EXPECT_EQ(side->clips, (std::vector<project::TimelineClip>{{"a", 0, 4000}, {"c", 6000, 9000}}));
  EXPECT_EQ(side->events, old.events);
  EXPECT_TRUE(side->graphics.empty());
  EXPECT_TRUE(side->bubbles.empty());
  EXPECT_EQ(side->tracks.size(), 1u);
  EXPECT_TRUE(transcribed().empty()) << "the stored ready transcript is kept";

  // Clips that all run past the take leave the whole-take clip.
  old.clips = {{"x", 0, 20000}};
  // With no clip fitting, review falls back to clip-1 spanning 0 to 10000.
  ASSERT_TRUE(project::write_take_timeline(path("talk.mp4"), old));
  ASSERT_TRUE(run("review_take", path("talk.mp4")).ok);
  EXPECT_EQ(project::load_take_timeline(path("talk.mp4"))->clips,
            (std::vector<project::TimelineClip>{{"clip-1", 0, 10000}}));
}

TEST_F(TakeCommands, ReviewLeavesAnEditOfferThatSavingTheClipsCloses) {
  write_header_only_mp4(path("talk.mp4"), 10000);
  // Review records an "edit" recovery offer for the take in the catalog; the clip save that
  // follows is expected to remove it.
  ASSERT_TRUE(run("review_take", path("talk.mp4")).ok);
  const auto noted = offers();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].kind, "edit");
  EXPECT_EQ(noted[0].path, path("talk.mp4").string());
  ASSERT_TRUE(run("save_take_clips", path("talk.mp4"), R"(,"clips":[{"id":"a","startMs":0,"endMs":500}])").ok);
  EXPECT_TRUE(offers().empty());
}

TEST_F(TakeCommands, AnUnreadableTakeIsAFailedCaptureOnlyWhenItsRecordingIsStillOffered) {
  // What a kill while ffmpeg wrote the index leaves: the type box, no movie box.
  const std::string cut("\0\0\0\x30" "ftypisom\0\0\x02\0isomiso2avc1mp41\0\0\0\x10" "free\0\0\0\0\0\0\0\0", 48);
  // The plain sentence that any unreadable file gets unless a recording offer exists for it.
  const std::string unreadable = kestrova::editor::editor_error(kestrova::editor::EditorError::DurationUnreadable);
  // A playable take: its first 40 bytes make the cut-short webm case, and the whole file is
  // reviewed at the end.
  make_take(path("played.webm"), TakeSpec(1.0, false, "160x120", 15));
  struct Case {
    std::string name;
    std::string bytes;
    std::string offer;  // the kind of recovery offer the catalog holds for the file, "" for none
    std::string sentence;
  };
  // Only a file with a "recording" offer gets the capture-failed sentence naming the file; an
  // "edit" offer or no offer gives the plain unreadable sentence.
  const std::vector<Case> cases = {
      {"imported.webm", "1A45DFA3 is not enough for a matroska file", "", unreadable},
      {"half.webm", read_bytes(path("played.webm")).substr(0, 40), "", unreadable},
      {"take-cut.mp4", cut, "", unreadable},
      {"take-edited.mp4", cut, "edit", unreadable},
      {"take-failed.mp4", cut, "recording",
       "capture failed: Linux recording file cannot be read as media. It is kept as take-failed.mp4"},
      {"take-failed.webm", "no frames", "recording",
       "capture failed: Linux recording file cannot be read as media. It is kept as take-failed.webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path(c.name), std::ios::binary) << c.bytes;
    if (!c.offer.empty()) {
      // The offer is noted straight through the catalog dispatcher on the library, before review
      // runs.
      ASSERT_TRUE(project::studio_dispatch(library(), "note_recovery",
                                           kestro::json::Value::object({{"kind", c.offer}, {"path", path(c.name).string()}})));
    }
    EXPECT_EQ(run("review_take", path(c.name)), error_answer(c.sentence));
    // A refused review leaves no side file behind.
    EXPECT_FALSE(fs::exists(project::take_timeline_path(path(c.name)))) << "nothing is written";
  }
  // Once its recording is no longer offered for recovery, the failed take is an unreadable file like any other.
  for (const auto& offer : offers()) {
    // Dismissing every offer means take-failed.mp4 no longer has a recording offer.
    ASSERT_TRUE(project::studio_dispatch(library(), "dismiss_recovery", kestro::json::Value::object({{"id", offer.id}})));
  }
  EXPECT_EQ(run("review_take", path("take-failed.mp4")), error_answer(unreadable));
  // A file that plays is reviewed whatever its kind.
  EXPECT_TRUE(run("review_take", path("played.webm")).ok);
}

TEST_F(TakeCommands, ClipFormsAndRefusals) {
  write_header_only_mp4(path("talk.mp4"), 10000);
  // Three clip forms are accepted in one list: an object with startMs/endMs, an array of id, start
  // and end, and an object with start_ms/end_ms.
  ASSERT_TRUE(run("save_take_clips", path("talk.mp4"),
                  R"(,"clips":[{"id":"a","startMs":0,"endMs":500},["b",600,900],{"id":"c","start_ms":1,"end_ms":2}])")
                  .ok);
  const auto stored = project::load_take_timeline(path("talk.mp4"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->clips, (std::vector<project::TimelineClip>{{"a", 0, 500}, {"b", 600, 900}, {"c", 1, 2}}));
  // The raw bytes are kept so each refused save can be shown to leave the side file untouched.
  const std::string before = read_bytes(project::take_timeline_path(path("talk.mp4")));

  struct Case {
    std::string clips;
    std::string sentence;  // empty: an argument error
  };
  // Cases with a sentence are refusals stated in words. Those with an empty sentence are argument
  // errors: both spellings together, a fractional or negative start, a missing id, or clips given
  // as an object instead of an array.
  const std::vector<Case> cases = {
      {R"([])", "the edit needs at least one clip"},
      {R"([{"id":"a","startMs":0,"endMs":10001}])", "a clip cannot run past the end of the take (10000 ms)"},
      {R"([{"id":"a","startMs":500,"endMs":500}])", "a clip has to end after it starts"},
      {R"([{"id":"  ","startMs":0,"endMs":5}])", "a clip needs an id"},
      {R"([{"id":"a","startMs":0,"start_ms":0,"endMs":5}])", ""},
      {R"([{"id":"a","startMs":0.5,"endMs":5}])", ""},
      {R"([{"id":"a","startMs":-1,"endMs":5}])", ""},
      {R"([{"startMs":0,"endMs":5}])", ""},
      {R"({"id":"a","startMs":0,"endMs":5})", ""},
  };
  for (const Case& c : cases) {
    const Answer got = run("save_take_clips", path("talk.mp4"), ",\"clips\":" + c.clips);
    if (c.sentence.empty()) {
      EXPECT_FALSE(got.ok) << c.clips;
      // Argument errors share one prefix naming the `clips` argument and the command.
      EXPECT_TRUE(got.body.starts_with("\"invalid args `clips` for command `save_take_clips`")) << got.body;
    } else {
      EXPECT_EQ(got, error_answer(c.sentence)) << c.clips;
    }
    // Checked after every case, both kinds of refusal included.
    EXPECT_EQ(read_bytes(project::take_timeline_path(path("talk.mp4"))), before) << c.clips;
  }
  // A take whose length cannot be read: ids and order only.
  std::ofstream(path("odd.mp4")) << "no boxes here";
  // Without a readable length, the save checks only ids and order, so an end of 99999999 ms is
  // stored; review of the same file is still refused.
  ASSERT_TRUE(run("save_take_clips", path("odd.mp4"), R"(,"clips":[["a",0,99999999]])").ok);
  EXPECT_EQ(run("review_take", path("odd.mp4")), error_answer(kestrova::editor::editor_error(
                                                      kestrova::editor::EditorError::DurationUnreadable)));
  // A folder is answered as a missing take, both for review and for saving clips.
  EXPECT_EQ(run("review_take", dir_->path()), error_answer("that take is not on disk"));
  EXPECT_EQ(run("save_take_clips", dir_->path(), R"(,"clips":[["a",0,1]])"), error_answer("that take is not on disk"));
}

TEST_F(TakeCommands, EditorViewPayloadRules) {
  // One take has audio and one does not, so hasAudio can be checked both ways.
  make_take(path("sine.mp4"), TakeSpec(1.0, true, "160x120", 15));
  make_take(path("silent.mp4"), TakeSpec(1.0, false, "160x120", 15));
  // Creating and opening Launch makes it the catalog's current project, which an open without a
  // project key takes.
  auto created = project::studio_dispatch(library(), "create_project", kestro::json::Value::object({{"name", "Launch"}}));
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(project::studio_dispatch(library(), "open_project",
                                       kestro::json::Value::object({{"id", (*created)["id"]}})));

  // The caller's durationMs of 5 is expected to give way to the measured length of about 1000 ms.
  const Answer opened = run("editor_take", path("sine.mp4"), R"(,"action":"open","payload":{"durationMs":5})");
  ASSERT_TRUE(opened.ok) << opened.body;
  auto view = kestro::json::parse(opened.body);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["hasAudio"], kestro::json::Value(true));
  EXPECT_NEAR(static_cast<double>((*view)["durationMs"].as_u64().value_or(0)), 1000.0, 50.0)
      << "the measured length replaces the caller's";
  EXPECT_EQ(project::read_doc(path("sine.mp4")).project, "Launch") << "no project key: the catalog's current one";

  // A text payload, a null payload or no payload at all still opens the take.
  for (const std::string payload : {R"(,"action":"open","payload":"text")", R"(,"action":"open","payload":null)",
                                    R"(,"action":"open")"}) {
    const Answer got = run("editor_take", path("silent.mp4"), payload);
    ASSERT_TRUE(got.ok) << got.body;
    EXPECT_EQ((*kestro::json::parse(got.body))["hasAudio"], kestro::json::Value(false)) << payload;
  }
  // The editor document is removed before each of these opens, so the project read back comes from
  // that open alone.
  fs::remove(project::editor_doc_path(path("silent.mp4")));
  ASSERT_TRUE(run("editor_take", path("silent.mp4"), R"(,"action":"open","payload":{"project":"Quick takes"})").ok);
  EXPECT_EQ(project::read_doc(path("silent.mp4")).project, "Quick takes");
  fs::remove(project::editor_doc_path(path("silent.mp4")));
  ASSERT_TRUE(run("editor_take", path("silent.mp4"), R"(,"action":"open","payload":{"project":null})").ok);
  // A null project is not replaced by the catalog's current one.
  EXPECT_NE(project::read_doc(path("silent.mp4")).project, "Launch") << "a null project is kept, not replaced";

  const Answer failed = run("editor_take", dir_->path(), R"(,"action":"open")");
  EXPECT_EQ(failed, error_answer("that take is not on disk"));
  // A call with a payload but no action fails.
  EXPECT_EQ(run("editor_take", path("sine.mp4"), R"(,"payload":{})").ok, false) << "the action is required";

  // No catalog at all gives "No project".
  EXPECT_EQ(kestrova::editor::current_project_name(), "Launch");
  // current_project_name reads the library's catalog; once the file is removed, the name falls
  // back to "No project".
  fs::remove(library() / "studio-catalog.json");
  EXPECT_EQ(kestrova::editor::current_project_name(), "No project");
}

TEST_F(TakeCommands, TranscribeAndDurationJobs) {
  write_header_only_mp4(path("talk.mp4"), 5000);
  // A folder and a missing file are both refused before any transcriber starts, which leaves the
  // log empty.
  EXPECT_EQ(run("transcribe_take", dir_->path()), error_answer("that take is not on disk"));
  EXPECT_EQ(run("transcribe_take", path("gone.mp4")), error_answer("that take is not on disk"));
  EXPECT_TRUE(transcribed().empty()) << "no transcriber is started for a folder";

  const Answer got = run("transcribe_take", path("talk.mp4"));
  ASSERT_TRUE(got.ok) << got.body;
  const auto status = kestro::json::from_str<project::TranscriptStatus>(got.body);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "ready");
  // The status in the answer is exactly the transcript stored in the side file.
  EXPECT_EQ(project::load_take_timeline(path("talk.mp4"))->transcript, *status);

  // The length comes back as JSON number text. A missing file is not an error and answers null,
  // while a call with no path fails.
  EXPECT_EQ(run("take_duration_ms", path("talk.mp4")), Answer({true, "5000"}));
  EXPECT_EQ(run("take_duration_ms", path("gone.mp4")), Answer({true, "null"}));
  EXPECT_FALSE(call("take_duration_ms", "{}").ok);
}

TEST(Jobs, AJobThatThrowsAnswersItsTaskNumber) {
  using Out = std::expected<int, std::string>;
  // run_job turns a thrown std::exception and a thrown int into error text instead of letting them
  // escape.
  const Out first = kestrova::editor::run_job([]() -> Out { throw std::runtime_error("boom"); });
  const Out second = kestrova::editor::run_job([]() -> Out { throw 7; });
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  // The error text starts with "task " (five characters) and then the number. substr(5) hands the
  // digits to stoull, which stops at the next space: "task 12 panicked ..." gives 12.
  const auto number = [](const std::string& text) { return std::stoull(text.substr(5)); };
  EXPECT_TRUE(first.error().ends_with(" panicked with message boom")) << first.error();
  // The next job gets the next number, and a thrown value that is not an exception gets no message
  // part.
  EXPECT_EQ(second.error(), "task " + std::to_string(number(first.error()) + 1) + " panicked");
  // A job that returns normally passes its value through.
  EXPECT_EQ(kestrova::editor::run_job([]() -> Out { return 3; }), Out(3));
}

// The transcription job and clip saves on one take: neither the clips nor the transcript is lost.
TEST_F(TakeCommands, TranscriptionRacingClipSavesLosesNothing) {
  write_header_only_mp4(path("talk.mp4"), 10000);
  // The 0.3 s pause between logging and writing keeps the job running while clip saves arrive.
  transcriber("sleep 0.3");
  for (int round = 0; round < 3; ++round) {
    kestrova::testing::Captured job;
    kestrova::ipc::invoke(*session_, "transcribe_take", "{\"path\":" + quoted(path("talk.mp4").string()) + "}", job.reply());
    std::vector<std::string> saved;
    // Saves come every 20 ms until the job answers, with at most 40 per round. Each has a fresh
    // id, so the last one can be recognised afterwards.
    for (int i = 0; !job.answered() && i < 40; ++i) {
      const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_TRUE(run("save_take_clips", path("talk.mp4"), ",\"clips\":[[\"" + id + "\",0,100]]").ok);
      saved.push_back(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once the job has answered, the side file has to hold both its ready transcript and the last
    // clip save, so neither write has overwritten the other.
    const auto done = job.wait(std::chrono::seconds(30));
    ASSERT_TRUE(done && done->answer.ok);
    const auto side = project::load_take_timeline(path("talk.mp4"));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->transcript.state, "ready") << round;
    // At least one save has to happen while the job runs, or the round exercised no race.
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(side->clips, (std::vector<project::TimelineClip>{{saved.back(), 0, 100}})) << round;
  }
}

TEST_F(TakeCommands, ExportTakeRendersStoresAndReplaces) {
  make_take(path("talk.mp4"), TakeSpec(6.0, true, "160x120", 15));
  // The script logs each run to a file, then execs the real ffmpeg with the same arguments.
  write_script(path("ffmpeg"), "echo run >> '" + path("ffmpeg-runs").string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  ScopedEnv ffmpeg("FFMPEG_PATH", path("ffmpeg").string());

  // Both refusals come before ffmpeg is started, which the empty run log then confirms.
  EXPECT_EQ(run("export_take", path("talk.mp4"), R"(,"clips":[])"), error_answer("the edit needs at least one clip"));
  EXPECT_EQ(run("export_take", path("talk.mp4"), R"(,"clips":[["a",0,7000]])"),
            error_answer("a clip cannot run past the end of the take (6000 ms)"));
  EXPECT_TRUE(log_lines(path("ffmpeg-runs")).empty()) << "no ffmpeg after a refusal";

  // The clips add up to 1000 + 1500 + 1000 = 3500 ms of output.
  const std::string clips = R"(,"clips":[{"id":"a","startMs":0,"endMs":1000},["b",2000,3500],["c",4000,5000]])";
  const Answer first = run("export_take", path("talk.mp4"), clips);
  ASSERT_TRUE(first.ok) << first.body;
  // The answer is the JSON-quoted path of talk-export.mp4, beside the take.
  EXPECT_EQ(first.body, quoted(path("talk-export.mp4").string()));
  EXPECT_NEAR(static_cast<double>(probed_ms(path("talk-export.mp4"))), 3500.0, 200.0);
  // Exporting also stores the clips in the take's side file.
  EXPECT_EQ(project::load_take_timeline(path("talk.mp4"))->clips,
            (std::vector<project::TimelineClip>{{"a", 0, 1000}, {"b", 2000, 3500}, {"c", 4000, 5000}}));
  const auto first_time = fs::last_write_time(path("talk-export.mp4"));

  // A second export answers the same path and leaves a 1000 ms file with a new write time.
  const Answer again = run("export_take", path("talk.mp4"), R"(,"clips":[["only",1000,2000]])");
  EXPECT_EQ(again, first);
  EXPECT_NEAR(static_cast<double>(probed_ms(path("talk-export.mp4"))), 1000.0, 150.0);
  EXPECT_NE(fs::last_write_time(path("talk-export.mp4")), first_time);
}

// The export's temporary files beside the take: hidden names that start with the export's own.
std::vector<std::string> export_temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Temporary names start with a dot, then the export's file name, then a dot, so this matches
    // only talk.mp4's export.
    if (entry.path().filename().native().starts_with(".talk-export.mp4.")) names.push_back(entry.path().filename());
  }
  return names;
}

// The size of the export's temporary file once ffmpeg has written into it.
bool export_started(const fs::path& folder) {
  for (const std::string& name : export_temporaries(folder)) {
    std::error_code ec;
    // file_size with an error code returns the largest value on failure, which is above zero, so
    // !ec is what rules a failed read out.
    if (fs::file_size(folder / name, ec) > 0 && !ec) return true;
  }
  return false;
}

TEST_F(TakeCommands, AnExportIsGivenUpOnceTheProgramQuits) {
  make_take(path("talk.mp4"), TakeSpec(2.0, true, "160x120", 15));
  // quit_during decides whether the exit is asked before the run or once the script has written
  // its partial output.
  struct Case {
    const char* name;
    std::string script_start;  // before the ffmpeg stand-in writes its partial output
    bool quit_during;          // the exit is asked for once the partial output is there (else before the run)
    bool earlier_export;       // a good export from before is at the output's name
  };
  const std::vector<Case> cases = {
      {"quitting before the run", "", false, false},
      {"an exit asked for during the run", "", true, false},
      {"an ffmpeg that ignores the interrupt is killed", "trap '' INT\n", true, false},
      {"an exit during the run keeps the earlier export", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts without an export at the output name, unless the case then makes one.
    fs::remove(path("talk-export.mp4"), ignored);
    if (c.earlier_export) {
      ScopedEnv real("FFMPEG_PATH", "/usr/bin/ffmpeg");
      // The earlier export is made with the real ffmpeg, so it is a 1500 ms file that should
      // outlive the stopped run.
      ASSERT_TRUE(run("export_take", path("talk.mp4"), R"(,"clips":[["a",0,1500]])").ok);
    }
    // An ffmpeg that starts its output, takes its time, and then does the real work.
    write_script(path("ffmpeg"), c.script_start + "for a; do out=$a; done\necho partial > \"$out\"\nsleep 30\n"
                                                  "exec /usr/bin/ffmpeg \"$@\"\n");
    ScopedEnv ffmpeg("FFMPEG_PATH", path("ffmpeg").string());
    // Asking to quit before the run means the export should be given up without its output ever
    // appearing.
    if (!c.quit_during) kestrova::app::set_quit_phase(kestrova::app::QUIT_ASKED);
    std::jthread quit;
    if (c.quit_during) {
      // Waits until the temporary export holds bytes, so the quit lands while the script is
      // sleeping.
      quit = std::jthread([this](std::stop_token done) {
        while (!done.stop_requested() && !export_started(dir_->path()))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kestrova::app::set_quit_phase(kestrova::app::QUIT_ASKED);
      });
    }
    const Answer answer = run("export_take", path("talk.mp4"), R"(,"clips":[["a",0,1000]])");
    // Assigning an empty jthread asks the old one to stop and joins it, so the watcher ends even
    // if the export never started.
    quit = {};
    // The quit phase goes back to running, so later cases and tests are not refused.
    kestrova::app::set_quit_phase(kestrova::app::QUIT_RUNNING);
    EXPECT_EQ(answer, error_answer("the export was stopped because Kestrova is quitting"));
    if (c.earlier_export) {
      EXPECT_NEAR(static_cast<double>(probed_ms(path("talk-export.mp4"))), 1500.0, 200.0);
    } else {
      EXPECT_FALSE(fs::exists(path("talk-export.mp4"))) << "the cut-off export was left";
    }
    // No temporary file is left, whichever way the export ended.
    EXPECT_EQ(export_temporaries(dir_->path()), std::vector<std::string>{});
  }
}

TEST_F(TakeCommands, AnExportReplacesTheEarlierOneOnlyWhenWhole) {
  make_take(path("talk.mp4"), TakeSpec(6.0, true, "160x120", 15));
  // A file outside the export's name that the symlink case points at; it must keep its text.
  std::ofstream(path("outside.mp4")) << "outside";
  struct Case {
    const char* name;
    std::string ffmpeg;  // the ffmpeg stand-in's script
    std::string clips;
    bool kill;           // its ffmpeg is killed once it runs (and has written into the export, with one clip)
    bool link;           // a link to an outside file is at the output's name
    long long expect_ms;  // the export's length after the run (the earlier export's when it failed)
  };
  // The script records its pid, then execs ffmpeg with -re under the same pid, so the output is
  // written at playback speed and can be killed midway.
  const std::string slow = "echo $$ > '" + path("ffmpeg.pid").string() + "'\nexec /usr/bin/ffmpeg -re \"$@\"\n";
  // expect_ms of 2000 is the "good" export made at the start of each case. Only the symlink case,
  // which succeeds, ends at its own 1000.
  const std::vector<Case> cases = {
      {"ffmpeg killed while writing one clip", slow, R"([["a",0,5000]])", true, false, 2000},
      {"ffmpeg killed while writing a part", slow, R"([["a",0,4000],["b",4500,5500]])", true, false, 2000},
      {"ffmpeg fails after writing", "for a; do out=$a; done\necho partial > \"$out\"\nexit 1\n",
       R"([["a",0,1000]])", false, false, 2000},
      {"a link at the output is replaced, not written through", "exec /usr/bin/ffmpeg \"$@\"\n",
       R"([["a",0,1000]])", false, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScopedEnv real("FFMPEG_PATH", "/usr/bin/ffmpeg");
      // Each case starts from a whole 2000 ms export at the output name.
      ASSERT_TRUE(run("export_take", path("talk.mp4"), R"(,"clips":[["good",0,2000]])").ok);
    }
    if (c.link) {
      fs::remove(path("talk-export.mp4"));
      fs::create_symlink(path("outside.mp4"), path("talk-export.mp4"));
    }
    // A temporary file that a killed program left: swept by the next export.
    std::ofstream(path(".talk-export.mp4.tmp.0123456789ab.mp4")) << "left by a crash";
    std::error_code ignored;
    // The old pid file is removed so the killer never reads the previous case's pid.
    fs::remove(path("ffmpeg.pid"), ignored);
    write_script(path("ffmpeg"), c.ffmpeg);
    ScopedEnv ffmpeg("FFMPEG_PATH", path("ffmpeg").string());

    std::jthread killer;
    if (c.kill) {
      // The clips count as one when the text has no "],[" between arrays.
      const bool one_clip = c.clips.find("],[") == std::string::npos;
      killer = std::jthread([this, one_clip](std::stop_token done) {
        for (; !done.stop_requested(); std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
          const std::string pid = read_bytes(path("ffmpeg.pid"));
          // A pid without a newline is still being written. With one clip, the kill also waits
          // until the temporary export holds bytes; with two, it comes as soon as the pid is
          // known.
          if (pid.find('\n') == std::string::npos || (one_clip && !export_started(dir_->path()))) continue;
          ::kill(std::stoi(pid), SIGKILL);
          return;
        }
      });
    }
    const Answer answer = run("export_take", path("talk.mp4"), ",\"clips\":" + c.clips);
    // Stops and joins the killer before the checks, in case it never fired.
    killer = {};
    // Every case but the link case fails. In each of them the earlier 2000 ms export survives, and
    // the link is replaced by a real file.
    EXPECT_EQ(answer.ok, c.link) << answer.body;
    EXPECT_FALSE(fs::is_symlink(path("talk-export.mp4")));
    EXPECT_NEAR(static_cast<double>(probed_ms(path("talk-export.mp4"))), static_cast<double>(c.expect_ms), 200.0);
    EXPECT_EQ(read_bytes(path("outside.mp4")), "outside");
    EXPECT_EQ(export_temporaries(dir_->path()), std::vector<std::string>{});
  }
}

TEST_F(TakeCommands, AFullDiskLeavesTheEarlierExport) {
  // 2 << 20 bytes is a 2 MiB filesystem under the library.
  kestro::testing::SmallFs small(library(), 2 << 20);
  KESTRO_REQUIRE(small.mounted()) << small.error();
  const fs::path take = small.path() / "talk.mp4";
  make_take(take, TakeSpec(4.0, true, "160x120", 15));
  // A good 1000 ms export is made while there is still room.
  ASSERT_TRUE(run("export_take", take, R"(,"clips":[["good",0,1000]])").ok);
  // Only 4096 bytes are left free, too little for the 4000 ms export that follows.
  small.fill_leaving(4096);

  const Answer answer = run("export_take", take, R"(,"clips":[["a",0,4000]])");
  EXPECT_FALSE(answer.ok);
  // The sentence is ffmpeg's line that names the cause, never its banner, a progress line or a line cut short.
  EXPECT_TRUE(answer.body.ends_with(R"(: No space left on device")")) << answer.body;
  // None of ffmpeg's banner, progress lines or a "--" marker may appear in the answer.
  for (const char* never : {"ffmpeg version", "frame=", "--"}) {
    EXPECT_EQ(answer.body.find(never), std::string::npos) << answer.body;
  }
  // The earlier export stays at about 1000 ms, and no temporary file is left.
  EXPECT_NEAR(static_cast<double>(probed_ms(small.path() / "talk-export.mp4")), 1000.0, 200.0);
  EXPECT_EQ(export_temporaries(small.path()), std::vector<std::string>{});
}

TEST_F(TakeCommands, ExportEditorRefusesAHiddenVideoTrackAndUnburnedBubbleMoves) {
  make_take(path("talk.mp4"), TakeSpec(2.0, true, "160x120", 15));
  const Answer opened = run("editor_take", path("talk.mp4"), R"(,"action":"open")");
  ASSERT_TRUE(opened.ok) << opened.body;
  std::string video;
  const auto view = kestro::json::parse(opened.body);
  ASSERT_TRUE(view && (*view)["tracks"].if_array());
  // The id of the video track is taken from the opened view, so the hide and show calls can name
  // it.
  for (const auto& track : *(*view)["tracks"].if_array())
    if (track["kind"] == kestro::json::Value("video")) video = std::string(*track["id"].as_str());
  ASSERT_FALSE(video.empty()) << opened.body.substr(0, 600);

  ASSERT_TRUE(run("editor_take", path("talk.mp4"), R"(,"action":"hide","payload":{"track":")" + video + "\"}").ok);
  // While the video track is hidden, export is refused; showing it again lets the export through.
  EXPECT_EQ(run("export_editor", path("talk.mp4")), error_answer("The video track is hidden. Show it before export."));
  ASSERT_TRUE(run("editor_take", path("talk.mp4"), R"(,"action":"show","payload":{"track":")" + video + "\"}").ok);

  const Answer exported = run("export_editor", path("talk.mp4"));
  ASSERT_TRUE(exported.ok) << exported.body;
  EXPECT_EQ(exported.body, quoted(path("talk-export.mp4").string()));

  // A bubble added after the export is expected to make export_editor refuse with the
  // UNBURNED_EDIT sentence.
  ASSERT_TRUE(run("editor_take", path("talk.mp4"), R"(,"action":"bubble","payload":{"x":0.2,"y":0.7})").ok);
  EXPECT_EQ(run("export_editor", path("talk.mp4")), error_answer(std::string(project::UNBURNED_EDIT)));
  EXPECT_EQ(run("export_editor", dir_->path()), error_answer("that take is not on disk"));
}

}  // namespace
