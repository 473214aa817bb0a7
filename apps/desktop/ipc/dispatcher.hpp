#pragma once
// The front end's one way in: a command name, its arguments as JSON, and a handle that is answered once.
//
// Threads: `invoke` may be called from any thread (the window layer calls it from the GTK thread) and returns
// at once. Synchronous commands run one at a time, in the order `invoke` received them, on the dispatcher's
// own command thread; the asynchronous ones run on kestro::sys::blocking_pool(). "ack_quit" and unknown names
// are answered before `invoke` returns, on the calling thread. A Reply is therefore called on any of these
// threads; the window layer moves the answer to the GTK thread itself.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::shell {

struct AppSession;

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

// The handler behind `invoke`: answers true when `name` is a routed command and the call was taken over (the
// reply used, or handed to the command thread or the pool, which will use it); false when the name is
// unknown, in which case `reply` was not called and the caller answers "Command {} not found". The name is
// matched byte for byte, without allocating.
bool dispatch_command(AppSession& session, std::string_view name, Payload args, Reply& reply);

// The sentence of the unknown-name answer, as plain text: "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace kestrova::shell
