/*
 * Picks a local transcriber, runs it once on an absolute media path with its output in a temporary
 * folder, and parses the JSON it leaves into caption cues. transcribe_media tries the Parakeet
 * finder first and only then the Whisper finder; each run function checks its model, creates the
 * folder, builds the arguments, runs the program through run_transcriber and reads the output
 * back. Transcript JSON is read with a streaming TextReader: cues_from_whisper_json hands the
 * "transcription" and "segments" arrays to read_cue_array with the matching element reader, and
 * push_cue filters and clamps each element. The temporary folder lives only until the run function
 * returns, so the output is read before that.
 */
#include "kestro/project/captions/transcription.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "kestro/json/error.hpp"
#include "kestro/json/reader.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using kestro::json::Value;

constexpr std::string_view TRANSCRIPT_FOLDER_FAILED = "could not create a folder for the transcript";

// Every failure in this file ends here: the unavailable state, the user's sentence, and no cues.
TranscriptStatus unavailable(std::string reason) {
  return TranscriptStatus{.state = std::string{TRANSCRIPT_UNAVAILABLE}, .reason = std::move(reason), .cues = {}};
}

// Path bytes decoded with from_utf8_lossy, for messages and for arguments; find_on_path returns
// its result this way too.
std::string path_text(const fs::path& path) {
  return kestro::json::from_utf8_lossy(path.native());
}

// The error_code overload keeps a missing file or a denied lookup from throwing; both simply count
// as "not a file". Symbolic links are followed.
bool regular_file_at(const fs::path& path) {
  std::error_code ignored;
  return !path.empty() && fs::is_regular_file(path, ignored);
}

// When the absolute form cannot be made, the path is returned as given so the caller still has
// something to pass on.
fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

// Where /proc/self/exe cannot be read, this gives none and every lookup beside the running program
// is skipped.
std::optional<fs::path> executable_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// The last component of a path as a path library that ignores trailing separators and "." components sees it;
// none for a path ending in "..", a root or nothing.
std::optional<std::string_view> last_component(std::string_view text) {
  while (true) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text == "/" || text.empty()) return std::nullopt;
    const std::size_t slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last == "..") return std::nullopt;
    if (last != ".") return last;
    if (slash == std::string_view::npos) return std::nullopt;  // "." alone
    // The slash is kept so that "/." shrinks to "/" and is caught as the root. Trace: "a/b/./"
    // becomes "a/b/.", then "a/b/", and the next round strips it to "a/b" and returns "b".
    text = text.substr(0, slash + 1);
    if (text == "/") return std::nullopt;
  }
}

// --- transcript documents ---------------------------------------------------------------------------------

struct Element {
  // Absent start means 0, absent end or an end before start means the start, and absent text means
  // no cue.
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  std::optional<std::string> text;
};

void push_cue(std::vector<TranscriptCue>& cues, Element& element) {
  if (!element.text) return;
  const std::string_view text = kestro::json::trim(*element.text);
  if (text.empty()) return;
  const std::uint64_t start = element.start.value_or(0);
  // Example: start 1500 and end 1200 give a cue from 1500 to 1500; an end of 2000 is kept.
  const std::uint64_t end = element.end && *element.end >= start ? *element.end : start;
  cues.push_back(TranscriptCue{.start_ms = start, .end_ms = end, .text = std::string(text)});
}

// Seconds to whole milliseconds: negative and NaN give 0, beyond the u64 range the largest value.
std::uint64_t seconds_to_ms(double seconds) {
  // NaN is tested on its own because every comparison with NaN is false and would slip past "<=
  // 0".
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // Truncates toward zero: 1.2345 s gives 1234.5 and then 1234 ms.
  const double ms = std::trunc(seconds * 1000.0);
  // 2^64 is exact in a double; converting a double at or above it to uint64_t is undefined, so
  // such values are clamped first.
  constexpr double limit = 18446744073709551616.0;  // 2^64
  if (ms >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// A string member: the text when it is a string, none for any other value (the last of repeated keys wins).
void read_text(kestro::json::TextReader& r, std::optional<std::string>& text) {
  // A later non-string value for the same key erases an earlier string, so only the last "text"
  // key decides.
  if (r.peek_type() == Value::Type::String) {
    if (!text) text.emplace();
    r.read_string(*text);
  } else {
    r.skip_value();
    text.reset();
  }
}

// One "transcription" element: "/offsets/from" and "/offsets/to" count only as non-negative integers.
Element read_transcription_element(kestro::json::TextReader& r) {
  Element element;
  // A non-object element is consumed to keep the reader in step and yields an empty element, which
  // push_cue drops.
  if (r.peek_type() != Value::Type::Object) {
    r.skip_value();
    return element;
  }
  r.begin_map("");
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "text") {
      read_text(r, element.text);
    } else if (key == "offsets") {
      // A repeated "offsets" key discards earlier values, so only the last one counts; when it is
      // not an object, both stay unset and the cue starts at 0.
      element.start.reset();
      element.end.reset();
      if (r.peek_type() != Value::Type::Object) {
        r.skip_value();
        continue;
      }
      r.begin_map("");
      std::string_view offset;
      while (r.next_key(offset)) {
        std::optional<std::uint64_t>* slot = offset == "from" ? &element.start
                                             : offset == "to" ? &element.end
                                                              : nullptr;
        if (slot == nullptr) {
          r.skip_value();
        } else {
          *slot = r.read_value().as_u64();
        }
      }
      r.end_map();
    } else {
      r.skip_value();
    }
  }
  r.end_map();
  return element;
}

// One "segments" element: "start" and "end" in seconds; a present key holding no number counts as 0.
Element read_segment_element(kestro::json::TextReader& r) {
  Element element;
  if (r.peek_type() != Value::Type::Object) {
    r.skip_value();
    return element;
  }
  r.begin_map("");
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "text") {
      read_text(r, element.text);
    } else if (key == "start" || key == "end") {
      std::optional<std::uint64_t>& slot = key == "start" ? element.start : element.end;
      const std::optional<double> seconds = r.read_value().as_f64();
      // Unlike the "transcription" reader, a present key without a number gives 0 rather than
      // nothing: "end": null becomes 0, which push_cue then raises to the start.
      slot = seconds ? seconds_to_ms(*seconds) : 0;
    } else {
      r.skip_value();
    }
  }
  r.end_map();
  return element;
}

// The cues of an array member, or none when the member holds no array.
template <Element (*read_element)(kestro::json::TextReader&)>
std::optional<std::vector<TranscriptCue>> read_cue_array(kestro::json::TextReader& r) {
  // A non-array member is consumed and yields none, so cues_from_whisper_json can fall back to the
  // other array. An array with no usable elements still yields an empty vector that counts as
  // found.
  if (r.peek_type() != Value::Type::Array) {
    r.skip_value();
    return std::nullopt;
  }
  std::vector<TranscriptCue> cues;
  r.begin_seq("");
  while (r.next_element()) {
    Element element = read_element(r);
    push_cue(cues, element);
  }
  r.end_seq();
  return cues;
}

// --- running a transcriber --------------------------------------------------------------------------------

struct RunResult {
  // NotStarted is the default so that the early return after a failed spawn carries it without
  // setting anything.
  enum class Kind { NotStarted, Failed, Succeeded } kind = Kind::NotStarted;
  std::string start_error;  // NotStarted: the system's text
  std::string first_error_line;  // Failed: first non-blank line of the error output, possibly empty
};

// Decodes lossily, splits on "\n" and drops one trailing "\r"; the first line holding more than
// white space is returned untrimmed. Example: "\n  \r\nbad model\n" gives "bad model".
std::string first_non_blank_line(std::string_view output) {
  const std::string text = kestro::json::from_utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!kestro::json::trim(line).empty()) return std::string(line);
  }
  return {};
}

// Runs the program with empty standard input, collecting both outputs, and waits for it however long it takes.
RunResult run_transcriber(const fs::path& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = absolute_path(program).native();
  spec.args = std::move(args);
  // Standard input is null, so a transcriber that reads input sees its end at once rather than
  // this process's input.
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Pipe;
  spec.err = kestro::sys::ProcessSpec::Io::Pipe;
  auto child = kestro::sys::Child::spawn(spec);
  RunResult result;
  if (!child) {
    result.start_error = kestro::sys::error_text(child.error());
    return result;
  }
  // Blocks with no time limit until the child ends.
  const kestro::sys::ExitStatus status = child->wait();
  if (status.success()) {
    result.kind = RunResult::Kind::Succeeded;
  } else {
    result.kind = RunResult::Kind::Failed;
    // The error output is looked at only on failure.
    result.first_error_line = first_non_blank_line(child->take_err());
  }
  return result;
}

// A private folder (mode 0700, random suffix) in the system's temporary folder, removed with everything in it
// when the run's TempDir goes.
std::optional<kestro::sys::TempDir> transcript_folder(std::string_view prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  // A missing temporary folder yields none, which both runners report as TRANSCRIPT_FOLDER_FAILED.
  if (error) return std::nullopt;
  auto folder = kestro::sys::TempDir::create(absolute_path(base), prefix);
  if (!folder) return std::nullopt;
  // The TempDir is moved out to the caller, whose scope decides when the folder and its files go.
  return std::move(*folder);
}

std::optional<std::string> read_text_file(const fs::path& path) {
  auto bytes = kestro::sys::read_file(path);
  // Contents that are not UTF-8 count as unreadable, just as a missing file does.
  if (!bytes || !kestro::json::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// --- Parakeet ---------------------------------------------------------------------------------------------

std::optional<fs::path> find_parakeet_program() {
  // A set KESTROVA_PARAKEET_BIN ends the Parakeet search: when it names no file, nothing else is
  // searched and transcribe_media goes on to Whisper.
  if (const auto bin = kestro::sys::env_var("KESTROVA_PARAKEET_BIN")) {
    if (regular_file_at(*bin)) return fs::path(*bin);
    return std::nullopt;
  }
  if (auto found = find_on_path(program_file_names("kestro-parakeet"))) return fs::path(*found);
  if (const auto folder = executable_folder()) {
    const fs::path beside = *folder / "kestro-parakeet";
    if (regular_file_at(beside)) return beside;
  }
  return std::nullopt;
}

ParakeetModelPlan find_parakeet_model() {
  // A set, valid-UTF-8 KESTROVA_PARAKEET_MODEL decides the plan outright, even NotFound or
  // Refused; only an unset or non-UTF-8 value falls back to the folders beside the program.
  if (const auto text = kestro::sys::env_var("KESTROVA_PARAKEET_MODEL");
      text && kestro::json::is_valid_utf8(*text)) {
    return parakeet_model_plan(*text);
  }
  const auto folder = executable_folder();
  if (!folder) return {};
  for (const char* entry : {"Parakeet", "../Resources/Parakeet"}) {
    ParakeetModelPlan plan = parakeet_model_plan(path_text(*folder / entry));
    // Only a Folder plan ends the loop, so a NotFound at "Parakeet" goes on to
    // "../Resources/Parakeet".
    if (plan.kind == ParakeetModelPlan::Kind::Folder) return plan;
  }
  return {};
}

TranscriptStatus run_parakeet(const fs::path& program, const fs::path& media) {
  const ParakeetModelPlan model = find_parakeet_model();
  if (model.kind == ParakeetModelPlan::Kind::Refused) {
    return unavailable("Parakeet stays on this Mac. A remote model URL was refused.");
  }
  if (model.kind == ParakeetModelPlan::Kind::NotFound) {
    return unavailable("Parakeet TDT 0.6B v3 is not in the app bundle. Kestrova does not download it.");
  }
  const auto folder = transcript_folder("kestro-parakeet-");
  if (!folder) return unavailable(std::string{TRANSCRIPT_FOLDER_FAILED});
  const fs::path words = folder->path() / "words.json";
  const RunResult run = run_transcriber(
      program, {"--model", absolute_path(model.folder).native(), "--input", media.native(), "--output",
                words.native()});
  switch (run.kind) {
    case RunResult::Kind::NotStarted: return unavailable("kestro-parakeet did not start: " + run.start_error);
    case RunResult::Kind::Failed:
      return unavailable(run.first_error_line.empty() ? std::string("Parakeet failed") : run.first_error_line);
    case RunResult::Kind::Succeeded: break;
  }
  const auto text = read_text_file(words);
  // A missing or non-UTF-8 file and unparseable JSON collapse into one message; the empty
  // unexpected only gives both branches one type. A valid transcript with no cues is not a
  // failure.
  auto cues = text ? cues_from_whisper_json(*text) : std::unexpected(std::string());
  if (!cues) return unavailable("kestro-parakeet finished without a transcript file");
  return transcript_from_cues(std::move(*cues));
}

// --- Whisper ----------------------------------------------------------------------------------------------

std::optional<fs::path> find_whisper_program() {
  // WHISPER_PATH is read again for each name, and for each name it is checked before the search
  // path, so "whisper" on the search path wins over "whisper-cli" in the WHISPER_PATH folder. A
  // WHISPER_PATH naming a file is returned on the first round whatever its name.
  for (const char* name : {"whisper", "whisper-cli", "faster-whisper"}) {
    if (const auto configured = kestro::sys::env_var("WHISPER_PATH"); configured && !configured->empty()) {
      if (regular_file_at(*configured)) return fs::path(*configured);
      for (const std::string& file : program_file_names(name)) {
        const fs::path inside = fs::path(*configured) / file;
        if (regular_file_at(inside)) return inside;
      }
    }
    if (auto found = find_on_path(program_file_names(name))) return fs::path(*found);
  }
  return std::nullopt;
}

// "whisper-cli" and "faster-whisper" take "-m model -f media -oj -of base"; every other name takes
// "media --model model --output_format json --output_dir folder".
bool takes_flag_arguments(const fs::path& program) {
  const fs::path file = program.filename();
  // The file name when it is non-empty UTF-8, else the whole path as text. Suffix matching means
  // "whisper-cli.exe" and "my-faster-whisper" take flags, while "whisper" does not.
  std::string name = kestro::json::is_valid_utf8(file.native()) && !file.empty() ? file.native()
                                                                                 : path_text(program);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name.ends_with("whisper-cli") || name.ends_with("faster-whisper");
}

TranscriptStatus run_whisper(const fs::path& program, const fs::path& media) {
  const std::string program_text = path_text(program);
  const auto model = kestro::sys::env_var("KESTROVA_WHISPER_MODEL");
  if (!model) {
    return unavailable(fmt::format(
        "{} is installed and no local Whisper model was found. Set KESTROVA_WHISPER_MODEL to a model file.",
        program_text));
  }
  // An empty KESTROVA_WHISPER_MODEL is no regular file and so gets this second message, not the
  // first.
  if (!regular_file_at(*model)) {
    return unavailable(
        fmt::format("{} is installed and {} is not a model file. Set KESTROVA_WHISPER_MODEL to a model file.",
                    program_text, kestro::json::from_utf8_lossy(*model)));
  }
  const auto folder = transcript_folder("kestro-whisper-");
  if (!folder) return unavailable(std::string{TRANSCRIPT_FOLDER_FAILED});

  const std::string model_text = path_text(absolute_path(*model));
  const std::string media_text = path_text(media);
  std::vector<std::string> args;
  if (takes_flag_arguments(program)) {
    // read_whisper_json later takes whatever .json file appears in the folder, so the exact name
    // the program derives from the "words" base does not matter.
    args = {"-m", model_text, "-f", media_text, "-oj", "-of", path_text(folder->path() / "words")};
  } else {
    args = {media_text, "--model", model_text, "--output_format", "json", "--output_dir", path_text(folder->path())};
  }
  const RunResult run = run_transcriber(program, std::move(args));
  switch (run.kind) {
    case RunResult::Kind::NotStarted:
      return unavailable(fmt::format("{} did not start: {}", program_text, run.start_error));
    case RunResult::Kind::Failed:
      return unavailable(fmt::format("{} failed: {}", program_text,
                                     run.first_error_line.empty() ? "the transcriber failed" : run.first_error_line));
    case RunResult::Kind::Succeeded: break;
  }
  const auto text = read_whisper_json(folder->path());
  auto cues = text ? cues_from_whisper_json(*text) : std::unexpected(std::string());
  if (!cues) return unavailable(fmt::format("{} finished without a transcript file", program_text));
  return transcript_from_cues(std::move(*cues));
}

}  // namespace

std::optional<std::string> find_on_path(const std::vector<std::string>& names) {
  std::vector<std::string> folders;
  if (const auto path = kestro::sys::env_var("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Example: "/a::/b:" yields the folders "/a" and "/b".
      if (!entry.empty()) folders.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // These may repeat a PATH entry; the first hit is returned either way.
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      const fs::path candidate = fs::path(folder) / name;
      if (regular_file_at(candidate)) return path_text(candidate);
    }
  }
  return std::nullopt;
}

std::vector<std::string> program_file_names(std::string_view name) {
  return {std::string(name)};
}

ParakeetModelPlan parakeet_model_plan(std::string_view text) {
  const std::string_view trimmed = kestro::json::trim(text);
  // A blank text yields the default NotFound plan.
  if (trimmed.empty()) return {};
  const std::string lower = kestro::json::ascii_lower(trimmed);
  if (lower.find("://") != std::string::npos && !lower.starts_with("file://")) {
    return {.kind = ParakeetModelPlan::Kind::Refused, .folder = {}};
  }
  fs::path candidate{std::string(trimmed)};
  // "/m/parakeet-tdt-0.6b-v3/" already ends in the model name and is kept; "/m" becomes
  // "/m/parakeet-tdt-0.6b-v3". Texts ending in "..", a root or "." alone give no component and get
  // the name appended.
  if (last_component(trimmed) != PARAKEET_MODEL_NAME) candidate /= PARAKEET_MODEL_NAME;
  static constexpr std::array<std::string_view, 5> kModelFiles = {
      "Preprocessor.mlmodelc/coremldata.bin", "Encoder.mlmodelc/coremldata.bin", "Decoder.mlmodelc/coremldata.bin",
      "JointDecisionv3.mlmodelc/coremldata.bin", "parakeet_vocab.json"};
  // All five files must be regular files; one missing yields NotFound.
  for (const std::string_view file : kModelFiles) {
    if (!regular_file_at(candidate / file)) return {};
  }
  return {.kind = ParakeetModelPlan::Kind::Folder, .folder = std::move(candidate)};
}

std::optional<std::string> read_whisper_json(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  // increment with an error_code does not throw; an error there ends the search with none.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = entries->path().filename().native();
    const std::size_t dot = name.rfind('.');
    // "a.b.json" passes, while "a.JSON" and the hidden ".json" (dot at 0) do not.
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "json") continue;
    // A .json file that cannot be read or is not UTF-8 is passed over for the next one.
    if (auto text = read_text_file(entries->path())) return text;
  }
  return std::nullopt;
}

std::expected<std::vector<TranscriptCue>, std::string> cues_from_whisper_json(std::string_view text) {
  try {
    kestro::json::TextReader r(text);
    std::optional<std::vector<TranscriptCue>> transcription;
    std::optional<std::vector<TranscriptCue>> segments;
    // A document that is not an object is consumed whole and gives an empty cue list, not an
    // error.
    if (r.peek_type() == Value::Type::Object) {
      r.begin_map("");
      std::string_view key;
      while (r.next_key(key)) {
        if (key == "transcription") {
          transcription = read_cue_array<read_transcription_element>(r);
        } else if (key == "segments") {
          segments = read_cue_array<read_segment_element>(r);
        } else {
          r.skip_value();
        }
      }
      r.end_map();
    } else {
      r.skip_value();
    }
    r.finish();
    // A "transcription" array, even an empty one, takes precedence over "segments".
    if (transcription) return std::move(*transcription);
    if (segments) return std::move(*segments);
    return std::vector<TranscriptCue>{};
  } catch (kestro::json::Failure& failure) {
    return std::unexpected(failure.error.to_string());
  }
}

TranscriptStatus transcribe_media(const fs::path& media) {
  // A missing take stops before any transcriber is searched.
  if (!regular_file_at(media)) return unavailable("that take is not on disk");
  // Handed to the transcriber absolute, so that a take named "-x.mp4" never reads as an option.
  const fs::path absolute_media = absolute_path(media);
  // A found Parakeet program gives the final answer, even when its run fails; Whisper is tried
  // only when none is found.
  if (const auto parakeet = find_parakeet_program()) return run_parakeet(*parakeet, absolute_media);
  if (const auto whisper = find_whisper_program()) return run_whisper(*whisper, absolute_media);
  return unavailable_transcript();
}

}  // namespace kestro::project
