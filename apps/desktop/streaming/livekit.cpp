/*
 * Drives LiveKit ingresses by running the `lk` tool and reading what it prints, and keeps one
 * remembered ingress in a JSON file in the settings folder. Every `lk` call goes through spawn_lk,
 * which builds the process spec and adds the two API variables to the child's environment;
 * lk_output then turns a failed or timed-out run into one refusal sentence naming the operation.
 * Creation parses lk's plain-text output line by line, while list, status and reuse parse `--json`
 * output through ingresses_of. The JSON readers accept several key spellings (snake_case,
 * camelCase, capitalised), and creation times given as seconds, milliseconds or RFC 3339 text.
 */
#include "streaming/livekit.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

#include "kestro/capture/publish.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "streaming/streaming_errors.hpp"

namespace kestrova::streaming::livekit {
namespace {

namespace fs = std::filesystem;
using kestro::json::Value;
using kestro::json::trim;

// Returned by ingress_state whenever no usable state or status text is found.
constexpr std::string_view kInactive = "ENDPOINT_INACTIVE";

enum class LkOp { Create, List, Delete };

// Gives the word used in lk_output's failure sentence; the trailing return only covers a value
// outside the three enumerators.
std::string_view op_name(LkOp op) {
  switch (op) {
    case LkOp::Create: return "create";
    case LkOp::List: return "list";
    case LkOp::Delete: return "delete";
  }
  return "list";
}

// One run of lk, or the start error.
std::expected<LkRun, std::error_code> spawn_lk(const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit) {
  // A launch error of no_such_file_or_directory is what start_failure turns into the LkMissing
  // sentence.
  kestro::sys::ProcessSpec spec;
  spec.program = "lk";
  spec.args = args;
  // Standard input is null, so anything lk tries to read gets end of input at once.
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  // The LiveKit key pair is withheld from every other child: lk alone is handed it.
  for (const char* name : {"LIVEKIT_API_KEY", "LIVEKIT_API_SECRET"}) {
    // A variable that is unset is skipped rather than added with an empty value.
    if (auto value = kestro::sys::env_var(name)) spec.env_set.emplace_back(name, std::move(*value));
  }
  // Only a launch failure is passed up as an error; a non-zero exit or a timeout still comes back
  // as a run.
  auto ran = kestro::sys::run(spec, limit);
  if (!ran) return std::unexpected(ran.error());
  LkRun run;
  run.timed_out = ran->timed_out;
  // A timed-out run never counts as a success, whatever status it reports.
  run.success = !ran->timed_out && ran->status.success();
  // Output is decoded lossily, so bytes that are not UTF-8 never make the run fail.
  run.out = kestro::json::from_utf8_lossy(ran->out);
  run.err = kestro::json::from_utf8_lossy(ran->err);
  return run;
}

// The missing-tool sentence is the same either way; for any other launch error, with_suffix
// decides between the NothingPublished sentence and the bare description.
std::string start_failure(const std::error_code& error, bool with_suffix) {
  if (error == std::errc::no_such_file_or_directory) return streaming_error(StreamingError::LkMissing);
  const std::string description = kestro::sys::error_text(error);
  return with_suffix ? streaming_error(StreamingError::NothingPublished, description) : description;
}

// The standard output of a successful run, or the operation's failure sentence.
std::expected<std::string, std::string> lk_output(LkOp op, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit) {
  auto run = spawn_lk(args, limit);
  // Create gets the bare description on a launch failure, while list and delete get the suffixed
  // sentence.
  if (!run) return std::unexpected(start_failure(run.error(), op != LkOp::Create));
  if (run->success) return std::move(run->out);
  std::string detail;
  if (run->timed_out) {
    // The limit is truncated to whole seconds for the message, so 1500 ms is reported as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    detail = streaming_error(StreamingError::LkTimedOut, std::to_string(seconds));
  } else {
    // Standard error is preferred as the detail; standard output is used only when the error text
    // trims to nothing, and both may be empty.
    detail = std::string(trim(run->err));
    if (detail.empty()) detail = std::string(trim(run->out));
  }
  return streaming_refusal(StreamingError::LkFailed, op_name(op), detail);
}

// A key's value when it is a string with something in it, trimmed.
std::optional<std::string> text_value(const Value& object, std::string_view key) {
  // A missing key, a non-string value and a string that trims to nothing all give nullopt, so
  // first_text can fall through to the next spelling.
  const Value* v = object.find(key);
  if (!v || !v->if_string()) return std::nullopt;
  const std::string_view t = trim(*v->if_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Keys are tried in the order given, so when an ingress carries several spellings the earliest one
// with text wins.
std::optional<std::string> first_text(const Value& object, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (auto v = text_value(object, key)) return v;
  }
  return std::nullopt;
}

// The ingresses of a document: its "items" array, the document itself when an array, else the document alone.
std::expected<std::vector<Value>, std::string> ingresses_of(std::string_view out) {
  // A parse failure becomes a NothingPublished refusal carrying the parser's own error text.
  auto doc = kestro::json::parse(out);
  if (!doc) return streaming_refusal(StreamingError::NothingPublished, doc.error().to_string());
  // An "items" key that is not an array is ignored; a plain object then becomes a one-element
  // list, so an empty object yields one ingress with no fields rather than none.
  if (const Value* items = doc->find("items"); items && items->if_array()) return *items->if_array();
  if (const auto* array = doc->if_array()) return *array;
  return std::vector<Value>{std::move(*doc)};
}

// Digits only, with one optional leading "+" (and "-" when signed).
template <typename T>
std::optional<T> decimal(std::string_view text) {
  // The digit check runs before from_chars so that spaces, inner signs or a second sign are
  // refused; from_chars still refuses values beyond T's range, such as "4294967296" for a 32-bit
  // unsigned type.
  bool negative = false;
  // For unsigned T a leading "-" is not stripped, so it fails the digit check below.
  if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    // The magnitude is parsed first and negated afterwards: "-12" parses as 12 and becomes -12.
    if (negative) value = -value;
  }
  return value;
}

// Values from 1 through 999,999,999,999 are taken as seconds and multiplied by 1000; zero and
// anything larger are kept as milliseconds. So 1700000000 becomes 1700000000000, while
// 1700000000000 is left as it is.
std::uint64_t scaled(std::uint64_t n) { return n >= 1 && n <= 999'999'999'999ULL ? n * 1000 : n; }

// An unreadable file, text that is not valid UTF-8 and text that does not parse all give nullopt,
// so the loaders treat a damaged file like a missing one.
std::optional<Value> read_file_value(const fs::path& path) {
  auto text = kestro::sys::read_file(path);
  if (!text || !kestro::json::is_valid_utf8(*text)) return std::nullopt;
  auto doc = kestro::json::parse(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

// Unlike lk_output, a run that exits non-zero or times out is still returned to the caller; only a
// launch failure becomes an error, and that error always has the suffix.
std::expected<LkRun, std::string> run_lk(const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
  auto run = spawn_lk(args, limit);
  if (!run) return std::unexpected(start_failure(run.error(), true));
  return std::move(*run);
}

// A name or room that trims to nothing falls back to "kestrova", and the one name fills the name,
// participant identity and participant name fields. The resulting text is passed as a single
// argument to `lk ingress create`.
std::string livekit_whip_request(std::string_view name, std::string_view room, bool enable_transcoding) {
  std::string n(trim(name));
  std::string r(trim(room));
  if (n.empty()) n = "kestrova";
  if (r.empty()) r = "kestrova";
  // An object's keys are kept in order, which is the alphabetical order the request wants.
  return kestro::json::to_string(Value::object({{"enable_transcoding", enable_transcoding},
                                                {"input_type", "WHIP_INPUT"},
                                                {"name", n},
                                                {"participant_identity", n},
                                                {"participant_name", n},
                                                {"room_name", r}}));
}

// Reads lk's human-readable create output line by line, accepting LF or CRLF endings; a later
// matching line overwrites what an earlier one set.
std::expected<LiveKitWhipIngress, std::string> parse_lk_ingress(std::string_view out) {
  LiveKitWhipIngress ingress;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("IngressID:")) {
      std::string_view rest = trim(line.substr(10));
      // Only the first word after "IngressID:" is kept, so any trailing text on that line is
      // dropped.
      ingress.ingress_id = std::string(rest.substr(0, rest.find_first_of(" \t")));
    } else if (line.starts_with("URL:")) {
      const std::string_view rest = line.substr(4);
      // The URL and the stream key share one line: the URL is what precedes "Stream Key:", and the
      // key runs up to any second "Stream Key:". For example "URL: u1 Stream Key: k1" gives url
      // "u1" and key "k1".
      const std::size_t at = rest.find("Stream Key:");
      ingress.url = std::string(trim(rest.substr(0, at)));
      if (at != std::string_view::npos) {
        const std::string_view after = rest.substr(at + 11);
        ingress.stream_key = std::string(trim(after.substr(0, after.find("Stream Key:"))));
      }
    }
  }
  // A missing id does not fail the parse; only a missing url or stream key does.
  if (ingress.url.empty() || ingress.stream_key.empty()) {
    return streaming_refusal(StreamingError::CreateGaveNoAddress);
  }
  return ingress;
}

std::expected<LiveKitWhipIngress, std::string> create_livekit_whip_ingress(std::string_view name,
                                                                           std::string_view room,
                                                                           bool enable_transcoding,
                                                                           std::chrono::milliseconds limit) {
  // Failures from lk_output pass through unchanged, while a parse refusal is wrapped once more as
  // a NothingPublished sentence.
  auto out = lk_output(LkOp::Create,
                       {"ingress", "create", livekit_whip_request(name, room, enable_transcoding)}, limit);
  if (!out) return std::unexpected(out.error());
  auto ingress = parse_lk_ingress(*out);
  if (!ingress) return streaming_refusal(StreamingError::NothingPublished, ingress.error());
  return ingress;
}

std::expected<std::vector<LiveKitIngressSummary>, std::string> list_livekit_ingresses(
    std::chrono::milliseconds limit) {
  auto out = lk_output(LkOp::List, {"ingress", "list", "--json"}, limit);
  if (!out) return std::unexpected(out.error());
  return parse_lk_ingress_list(*out);
}

std::expected<LiveKitIngressStatus, std::string> livekit_ingress_status(std::string_view id_in,
                                                                        std::chrono::milliseconds limit) {
  // A blank id returns an empty status without running lk.
  const std::string id(trim(id_in));
  if (id.empty()) return LiveKitIngressStatus{};
  auto out = lk_output(LkOp::List, {"ingress", "list", "--id", id, "--json"}, limit);
  if (!out) return std::unexpected(out.error());
  return parse_lk_ingress_status(*out);
}

// A reachable probe passes. Otherwise a blank message gives SavedUrlSilent, a message that already
// contains "Nothing was published" uses FormLeftUnchanged, and any other message uses
// FormLeftUnchangedNothing.
std::expected<void, std::string> gate_reuse_on_probe(bool reachable, std::string_view message) {
  if (reachable) return {};
  const std::string_view m = trim(message);
  if (m.empty()) {
    return streaming_refusal(StreamingError::SavedUrlSilent);
  }
  if (m.find("Nothing was published") != std::string_view::npos) {
    return streaming_refusal(StreamingError::FormLeftUnchanged, m);
  }
  return streaming_refusal(StreamingError::FormLeftUnchangedNothing, m);
}

std::expected<LiveKitWhipIngress, std::string> reuse_livekit_ingress(const fs::path& home,
                                                                     std::chrono::milliseconds limit) {
  // A file with no url and a file with no ingress id both give the same NoSavedIngress sentence.
  // The saved url is probed before lk runs, so an unreachable endpoint stops reuse without calling
  // lk, and the url and stream key returned come from lk's listing.
  const std::string none = streaming_error(StreamingError::NoSavedIngress);
  const auto url = load_saved_livekit_ingress_url(home);
  if (!url) return std::unexpected(none);
  const auto saved = load_saved_livekit_ingress(home);
  if (!saved) return std::unexpected(none);
  const auto report = kestro::capture::publish::probe_whip_report(*url);
  if (auto gate = gate_reuse_on_probe(report.reachable, report.message); !gate) return std::unexpected(gate.error());
  auto out = lk_output(LkOp::List, {"ingress", "list", "--id", saved->ingress_id, "--json"}, limit);
  if (!out) return std::unexpected(out.error());
  return parse_lk_ingress_json(*out);
}

std::expected<void, std::string> delete_livekit_ingress(const fs::path& home, std::string_view id_in,
                                                        std::chrono::milliseconds limit) {
  const std::string id(trim(id_in));
  // The remembered file is removed only after lk succeeds and only when it names this same id. A
  // failure to remove it is ignored, so the delete still reports success.
  if (id.empty()) return streaming_refusal(StreamingError::NoIngressId);
  auto out = lk_output(LkOp::Delete, {"ingress", "delete", id}, limit);
  if (!out) return std::unexpected(out.error());
  if (const auto saved = load_saved_livekit_ingress(home); saved && saved->ingress_id == id) {
    std::error_code ignored;
    fs::remove(livekit_ingress_path(home), ignored);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The remembered ingress

fs::path livekit_ingress_path(const fs::path& home) { return kestro::sys::settings_folder(home) / "livekit-ingress.json"; }

std::expected<void, std::string> remember_livekit_ingress(const fs::path& home, std::string_view name,
                                                          std::string_view room, const LiveKitWhipIngress& ingress) {
  // The settings folder is created first, because the file cannot be written without it.
  const fs::path path = livekit_ingress_path(home);
  if (auto made = kestro::sys::create_dirs(path.parent_path()); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  std::uint64_t created = 0;
  // Rewriting the file for the same ingress id keeps its first creation time. A new id, or a saved
  // time of zero, takes the current clock, which may itself be zero.
  if (const auto saved = load_saved_livekit_ingress(home); saved && saved->ingress_id == ingress.ingress_id) {
    created = saved->created_ms;
  }
  if (created == 0) created = kestro::sys::unix_millis_or_zero();
  const std::string text = kestro::json::to_string(Value::object({{"created_ms", created},
                                                                  {"ingress_id", ingress.ingress_id},
                                                                  {"name", name},
                                                                  {"room", room},
                                                                  {"url", ingress.url}}));
  if (auto written = kestro::sys::write_file_atomic(path, text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

// Only ingress_id is required; a non-string name stays empty and a created_ms that is not an
// unsigned integer stays 0.
std::optional<SavedLiveKitIngress> load_saved_livekit_ingress(const fs::path& home) {
  const auto doc = read_file_value(livekit_ingress_path(home));
  if (!doc) return std::nullopt;
  auto id = text_value(*doc, "ingress_id");
  if (!id) return std::nullopt;
  SavedLiveKitIngress saved;
  saved.ingress_id = std::move(*id);
  if (const Value* name = doc->find("name"); name && name->if_string()) saved.name = std::string(trim(*name->if_string()));
  if (const Value* created = doc->find("created_ms"); created && created->is_u64()) saved.created_ms = *created->as_u64();
  return saved;
}

std::optional<std::string> load_livekit_ingress_id(const fs::path& home) {
  auto saved = load_saved_livekit_ingress(home);
  if (!saved) return std::nullopt;
  return std::move(saved->ingress_id);
}

// Reads the file on its own, separately from load_saved_livekit_ingress, so a file that has a url
// but no id still yields the url; reuse requires both.
std::optional<std::string> load_saved_livekit_ingress_url(const fs::path& home) {
  const auto doc = read_file_value(livekit_ingress_path(home));
  if (!doc) return std::nullopt;
  return text_value(*doc, "url");
}

// A file that is already gone counts as forgotten; any other unlink failure becomes a refusal
// carrying the errno text.
std::expected<void, std::string> forget_saved_livekit_ingress(const fs::path& home) {
  if (::unlink(livekit_ingress_path(home).c_str()) != 0 && errno != ENOENT) {
    return streaming_refusal(StreamingError::NothingPublished,
                             kestro::sys::errno_text(errno));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Reading lk's JSON

std::expected<std::vector<LiveKitIngressSummary>, std::string> parse_lk_ingress_list(std::string_view out) {
  // Entries that have no id under any of the three spellings are skipped. Url and room default to
  // empty, and the name is read only from "name".
  auto list = ingresses_of(out);
  if (!list) return std::unexpected(list.error());
  std::vector<LiveKitIngressSummary> summaries;
  for (const Value& ingress : *list) {
    auto id = first_text(ingress, {"ingress_id", "ingressId", "IngressID"});
    if (!id) continue;
    LiveKitIngressSummary s;
    s.ingress_id = std::move(*id);
    s.url = first_text(ingress, {"url", "URL"}).value_or("");
    if (const Value* name = ingress.find("name"); name && name->if_string()) s.name = std::string(trim(*name->if_string()));
    s.room = first_text(ingress, {"room_name", "roomName", "room"}).value_or("");
    s.state = ingress_state(ingress);
    s.created_ms = ingress_created_ms(ingress);
    s.transcoding = ingress_transcoding(ingress);
    summaries.push_back(std::move(s));
  }
  return summaries;
}

std::expected<LiveKitIngressStatus, std::string> parse_lk_ingress_status(std::string_view out) {
  auto list = ingresses_of(out);
  if (!list) return std::unexpected(list.error());
  // An empty list gives an empty status, not an error; only the first entry is read.
  if (list->empty()) return LiveKitIngressStatus{};
  const Value& ingress = list->front();
  const Value& state = ingress["state"];
  LiveKitIngressStatus status;
  // Status and error are taken only when the state holds them as strings; otherwise they stay
  // empty.
  if (const Value* v = state.find("status"); v && v->if_string()) status.status = std::string(trim(*v->if_string()));
  if (const Value* v = state.find("error"); v && v->if_string()) status.error = std::string(trim(*v->if_string()));
  status.transcoding = ingress_transcoding(ingress);
  return status;
}

std::expected<LiveKitWhipIngress, std::string> parse_lk_ingress_json(std::string_view out) {
  auto list = ingresses_of(out);
  if (!list) return std::unexpected(list.error());
  // Unlike the status reader, an empty list is a refusal here, and so is a first entry that lacks
  // a url or a stream key; only the id may come back empty.
  if (list->empty()) return streaming_refusal(StreamingError::ListGaveNoIngress);
  const Value& ingress = list->front();
  auto url = first_text(ingress, {"url", "URL"});
  auto key = first_text(ingress, {"stream_key", "streamKey"});
  if (!url || !key) {
    return streaming_refusal(StreamingError::ListGaveNoAddress);
  }
  return LiveKitWhipIngress{first_text(ingress, {"ingress_id", "ingressId", "IngressID"}).value_or(""),
                            std::move(*url), std::move(*key)};
}

// If there is no state key, a top-level status is tried. A state string is used as it is, trimmed,
// and any other state is searched for its own status key; every blank or missing case yields
// kInactive.
std::string ingress_state(const Value& ingress) {
  const Value* state = ingress.find("state");
  if (!state) return first_text(ingress, {"status", "Status"}).value_or(std::string(kInactive));
  if (const std::string* text = state->if_string()) {
    const std::string_view t = trim(*text);
    return t.empty() ? std::string(kInactive) : std::string(t);
  }
  return first_text(*state, {"status", "Status"}).value_or(std::string(kInactive));
}

// Accepts a JSON boolean, or the string "true" in any letter case; any other string reads as false
// rather than absent. The alt key is tried only when the first key is missing or holds neither a
// boolean nor a string.
std::optional<bool> ingress_flag(const Value& ingress, std::string_view key, std::string_view alt) {
  const auto one = [](const Value* v) -> std::optional<bool> {
    if (!v) return std::nullopt;
    if (v->is_bool()) return v->as_bool();
    if (const std::string* s = v->if_string()) return s->size() == 4 && kestro::json::eq_ignore_ascii_case(*s, "true");
    return std::nullopt;
  };
  if (auto flag = one(ingress.find(key))) return flag;
  return one(ingress.find(alt));
}

// An explicit enable flag wins, and after it the inverse of a bypass flag. Otherwise the input
// type decides: 1 or "WHIP_INPUT" in any case reads as not transcoding, while any other type, a
// floating value or no type at all reads as transcoding.
bool ingress_transcoding(const Value& ingress) {
  if (auto enable = ingress_flag(ingress, "enable_transcoding", "enableTranscoding")) return *enable;
  if (auto bypass = ingress_flag(ingress, "bypass_transcoding", "bypassTranscoding")) return !*bypass;
  const auto usable = [](const Value* v) { return v && (v->if_string() || (v->is_number() && !v->is_f64())); };
  const Value* type = ingress.find("input_type");
  // inputType is consulted only when input_type is missing or is neither a string nor an integer.
  if (!usable(type)) type = ingress.find("inputType");
  if (!type || !(type->if_string() || type->is_number())) return true;
  if (type->is_f64()) return true;
  if (const std::string* s = type->if_string()) {
    return !(*s == "1" || kestro::json::eq_ignore_ascii_case(*s, "WHIP_INPUT"));
  }
  return !(type->is_u64() && *type->as_u64() == 1);
}

std::uint64_t ingress_created_ms(const Value& ingress) {
  // Keys are tried in this order, and the first one that yields a time wins. A blank or unparsable
  // string, or a value that is neither a string nor an unsigned integer, moves on to the next key.
  // Numeric strings go through scaled, other strings through rfc3339_to_ms, and 0 means no key
  // gave a time.
  for (const std::string_view key : {"created_at", "createdAt", "creation_time", "created_ms"}) {
    const Value* v = ingress.find(key);
    if (!v) continue;
    if (const std::string* s = v->if_string()) {
      const std::string_view t = trim(*s);
      if (t.empty()) continue;
      if (auto n = decimal<std::uint64_t>(t)) return scaled(*n);
      if (auto ms = rfc3339_to_ms(t)) return *ms;
      continue;
    }
    if (v->is_u64()) return scaled(*v->as_u64());
  }
  return 0;
}

// Counts days from 1970-01-01 using years that begin in March, grouped into 400-year eras. The day
// is only checked against 1..31. For 1970-01-01 the steps give y=1969, era=4, yoe=369, m=10 and
// doy=306, and 584388+134685+92-3+306-719468 = 0.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month <= 2 ? month + 9 : month - 3;
  const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Requires the fixed YYYY-MM-DDTHH:MM:SS layout in the first 19 characters; a second value of 60
// is accepted.
std::optional<std::uint64_t> rfc3339_to_ms(std::string_view t) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  const auto year = decimal<std::int64_t>(t.substr(0, 4));
  const auto month = decimal<std::uint32_t>(t.substr(5, 2));
  const auto day = decimal<std::uint32_t>(t.substr(8, 2));
  const auto hour = decimal<std::uint32_t>(t.substr(11, 2));
  const auto minute = decimal<std::uint32_t>(t.substr(14, 2));
  const auto second = decimal<std::uint32_t>(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::uint64_t millis = 0;
  // A fraction needs at least one digit, and only the first three digits count, padded with zeros:
  // ".5" gives 500 ms and ".123456" gives 123 ms.
  if (at < t.size() && t[at] == '.') {
    std::size_t end = at + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    std::string digits(t.substr(at + 1, end - at - 1));
    digits.resize(std::max<std::size_t>(digits.size(), 3), '0');
    millis = static_cast<std::uint64_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
    at = end;
  }
  // No zone, "Z" or "z" means UTC; otherwise the zone must be exactly ±HH:MM. The offset is
  // subtracted, so 1970-01-01T02:00:00+02:00 gives 0.
  const std::string_view zone = t.substr(at);
  std::int64_t offset = 0;
  if (zone.empty() || zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto zh = decimal<std::int64_t>(zone.substr(1, 2));
    const auto zm = decimal<std::int64_t>(zone.substr(4, 2));
    if (!zh || !zm) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (*zh * 3600 + *zm * 60);
  } else {
    return std::nullopt;
  }
  const auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  std::int64_t seconds = 0;
  // Overflow in the seconds arithmetic, or an instant before 1970, is refused, while overflow in
  // the conversion to milliseconds saturates at the largest uint64 value.
  if (__builtin_mul_overflow(*days, std::int64_t{86400}, &seconds) ||
      __builtin_add_overflow(seconds, std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second, &seconds) ||
      __builtin_sub_overflow(seconds, offset, &seconds) || seconds < 0) {
    return std::nullopt;
  }
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(seconds), std::uint64_t{1000}, &ms) ||
      __builtin_add_overflow(ms, millis, &ms)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return ms;
}

}  // namespace kestrova::streaming::livekit
