#pragma once
// The command table's vocabulary: one row per IPC command (its name, the keys of its arguments, sync or async,
// and the route to its operation), and the typed adapter that reads a row's arguments and hands them to the
// operation's handler.
//
// Everything else about a command comes from its operation's signature, through `route<&operation>()`. An
// operation is a plain function `R op(AppSession&, A...)` (the command is given the session object it was
// dispatched against) or `R op(A...)`; the adapter reads A... from the call's argument object in order, under
// the row's keys (an optional argument is a std::optional), calls the operation and answers its result through
// the reply path. Parameters come by value, by const reference or as std::string_view (which borrows from the
// argument text for the call). R is the reply value (void for nothing), or std::expected<value, std::string>
// when the operation can answer an error sentence. The table checks at compile time that every row names one
// key for each argument its operation reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/session_fwd.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/reply.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::ipc {

// Argument types, and what each accepts from the JSON value under its key (no conversion between kinds):
//   Text a string; Bool true or false; U32, I32, U64 an integer in range; F32, F64 any number; TextList an
//   array of strings; Json any value, unchanged; Record an object (or array) read by the record's own reader;
//   RecordList an array of those.
enum class ArgType : std::uint8_t { Text, Bool, U32, I32, U64, F32, F64, TextList, Json, Record, RecordList };

// One argument of a command: its key and how the operation reads it.
struct ArgSpec {
  std::string_view key;  // camelCase, exactly as the front end sends it
  ArgType type = ArgType::Text;
  bool optional = false;    // absent or null: not given
  std::string_view record;  // the record's name, for Record and RecordList
};

inline constexpr std::size_t MAX_ARGS = 11;

// The argument keys of one command, in the order in which its operation takes them.
struct Keys {
  std::array<std::string_view, MAX_ARGS> items{};
  std::size_t count = 0;

  constexpr Keys() = default;
  constexpr Keys(std::initializer_list<std::string_view> list) {
    for (std::string_view key : list) {
      if (count == MAX_ARGS) throw "a command reads at most MAX_ARGS arguments";
      items[count++] = key;
    }
  }
  constexpr std::size_t size() const { return count; }
  constexpr std::string_view operator[](std::size_t i) const { return items[i]; }
};

// What a successful call answers.
enum class ReplyKind : std::uint8_t {
  Nothing,  // null
  Bool,
  U32,
  OptU32,      // a number or null
  OptU64,      // a number or null
  Text,        // a JSON string
  OptText,     // a string or null
  TextList,    // an array of strings
  Json,        // a JSON value the operation builds
  Record,      // an object of the named record
  OptRecord,   // the record or null
  RecordList,  // an array of the named record
};

struct ReplySpec {
  ReplyKind kind = ReplyKind::Nothing;
  std::string_view record;  // for Record, OptRecord and RecordList

  constexpr ReplySpec() = default;
  constexpr ReplySpec(ReplyKind k, std::string_view rec = {}) : kind(k), record(rec) {}
  constexpr bool operator==(const ReplySpec&) const = default;
};

enum class Kind : std::uint8_t { Sync, Async };
inline constexpr Kind SYNC = Kind::Sync;
inline constexpr Kind ASYNC = Kind::Async;

class Context;
using Handler = Answer (*)(Context&);

// One argument as a handler reads it (checked against the row's ArgSpec).
struct ArgSig {
  ArgType type = ArgType::Text;
  bool optional = false;
  std::string_view record;

  constexpr ArgSig() = default;
  constexpr ArgSig(ArgType t, bool opt = false, std::string_view rec = {})
      : type(t), optional(opt), record(rec) {}
};

struct Route {
  Handler run = nullptr;
  std::span<const ArgSig> reads;  // what the handler reads, in order
  ReplySpec reply;                // what it answers
  bool can_fail = false;          // the operation can answer an error sentence
  bool on_caller = false;  // carried out on the calling thread, before dispatch returns ("ack_quit")
  bool session = false;    // the operation's first parameter is the session object
};

struct Command {
  std::string_view name;
  Keys keys;
  Kind kind = Kind::Sync;
  Route route;

  constexpr Command(std::string_view n, Keys k, Kind kd, Route rt) : name(n), keys(k), kind(kd), route(rt) {}

  // The number of arguments (the row's keys, one for each parameter the operation reads).
  constexpr std::size_t arg_count() const { return keys.size(); }
  // Argument `i`: its key, and its type as the operation reads it.
  constexpr ArgSpec arg(std::size_t i) const {
    const ArgSig& sig = route.reads[i];
    return ArgSpec{keys[i], sig.type, sig.optional, sig.record};
  }
  constexpr ReplySpec reply() const { return route.reply; }
  constexpr bool can_fail() const { return route.can_fail; }
  constexpr bool takes_session() const { return route.session; }
};

// The whole table, in its fixed order: every command the front end calls.
std::span<const Command> command_table();

// The row named exactly `name` (byte for byte), or nullptr. Allocates nothing.
const Command* find_command(std::string_view name);

// Runs one call of `command` as the dispatcher runs a row of the table: on the calling thread for an on-caller
// route, else queued on the command thread (Sync) or the blocking pool (Async); arguments are read inside the
// job, and a row that takes the session is given `session`. `command` and `session` must outlive the call (the
// table's rows are static). Tests and benchmarks pass rows and sessions of their own.
void dispatch_row(AppSession& session, const Command& command, Payload args, Reply reply);

// An operation's error sentence as it is answered: wherever it quotes a string of the call's arguments longer
// than QUOTED_CHARS characters (as given, or trimmed, in any ASCII case), the quote is cut to its first
// QUOTED_CHARS characters and "…", as the argument errors quote a key. The words around it stay.
std::string clip_quoted_arguments(std::string sentence, const kestro::json::Value& args);

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// What the handler of one call is given besides its arguments. Built inside the job that runs the call.
class Context {
 public:
  Context(AppSession& session, const Command& command, const Payload& payload);

  const Command& command() const { return *command_; }
  // The session the call was dispatched against.
  AppSession& session() const { return *session_; }

  // For the adapter: the JSON value of argument `index`, nullptr when an optional one is absent or null, or
  // the argument error sentence (missing key, raw byte body, unreadable argument text).
  std::expected<const kestro::json::Value*, std::string> argument(std::size_t index) const;

  // The error answer of the operation's sentence, which quotes at most QUOTED_CHARS characters of any
  // argument (clip_quoted_arguments).
  Answer refuse(std::string_view sentence) const;

 private:
  const Command* command_;
  kestro::json::Value args_;
  std::string unreadable_;  // why no argument can be read: the byte-payload or parser sentence
  std::string faulty_key_;  // the member whose value the parser stopped in, when it stopped in one
  bool bytes_ = false;
  AppSession* session_;
};

// ---------------------------------------------------------------------------------------------------------------
// The typed adapter.

namespace detail {

template <class T>
struct ArgTraits;
template <>
struct ArgTraits<std::string> {
  static constexpr ArgSig sig{ArgType::Text};
};
template <>
struct ArgTraits<std::string_view> {
  static constexpr ArgSig sig{ArgType::Text};
};
template <>
struct ArgTraits<bool> {
  static constexpr ArgSig sig{ArgType::Bool};
};
template <>
struct ArgTraits<std::uint32_t> {
  static constexpr ArgSig sig{ArgType::U32};
};
template <>
struct ArgTraits<std::int32_t> {
  static constexpr ArgSig sig{ArgType::I32};
};
template <>
struct ArgTraits<std::uint64_t> {
  static constexpr ArgSig sig{ArgType::U64};
};
template <>
struct ArgTraits<float> {
  static constexpr ArgSig sig{ArgType::F32};
};
template <>
struct ArgTraits<double> {
  static constexpr ArgSig sig{ArgType::F64};
};
template <>
struct ArgTraits<std::vector<std::string>> {
  static constexpr ArgSig sig{ArgType::TextList};
};
template <>
struct ArgTraits<kestro::json::Value> {
  static constexpr ArgSig sig{ArgType::Json};
};
template <kestro::json::Record T>
struct ArgTraits<T> {
  static constexpr ArgSig sig{ArgType::Record, false, T::json_name};
};
template <kestro::json::Record T>
struct ArgTraits<std::vector<T>> {
  static constexpr ArgSig sig{ArgType::RecordList, false, T::json_name};
};
template <class T>
struct ArgTraits<std::optional<T>> {
  static constexpr ArgSig sig{ArgTraits<T>::sig.type, true, ArgTraits<T>::sig.record};
};

template <class T>
struct ReplyTraits;
template <>
struct ReplyTraits<void> {
  static constexpr ReplySpec spec{ReplyKind::Nothing};
};
template <>
struct ReplyTraits<bool> {
  static constexpr ReplySpec spec{ReplyKind::Bool};
};
template <>
struct ReplyTraits<std::uint32_t> {
  static constexpr ReplySpec spec{ReplyKind::U32};
};
template <>
struct ReplyTraits<std::optional<std::uint32_t>> {
  static constexpr ReplySpec spec{ReplyKind::OptU32};
};
template <>
struct ReplyTraits<std::optional<std::uint64_t>> {
  static constexpr ReplySpec spec{ReplyKind::OptU64};
};
template <>
struct ReplyTraits<std::string> {
  static constexpr ReplySpec spec{ReplyKind::Text};
};
template <>
struct ReplyTraits<std::optional<std::string>> {
  static constexpr ReplySpec spec{ReplyKind::OptText};
};
template <>
struct ReplyTraits<std::vector<std::string>> {
  static constexpr ReplySpec spec{ReplyKind::TextList};
};
template <>
struct ReplyTraits<kestro::json::Value> {
  static constexpr ReplySpec spec{ReplyKind::Json};
};
template <kestro::json::Record T>
struct ReplyTraits<T> {
  static constexpr ReplySpec spec{ReplyKind::Record, T::json_name};
};
template <kestro::json::Record T>
struct ReplyTraits<std::optional<T>> {
  static constexpr ReplySpec spec{ReplyKind::OptRecord, T::json_name};
};
template <kestro::json::Record T>
struct ReplyTraits<std::vector<T>> {
  static constexpr ReplySpec spec{ReplyKind::RecordList, T::json_name};
};

template <class R>
struct Outcome {
  using Value = R;
  static constexpr bool can_fail = false;
};
template <class T>
struct Outcome<std::expected<T, std::string>> {
  using Value = T;
  static constexpr bool can_fail = true;
};

// Reads argument `index` into `slot`; on failure writes the argument error into `error` and answers false.
template <class T>
bool read_arg(const Context& ctx, std::size_t index, std::optional<T>& slot, std::string& error) {
  const auto found = ctx.argument(index);
  if (!found) {
    error = found.error();
    return false;
  }
  const kestro::json::Value* value = *found;
  if constexpr (ArgTraits<T>::sig.optional) {
    if (value == nullptr) {
      slot.emplace();  // not given
      return true;
    }
    auto read = kestro::json::from_value<typename T::value_type>(*value);
    if (!read) {
      error = invalid_args(ctx.command().keys[index], ctx.command().name, read.error().to_string());
      return false;
    }
    slot.emplace(std::move(*read));
  } else {
    auto read = kestro::json::from_value<T>(*value);
    if (!read) {
      error = invalid_args(ctx.command().keys[index], ctx.command().name, read.error().to_string());
      return false;
    }
    slot.emplace(std::move(*read));
  }
  return true;
}

// What an argument is read into before the operation gets it: a `std::string_view` parameter borrows from a
// `std::string` that lives for the call; every other parameter type is read as itself.
template <class T>
struct Stored {
  using type = T;
};
template <>
struct Stored<std::string_view> {
  using type = std::string;
};
template <>
struct Stored<std::optional<std::string_view>> {
  using type = std::optional<std::string>;
};

template <class P>
using Plain = std::remove_cvref_t<P>;

// Parameters are taken by value, by const reference, or as a string_view.
template <class P>
inline constexpr bool readable_param =
    std::is_same_v<P, Plain<P>> || std::is_same_v<P, const Plain<P>&>;

template <auto Fn, bool TakesSession, class R, class... A>
struct AdapterBase {
  static_assert((readable_param<A> && ...), "operations take their arguments by value or by const reference");
  using Value = typename Outcome<R>::Value;

  static constexpr std::array<ArgSig, sizeof...(A)> reads{ArgTraits<Plain<A>>::sig...};
  static constexpr ReplySpec reply = ReplyTraits<Value>::spec;
  static constexpr bool can_fail = Outcome<R>::can_fail;
  static constexpr bool session = TakesSession;

  static Answer run(Context& ctx) { return run_with(ctx, std::index_sequence_for<A...>{}); }

 private:
  template <std::size_t... I>
  static Answer run_with(Context& ctx, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Stored<Plain<A>>::type>...> slots;
    std::string error;
    // In the row's order; the first argument that fails ends the call before the later ones are read.
    if (!(read_arg<typename Stored<Plain<A>>::type>(ctx, I, std::get<I>(slots), error) && ...))
      return answer_error(error);
    if constexpr (std::is_void_v<R>) {
      call(ctx, std::move(*std::get<I>(slots))...);
      return answer_nothing();
    } else {
      const R outcome = call(ctx, std::move(*std::get<I>(slots))...);
      if constexpr (Outcome<R>::can_fail) {
        if (!outcome) return ctx.refuse(outcome.error());
      }
      return answer_call(outcome);
    }
  }

  template <class... V>
  static R call(Context& ctx, V&&... values) {
    if constexpr (TakesSession) {
      return Fn(ctx.session(), std::forward<V>(values)...);
    } else {
      (void)ctx;
      return Fn(std::forward<V>(values)...);
    }
  }
};

template <auto Fn, class Sig = decltype(Fn)>
struct Adapter;

template <auto Fn, class R, class... A>
struct Adapter<Fn, R (*)(A...)> : AdapterBase<Fn, false, R, A...> {};
template <auto Fn, class R, class... A>
struct Adapter<Fn, R (*)(A...) noexcept> : AdapterBase<Fn, false, R, A...> {};
template <auto Fn, class R, class... A>
struct Adapter<Fn, R (*)(AppSession&, A...)> : AdapterBase<Fn, true, R, A...> {};
template <auto Fn, class R, class... A>
struct Adapter<Fn, R (*)(AppSession&, A...) noexcept> : AdapterBase<Fn, true, R, A...> {};

}  // namespace detail

// The route of an operation `R op(AppSession&, A...)` or `R op(A...)`.
template <auto Fn>
constexpr Route route() {
  using Ad = detail::Adapter<Fn>;
  return Route{&Ad::run, Ad::reads, Ad::reply, Ad::can_fail, false, Ad::session};
}

// The route of an operation that the dispatcher carries out on the calling thread.
template <auto Fn>
constexpr Route route_on_caller() {
  Route r = route<Fn>();
  r.on_caller = true;
  return r;
}

// True when the row names one key for each argument its route reads.
constexpr bool keys_match(const Command& c) {
  return c.keys.size() == c.route.reads.size();
}

}  // namespace kestrova::ipc
