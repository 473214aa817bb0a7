/*
 * Tests transcribe_media and its helpers by placing shell scripts, named like transcriber
 * programs, on a PATH that holds only the test's bin folder. Each script appends to a shared log
 * its own path, its arguments, whether standard input held a byte, and the folder and mode it was
 * told to write into; then it runs its case's action. calls() turns that log back into one Call
 * per run. The fixture points TMPDIR at the test's tmp folder, clears the model and program
 * variables and feeds a non-empty pipe to standard input, so that each run's folder, inherited
 * input and leftovers can be checked.
 */
#include "kestro/project/captions/transcription.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------
// Stand-in transcribers. No transcriber is packaged for this system, so each program the lookup may find is a
// small script that logs what it received (its own path, its arguments, whether standard input had anything
// in it, its output folder and that folder's mode) and then does what its case asks.

constexpr std::string_view kPrologue = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
log='@LOG@'
{
  printf 'program:%s\n' "$0"
  for a in "$@"; do printf 'arg:%s\n' "$a"; done
  if [ -n "$(head -c 1)" ]; then echo 'stdin:data'; else echo 'stdin:empty'; fi
} >> "$log"
out=''
prev=''
for a in "$@"; do
  case "$prev" in
    --output) out="$a" ;;
    -of) out="$a.json" ;;
    --output_dir) out="$a/take.json" ;;
  esac
  prev="$a"
done
dir=$(dirname "$out")
printf 'folder:%s\nmode:%s\n' "$dir" "$(stat -c %a "$dir")" >> "$log"
)sh";

// Writes `json` where the arguments say the transcript goes.
std::string writes(std::string_view json) {
  // The quoted JSON delimiter stops the shell from expanding $ or backslashes inside the document.
  // $out is the transcript path the prologue took from the arguments.
  return "cat > \"$out\" <<'JSON'\n" + std::string(json) + "\nJSON\n";
}

// Offsets are already in milliseconds. The cue text " world " comes back trimmed, and the tokens
// lists add no cues, giving kTranscriptionCues.
constexpr std::string_view kTranscription =
    R"({"systeminfo":"x","transcription":[)"
    R"({"timestamps":{"from":"00:00:00,000"},"offsets":{"from":0,"to":900},"text":" Hello",)"
    R"("tokens":[{"text":"Hel","offsets":{"from":0,"to":400},"p":0.9},{"text":"lo","offsets":{"from":400,"to":900}}]},)"
    R"({"offsets":{"from":900,"to":1500},"text":" world ","tokens":[]}]})";
const std::vector<TranscriptCue> kTranscriptionCues{{.start_ms = 0, .end_ms = 900, .text = "Hello"},
                                                    {.start_ms = 900, .end_ms = 1500, .text = "world"}};
// Segment times are in seconds, so an end of 1.25 becomes 1250 ms.
constexpr std::string_view kSegments = R"({"text":" Hi","segments":[{"id":0,"start":0.0,"end":1.25,"text":" Hi"}]})";
const std::vector<TranscriptCue> kSegmentCues{{.start_ms = 0, .end_ms = 1250, .text = "Hi"}};

const std::string kWritesTranscription = writes(kTranscription);
const std::string kWritesSegments = writes(kSegments);
// One segment's text is only spaces and the other has no text, so no cue survives.
const std::string kWritesBlankTexts = writes(R"({"segments":[{"start":0,"end":1,"text":"  "},{"start":1}]})");
const std::string kWritesGarbage = "printf 'not json' > \"$out\"\n";
// The printf octal escape writes byte 0xFF inside the text, which is not valid UTF-8.
const std::string kWritesNonUtf8 = "printf '{\"segments\":[{\"text\":\"\\377\"}]}' > \"$out\"\n";
const std::string kWritesNothing = "exit 0\n";
// Standard error holds a blank line, then a line of spaces, then "  model: bad header " ending in
// a carriage return. The expected reasons keep that third line with its spaces but without the \r,
// and they leave out "second line".
const std::string kFailsWithLines = "printf '\\n   \\n  model: bad header \\r\\nsecond line\\n' >&2\nexit 3\n";
const std::string kFailsSilently = "exit 1\n";
// The script kills its own shell, so the run ends by signal with no exit code, and its only error
// output is blank.
const std::string kDiesOfASignal = "echo ' ' >&2\nkill -KILL $$\n";

// One run as parsed from the log. The prologue takes the output path from whichever flag came:
// --output as given, -of with .json appended, or --output_dir with /take.json appended. It then
// logs that path's parent folder and the folder's octal mode from stat.
struct Call {
  std::string program;
  std::vector<std::string> args;
  std::string stdin_state;
  std::string folder;
  std::string mode;
};

// The three argument layouts that expect_call checks: --model/--input/--output, the -m/-f/-oj/-of
// flags, and the media first followed by --model, --output_format and --output_dir.
enum class Style { Parakeet, Flags, Positional };

class Transcription : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    root_ = dir_->path();
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    media_ = root_ / "take.mp4";
    ASSERT_TRUE(kestro::sys::write_file_atomic(media_, "not really a video"));
    // PATH holds only the test's bin folder, so no host program can be picked. TMPDIR puts every
    // run folder where TearDown inspects it, and the four variables are cleared so that host
    // settings cannot reach the rules.
    env_.set("PATH", (root_ / "bin").native())
        .set("TMPDIR", (root_ / "tmp").native())
        .unset("KESTROVA_PARAKEET_BIN")
        .unset("KESTROVA_PARAKEET_MODEL")
        .unset("WHISPER_PATH")
        .unset("KESTROVA_WHISPER_MODEL");
    // Something waits on this process's standard input: a transcriber that inherited it would see it.
    int fds[2];
    // File descriptor 0 becomes the read end of a pipe holding "leak\n" with its write end closed.
    // A child that inherited it would log stdin:data instead of stdin:empty. The original
    // descriptor is kept in saved_stdin_ for TearDown.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "leak\n", 5), 5);
    ::close(fds[1]);
    saved_stdin_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }

  // Descriptor 0 is put back before the checks. Any kestro-parakeet- or kestro-whisper- entry
  // still in tmp fails the test, unless a test planted it under that name.
  void TearDown() override {
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    // Every run removes its own folder, whatever happened in it.
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      const std::string name = entry.path().filename().native();
      if (planted_.contains(name)) continue;
      EXPECT_FALSE(name.starts_with("kestro-parakeet-") || name.starts_with("kestro-whisper-")) << name;
    }
  }

  std::string fill(std::string text) const {
    // Each "{root}" (six characters) is replaced by the test folder's path, so expected reasons
    // can be written without it.
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root_.native());
    return text;
  }

  // A stand-in at `relative` (inside the test folder) doing `action`.
  fs::path standin(const std::string& relative, std::string_view action, fs::perms mode = fs::perms(0755)) {
    // @LOG@ (five characters) becomes the absolute log path. Permissions are set after the write,
    // so a mode of 0644 leaves a script that cannot be executed.
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::string script(kPrologue);
    script.replace(script.find("@LOG@"), 5, (root_ / "log").native());
    script += action;
    EXPECT_TRUE(kestro::sys::write_file_atomic(path, script));
    fs::permissions(path, mode);
    return path;
  }

  // A Parakeet model folder (the five files, empty) at `relative`.
  fs::path parakeet_model(const std::string& relative, int skip = -1) {
    // skip leaves out files[skip], so skip 3 drops the JointDecisionv3 file and skip 4 drops the
    // vocabulary. The default -1 skips nothing. The files are written empty, so presence alone
    // must count.
    const std::array<const char*, 5> files = {
        "Preprocessor.mlmodelc/coremldata.bin", "Encoder.mlmodelc/coremldata.bin",
        "Decoder.mlmodelc/coremldata.bin", "JointDecisionv3.mlmodelc/coremldata.bin", "parakeet_vocab.json"};
    const fs::path folder = root_ / relative;
    for (int i = 0; i < 5; ++i) {
      if (i == skip) continue;
      fs::create_directories((folder / files[i]).parent_path());
      std::ofstream(folder / files[i]) << "";
    }
    return folder;
  }

  // Each call rewrites the same root/ggml-base.bin and returns its absolute path.
  fs::path whisper_model() {
    std::ofstream(root_ / "ggml-base.bin") << "model";
    return root_ / "ggml-base.bin";
  }

  // Each program: line opens a new Call, and the lines after it fill that Call. Lines are split at
  // the first colon, so values keep their own colons. Because lines pair with the latest program:
  // line, only runs that did not overlap read back correctly; the concurrent test reads folder
  // lines by itself.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::ifstream log(root_ / "log");
    for (std::string line; std::getline(log, line);) {
      const std::size_t colon = line.find(':');
      const std::string key = line.substr(0, colon);
      const std::string value = line.substr(colon + 1);
      if (key == "program") {
        out.push_back({.program = value, .args = {}, .stdin_state = {}, .folder = {}, .mode = {}});
      } else if (key == "arg") {
        out.back().args.push_back(value);
      } else if (key == "stdin") {
        out.back().stdin_state = value;
      } else if (key == "folder") {
        out.back().folder = value;
      } else if (key == "mode") {
        out.back().mode = value;
      }
    }
    return out;
  }

  // What a run of `style` must have received, and where it must have written: a private folder of its own in
  // the system's temporary folder.
  void expect_call(const Call& call, Style style, const fs::path& model, const fs::path& media) const {
    // The folder must start with TMPDIR plus the style's prefix and have mode 700, and the
    // argument list must match exactly. The Parakeet style names folder/words.json, the flag style
    // names folder/words for -of to extend with .json, and the positional style names the folder
    // itself.
    const std::string prefix = style == Style::Parakeet ? "kestro-parakeet-" : "kestro-whisper-";
    EXPECT_TRUE(call.folder.starts_with((root_ / "tmp" / prefix).native())) << call.folder;
    EXPECT_EQ(call.mode, "700");
    EXPECT_EQ(call.stdin_state, "empty");
    const fs::path folder = call.folder;
    std::vector<std::string> expected;
    switch (style) {
      case Style::Parakeet:
        expected = {"--model", model, "--input", media, "--output", folder / "words.json"};
        break;
      case Style::Flags: expected = {"-m", model, "-f", media, "-oj", "-of", folder / "words"}; break;
      case Style::Positional:
        expected = {media, "--model", model, "--output_format", "json", "--output_dir", folder};
        break;
    }
    EXPECT_EQ(call.args, expected);
  }

  // dir_ is optional because the temporary folder exists only once SetUp creates it. planted_
  // holds the tmp entry names that TearDown tolerates.
  std::optional<kestro::sys::TempDir> dir_;
  fs::path root_;
  fs::path media_;
  kestro::sys::ScopedEnv env_;
  int saved_stdin_ = -1;
  std::set<std::string> planted_;
};

// unavailable carries a reason and no cues; ready carries cues and an empty reason.
TranscriptStatus unavailable(std::string reason) {
  return TranscriptStatus{.state = "unavailable", .reason = std::move(reason), .cues = {}};
}
TranscriptStatus ready(std::vector<TranscriptCue> cues) {
  return TranscriptStatus{.state = "ready", .reason = "", .cues = std::move(cues)};
}

// ---------------------------------------------------------------------------------------------------------
// Which program runs, with which model and in which argument style.

struct LookupCase {
  const char* name;
  std::function<void(Transcription&)> setup;
  const char* ran;  // the program that must have run (relative to the test folder), or null: none ran
  Style style;
  const char* model;  // the model it must have been given (relative to the test folder)
  std::variant<std::vector<TranscriptCue>, std::string> outcome;  // the cues, or the reason
};

// Re-exports the fixture's protected members so the case table's lambdas, which receive a
// Transcription&, can reach them after a static_cast. The cast holds because this fixture is the
// object each such lambda is given.
class TranscriberLookup : public Transcription, public ::testing::WithParamInterface<LookupCase> {
 public:
  using Transcription::calls;
  using Transcription::env_;
  using Transcription::parakeet_model;
  using Transcription::root_;
  using Transcription::standin;
  using Transcription::whisper_model;
};

// A working Whisper program and model beside whatever the case adds.
void working_whisper(Transcription& t) {
  // Puts a segments-writing bin/whisper on PATH and names a real model file. Any case where
  // whisper does not run then shows a rule choosing otherwise.
  auto& f = static_cast<TranscriberLookup&>(t);
  f.standin("bin/whisper", kWritesSegments);
  f.env_.set("KESTROVA_WHISPER_MODEL", f.whisper_model().native());
}

const LookupCase kLookupCases[] = {
    {"ParakeetFoundFirstIsFinal",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       working_whisper(f);
       f.standin("bin/kestro-parakeet", kWritesTranscription);
       // The model variable names the parent folder. The plan finds parakeet-tdt-0.6b-v3 inside
       // it, and that inner folder is what the program receives.
       f.env_.set("KESTROVA_PARAKEET_MODEL", (f.parakeet_model("models/parakeet-tdt-0.6b-v3").parent_path()).native());
     },
     "bin/kestro-parakeet", Style::Parakeet, "models/parakeet-tdt-0.6b-v3", kTranscriptionCues},
    {"ParakeetWithoutModelEndsTheSearchEvenWhenWhisperWouldWork",
     [](Transcription& t) {
       // With kestro-parakeet found but no model named, the result is the missing-model sentence
       // and nothing runs, whisper included.
       working_whisper(t);
       static_cast<TranscriberLookup&>(t).standin("bin/kestro-parakeet", kWritesTranscription);
     },
     nullptr, Style::Parakeet, nullptr,
     "Parakeet TDT 0.6B v3 is not in the app bundle. Kestrova does not download it."},
    {"ParakeetVariableNamingNoFileSkipsItsSearch",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       working_whisper(f);
       f.standin("bin/kestro-parakeet", kWritesTranscription);
       // KESTROVA_PARAKEET_BIN naming a folder rather than a file skips the Parakeet search
       // altogether, even with kestro-parakeet on PATH and a valid model, so whisper runs.
       f.env_.set("KESTROVA_PARAKEET_MODEL", f.parakeet_model("models/parakeet-tdt-0.6b-v3").native());
       f.env_.set("KESTROVA_PARAKEET_BIN", (f.root_ / "bin").native());
     },
     "bin/whisper", Style::Positional, "ggml-base.bin", kSegmentCues},
    {"ParakeetVariableNamingAFileOffThePath",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       working_whisper(f);
       // A file named by the variable is used even though it is off PATH and has another name. The
       // model text keeps its trailing slash when it is passed on.
       f.env_.set("KESTROVA_PARAKEET_BIN", f.standin("tools/local-parakeet", kWritesTranscription).native());
       f.env_.set("KESTROVA_PARAKEET_MODEL", f.parakeet_model("models/parakeet-tdt-0.6b-v3").native() + "/");
     },
     "tools/local-parakeet", Style::Parakeet, "models/parakeet-tdt-0.6b-v3/", kTranscriptionCues},
    {"RemoteModelAddressIsRefusedInAnyLetterCase",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       working_whisper(f);
       f.standin("bin/kestro-parakeet", kWritesTranscription);
       // Surrounding spaces are trimmed, and the scheme is matched in any letter case. The refusal
       // ends the search before whisper is tried.
       f.env_.set("KESTROVA_PARAKEET_MODEL", "  HtTpS://models.example/parakeet-tdt-0.6b-v3 ");
     },
     nullptr, Style::Parakeet, nullptr, "Parakeet stays on this Mac. A remote model URL was refused."},
    {"FileAddressIsTakenLiterally",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/kestro-parakeet", kWritesTranscription);
       f.env_.set("KESTROVA_PARAKEET_MODEL", "file://" + f.parakeet_model("models/parakeet-tdt-0.6b-v3").native());
     },
     nullptr, Style::Parakeet, nullptr,
     "Parakeet TDT 0.6B v3 is not in the app bundle. Kestrova does not download it."},
    {"ModelFolderMissingOneFileIsNoModel",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/kestro-parakeet", kWritesTranscription);
       // One missing file out of the five means the folder is not a model.
       f.env_.set("KESTROVA_PARAKEET_MODEL", f.parakeet_model("models/parakeet-tdt-0.6b-v3", 3).native());
     },
     nullptr, Style::Parakeet, nullptr,
     "Parakeet TDT 0.6B v3 is not in the app bundle. Kestrova does not download it."},
    {"WhisperPathFileWinsForEveryNameAndExeIsDropped",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       working_whisper(f);
       // A file in WHISPER_PATH is used whatever its name. The .exe suffix is dropped before the
       // style is chosen, so whisper-cli.exe takes the flag style.
       f.env_.set("WHISPER_PATH", f.standin("tools/whisper-cli.exe", kWritesTranscription).native());
     },
     "tools/whisper-cli.exe", Style::Flags, "ggml-base.bin", kTranscriptionCues},
    {"WhisperPathFileNamedWhisperTakesThePositionalStyle",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/whisper-cli", kWritesTranscription);
       f.env_.set("KESTROVA_WHISPER_MODEL", f.whisper_model().native());
       // The file named whisper wins over bin/whisper-cli and takes the positional style.
       f.env_.set("WHISPER_PATH", f.standin("tools/whisper", kWritesSegments).native());
     },
     "tools/whisper", Style::Positional, "ggml-base.bin", kSegmentCues},
    {"WhisperPathFolderIsTriedBeforeThePathForEachName",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/whisper-cli", kWritesSegments);
       f.standin("tools/whisper-cli", kWritesTranscription);
       f.env_.set("KESTROVA_WHISPER_MODEL", f.whisper_model().native());
       // For whisper-cli, the tools folder is searched before PATH.
       f.env_.set("WHISPER_PATH", (f.root_ / "tools").native());
     },
     "tools/whisper-cli", Style::Flags, "ggml-base.bin", kTranscriptionCues},
    {"NamesComeBeforeTheWhisperPathFolder",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/whisper-cli", kWritesSegments);
       f.standin("tools/faster-whisper", kWritesTranscription);
       f.env_.set("KESTROVA_WHISPER_MODEL", f.whisper_model().native());
       // whisper-cli on PATH still beats faster-whisper in the tools folder, so names form the
       // outer loop and the WHISPER_PATH folder is searched within each name.
       f.env_.set("WHISPER_PATH", (f.root_ / "tools").native());
     },
     "bin/whisper-cli", Style::Flags, "ggml-base.bin", kSegmentCues},
    {"WhisperNamesInTheirOrder",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/faster-whisper", kWritesTranscription);
       f.standin("bin/whisper-cli", kWritesTranscription);
       // With all three names on PATH, whisper is tried before whisper-cli and faster-whisper.
       working_whisper(f);
     },
     "bin/whisper", Style::Positional, "ggml-base.bin", kSegmentCues},
    {"FasterWhisperTakesTheFlagStyle",
     [](Transcription& t) {
       auto& f = static_cast<TranscriberLookup&>(t);
       f.standin("bin/faster-whisper", kWritesSegments);
       // faster-whisper, when it is the only program, runs with the flag style.
       f.env_.set("KESTROVA_WHISPER_MODEL", f.whisper_model().native());
     },
     "bin/faster-whisper", Style::Flags, "ggml-base.bin", kSegmentCues},
    {"NothingInstalled", [](Transcription&) {}, nullptr, Style::Parakeet, nullptr,
     "no local transcriber is installed"},
};

// Runs the case's setup and one transcription, then compares the whole status. It then checks
// either that no script logged anything, or that exactly one ran with the expected program and
// arguments.
TEST_P(TranscriberLookup, RunsTheProgramTheRulesPick) {
  const LookupCase& c = GetParam();
  c.setup(*this);
  const TranscriptStatus status = transcribe_media(media_);
  if (const auto* cues = std::get_if<std::vector<TranscriptCue>>(&c.outcome)) {
    EXPECT_EQ(status, ready(*cues));
  } else {
    EXPECT_EQ(status, unavailable(std::get<std::string>(c.outcome)));
  }
  const std::vector<Call> log = calls();
  if (c.ran == nullptr) {
    // gtest builds the streamed message only when the expectation fails, so front() is read only
    // when the log has entries.
    EXPECT_TRUE(log.empty()) << log.front().program;
    return;
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].program, (root_ / c.ran).native());
  expect_call(log[0], c.style, root_ / c.model, media_);
}

INSTANTIATE_TEST_SUITE_P(Rules, TranscriberLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------
// Every way a run can end without a transcript.

struct ReasonCase {
  // program is placed under bin/ with mode. setup runs after a working Parakeet model and whisper
  // model are set, so it can remove either one or redirect the media or TMPDIR.
  const char* name;
  const char* program;  // "kestro-parakeet", "whisper", "whisper-cli", or null for none
  std::string action;
  std::string reason;  // "{root}" stands for the test folder
  fs::perms mode = fs::perms(0755);
  std::function<void(Transcription&)> setup = {};
};

class TranscriberReasons : public Transcription, public ::testing::WithParamInterface<ReasonCase> {
 public:
  using Transcription::env_;
  using Transcription::media_;
  using Transcription::root_;
};

// Appended to a whisper program's absolute path when no model is found.
const std::string kNotDone = " is installed and no local Whisper model was found. Set KESTROVA_WHISPER_MODEL to a model file.";

// Parakeet sentences use the bare name kestro-parakeet or no name, and they fall back to "Parakeet
// failed". Whisper sentences start with the absolute program path and fall back to "the
// transcriber failed". Both report the first non-blank error line when there is one.
const ReasonCase kReasonCases[] = {
    {"MediaMissing", "whisper", kWritesSegments, "that take is not on disk", fs::perms(0755),
     [](Transcription& t) { static_cast<TranscriberReasons&>(t).media_ /= "gone.mp4"; }},
    {"MediaIsAFolder", "whisper", kWritesSegments, "that take is not on disk", fs::perms(0755),
     [](Transcription& t) {
       auto& f = static_cast<TranscriberReasons&>(t);
       // A folder at the media path counts the same as no file.
       f.media_ = f.root_ / "bin";
     }},
    {"ParakeetFolderCannotBeMade", "kestro-parakeet", kWritesTranscription,
     "could not create a folder for the transcript", fs::perms(0755),
     [](Transcription& t) { static_cast<TranscriberReasons&>(t).env_.set("TMPDIR", "/nonexistent/tmp"); }},
    {"ParakeetNotExecutable", "kestro-parakeet", kWritesTranscription,
     "kestro-parakeet did not start: Permission denied (os error 13)", fs::perms(0644)},
    {"ParakeetFailsWithLines", "kestro-parakeet", kFailsWithLines, "  model: bad header "},
    {"ParakeetFailsSilently", "kestro-parakeet", kFailsSilently, "Parakeet failed"},
    {"ParakeetDiesOfASignal", "kestro-parakeet", kDiesOfASignal, "Parakeet failed"},
    {"ParakeetWritesNothing", "kestro-parakeet", kWritesNothing, "kestro-parakeet finished without a transcript file"},
    {"ParakeetWritesNoJson", "kestro-parakeet", kWritesGarbage, "kestro-parakeet finished without a transcript file"},
    {"ParakeetWritesNoText", "kestro-parakeet", kWritesNonUtf8, "kestro-parakeet finished without a transcript file"},
    {"ParakeetWritesBlankTexts", "kestro-parakeet", kWritesBlankTexts, "the transcriber did not return aligned words"},
    {"WhisperModelUnset", "whisper", kWritesSegments, "{root}/bin/whisper" + kNotDone, fs::perms(0755),
     [](Transcription& t) { static_cast<TranscriberReasons&>(t).env_.unset("KESTROVA_WHISPER_MODEL"); }},
    {"WhisperModelMissing", "whisper", kWritesSegments,
     "{root}/bin/whisper is installed and {root}/none.bin is not a model file. Set KESTROVA_WHISPER_MODEL to a "
     "model file.",
     fs::perms(0755),
     [](Transcription& t) {
       auto& f = static_cast<TranscriberReasons&>(t);
       f.env_.set("KESTROVA_WHISPER_MODEL", (f.root_ / "none.bin").native());
     }},
    {"WhisperModelIsAFolder", "whisper", kWritesSegments,
     "{root}/bin/whisper is installed and {root}/tmp is not a model file. Set KESTROVA_WHISPER_MODEL to a model "
     "file.",
     fs::perms(0755),
     [](Transcription& t) {
       auto& f = static_cast<TranscriberReasons&>(t);
       f.env_.set("KESTROVA_WHISPER_MODEL", (f.root_ / "tmp").native());
     }},
    {"WhisperFolderCannotBeMade", "whisper", kWritesSegments, "could not create a folder for the transcript",
     fs::perms(0755),
     [](Transcription& t) {
       auto& f = static_cast<TranscriberReasons&>(t);
       // TMPDIR names a regular file, so no run folder can be made inside it.
       f.env_.set("TMPDIR", (f.root_ / "take.mp4").native());  // a file, not a folder
     }},
    {"WhisperNotExecutable", "whisper", kWritesSegments,
     "{root}/bin/whisper did not start: Permission denied (os error 13)", fs::perms(0644)},
    {"WhisperFailsWithLines", "whisper", kFailsWithLines, "{root}/bin/whisper failed:   model: bad header "},
    {"WhisperFailsSilently", "whisper-cli", kFailsSilently, "{root}/bin/whisper-cli failed: the transcriber failed"},
    {"WhisperDiesOfASignal", "whisper", kDiesOfASignal, "{root}/bin/whisper failed: the transcriber failed"},
    {"WhisperWritesNothing", "whisper-cli", kWritesNothing, "{root}/bin/whisper-cli finished without a transcript file"},
    {"WhisperWritesNoJson", "whisper", kWritesGarbage, "{root}/bin/whisper finished without a transcript file"},
    {"WhisperWritesBlankTexts", "whisper-cli", kWritesBlankTexts, "the transcriber did not return aligned words"},
};

// Every case starts from a usable Parakeet model and whisper model, so only its own change causes
// the failure. Any run that did start must still have had a 700 folder and empty input.
TEST_P(TranscriberReasons, GiveTheirSentence) {
  const ReasonCase& c = GetParam();
  if (c.program != nullptr) standin(std::string("bin/") + c.program, c.action, c.mode);
  env_.set("KESTROVA_PARAKEET_MODEL", parakeet_model("models/parakeet-tdt-0.6b-v3").native());
  env_.set("KESTROVA_WHISPER_MODEL", whisper_model().native());
  if (c.setup) c.setup(*this);
  EXPECT_EQ(transcribe_media(media_), unavailable(fill(c.reason)));
  for (const Call& call : calls()) {
    EXPECT_EQ(call.mode, "700");
    EXPECT_EQ(call.stdin_state, "empty");
  }
}

INSTANTIATE_TEST_SUITE_P(Sentences, TranscriberReasons, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------

class CurrentFolder {
 public:
  // Changes the process's working folder for the object's lifetime and restores the previous one
  // on destruction. The change applies to every thread.
  explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Media, TMPDIR and model are all given relative to the working folder, yet the scripts must
// receive absolute paths. So "-x.mp4" arrives as root/-x.mp4 and cannot be read as an option. The
// second run, with kestro-parakeet added, takes Parakeet and resolves the relative "models" to its
// inner folder.
TEST_F(Transcription, PathsReachTheProgramAbsoluteSoATakeNamedLikeAnOptionStaysAFile) {
  const CurrentFolder here(root_);
  std::ofstream("-x.mp4") << "video";
  env_.set("TMPDIR", "tmp");
  standin("bin/whisper", kWritesSegments);
  whisper_model();
  env_.set("KESTROVA_WHISPER_MODEL", "ggml-base.bin");
  EXPECT_EQ(transcribe_media("-x.mp4"), ready(kSegmentCues));

  standin("bin/kestro-parakeet", kWritesTranscription);
  parakeet_model("models/parakeet-tdt-0.6b-v3");
  env_.set("KESTROVA_PARAKEET_MODEL", "models");
  EXPECT_EQ(transcribe_media("-x.mp4"), ready(kTranscriptionCues));

  const std::vector<Call> log = calls();
  ASSERT_EQ(log.size(), 2u);
  expect_call(log[0], Style::Positional, root_ / "ggml-base.bin", root_ / "-x.mp4");
  expect_call(log[1], Style::Parakeet, root_ / "models/parakeet-tdt-0.6b-v3", root_ / "-x.mp4");
}

// No model gives the kNotDone sentence, setting one makes the same program succeed, and a PATH
// with no programs gives unavailable_transcript(). Together the three results show that nothing is
// cached between runs.
TEST_F(Transcription, TheEnvironmentIsReadAgainOnEveryRun) {
  standin("bin/whisper-cli", kWritesTranscription);
  EXPECT_EQ(transcribe_media(media_), unavailable((root_ / "bin/whisper-cli").native() + kNotDone));
  env_.set("KESTROVA_WHISPER_MODEL", whisper_model().native());
  EXPECT_EQ(transcribe_media(media_), ready(kTranscriptionCues));
  env_.set("PATH", "/nonexistent");
  EXPECT_EQ(transcribe_media(media_), unavailable_transcript());
}

TEST_F(Transcription, FoldersPlantedUnderPredictableNamesAreNeitherUsedNorRemoved) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A folder named with the prefix and the current nanosecond count holds a transcript. The loop
  // adds 100 links at 1'000'000 ns steps, all pointing at another folder with the same file. The
  // run's script writes nothing, so the expected no-transcript sentence shows that neither planted
  // file was read. The later checks show that none was removed or overwritten.
  const fs::path planted_folder = root_ / "tmp" / ("kestro-whisper-" + std::to_string(now));
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(planted_folder);
  fs::create_directories(elsewhere);
  const std::string planted = R"({"segments":[{"start":0,"end":1,"text":"planted"}]})";
  std::ofstream(planted_folder / "a.json") << planted;
  std::ofstream(elsewhere / "a.json") << planted;
  // Links under the stamps of the next 100 ms.
  for (int i = 1; i <= 100; ++i) {
    const std::string name = "kestro-whisper-" + std::to_string(now + i * 1'000'000);
    fs::create_directory_symlink(elsewhere, root_ / "tmp" / name);
    planted_.insert(name);
  }
  planted_.insert(planted_folder.filename().native());

  standin("bin/whisper", kWritesNothing);
  env_.set("KESTROVA_WHISPER_MODEL", whisper_model().native());
  EXPECT_EQ(transcribe_media(media_),
            unavailable((root_ / "bin/whisper").native() + " finished without a transcript file"));
  EXPECT_EQ(*kestro::sys::read_file(planted_folder / "a.json"), planted);
  EXPECT_EQ(*kestro::sys::read_file(elsewhere / "a.json"), planted);
  for (const std::string& name : planted_) EXPECT_TRUE(fs::exists(root_ / "tmp" / name)) << name;
}

TEST_F(Transcription, RunsAtTheSameTimeKeepToTheirOwnFolders) {
  // Each run's transcript names the folder it was written in.
  standin("bin/whisper", "printf '{\"segments\":[{\"start\":0,\"end\":1,\"text\":\"%s\"}]}' \"$dir\" > \"$out\"\n");
  env_.set("KESTROVA_WHISPER_MODEL", whisper_model().native());
  // Six runs at once each write the folder they were given into their single cue. Six distinct
  // texts therefore mean six distinct folders, and those must be exactly the folders the scripts
  // logged.
  std::array<TranscriptStatus, 6> results;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and all threads are joined before the results are
  // read.
  for (TranscriptStatus& result : results) threads.emplace_back([&] { result = transcribe_media(media_); });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> folders;
  for (const TranscriptStatus& result : results) {
    ASSERT_EQ(result.cues.size(), 1u) << result.reason;
    folders.insert(result.cues[0].text);
  }
  // The runs' log lines interleave: only the folder lines are taken.
  std::set<std::string> logged;
  std::ifstream log(root_ / "log");
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("folder:")) logged.insert(line.substr(7));
  }
  EXPECT_EQ(folders.size(), results.size());
  EXPECT_EQ(folders, logged);
}

// ---------------------------------------------------------------------------------------------------------
// The pieces on their own.

TEST_F(Transcription, FindOnPathWalksFoldersOutsideNamesInsideAndWantsRegularFiles) {
  const fs::path a = root_ / "a";
  const fs::path b = root_ / "b";
  fs::create_directories(a / "x");  // a folder is no program
  fs::create_directories(b);
  std::ofstream(a / "y") << "";  // not executable: still found
  std::ofstream(b / "x") << "";
  fs::create_symlink(b / "x", a / "link");
  fs::create_symlink(root_ / "none", a / "dangling");
  std::ofstream(root_ / "x") << "";  // in the working folder, which an empty entry would mean
  const CurrentFolder here(root_);

  // PATH has an empty entry and a relative one. root/x exists in the working folder, yet {"x"}
  // finds b/x, so the empty entry is not taken as the working folder. Folders form the outer loop:
  // {"x","y"} gives a/y because a/x is a folder. A dangling link is passed over, while a link to a
  // regular file is returned as the link's own path. A file without execute permission is still
  // found.
  env_.set("PATH", a.native() + "::" + b.native() + ":relative/none");
  struct Case {
    std::vector<std::string> names;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {{"x", "y"}, a / "y"},
      {{"x"}, b / "x"},
      {{"dangling", "link"}, a / "link"},
      {{"missing"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_on_path(c.names);
    EXPECT_EQ(found, c.found ? std::optional(c.found->native()) : std::nullopt) << c.names.size();
  }
  env_.unset("PATH");
  EXPECT_EQ(find_on_path({"kestro-no-such-program"}), std::nullopt);
  // program_file_names leaves whisper-cli as its only candidate name.
  EXPECT_EQ(program_file_names("whisper-cli"), std::vector<std::string>{"whisper-cli"});
}

TEST_F(Transcription, ParakeetModelPlanChecksTheFiveFilesOfTheNamedFolder) {
  using Kind = ParakeetModelPlan::Kind;
  const fs::path model = parakeet_model("models/parakeet-tdt-0.6b-v3");
  parakeet_model("partial/parakeet-tdt-0.6b-v3", 0);
  parakeet_model("renamed/other-name");
  // The folder named the way a "file://" text reads as a relative path.
  parakeet_model("cwd/file:" + model.native());
  fs::create_directories(root_ / "dirs/parakeet-tdt-0.6b-v3/parakeet_vocab.json");  // a folder, not a file
  parakeet_model("dirs/parakeet-tdt-0.6b-v3", 4);
  const CurrentFolder here(root_ / "cwd");

  const std::string r = root_.native();
  struct Case {
    std::string text;
    Kind kind;
    std::string folder;
  };
  const Case cases[] = {
      {r + "/models", Kind::Folder, r + "/models/parakeet-tdt-0.6b-v3"},
      {" \t" + r + "/models/parakeet-tdt-0.6b-v3\n", Kind::Folder, r + "/models/parakeet-tdt-0.6b-v3"},
      {r + "/models/parakeet-tdt-0.6b-v3/", Kind::Folder, r + "/models/parakeet-tdt-0.6b-v3/"},
      {r + "/models/parakeet-tdt-0.6b-v3/.", Kind::Folder, r + "/models/parakeet-tdt-0.6b-v3/."},
      {"file://" + model.native(), Kind::Folder, "file://" + model.native()},
      {"FILE://" + r + "/elsewhere", Kind::NotFound, ""},
      {r + "/partial", Kind::NotFound, ""},
      {r + "/renamed/other-name", Kind::NotFound, ""},
      {r + "/dirs", Kind::NotFound, ""},
      {"", Kind::NotFound, ""},
      {" \u00a0 ", Kind::NotFound, ""},
      {"https://models.example/parakeet-tdt-0.6b-v3", Kind::Refused, ""},
      {"HTTP://x", Kind::Refused, ""},
      {r + "/models/../s3://bucket", Kind::Refused, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parakeet_model_plan(c.text), (ParakeetModelPlan{.kind = c.kind, .folder = c.folder})) << c.text;
  }
}

TEST_F(Transcription, ReadWhisperJsonTakesTheFirstReadableJsonEntry) {
  const fs::path folder = root_ / "out";
  EXPECT_EQ(read_whisper_json(folder), std::nullopt);
  fs::create_directories(folder / "dir.json");
  std::ofstream(folder / "take.txt") << "{}";
  std::ofstream(folder / ".json") << "{}";
  std::ofstream(folder / "take.JSON") << "{}";
  std::ofstream(folder / "take.json.bak") << "{}";
  std::ofstream(folder / "latin1.json") << "{\"text\":\"caf\xe9\"}";
  // None of these qualifies: a folder named dir.json, a .txt file, a file named only .json, an
  // upper-case .JSON, a .json.bak, and a .json file whose byte 0xE9 is not valid UTF-8. A missing
  // folder also gives nothing. A qualifying file comes back as its text unchanged.
  EXPECT_EQ(read_whisper_json(folder), std::nullopt);
  std::ofstream(folder / "take.words.json") << "{\"a\":1}";
  EXPECT_EQ(read_whisper_json(folder), "{\"a\":1}");
}

// ---------------------------------------------------------------------------------------------------------
// Transcript documents into cues.

TEST(CuesFromWhisperJson, FormsAndTheCueRule) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::string json;
    std::vector<TranscriptCue> cues;
  };
  // Segment times in seconds become milliseconds by truncation and stop at the uint64 maximum, so
  // 1e300 gives kMax. A missing, negative or non-number time counts as 0, and an end before its
  // start is raised to it. So start 2.0009 with end 1.0 gives 2000 to 2000.
  const Case cases[] = {
      {"segments in seconds, text trimmed, end never before start",
       R"({"segments":[{"start":-1.5,"end":"x","text":" hi "},{"start":2.0009,"end":1.0,"text":"a"},)"
       R"({"start":3,"end":4.5,"text":"b"},{"end":0.25,"text":"c"},{"start":1,"text":"d"},)"
       R"({"start":1e300,"end":2e300,"text":"e"},{"start":null,"end":true,"text":"f"}]})",
       {{0, 0, "hi"}, {2000, 2000, "a"}, {3000, 4500, "b"}, {0, 250, "c"}, {1000, 1000, "d"},
        {kMax, kMax, "e"}, {0, 0, "f"}}},
      {"transcription offsets count only as non-negative integers",
       R"({"transcription":[{"offsets":{"from":1.5,"to":900},"text":"a"},{"offsets":{"from":-5,"to":"9"},"text":"b"},)"
       R"({"offsets":{"from":700,"to":600},"text":"c"},{"offsets":[1,2],"text":"d"},{"text":"e"},)"
       R"({"offsets":{"from":18446744073709551615},"text":"f"}]})",
       {{0, 900, "a"}, {0, 0, "b"}, {700, 700, "c"}, {0, 0, "d"}, {0, 0, "e"}, {kMax, kMax, "f"}}},
      {"blank or missing texts and non-objects add nothing, Unicode white space is trimmed",
       R"({"segments":[{"start":0,"text":" \n\t"},{"start":1},{"text":5},7,[{"text":"x"}],null,)"
       R"({"text":"\u00a0caf\u00e9\u3000"}]})",
       {{0, 0, "caf\u00e9"}}},
      {"order is kept, overlaps are not merged",
       R"({"segments":[{"start":5,"end":6,"text":"late"},{"start":0,"end":9,"text":"early"},{"start":0,"end":9,"text":"early"}]})",
       {{5000, 6000, "late"}, {0, 9000, "early"}, {0, 9000, "early"}}},
      {"transcription wins over segments wherever it stands",
       R"({"segments":[{"start":0,"text":"s"}],"transcription":[{"offsets":{"from":1,"to":2},"text":"t"}]})",
       {{1, 2, "t"}}},
      {"an empty transcription array still wins",
       R"({"transcription":[],"segments":[{"start":0,"text":"s"}]})", {}},
      {"a transcription that is no array falls through to segments",
       R"({"transcription":{"0":{"text":"t"}},"segments":[{"start":0,"text":"s"}]})", {{0, 0, "s"}}},
      {"the last of repeated keys counts",
       R"({"transcription":[{"text":"gone"}],"transcription":"no",)"
       R"("segments":[{"text":"a","text":7},{"start":1,"start":"z","text":"b"}]})",
       {{0, 0, "b"}}},
      {"per-token entries are passed over",
       R"({"transcription":[{"offsets":{"from":10,"to":20},"tokens":[{"text":"x","offsets":{"from":0,"to":1},)"
       R"("t_dtw":-1,"p":0.5}],"text":"word"}]})",
       {{10, 20, "word"}}},
      {"segments that are no array", R"({"segments":{"start":0,"text":"s"}})", {}},
      {"a document of another shape", R"([{"segments":[{"text":"s"}]}])", {}},
      {"a bare string", R"(  "text"  )", {}},
  };
  // Transcription offsets count only as non-negative integers, otherwise 0. An array under
  // "transcription" wins over "segments" even when empty, and anything else there falls through.
  // With repeated keys the last one is used, so "text":7 drops that cue. A document that is not an
  // object gives an empty list rather than an error.
  for (const Case& c : cases) {
    const auto cues = cues_from_whisper_json(c.json);
    ASSERT_TRUE(cues) << c.name << ": " << cues.error();
    EXPECT_EQ(*cues, c.cues) << c.name;
  }
}

TEST(CuesFromWhisperJson, TextThatIsNoJsonGivesTheReadersError) {
  // The reader's error text passes through unchanged. 200 nested opening brackets hit its depth
  // limit at column 128.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"segments\":[{\"start\":0,}]}", "trailing comma at line 1 column 25"},
      {"{\"segments\":[]} x", "trailing characters at line 1 column 17"},
      {"{\"transcription\":[{\"offsets\":{\"from\" 1}}]}", "expected `:` at line 1 column 38"},
      {"{\"segments\":[{\"text\":\"a\"}]", "EOF while parsing an object at line 1 column 26"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [json, error] : cases) {
    const auto cues = cues_from_whisper_json(json);
    ASSERT_FALSE(cues) << json;
    EXPECT_EQ(cues.error(), error) << json;
  }
}

}  // namespace
}  // namespace kestro::project
