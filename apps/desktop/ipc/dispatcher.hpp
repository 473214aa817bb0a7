#pragma once
// The front end's one way in: a command name, its arguments as JSON, and a handle that is answered once.
//
// Threads: `invoke` may be called from any thread (the window layer calls it from the GTK thread) and returns
// at once. Synchronous commands run one at a time, in the order `invoke` received them, on the dispatcher's
// own command thread; the asynchronous ones run on kestro::sys::blocking_pool(). "ack_quit" and unknown names
// are answered before `invoke` returns, on the calling thread. A Reply is therefore called on any of these
// threads; the window layer moves the answer to the GTK thread itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::ipc {

// One answer to the front end: `ok` true with `body` the compact JSON text of the reply value, or `ok` false
// with `body` the error sentence written as a JSON string literal (so the bridge can hand either to the page
// verbatim).
struct Answer {
  bool ok = false;
  std::string body;
  bool operator==(const Answer&) const = default;
};
using Reply = std::function<void(Answer)>;  // called exactly once, on whichever thread finished

// Queues one call from the front end against `session` (the session the caller serves; it must outlive the
// call's answer). `args_json` is the JSON text of the arguments object ("" when the call
// carried none). Synchronous commands run one at a time, in order, on the command thread; the twelve
// asynchronous ones on kestro::sys::blocking_pool(). An unknown name is answered "Command {} not found".
void invoke(AppSession& session, std::string name, std::string args_json, Reply reply);

// What a call carries instead of an argument object: JSON text ("" for none), or a raw byte body, which no
// command can read an argument from.
struct JsonArgs {
  std::string text;
};
struct BytesArgs {
  std::string bytes;
};
using Payload = std::variant<JsonArgs, BytesArgs>;

// The handler behind `invoke`: answers true when `name` is a command of the table and the call was taken over (the
// reply used, or handed to the command thread or the pool, which will use it); false when the name is
// unknown, in which case `reply` was not called and the caller answers "Command {} not found". The name is
// matched byte for byte, without allocating.
bool dispatch_command(AppSession& session, std::string_view name, Payload args, Reply& reply);

// The sentence of the unknown-name answer, as plain text: "Command {name} not found".
std::string command_not_found(std::string_view name);

// The argument sentence of a required key that the call did not carry:
// "invalid args `{key}` for command `{command}`: command {command} missing required key {key}".
std::string missing_key(std::string_view command, std::string_view key);

// ---------------------------------------------------------------------------------------------------------------
// Calls answered outside the command table: the "plugin:…" calls of the window (version, event listen and
// unlisten, restart) and of the updater. They are no rows, but they pass the same boundary as a row: their
// arguments are read with the rows' sentences, their work runs where the dispatcher puts it, and a stray
// exception becomes the call's error answer. The reply is called exactly once.

// The arguments of one such call, read key by key in the order its handler needs them.
class CallArgs {
 public:
  // What a null under a required key counts as: a value of the wrong type (as for the table's rows), or absent.
  enum class Null : std::uint8_t { IsValue, IsMissing };

  // `json` is the arguments object's text ("" for none). Unreadable text fails every read with the parser's
  // sentence.
  CallArgs(std::string_view call, std::string_view json);

  std::expected<std::string, std::string> text(std::string_view key, Null null = Null::IsValue) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key, Null null = Null::IsValue) const;
  std::expected<double, std::string> number(std::string_view key, Null null = Null::IsValue) const;
  std::expected<bool, std::string> flag(std::string_view key, Null null = Null::IsValue) const;

  std::string_view call() const { return call_; }

 private:
  std::expected<const kestro::json::Value*, std::string> find(std::string_view key, Null null) const;

  std::string_view call_;
  kestro::json::Value args_;
  std::string unreadable_;
  std::string faulty_key_;  // the member whose value the parser stopped in, when it stopped in one
};

using CallHandler = std::function<Answer(const CallArgs&)>;

struct OffTableCall {
  std::string_view name;  // copied for the job
  // Where `run` runs: on the calling thread before `dispatch_call` returns, or on kestro::sys::blocking_pool().
  enum class Where : std::uint8_t { Caller, Pool } where = Where::Caller;
  // The error sentence of a std::exception escaping `run`, from the call's name and the exception's text;
  // null: the rows' "command {name} failed: {what}". Anything else thrown answers "command {name} failed".
  std::string (*stray)(std::string_view name, std::string_view what) = nullptr;
};

// Runs `run` for one off-table call as `call` says and answers its result, its argument error or its stray
// exception through `reply`.
void dispatch_call(const OffTableCall& call, std::string args_json, CallHandler run, Reply reply);

}  // namespace kestrova::ipc

namespace kestrova {
// Every folder's tests compare answers: the type is named in kestrova as well.
using ipc::Answer;
}  // namespace kestrova

namespace kestrova {
// Every folder's tests compare answers: the type is named in kestrova as well.
using ipc::Answer;
}  // namespace kestrova
