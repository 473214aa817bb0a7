// The editor's instruction planner: JSON instructions, local verbs, then the chat-completion service via curl.

#include "kestro/project/editor/editor_planner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor_text.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {

namespace {

using kestro::json::Value;
using Plan = std::expected<Value, std::string>;
using editor_text::split_words;

// Sent as the system message in every model request built by planner_request_body.
constexpr std::string_view SYSTEM_PROMPT =
    "Return one JSON object and no markdown. action is trim, split, hide, show, add, trash, bubble, or captions. "
    "Fields you may set: clipId, startMs, endMs, atMs, track, kind, label, source, x, y. Do not invent "
    "transcript words. Do not ask to delete a file.";
// The error sentences returned by plan_with_model, each saying the take was not uploaded.
constexpr std::string_view NO_KEY = "Set XAI_API_KEY to ask Grok. The take was not uploaded.";
constexpr std::string_view NO_ANSWER = "Grok did not answer. The take was not uploaded.";
constexpr std::string_view NO_JSON = "Grok did not return JSON. The take was not uploaded.";
constexpr std::string_view NO_EDIT = "Grok did not return an edit. The take was not uploaded.";

Plan fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// Joins the words from index `from` to the end with single spaces, or gives empty text when `from`
// is past the end. For example ["add","x","y","a","b"] from 3 gives "a b".
std::string joined(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// The first two words after the verb that read as clock times become start and end, in that order,
// and later times are ignored. The first word that is not a time becomes clipId, or "" if there is
// none. For example "trim c2 1:00 1:30.5" gives c2, 60000, 90500.
Plan plan_trim(const std::vector<std::string_view>& words) {
  std::vector<std::uint64_t> times;
  std::optional<std::string_view> clip;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (const auto ms = clock_ms(words[i])) {
      times.push_back(*ms);
    } else if (!clip) {
      clip = words[i];
    }
  }
  if (times.size() < 2) return fail("trim needs a start and an end in milliseconds");
  return Value::object({{"action", "trim"},
                        {"clipId", std::string(clip.value_or(""))},
                        {"startMs", times[0]},
                        {"endMs", times[1]}});
}

// The service key as it may be handed on: set, valid text, not blank, and a single header line.
std::optional<std::string> usable_key() {
  auto key = kestro::sys::env_var("XAI_API_KEY");
  // The trim is only tested: the key that is returned keeps any white space around it.
  if (!key || !kestro::json::is_valid_utf8(*key) || kestro::json::trim(*key).empty()) return std::nullopt;
  if (key->find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return key;
}

// The host from KESTROVA_XAI_HOST, trimmed, when it is valid UTF-8 and not blank; otherwise
// DEFAULT_PLANNER_HOST.
std::string planner_host() {
  auto host = kestro::sys::env_var("KESTROVA_XAI_HOST");
  if (host && kestro::json::is_valid_utf8(*host)) {
    const std::string_view trimmed = kestro::json::trim(*host);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(DEFAULT_PLANNER_HOST);
}

// A pipe whose read end curl inherits as descriptor 3, already holding the header line and closed for
// writing, so the key never appears among curl's arguments.
struct HeaderPipe {
  int read_fd = -1;
  ~HeaderPipe() {
    if (read_fd >= 0) ::close(read_fd);
  }
};

// The read end is stored in the pipe before writing, so the destructor closes it on any failure.
// The write end is closed on every path, so the reader sees end of file right after the line. A
// write interrupted by a signal is retried.
std::expected<void, std::string> fill_header_pipe(HeaderPipe& pipe, const std::string& line) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(kestro::sys::errno_text(errno));
  pipe.read_fd = fds[0];
  // A header line is far below the pipe's capacity, so this write never waits for a reader.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fds[1], line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fds[1]);
      return std::unexpected(kestro::sys::errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  return {};
}

// Leading fence markers (```json, then ```), trailing ```, and white space around.
std::string_view unfence(std::string_view content) {
  // Only markers at the very start or end are removed, and the loops remove repeats. For example
  // "```json\n{...}\n```" becomes "{...}".
  std::string_view s = kestro::json::trim(content);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  return kestro::json::trim(s);
}

}  // namespace

// The user message is the timeline summary, a newline, then "Instruction: " and the instruction.
// Temperature 0 is sent with every request.
std::string planner_request_body(std::string_view instruction, std::string_view summary) {
  std::string user(summary);
  user += "\nInstruction: ";
  user += instruction;
  const Value body = Value::object(
      {{"messages", Value::array({Value::object({{"content", SYSTEM_PROMPT}, {"role", "system"}}),
                                  Value::object({{"content", std::move(user)}, {"role", "user"}})})},
       {"model", PLANNER_MODEL},
       {"temperature", 0}});
  return kestro::json::to_string(body);
}

// Only the verb is lower-cased; the other words keep their case. Text with no known verb fails
// with NEEDS_A_MODEL, and plan_instruction takes that error as the signal to ask the model.
Plan plan_local(std::string_view t) {
  const std::vector<std::string_view> words = split_words(t);
  const std::string verb = words.empty() ? std::string() : kestro::json::ascii_lower(words[0]);
  if (verb == "split") {
    // Scans from the end, so the last word that reads as a time is used. For example "split at
    // 2:05" gives atMs 125000.
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      if (const auto ms = clock_ms(*it)) return Value::object({{"action", "split"}, {"atMs", *ms}});
    }
    return fail("split needs a time in milliseconds");
  }
  if (verb == "trash") {
    // The second word is the clip id and any later words are ignored.
    if (words.size() < 2) return fail("name the clip");
    return Value::object({{"action", "trash"}, {"clipId", words[1]}});
  }
  if (verb == "trim") return plan_trim(words);
  if (verb == "hide" || verb == "show") {
    std::string track = joined(words, 1);
    if (track.empty()) return fail("name the track");
    // The lower-cased verb becomes the action, and the track is all the remaining words.
    return Value::object({{"action", verb}, {"track", std::move(track)}});
  }
  // "bubble" may appear anywhere in the text. x and y are the first two words that read as
  // numbers. For example "move bubble to 0.2 0.8" gives x 0.2, y 0.8.
  if (verb == "move" && kestro::json::ascii_lower(t).find("bubble") != std::string::npos) {
    std::vector<double> numbers;
    for (const std::string_view w : words) {
      if (const auto v = editor_text::parse_f64(w)) numbers.push_back(*v);
    }
    if (numbers.size() < 2) return fail("move bubble needs an x and a y from 0 to 1");
    // A non-finite number becomes null, which the bubble action refuses.
    return Value::object({{"action", "bubble"}, {"x", numbers[0]}, {"y", numbers[1]}});
  }
  if (verb == "add") {
    // "add captions" is matched in any case. Otherwise kind and label are the next two words and
    // source is the rest, which may be empty.
    if (words.size() >= 2 && kestro::json::eq_ignore_ascii_case(words[1], "captions")) {
      return Value::object({{"action", "captions"}});
    }
    if (words.size() < 3) return fail("add needs a kind and a label");
    return Value::object(
        {{"action", "add"}, {"kind", words[1]}, {"label", words[2]}, {"source", joined(words, 3)}});
  }
  return fail(NEEDS_A_MODEL);
}

// The key is checked first, and without it no process is started. The flow is: header pipe, then
// curl with the body on its stdin, then wait for exit, then the reply's message content is
// unfenced and parsed as the action.
Plan plan_with_model(std::string_view instruction, std::string_view summary) {
  const auto key = usable_key();
  if (!key) return fail(NO_KEY);
  const std::string host = planner_host();
  const std::string body = planner_request_body(instruction, summary);

  HeaderPipe header;
  if (auto filled = fill_header_pipe(header, "Authorization: Bearer " + *key + "\n"); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  kestro::sys::ProcessSpec spec;
  spec.program = "curl";
  // curl reads the body from its stdin ("--data-binary @-") and the header from descriptor 3. It
  // is limited to 40 seconds, and -sS keeps curl quiet except for errors.
  spec.args = {"-sS", "--max-time", "40",
               "-X", "POST", "https://" + host + std::string(PLANNER_PATH),
               "-H", "Content-Type: application/json",
               "-H", "@/dev/fd/3",
               "--data-binary", "@-"};
  spec.in = kestro::sys::ProcessSpec::Io::Pipe;
  spec.inherit_fds = {{header.read_fd, 3}};
  auto child = kestro::sys::Child::spawn(spec);
  // If spawning fails, the HeaderPipe destructor closes the read end. On success the parent closes
  // its own copy and marks it -1, so the destructor does not close it a second time.
  if (!child) return fail("curl is not available to reach " + host + ". The take was not uploaded.");
  ::close(header.read_fd);
  header.read_fd = -1;

  if (child->stdin_fd() < 0) return fail("could not write the edit request");
  if (auto written = child->write_stdin(body); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  child->close_stdin();
  const kestro::sys::ExitStatus status = child->wait();
  // Any unsuccessful exit, a timeout included, gives NO_ANSWER, and the reply text is not read.
  if (!status.success()) return fail(NO_ANSWER);

  const auto reply = kestro::json::parse(child->take_out());
  if (!reply) return fail(NO_JSON);
  // The string at the JSON pointer /choices/0/message/content (an array index or an object's key "0").
  const Value& root = *reply;
  const Value& choices = root["choices"];
  const Value& first = choices.is_array() ? choices[std::size_t{0}] : choices["0"];
  // A missing path or content that is not a string gives empty text, which does not parse and ends
  // in NO_EDIT.
  const std::string_view content = first["message"]["content"].as_str().value_or("");
  auto action = kestro::json::parse(unfence(content));
  if (!action) return fail(NO_EDIT);
  // The parsed value is returned as the action without checking that it is an object.
  return std::move(*action);
}

// Trimmed text starting with "{" is parsed as the instruction itself, and a parse failure returns
// the parser's error text. Otherwise the local verbs are tried. Only their NEEDS_A_MODEL failure
// goes to the model, with the untrimmed instruction and the timeline summary; every other local
// failure is returned as it is.
Plan plan_instruction(std::string_view instruction, const Timeline& timeline) {
  const std::string_view t = kestro::json::trim(instruction);
  if (t.starts_with("{")) {
    auto parsed = kestro::json::parse(t);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    return std::move(*parsed);
  }
  auto local = plan_local(t);
  if (!local && local.error() == NEEDS_A_MODEL) return plan_with_model(instruction, summary(timeline));
  return local;
}

}  // namespace kestro::project
