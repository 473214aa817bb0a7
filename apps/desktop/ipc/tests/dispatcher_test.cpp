// The dispatcher, headless: argument reading and its sentences, unknown names, "ack_quit" and "finish_quit",
// the command thread, the pool, and failures inside jobs. Rows of the test's own stand in where no routed
// command of the table has the shape a case needs.

#include "ipc/dispatcher.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/quit.hpp"
#include "dispatch_support.hpp"
#include "ipc/command.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/worker_pool.hpp"

namespace kestrova::ipc {
namespace {

using namespace std::chrono_literals;
using testing::Captured;
using testing::error_answer;
using testing::ok_answer;
using kestro::json::Value;

// Two required u32 fields. A record without one of them is refused by its reader with "missing
// field", and the table cases also accept a Spot written as a two-element array.
struct Spot {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  static constexpr std::string_view json_name = "Spot";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("x", &Spot::x), required("y", &Spot::y)};
  }
};

// Echoes the arguments that were given (absent optional ones left out), so a case sees what was read.
Value probe(std::string zeta, std::optional<std::uint32_t> alpha, std::int32_t offset,
            std::optional<std::uint64_t> seen, std::optional<double> scale, std::optional<float> gain,
            std::optional<std::vector<std::string>> ids, std::optional<Value> payload, std::optional<bool> on,
            std::optional<Spot> spot, std::optional<std::vector<Spot>> spots) {
  // Sets keys only for arguments that were given, so an absent optional, or one sent as null,
  // leaves its key out. The expected answers list the keys sorted, whatever order they were set
  // in.
  Value out = Value::object();
  out["zeta"] = zeta;
  out["offset"] = offset;
  if (alpha) out["alpha"] = *alpha;
  if (seen) out["seen"] = *seen;
  if (scale) out["scale"] = *scale;
  if (gain) out["gain"] = *gain;
  if (ids) out["ids"] = kestro::json::to_value(*ids);
  if (payload) out["payload"] = *payload;
  if (on) out["on"] = *on;
  if (spot) out["spot"] = kestro::json::to_value(*spot);
  if (spots) out["spots"] = kestro::json::to_value(*spots);
  return out;
}

// Read in this order; "zeta" first although it sorts last among the keys of an object.
constexpr Command PROBE{"probe_arguments",
                        {"zeta", "alpha", "offset", "seen", "scale", "gain", "ids", "payload", "on", "spot", "spots"},
                        SYNC,
                        route<&probe>()};
// Compile-time check that PROBE's key list fits probe's parameters.
static_assert(keys_match(PROBE));

// Dispatches one row against the session passed, or a fresh one when none is passed, and blocks
// until it is answered. If no answer comes, a failure is recorded and a default Answer is
// returned, so the caller's comparison fails as well.
Answer dispatch_and_wait(const Command& row, Payload payload, AppSession* session = nullptr) {
  const auto own = testing::fresh_session();
  Captured captured;
  dispatch_row(session != nullptr ? *session : *own, row, std::move(payload), captured.reply());
  auto got = captured.wait();
  if (!got) {
    ADD_FAILURE() << "no answer from " << row.name;
    return {};
  }
  return got->answer;
}

// The refusal sentence for a PROBE argument. Like the real row's sentence, it has the form
// "invalid args `key` for command `probe_arguments`: detail".
std::string invalid(std::string_view key, std::string_view detail) {
  return invalid_args(key, "probe_arguments", detail);
}

// One case of a table test: a label printed on failure, the argument text and the expected answer.
// A null text means the text is built at run time elsewhere.
struct ArgCase {
  const char* what;
  const char* args;
  Answer expected;
};

// Dispatches PROBE once per case. When several arguments are bad, the first in the row's key order
// is blamed: in {"alpha":-1,"zeta":5}, zeta is read first, so zeta is named. An empty text or a
// non-object reports the first key as missing, while unparsable text gives the parser's position.
TEST(DispatchArguments, TypeTable) {
  const ArgCase cases[] = {
      {"required only", R"({"zeta":"z","offset":-5})", testing::ok_answer(R"({"offset":-5,"zeta":"z"})")},
      {"optional null is not given",
       R"({"zeta":"z","offset":0,"alpha":null,"ids":null,"payload":null,"spot":null})",
       ok_answer(R"({"offset":0,"zeta":"z"})")},
      {"extra keys ignored", R"({"zeta":"z","offset":1,"extra":[1,{"a":2}],"state":5})",
       ok_answer(R"({"offset":1,"zeta":"z"})")},
      {"every type at its edge",
       R"({"zeta":"","alpha":4294967295,"offset":-2147483648,"seen":18446744073709551615,"scale":2,"gain":0.5,)"
       R"("ids":["a","é"],"payload":{"k":[1,null]},"on":false,"spot":{"y":2,"x":1},"spots":[[3,4]]})",
       ok_answer(R"({"alpha":4294967295,"gain":0.5,"ids":["a","é"],"offset":-2147483648,"on":false,)"
                 R"("payload":{"k":[1,null]},"scale":2.0,"seen":18446744073709551615,"spot":{"x":1,"y":2},)"
                 R"("spots":[{"x":3,"y":4}],"zeta":""})")},
      {"required text null", R"({"zeta":null,"offset":1})",
       testing::error_answer(invalid("zeta", "invalid type: null, expected a string"))},
      {"required missing", R"({"zeta":"z"})",
       error_answer(invalid("offset", "command probe_arguments missing required key offset"))},
      {"unsigned -1", R"({"zeta":"z","alpha":-1,"offset":1})",
       error_answer(invalid("alpha", "invalid value: integer `-1`, expected u32"))},
      {"unsigned too large", R"({"zeta":"z","alpha":4294967296,"offset":1})",
       error_answer(invalid("alpha", "invalid value: integer `4294967296`, expected u32"))},
      {"fractional for integer", R"({"zeta":"z","offset":1.5})",
       error_answer(invalid("offset", "invalid type: floating point `1.5`, expected i32"))},
      {"whole float for integer", R"({"zeta":"z","offset":1,"seen":1.0})",
       error_answer(invalid("seen", "invalid type: floating point `1.0`, expected u64"))},
      {"signed out of range", R"({"zeta":"z","offset":2147483648})",
       error_answer(invalid("offset", "invalid value: integer `2147483648`, expected i32"))},
      {"integer for text", R"({"zeta":5,"offset":1})",
       error_answer(invalid("zeta", "invalid type: integer `5`, expected a string"))},
      {"text for float", R"({"zeta":"z","offset":1,"scale":"2"})",
       error_answer(invalid("scale", "invalid type: string \"2\", expected f64"))},
      {"text for bool", R"({"zeta":"z","offset":1,"on":"true"})",
       error_answer(invalid("on", "invalid type: string \"true\", expected a boolean"))},
      {"integer in a text list", R"({"zeta":"z","offset":1,"ids":[1]})",
       error_answer(invalid("ids", "invalid type: integer `1`, expected a string"))},
      {"record refused by its reader", R"({"zeta":"z","offset":1,"spot":{"x":1}})",
       error_answer(invalid("spot", "missing field `y`"))},
      {"first bad argument wins, in table order", R"({"alpha":-1,"zeta":5})",
       error_answer(invalid("zeta", "invalid type: integer `5`, expected a string"))},
      {"a bad optional before a missing required", R"({"zeta":"z","alpha":1.5})",
       error_answer(invalid("alpha", "invalid type: floating point `1.5`, expected u32"))},
      {"no argument object", "",
       error_answer(invalid("zeta", "command probe_arguments missing required key zeta"))},
      {"arguments not an object", "[\"z\",1]",
       error_answer(invalid("zeta", "command probe_arguments missing required key zeta"))},
      {"argument text that is not JSON", R"({"zeta":)",
       error_answer(invalid("zeta", "EOF while parsing a value at line 1 column 8"))},
  };
  for (const ArgCase& c : cases) {
    EXPECT_EQ(dispatch_and_wait(PROBE, JsonArgs{c.args}), c.expected) << c.what;
  }
}

// A 10,000,000-byte value is quoted by its first 200 characters plus an ellipsis, and nesting 2000
// brackets deep trips the parser's recursion limit. Every answer body must stay under 400 bytes.
TEST(DispatchArguments, ARefusalQuotesLittleOfAHugeValueAndBlamesTheMemberThatHoldsTheFault) {
  const std::string huge(10'000'000, 'a');
  const std::string cut = "\"" + std::string(200, 'a') + "\"…";
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // The first three cases have a null text and take theirs from texts at the same index. The last
  // two carry their own text, so texts is never indexed for them.
  const ArgCase cases[] = {
      {"a huge text for a number", nullptr,
       error_answer(invalid("offset", "invalid type: string " + cut + ", expected i32"))},
      // The argument object does not parse at all: the member the parser stopped in is named.
      {"too deep a later member", nullptr,
       error_answer(invalid("spots", "recursion limit exceeded at line 1 column 162"))},
      {"too deep an unread member", nullptr,
       error_answer(invalid("junk", "recursion limit exceeded at line 2 column 144"))},
      {"cut off inside a later member", R"({"zeta":"z","offset":1,"spot":{"x":[1,)",
       error_answer(invalid("spot", "EOF while parsing a value at line 1 column 38"))},
      {"a fault between members still names the first argument read", R"({"zeta":"z" "offset":1})",
       error_answer(invalid("zeta", "expected `,` or `}` at line 1 column 13"))},
  };
  // Aligned by index with the first three cases: the huge number text; a deep "spots" member after
  // a zeta whose string holds brackets, which must not mislead the blame; and an unread "junk"
  // member on a second line after ten spaces.
  const std::string texts[] = {
      R"({"zeta":"z","offset":")" + huge + "\"}",
      R"({"zeta":"z\"]{","offset":1,"spots":)" + deep + "}",
      "{\"zeta\":\"z\",\"offset\":1,\n\"junk\":" + std::string(10, ' ') + deep + "}",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string args = cases[i].args != nullptr ? cases[i].args : texts[i];
    const Answer got = dispatch_and_wait(PROBE, JsonArgs{args});
    EXPECT_EQ(got, cases[i].expected) << cases[i].what;
    EXPECT_LT(got.body.size(), 400u) << cases[i].what;
  }

  // A huge unknown name, and a huge key that is itself the member at fault.
  const Answer unknown = testing::call(huge + "x");
  // An unknown name is cut the same way, to 200 characters plus an ellipsis.
  EXPECT_EQ(unknown, error_answer("Command " + std::string(200, 'a') + "… not found"));
  // Here the key itself is huge. The blamed member is quoted in its cut form, while the reported
  // column still counts every byte of the full key.
  const Answer bad_key = dispatch_and_wait(PROBE, JsonArgs{"{\"" + huge + "\":" + deep + "}"});
  EXPECT_EQ(bad_key, error_answer(invalid(std::string(200, 'a') + "…",
                                          "recursion limit exceeded at line 1 column 10000131")));
}

// A row whose only argument is optional and whose function returns nothing, so a successful call
// answers "null".
void ignore_maybe(std::optional<std::string>) {}
constexpr Command OPTIONAL_ONLY{"probe_optional", {"maybe"}, SYNC, route<&ignore_maybe>()};

// A bytes payload refuses the first key read, whether it is required or optional, with a sentence
// naming that key.
TEST(DispatchArguments, BytesPayloadFailsOnTheFirstArgumentEvenAnOptionalOne) {
  EXPECT_EQ(dispatch_and_wait(PROBE, BytesArgs{"\x89PNG"}),
            error_answer(invalid("zeta",
                                 "command probe_arguments expected a value for key zeta but the IPC call "
                                 "used a bytes payload")));

  EXPECT_EQ(
      dispatch_and_wait(OPTIONAL_ONLY, BytesArgs{"raw"}),
      error_answer(invalid_args("maybe", "probe_optional",
                                "command probe_optional expected a value for key maybe but the IPC call used "
                                "a bytes payload")));
  // An empty JSON text leaves the optional absent and the call succeeds, where a bytes payload
  // failed.
  EXPECT_EQ(dispatch_and_wait(OPTIONAL_ONLY, JsonArgs{""}), ok_answer("null"));
}

TEST(DispatchArguments, CommandWithoutArgumentsAcceptsAnything) {
  // "ack_quit" reads nothing; so does every row with no arguments.
  for (const Payload& payload : {Payload{JsonArgs{""}}, Payload{JsonArgs{"{}"}}, Payload{JsonArgs{"[1,2]"}},
                                 Payload{JsonArgs{"not json"}}, Payload{BytesArgs{"raw"}}}) {
    // Empty text, an array, text that is not JSON and bytes all answer "null": with no keys to
    // read, the payload is never parsed.
    EXPECT_EQ(dispatch_and_wait(*find_command("ack_quit"), payload), ok_answer("null"));
  }
}

TEST(DispatchArguments, RealRowMissingArgumentSentence) {
  // A routed row of the table, read the same way.
  EXPECT_EQ(testing::call("take_media_url", "{}"),
            error_answer("invalid args `path` for command `take_media_url`: command take_media_url missing "
                         "required key path"));
}

// Calls outside the table ("plugin:…") pass the same boundary: the rows' argument sentences, the pool, and a
// stray exception turned into the call's error answer.
Captured::Got off_table(const OffTableCall& call, std::string args, CallHandler run) {
  // Runs one off-table call. A Caller call must already be answered when dispatch_call returns,
  // and on either path the reply must be called exactly once.
  Captured captured;
  dispatch_call(call, std::move(args), std::move(run), captured.reply());
  if (call.where == OffTableCall::Where::Caller) {
    EXPECT_TRUE(captured.answered()) << call.name;
  }
  auto got = captured.wait();
  if (!got) {
    ADD_FAILURE() << "no answer from " << call.name;
    return {};
  }
  EXPECT_EQ(got->times, 1) << call.name;
  return *got;
}

// Echoes the text under "event" and the number under "id", read in that order.
Answer echo_event_and_id(const CallArgs& args, CallArgs::Null null) {
  // Whether a null value counts as missing or as a value of the wrong type is chosen by null. The
  // two null "id" cases below show both sentences.
  auto event = args.text("event", null);
  if (!event) return answer_error(event.error());
  auto id = args.u32("id", null);
  if (!id) return answer_error(id.error());
  return ok_answer(fmt::format(R"(["{}",{}])", *event, *id));
}

// Each case runs twice, on the caller and on the pool, and both runs must answer the same. The
// sentences have a row's shape: the key, then the full call name including its "|", then the
// detail.
TEST(OffTableCalls, ArgumentsAreReadWithTheRowsSentences) {
  using Null = CallArgs::Null;
  const std::string head = "invalid args `id` for command `plugin:test|echo`: ";
  const std::string event_head = "invalid args `event` for command `plugin:test|echo`: ";
  struct Case {
    const char* args;
    Null null;
    Answer expected;
  };
  const Case cases[] = {
      {R"({"event":"a","id":7})", Null::IsValue, ok_answer(R"(["a",7])")},
      {R"({"event":"a","id":4294967295})", Null::IsValue, ok_answer(R"(["a",4294967295])")},
      {"", Null::IsValue,
       error_answer(event_head + "command plugin:test|echo missing required key event")},
      {"{}", Null::IsValue,
       error_answer(event_head + "command plugin:test|echo missing required key event")},
      {R"({"event":"a"})", Null::IsValue,
       error_answer(head + "command plugin:test|echo missing required key id")},
      {R"([1,2])", Null::IsValue,
       error_answer(event_head + "command plugin:test|echo missing required key event")},
      {R"({"event":"a","id":null})", Null::IsMissing,
       error_answer(head + "command plugin:test|echo missing required key id")},
      {R"({"event":"a","id":null})", Null::IsValue, error_answer(head + "invalid type: null, expected u32")},
      {R"({"event":null,"id":1})", Null::IsValue,
       error_answer(event_head + "invalid type: null, expected a string")},
      {R"({"event":5,"id":1})", Null::IsValue,
       error_answer(event_head + "invalid type: integer `5`, expected a string")},
      {R"({"event":"a","id":"7"})", Null::IsValue,
       error_answer(head + "invalid type: string \"7\", expected u32")},
      {R"({"event":"a","id":-1})", Null::IsValue,
       error_answer(head + "invalid value: integer `-1`, expected u32")},
      {R"({"event":"a","id":4294967296})", Null::IsValue,
       error_answer(head + "invalid value: integer `4294967296`, expected u32")},
      {R"({"event":"a","id":1.5})", Null::IsValue,
       error_answer(head + "invalid type: floating point `1.5`, expected u32")},
  };
  for (const Case& c : cases) {
    for (const auto where : {OffTableCall::Where::Caller, OffTableCall::Where::Pool}) {
      const auto got = off_table({"plugin:test|echo", where, nullptr}, c.args,
                                 [null = c.null](const CallArgs& a) { return echo_event_and_id(a, null); });
      EXPECT_EQ(got.answer, c.expected) << c.args;
    }
  }
  // Unreadable text fails the first read with the parser's sentence, as for a row.
  const auto got = off_table({"plugin:test|echo"}, "{not json",
                             [](const CallArgs& a) { return echo_event_and_id(a, CallArgs::Null::IsValue); });
  EXPECT_FALSE(got.answer.ok);
  // Only the prefix is pinned; the parser's detail after it is left open.
  EXPECT_THAT(got.answer.body, ::testing::StartsWith(R"("invalid args `event` for command `plugin:test|echo`: )"));
}

// A sentence builder given as the OffTableCall's third member. With it, the call's own name starts
// the sentence; without it, the dispatcher's "command … failed: …" form is used.
std::string shouted(std::string_view call, std::string_view what) {
  return fmt::format("{} failed: {}", call, what);
}

// A std::exception's what() goes into the sentence. Anything else gives "command <name> failed"
// even when a builder is set, as case "d" shows. On both the caller and the pool, off_table checks
// that exactly one answer arrives.
TEST(OffTableCalls, AStrayExceptionIsAnsweredOnceWithTheCallsSentence) {
  struct Case {
    OffTableCall call;
    int throws;  // 0: a std::exception, 1: anything else
    Answer expected;
  };
  const Case cases[] = {
      {{"plugin:test|a", OffTableCall::Where::Pool, &shouted}, 0, error_answer("plugin:test|a failed: disk on fire")},
      {{"plugin:test|b", OffTableCall::Where::Caller, &shouted}, 0, error_answer("plugin:test|b failed: disk on fire")},
      {{"plugin:test|c", OffTableCall::Where::Caller, nullptr}, 0,
       error_answer("command plugin:test|c failed: disk on fire")},
      {{"plugin:test|d", OffTableCall::Where::Pool, &shouted}, 1, error_answer("command plugin:test|d failed")},
  };
  for (const Case& c : cases) {
    const auto got = off_table(c.call, "{}", [throws = c.throws](const CallArgs&) -> Answer {
      if (throws == 0) throw std::runtime_error("disk on fire");
      throw 42;
    });
    EXPECT_EQ(got.answer, c.expected) << c.call.name;
  }
}

TEST(OffTableCalls, RunsOnTheCallingThreadOrLaterOnThePool) {
  // A call given only its name runs on the calling thread, so its answer carries this thread's id.
  const auto caller = off_table({"plugin:test|here"}, "", [](const CallArgs&) { return ok_answer("1"); });
  EXPECT_EQ(caller.thread, std::this_thread::get_id());

  // The pool job starts only after dispatch_call returned; the name outlives the caller's text.
  std::mutex gate;
  // The test holds the gate, so the pool job blocks on it and cannot answer until the unlock
  // below.
  std::unique_lock hold(gate);
  Captured captured;
  {
    std::string name = "plugin:test|later";
    dispatch_call({name, OffTableCall::Where::Pool}, "{}",
                  [&gate](const CallArgs& args) -> Answer {
                    std::lock_guard wait(gate);
                    // The job throws the call name it sees. The expected answer still reads
                    // "plugin:test|later" after the local string was overwritten, which shows
                    // dispatch kept its own copy of the name.
                    throw std::runtime_error(std::string(args.call()));
                  },
                  captured.reply());
    // Overwrites the caller's buffer before the job can run.
    name.assign(name.size(), 'x');
  }
  // Nothing is answered yet, because the job is still waiting on the gate.
  EXPECT_FALSE(captured.answered());
  hold.unlock();
  const auto got = captured.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->answer, error_answer("command plugin:test|later failed: plugin:test|later"));
  EXPECT_NE(got->thread, std::this_thread::get_id());
}

// Each near spelling, empty name and long name gets "Command … not found" before invoke returns,
// on this thread. dispatch_command instead returns false and leaves its reply uncalled.
TEST(DispatchNames, UnknownNamesAnswerNotFoundOnTheCallingThread) {
  const std::string names[] = {"Ack_quit",
                               "ACK_QUIT",
                               "ack_quit ",
                               " ack_quit",
                               "ackquit",
                               "ack_qui",
                               "ack_quitt",
                               "",
                               "ack-quit",
                               "abcdefghi",
                               std::string(26, 'a'),
                               std::string(31, 'a'),
                               std::string(33, 'a'),
                               std::string(5000, 'x'),
                               "list_sources\t",
                               "take_media_url_"};
  const auto session = testing::fresh_session();
  for (const std::string& name : names) {
    Captured captured;
    invoke(*session, name, "{}", captured.reply());
    ASSERT_TRUE(captured.answered()) << name;
    // A zero wait is enough, since the answer was already given.
    const auto got = captured.wait(0ms);
    // A long name is quoted by its first 200 characters.
    const std::string quoted = name.size() > 200 ? name.substr(0, 200) + "…" : name;
    EXPECT_EQ(got->answer, error_answer("Command " + quoted + " not found"));
    EXPECT_EQ(got->thread, std::this_thread::get_id());

    // Any call to this reply fails the test: an unknown name must be reported only through the
    // false return.
    Reply untouched = [](Answer) { ADD_FAILURE() << "dispatch_command answered an unknown name"; };
    EXPECT_FALSE(dispatch_command(*session, name, JsonArgs{"{}"}, untouched));
  }
  // A control byte in the name comes back escaped inside the sentence.
  EXPECT_EQ(testing::call(std::string("ack_quit\0", 9)),
            (Answer{false, R"("Command ack_quit\u0000 not found")"}));
}

// Only QUIT_ASKED moves, to QUIT_ACKNOWLEDGED; the other three phases stay as they were. The phase
// is global, so it is reset to running at the end for later tests.
TEST(AckQuit, InEveryPhase) {
  const std::pair<std::uint8_t, std::uint8_t> phases[] = {
      {app::QUIT_RUNNING, app::QUIT_RUNNING},
      {app::QUIT_ASKED, app::QUIT_ACKNOWLEDGED},
      {app::QUIT_EXITING, app::QUIT_EXITING},
      {app::QUIT_ACKNOWLEDGED, app::QUIT_ACKNOWLEDGED},
  };
  const auto session = testing::fresh_session();
  for (const auto& [before, after] : phases) {
    app::set_quit_phase(before);
    Captured captured;
    invoke(*session, "ack_quit", R"({"state":1})", captured.reply());
    // Carried out inline: answered before invoke returned, on this thread.
    ASSERT_TRUE(captured.answered());
    const auto got = captured.wait(0ms);
    EXPECT_EQ(got->answer, ok_answer("null"));
    EXPECT_EQ(got->thread, std::this_thread::get_id());
    EXPECT_EQ(app::quit_phase(), after) << "from phase " << int(before);
    // Repeating it changes nothing more.
    EXPECT_EQ(testing::call("ack_quit"), ok_answer("null"));
    EXPECT_EQ(app::quit_phase(), after);
  }
  app::set_quit_phase(app::QUIT_RUNNING);
}

// From every starting phase, finish_quit stores QUIT_EXITING before it runs the hook, as the phase
// read inside the hook shows, and it runs the hook once per call.
TEST(FinishQuit, StoresExitingFromAnyPhaseAndRunsTheHookOnce) {
  std::atomic<int> runs{0};
  std::atomic<std::uint8_t> phase_in_hook{0};
  app::set_finish_quit_hook([&] {
    phase_in_hook = app::quit_phase();
    ++runs;
  });
  for (std::uint8_t before : {app::QUIT_RUNNING, app::QUIT_ASKED, app::QUIT_ACKNOWLEDGED, app::QUIT_EXITING}) {
    app::set_quit_phase(before);
    runs = 0;
    EXPECT_EQ(testing::call("finish_quit", "{}"), ok_answer("null"));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(phase_in_hook.load(), app::QUIT_EXITING);
    EXPECT_EQ(app::quit_phase(), app::QUIT_EXITING);
  }
  // The hook and the phase are both global, so both are reset before the next test.
  app::set_finish_quit_hook({});
  app::set_quit_phase(app::QUIT_RUNNING);
}

// --- the command thread

std::mutex g_seen_mutex;
// The order and thread of each record_call run, guarded by g_seen_mutex. The command-thread test
// clears it before it starts.
std::vector<std::pair<std::uint64_t, std::thread::id>> g_seen;

void record_call(std::uint64_t n) {
  if (n == 0) std::this_thread::sleep_for(30ms);  // a slow first command holds back the ones queued after it
  std::lock_guard lock(g_seen_mutex);
  g_seen.emplace_back(n, std::this_thread::get_id());
}

// A sync row that passes its one argument "n" to record_call and answers "null".
constexpr Command SEQUENCE{"probe_sequence", {"n"}, SYNC, route<&record_call>()};

// Queues 200 calls without waiting, then finish_quit behind them. If sync commands ran in parallel
// or out of order, the slow call 0 would be overtaken, and g_seen would show it. Every run, every
// reply and the quit hook must share one thread that is not the test's.
TEST(CommandThread, SynchronousCommandsRunOneAtATimeInOrderOnOneThread) {
  constexpr int calls = 200;
  std::vector<Captured> replies(calls);
  std::thread::id hook_thread;
  app::set_finish_quit_hook([&] { hook_thread = std::this_thread::get_id(); });
  {
    std::lock_guard lock(g_seen_mutex);
    g_seen.clear();
  }
  const auto session = testing::fresh_session();
  for (int i = 0; i < calls; ++i) {
    dispatch_row(*session, SEQUENCE, JsonArgs{R"({"n":)" + std::to_string(i) + "}"}, replies[i].reply());
  }
  Captured finish;
  invoke(*session, "finish_quit", "", finish.reply());  // a row of the table, queued behind them
  ASSERT_TRUE(finish.wait());
  for (auto& r : replies) ASSERT_TRUE(r.wait());
  app::set_finish_quit_hook({});
  app::set_quit_phase(app::QUIT_RUNNING);

  std::lock_guard lock(g_seen_mutex);
  ASSERT_EQ(g_seen.size(), std::size_t(calls));
  const std::thread::id command_thread = g_seen.front().second;
  EXPECT_NE(command_thread, std::this_thread::get_id());
  for (int i = 0; i < calls; ++i) {
    EXPECT_EQ(g_seen[i].first, std::uint64_t(i));
    EXPECT_EQ(g_seen[i].second, command_thread);
    EXPECT_EQ(replies[i].wait()->thread, command_thread);
  }
  EXPECT_EQ(hook_thread, command_thread);
  EXPECT_EQ(finish.wait()->thread, command_thread);
}

// --- asynchronous rows and failing jobs

// Borrows its argument: the text it views lives until the operation returns, on the pool too.
std::string echo_path(std::string_view path) {
  return std::string(path);
}
// An async row. Reading its arguments and running echo_path both happen on the pool, so the viewed
// text must live until the job ends.
constexpr Command ASYNC_ECHO{"probe_async_echo", {"path"}, ASYNC, route<&echo_path>()};

// Occupies every thread of the blocking pool until released, so that a test can see what dispatch did before
// any pooled job ran. The jobs share the state, which outlives the blocker while they wake up and leave.
class PoolBlocker {
 public:
  // Posts one job per pool thread, then waits up to 10 s until all of them have checked in, so
  // every thread is busy when the constructor returns. Each job then waits up to 10 s more for the
  // release.
  PoolBlocker() {
    auto& pool = kestro::sys::blocking_pool();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      // Each job holds its own copy of the shared_ptr, so State outlives the blocker while the
      // jobs wake and leave.
      pool.post([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->waiting;
        state->cv.notify_all();
        state->cv.wait_for(lock, 10s, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, 10s, [&] { return state_->waiting == pool.size(); });
  }
  // The destructor releases as well, so the pool is freed even when a test fails before calling
  // release. Releasing twice only sets the flag again.
  ~PoolBlocker() { release(); }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t waiting = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// With every pool thread blocked, even a bad argument is not yet answered: reading the arguments
// is part of the pooled job, not of dispatch.
TEST(AsyncCommands, ArgumentErrorArrivesLaterFromThePool) {
  PoolBlocker blocker;
  const auto session = testing::fresh_session();
  Captured captured;
  dispatch_row(*session, ASYNC_ECHO, JsonArgs{R"({"path":7})"}, captured.reply());
  EXPECT_FALSE(captured.answered()) << "the arguments were read before the task ran";
  blocker.release();
  const auto got = captured.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->answer, error_answer(invalid_args("path", "probe_async_echo",
                                                   "invalid type: integer `7`, expected a string")));
  EXPECT_NE(got->thread, std::this_thread::get_id());

  // The escaped quotes in the path come back escaped inside the JSON string answer.
  EXPECT_EQ(dispatch_and_wait(ASYNC_ECHO, JsonArgs{R"({"path":"/a \"b\""})"}), ok_answer(R"("/a \"b\"")"));
}

std::string throws_error() {
  throw std::runtime_error("disk on fire");
}
std::string throws_other() {
  throw 42;
}
// Rows without arguments whose functions throw. The sync one shows the command thread turns
// exceptions into the same sentences as the pool does.
constexpr Command ASYNC_THROWS{"probe_async_throws", {}, ASYNC, route<&throws_error>()};
constexpr Command ASYNC_THROWS_ODDLY{"probe_async_oddly", {}, ASYNC, route<&throws_other>()};
constexpr Command SYNC_THROWS{"probe_sync_throws", {}, SYNC, route<&throws_error>()};

// --- the session a call is given

std::string library_probe(AppSession& session, std::string_view name) {
  // Joins the session's library path with the name, so the answer shows which session the call was
  // given: call 0 against "/srv/first" answers "/srv/first/t0".
  return (library_of(session) / name).string();
}
constexpr Command SYNC_LIBRARY{"probe_library", {"name"}, SYNC, route<&library_probe>()};
constexpr Command ASYNC_LIBRARY{"probe_async_library", {"name"}, ASYNC, route<&library_probe>()};
static_assert(SYNC_LIBRARY.takes_session() && ASYNC_LIBRARY.takes_session());

// Alternates two sessions over eight calls, first on the sync row, then on the async one. Even
// indexes must see /srv/first and odd ones /srv/second, so no call may pick up the session of a
// call queued beside it.
TEST(DispatchSessions, EachCallIsGivenTheSessionItWasDispatchedAgainst) {
  const auto first = testing::fresh_session("/srv/first");
  const auto second = testing::fresh_session("/srv/second");
  for (const Command* row : {&SYNC_LIBRARY, &ASYNC_LIBRARY}) {
    SCOPED_TRACE(row->name);
    // Interleaved on the command thread or the pool: no call sees the other session.
    std::vector<Captured> replies(8);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      dispatch_row(i % 2 == 0 ? *first : *second, *row, JsonArgs{R"({"name":"t)" + std::to_string(i) + R"("})"},
                   replies[i].reply());
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const auto got = replies[i].wait();
      ASSERT_TRUE(got);
      const std::string want = (i % 2 == 0 ? "/srv/first/t" : "/srv/second/t") + std::to_string(i);
      EXPECT_EQ(got->answer, ok_answer("\"" + want + "\""));
    }
  }
}

// The sentence is "command <name> failed: <what>" for a std::exception, or "command <name> failed"
// with no detail for anything else, whether the row is sync or async.
TEST(FailingJobs, AnExceptionBecomesTheCallsErrorSentence) {
  EXPECT_EQ(dispatch_and_wait(ASYNC_THROWS, JsonArgs{""}),
            error_answer("command probe_async_throws failed: disk on fire"));
  EXPECT_EQ(dispatch_and_wait(ASYNC_THROWS_ODDLY, JsonArgs{""}),
            error_answer("command probe_async_oddly failed"));
  EXPECT_EQ(dispatch_and_wait(SYNC_THROWS, JsonArgs{""}),
            error_answer("command probe_sync_throws failed: disk on fire"));
  // The command thread and the pool live on.
  EXPECT_EQ(dispatch_and_wait(SEQUENCE, JsonArgs{R"({"n":1})"}), ok_answer("null"));
  EXPECT_EQ(dispatch_and_wait(ASYNC_ECHO, JsonArgs{R"({"path":"p"})"}), ok_answer(R"("p")"));
}

// Here the reply callback itself throws. The next call still gets its answer, which shows the
// command thread kept running.
TEST(FailingJobs, AReplyThatThrowsLeavesTheCommandThreadRunning) {
  const auto session = testing::fresh_session();
  dispatch_row(*session, SEQUENCE, JsonArgs{R"({"n":1})"}, [](Answer) { throw std::runtime_error("bridge gone"); });
  EXPECT_EQ(dispatch_and_wait(SEQUENCE, JsonArgs{R"({"n":2})"}), ok_answer("null"));
}

}  // namespace
}  // namespace kestrova::ipc
