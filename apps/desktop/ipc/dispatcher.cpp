#include "ipc/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/reply.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/worker_pool.hpp"

namespace kestrova::ipc {
namespace {

// The command thread: runs the synchronous commands one at a time, in the order they were queued, so that the
// GTK thread keeps painting while a command waits (for ffmpeg, a dialog, a join). Made on first use and kept
// until the process ends, like the blocking pool: no job races static destruction at exit.
kestro::sys::WorkerPool& command_thread() {
  static kestro::sys::WorkerPool* thread = new kestro::sys::WorkerPool(1);
  return *thread;
}

// Runs the row's handler and turns a stray exception into the call's error sentence. The handler has answered
// nothing yet (it returns its answer), so the call is still answered exactly once.
Answer run_call(AppSession& session, const Command& command, const Payload& payload) noexcept {
  try {
    Context ctx(session, command, payload);
    return command.route.run(ctx);
  } catch (const std::exception& e) {
    return answer_error(fmt::format("command {} failed: {}", command.name, e.what()));
  } catch (...) {
    return answer_error(fmt::format("command {} failed", command.name));
  }
}

void deliver(Reply& reply, Answer answer) noexcept {
  try {
    reply(std::move(answer));
  } catch (...) {
    // The bridge's own failure to pass the answer on; the caller's thread must live on.
  }
}

// The key of the member of the top-level object whose value holds byte `at` of `text`, or empty. One pass
// that only follows strings and brackets: it also places a fault the parser met too deep to go on.
std::string member_holding(std::string_view text, std::size_t at) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return {};
  std::size_t depth = 0;
  bool in_string = false;
  bool in_value = false;  // past the colon of a member of the top-level object
  std::size_t string_begin = 0;
  std::string_view key;
  for (std::size_t i = first; i < text.size() && i < at; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && !in_value) key = text.substr(string_begin, i + 1 - string_begin);
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; string_begin = i; break;
      case '{': case '[': ++depth; break;
      case '}': case ']':
        if (depth > 0) --depth;
        if (depth == 0) return {};
        break;
      case ':': if (depth == 1) in_value = true; break;
      case ',': if (depth == 1) in_value = false; break;
      default: break;
    }
  }
  if (!in_value || key.empty()) return {};
  auto decoded = kestro::json::from_str<std::string>(key);
  return decoded ? std::move(*decoded) : std::string();
}

// The key to blame for an argument object that does not parse: the member the parser stopped in.
std::string member_at_fault(std::string_view text, const kestro::json::Error& error) {
  if (error.line == 0) return {};
  std::size_t offset = 0;
  for (std::size_t line = 1; line < error.line; ++line) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return {};
    ++offset;
  }
  offset += error.column;  // the column counts the bytes read on the line, the faulty one included
  return member_holding(text, offset == 0 ? 0 : offset - 1);
}

// Every string of `value` longer than a quote may be (members and items, at any depth, and keys).
void long_texts(const kestro::json::Value& value, std::vector<std::string_view>& out) {
  if (const std::string* text = value.if_string()) {
    if (text->size() > kestro::json::QUOTED_CHARS) out.push_back(*text);
  } else if (const kestro::json::Array* items = value.if_array()) {
    for (const kestro::json::Value& item : *items) long_texts(item, out);
  } else if (const kestro::json::Object* members = value.if_object()) {
    for (const auto& [key, member] : *members) {
      if (key.size() > kestro::json::QUOTED_CHARS) out.push_back(key);
      long_texts(member, out);
    }
  }
}

// Cuts each place where `sentence` quotes `value` (as given, or trimmed, in any ASCII case, as operations
// quote it) to its first QUOTED_CHARS characters and "…".
std::string clip_quotes_of(std::string sentence, std::string_view value) {
  const std::string wanted = kestro::json::ascii_lower(kestro::json::trim(value));
  const std::string_view head = kestro::json::quoted_part(wanted);
  if (head.size() == wanted.size()) return sentence;  // short enough to be quoted whole
  std::string lowered = kestro::json::ascii_lower(sentence);
  for (std::size_t at = lowered.find(head); at != std::string::npos; at = lowered.find(head, at + 1)) {
    const std::size_t kept = at + head.size();
    std::size_t end = kept;
    for (std::size_t k = head.size(); end < lowered.size() && k < wanted.size() && lowered[end] == wanted[k]; ++k) {
      ++end;
    }
    while (end > kept && end < sentence.size() && (static_cast<unsigned char>(sentence[end]) & 0xC0) == 0x80) --end;
    if (end == kept) continue;
    sentence.replace(kept, end - kept, "…");
    lowered.replace(kept, end - kept, "…");
  }
  return sentence;
}

}  // namespace

std::string clip_quoted_arguments(std::string sentence, const kestro::json::Value& args) {
  if (kestro::json::char_count(sentence) <= kestro::json::QUOTED_CHARS) return sentence;
  std::vector<std::string_view> values;
  long_texts(args, values);
  for (std::string_view value : values) sentence = clip_quotes_of(std::move(sentence), value);
  return sentence;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", kestro::json::clipped_text(key), command, detail);
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", kestro::json::clipped_text(name));
}

std::string missing_key(std::string_view command, std::string_view key) {
  return invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
}

Context::Context(AppSession& session, const Command& command, const Payload& payload)
    : command_(&command), session_(&session) {
  // A command without arguments reads nothing, whatever came.
  if (command.arg_count() == 0) return;
  if (const auto* bytes = std::get_if<BytesArgs>(&payload)) {
    (void)bytes;
    bytes_ = true;
    return;
  }
  const std::string& text = std::get<JsonArgs>(payload).text;
  if (text.empty()) return;  // no argument object: every required key is missing
  auto parsed = kestro::json::parse(text);
  if (parsed) {
    args_ = std::move(*parsed);
  } else {
    unreadable_ = parsed.error().to_string();
    faulty_key_ = member_at_fault(text, parsed.error());
  }
}

Answer Context::refuse(std::string_view sentence) const {
  return answer_error(clip_quoted_arguments(std::string(sentence), args_));
}

std::expected<const kestro::json::Value*, std::string> Context::argument(std::size_t index) const {
  const ArgSpec spec = command_->arg(index);
  if (bytes_) {
    return std::unexpected(invalid_args(
        spec.key, command_->name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_->name, spec.key)));
  }
  if (!unreadable_.empty()) {
    return std::unexpected(invalid_args(faulty_key_.empty() ? spec.key : faulty_key_, command_->name, unreadable_));
  }
  const kestro::json::Value* value = args_.find(spec.key);  // nullptr when absent or not an object
  if (value == nullptr || (spec.optional && value->is_null())) {
    if (spec.optional) return nullptr;
    return std::unexpected(missing_key(command_->name, spec.key));
  }
  return value;
}

void dispatch_row(AppSession& session, const Command& command, Payload args, Reply reply) {
  if (command.route.on_caller) {
    deliver(reply, run_call(session, command, args));
    return;
  }
  auto job = [&session, &command, args = std::move(args), reply = std::move(reply)]() mutable {
    deliver(reply, run_call(session, command, args));
  };
  if (command.kind == Kind::Sync) {
    command_thread().post(std::move(job));
  } else {
    kestro::sys::blocking_pool().post(std::move(job));
  }
}

bool dispatch_command(AppSession& session, std::string_view name, Payload args, Reply& reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  dispatch_row(session, *command, std::move(args), std::move(reply));
  return true;
}

CallArgs::CallArgs(std::string_view call, std::string_view json) : call_(call) {
  if (json.empty()) return;  // no argument object: every required key is missing
  auto parsed = kestro::json::parse(json);
  if (parsed) {
    args_ = std::move(*parsed);
  } else {
    unreadable_ = parsed.error().to_string();
    faulty_key_ = member_at_fault(json, parsed.error());
  }
}

std::expected<const kestro::json::Value*, std::string> CallArgs::find(std::string_view key, Null null) const {
  if (!unreadable_.empty()) return std::unexpected(invalid_args(faulty_key_.empty() ? key : faulty_key_, call_, unreadable_));
  const kestro::json::Value* value = args_.find(key);  // nullptr when absent or not an object
  if (value == nullptr || (null == Null::IsMissing && value->is_null()))
    return std::unexpected(missing_key(call_, key));
  return value;
}

namespace {

template <class T>
std::expected<T, std::string> read_as(const CallArgs& args, std::string_view key,
                                      std::expected<const kestro::json::Value*, std::string> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  auto read = kestro::json::from_value<T>(**found);
  if (!read) return std::unexpected(invalid_args(key, args.call(), read.error().to_string()));
  return std::move(*read);
}

Answer run_off_table(const OffTableCall& call, const CallHandler& run, const std::string& args_json) noexcept {
  try {
    const CallArgs args(call.name, args_json);
    return run(args);
  } catch (const std::exception& e) {
    if (call.stray != nullptr) return answer_error(call.stray(call.name, e.what()));
    return answer_error(fmt::format("command {} failed: {}", call.name, e.what()));
  } catch (...) {
    return answer_error(fmt::format("command {} failed", call.name));
  }
}

}  // namespace

std::expected<std::string, std::string> CallArgs::text(std::string_view key, Null null) const {
  return read_as<std::string>(*this, key, find(key, null));
}

std::expected<std::uint32_t, std::string> CallArgs::u32(std::string_view key, Null null) const {
  return read_as<std::uint32_t>(*this, key, find(key, null));
}

std::expected<double, std::string> CallArgs::number(std::string_view key, Null null) const {
  return read_as<double>(*this, key, find(key, null));
}

std::expected<bool, std::string> CallArgs::flag(std::string_view key, Null null) const {
  return read_as<bool>(*this, key, find(key, null));
}

void dispatch_call(const OffTableCall& call, std::string args_json, CallHandler run, Reply reply) {
  if (call.where == OffTableCall::Where::Caller) {
    deliver(reply, run_off_table(call, run, args_json));
    return;
  }
  kestro::sys::blocking_pool().post([name = std::string(call.name), where = call.where, stray = call.stray,
                                     args = std::move(args_json), run = std::move(run),
                                     reply = std::move(reply)]() mutable {
    const OffTableCall own{name, where, stray};
    deliver(reply, run_off_table(own, run, args));
  });
}

void invoke(AppSession& session, std::string name, std::string args_json, Reply reply) {
  if (!dispatch_command(session, name, JsonArgs{std::move(args_json)}, reply)) {
    deliver(reply, answer_error(command_not_found(name)));
  }
}

}  // namespace kestrova::ipc
