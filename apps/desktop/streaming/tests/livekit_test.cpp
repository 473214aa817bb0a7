// LiveKit ingresses through `lk`. The tool is not on this machine: each test puts a stand-in first on PATH that
// logs its arguments and the three LIVEKIT_ variables it sees, refuses a create request that differs byte for byte
// from the expected one, and prints scripted output and error text with a scripted exit code per subcommand (or
// hangs). The readers of lk's JSON are tables; the WHIP gate of a reuse meets the loopback HTTP stand-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_env.hpp"
#include "dispatch_support.hpp"
#include "http_test_server.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "streaming/livekit.hpp"
#include "streaming/livekit_commands.hpp"

namespace kestrova::streaming {
namespace {

namespace fs = std::filesystem;
namespace lk = kestrova::streaming::livekit;
using testing::call;
using testing::error_answer;
using testing::ok_answer;
using kestro::json::Value;

constexpr const char* kFakeLk = R"SH(#!/bin/sh
d="$(dirname "$0")/../lk-state"
sub="$2"
{ printf 'ARGS'; for a in "$@"; do printf ' <%s>' "$a"; done; printf '\n'
  printf 'ENV %s|%s|%s\n' "$LIVEKIT_URL" "$LIVEKIT_API_KEY" "$LIVEKIT_API_SECRET"; } >> "$d/log"
if read -r line; then echo "standard input was not empty" >&2; exit 8; fi
if [ "$sub" = create ] && [ -f "$d/expect.create" ] && [ "$3" != "$(cat "$d/expect.create")" ]; then
  echo "create request differs: $3" >&2; exit 9
fi
[ -f "$d/hang.$sub" ] && exec sleep 30
if [ -f "$d/hold.$sub" ]; then : > "$d/held"; while [ ! -f "$d/release" ]; do sleep 0.05; done; fi
[ -f "$d/out.$sub" ] && cat "$d/out.$sub"
[ -f "$d/err.$sub" ] && cat "$d/err.$sub" >&2
exit "$(cat "$d/code.$sub" 2>/dev/null || echo 0)"
)SH";

// Keys are in sorted order with no spaces. A `create_livekit_ingress` call with "{}" must produce
// exactly these bytes, or the script refuses the request.
constexpr const char* kDefaultRequest =
    R"({"enable_transcoding":false,"input_type":"WHIP_INPUT","name":"kestrova","participant_identity":"kestrova",)"
    R"("participant_name":"kestrova","room_name":"kestrova"})";

// Opened binary with truncation, so text is written as given and replaces anything from an earlier
// write.
void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A missing file reads as "". That is why `lk_log()` is empty when `lk` never ran.
std::string read(const fs::path& path) { return kestro::sys::read_file(path).value_or(""); }

// Each test gets a fresh temporary tree holding bin (the script), lk-state (its script files and
// log) and home (KESTROVA_HOME). Commands are run through `call` against the session opened in
// SetUp.
class LiveKit : public testing::SessionTest {
 protected:
  // The directories and script must exist before the environment points at them and the session
  // opens.
  void SetUp() override {
    // ASSERT in SetUp stops the test before any `dir_` access if the temporary directory could not
    // be made.
    auto d = kestro::sys::TempDir::create({}, "kestrova-livekit-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    fs::create_directories(bin());
    fs::create_directories(state());
    fs::create_directories(home());
    write(bin() / "lk", kFakeLk);
    // owner_all adds the execute bit; without it PATH lookup would not run the script.
    fs::permissions(bin() / "lk", fs::perms::owner_all);
    // bin comes first on PATH so this script is the `lk` found. KESTROVA_STREAM_KEY is unset so an
    // outer value cannot leak into the secret check.
    env_.set("PATH", bin().string() + ":/usr/bin:/bin")
        .set("KESTROVA_HOME", home().string())
        .unset("KESTROVA_STREAM_KEY")
        .set("LIVEKIT_URL", "wss://lk.example")
        .set("LIVEKIT_API_KEY", "api-key")
        .set("LIVEKIT_API_SECRET", "api-secret");
    // Opened last, after PATH, KESTROVA_HOME and the LIVEKIT_ variables are in place.
    open_session(dir_->path() / "library");
  }

  fs::path bin() const { return dir_->path() / "bin"; }
  // The script finds this folder as bin/../lk-state from its own path, so both sides agree without
  // passing a path.
  fs::path state() const { return dir_->path() / "lk-state"; }
  fs::path home() const { return dir_->path() / "home"; }
  // The record's location comes from the library, given home(), so the tests never spell the path
  // themselves.
  fs::path saved_file() const { return lk::livekit_ingress_path(home()); }
  // What `lk` prints for a subcommand ("create", "list", "delete"), on which stream, and its exit code.
  void script(const std::string& sub, const std::string& out, const std::string& err = "", int code = 0) {
    // All three files are rewritten on every call, so an earlier error text or exit code never
    // carries into the next script. For example, `script("delete", "")` resets a previous exit
    // code of 1 to 0.
    write(state() / ("out." + sub), out);
    write(state() / ("err." + sub), err);
    write(state() / ("code." + sub), std::to_string(code));
  }
  std::string lk_log() const { return read(state() / "log"); }
  // Creates the parent folders first, since home starts empty.
  void remember(const std::string& json) {
    fs::create_directories(saved_file().parent_path());
    write(saved_file(), json);
  }

  // Optional because TempDir comes from a factory returning a result; SetUp emplaces it before any
  // path helper runs.
  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
};

// ---------------------------------------------------------------------------------------------
// Create

TEST_F(LiveKit, CreateWithNoArgumentsAsksForKestrovaAndRemembersWithoutTheKey) {
  // From here on, `create` succeeds only with the default request bytes.
  write(state() / "expect.create", kDefaultRequest);
  // CRLF line ends, an extra word after the id, and the URL and key sharing one line must all
  // still parse.
  script("create", "IngressID: IN_abc extra\r\nURL: https://lk.example/w Stream Key: sk_123\r\n");
  const Answer answer = call("create_livekit_ingress", "{}");
  EXPECT_EQ(answer, ok_answer(R"({"ingress_id":"IN_abc","url":"https://lk.example/w","stream_key":"sk_123",)"
                              R"("saved":true,"save_error":null})"));
  // Exactly one invocation is logged: the JSON request is one argument, and `lk` saw the three
  // LIVEKIT_ values.
  EXPECT_EQ(lk_log(), std::string("ARGS <ingress> <create> <") + kDefaultRequest +
                          ">\nENV wss://lk.example|api-key|api-secret\n");
  const std::string file = read(saved_file());
  // The saved record never holds the stream key, and it is written on a single line.
  EXPECT_EQ(file.find("sk_123"), std::string::npos);
  EXPECT_EQ(file.find('\n'), std::string::npos);
  const auto doc = kestro::json::parse(file);
  ASSERT_TRUE(doc.has_value()) << file;
  // Sorted keys put created_ms first and url last in the record.
  EXPECT_TRUE(file.starts_with(R"({"created_ms":)")) << file;
  EXPECT_TRUE(file.ends_with(R"(,"ingress_id":"IN_abc","name":"kestrova","room":"kestrova","url":"https://lk.example/w"})"))
      << file;
  const auto first = *(*doc)["created_ms"].as_u64();
  EXPECT_GT(first, 0u);

  // The same id again keeps its first time; the saved record reads back.
  ASSERT_TRUE(call("create_livekit_ingress", "{}").ok);
  // Creating the same ingress id again rewrites the record but keeps the first created_ms.
  EXPECT_EQ(*(*kestro::json::parse(read(saved_file())))["created_ms"].as_u64(), first);
  // The saved view exposes only id, name and time, never the URL.
  EXPECT_EQ(call("livekit_ingress_saved"),
            ok_answer(R"({"ingress_id":"IN_abc","name":"kestrova","created_ms":)" + std::to_string(first) + "}"));

  // A request that differs (transcoding on) is refused by the stand-in: its error text becomes the detail.
  const Answer refused = call("create_livekit_ingress", R"({"enableTranscoding":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.body.starts_with(R"("lk ingress create failed: create request differs: )")) << refused.body;
}

TEST_F(LiveKit, OnlyLkIsHandedItsKeyPairAndNoOtherSecret) {
  // The stream key and every secret variable are collected so that any child holding one of them
  // can be detected.
  std::vector<std::string> values{"lk-test-stream-key-4f0c"};
  env_.set("KESTROVA_STREAM_KEY", values.front());
  std::vector<std::string> pair;
  for (const auto& [name, value] : testing::SECRET_VARIABLES) {
    env_.set(name, value);
    values.push_back(value);
    // Only the LIVEKIT_ pair, in NAME=value form, is allowed in a child's environment.
    if (name.starts_with("LIVEKIT_")) pair.push_back(name + "=" + value);
  }
  script("list", "[]");
  // The hold file makes the script write "held" and poll until "release" appears, keeping `lk`
  // alive to be inspected.
  write(state() / "hold.list", "");
  std::vector<std::string> lk_environment;
  std::vector<std::string> leaks;
  std::thread watcher([&] {
    // While lk runs (and the sleep it waits with): what every child of this process holds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 seconds for the marker. After that it inspects anyway, so the test cannot
    // wait forever.
    while (!fs::exists(state() / "held") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& child : testing::descendant_environments()) {
      if (child.name == "lk") lk_environment = child.entries;
    }
    // Both `lk` and the polling `sleep` it spawns may hold the pair; any other secret value in any
    // child is a leak.
    leaks = testing::secrets_in_children(values, {"lk", "sleep"}, pair);
    // Always written, even after giving up; without it the script's loop would never end and the
    // call would block.
    write(state() / "release", "");
  });
  // Blocks on this thread while the watcher looks at the children.
  const Answer answer = call("list_livekit_ingresses", "{}");
  // Joined before the checks, because both vectors are filled on the watcher thread.
  watcher.join();
  EXPECT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(leaks, std::vector<std::string>{});
  for (const std::string& entry : pair) EXPECT_THAT(lk_environment, ::testing::Contains(entry));
}

TEST_F(LiveKit, CreateOutputsThatLackTheAddressOrTheKey) {
  struct Case {
    const char* out;
    std::optional<lk::LiveKitWhipIngress> ingress;
  };
  // The id may be missing or blank. On the URL line, the first "Stream Key:" wins, and a later URL
  // line replaces the address while the key is kept.
  const Case cases[] = {
      {"URL: https://a/w Stream Key: k1\n", lk::LiveKitWhipIngress{"", "https://a/w", "k1"}},
      {"IngressID:\nURL: https://a/w Stream Key: k1 Stream Key: k2\n", lk::LiveKitWhipIngress{"", "https://a/w", "k1"}},
      {"URL: https://a/w Stream Key: k1\nURL: https://b/w\n", lk::LiveKitWhipIngress{"", "https://b/w", "k1"}},
      {"URL: https://a/w\r\nStream Key: k1\r\n", std::nullopt},  // the key on a line of its own is not read
      {"IngressID: IN_1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = lk::parse_lk_ingress(c.out);
    if (c.ingress) {
      EXPECT_EQ(parsed.value_or(lk::LiveKitWhipIngress{}), *c.ingress) << c.out;
    } else {
      // The parser's message has no trailing sentence; the command adds ". Nothing was published."
      // itself.
      EXPECT_EQ(parsed.has_value() ? std::string() : parsed.error(), "lk ingress create did not return a URL and stream key") << c.out;
    }
  }
  script("create", "URL: https://a/w\r\nStream Key: k1\r\n");
  EXPECT_EQ(call("create_livekit_ingress", "{}"),
            error_answer("lk ingress create did not return a URL and stream key. Nothing was published."));
  // A create output that cannot be parsed saves no record.
  EXPECT_FALSE(fs::exists(saved_file()));
}

TEST_F(LiveKit, CreateIntoASettingsFolderThatCannotBeWrittenStillAnswersTheIngress) {
  // A regular file where the settings folder is expected makes saving fail while `lk` still
  // succeeds.
  write(home() / ".kestrova", "a file where the settings folder should be");
  script("create", "IngressID: IN_x\nURL: https://a/w Stream Key: k1\n");
  const Answer answer = call("create_livekit_ingress", R"({"name":"n","room":"r"})");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto dto = kestro::json::from_str<LiveKitIngressDto>(answer.body);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->stream_key, "k1");
  // The ingress is still answered with its key. saved is false, and save_error wraps the cause in
  // parentheses.
  EXPECT_FALSE(dto->saved);
  ASSERT_TRUE(dto->save_error.has_value());
  EXPECT_TRUE(dto->save_error->starts_with("Created the ingress, but it could not be saved (")) << *dto->save_error;
  EXPECT_TRUE(dto->save_error->ends_with("). Nothing was published.")) << *dto->save_error;
}

// ---------------------------------------------------------------------------------------------
// List, status, delete, and lk missing or hanging

TEST_F(LiveKit, ListingLendsTheRememberedIngressItsTime) {
  // Record with created_ms 1714564800000, used for IN_1, whose list entry has no time of its own.
  remember(R"({"created_ms":1714564800000,"ingress_id":"IN_1","name":"kestrova","room":"r","url":"https://a/w"})");
  // The name is trimmed and status read from nested state; IN_2 uses the camelCase id and its own
  // time. The entry without an id is dropped.
  script("list", R"({"items":[{"ingress_id":"IN_1","name":" one ","state":{"status":"ENDPOINT_PUBLISHING"}},)"
                 R"({"ingressId":"IN_2","created_at":"2024-05-01T12:00:00Z","enable_transcoding":"TRUE"},{"name":"no id"}]})");
  // IN_2 has no state, so it reads as ENDPOINT_INACTIVE. Its created_at converts to the same
  // 1714564800000 ms. IN_1 has no input type, so it counts as transcoding.
  EXPECT_EQ(call("list_livekit_ingresses"),
            ok_answer(R"([{"ingress_id":"IN_1","name":"one","state":"ENDPOINT_PUBLISHING","created_ms":1714564800000,)"
                      R"("transcoding":true},{"ingress_id":"IN_2","name":"","state":"ENDPOINT_INACTIVE",)"
                      R"("created_ms":1714564800000,"transcoding":true}])"));
  // Listing passes --json so the output is read as JSON.
  EXPECT_EQ(lk_log().substr(0, lk_log().find('\n')), "ARGS <ingress> <list> <--json>");
}

TEST_F(LiveKit, StatusAndDelete) {
  // A blank id answers an empty status and runs nothing. For delete, a blank or missing id is an
  // error instead.
  EXPECT_EQ(call("livekit_ingress_status", R"({"id":"  "})"),
            ok_answer(R"({"status":"","error":"","transcoding":false})"));
  EXPECT_EQ(call("delete_livekit_ingress", R"({"id":" "})"),
            error_answer("Name the ingress id to delete. Nothing was published."));
  EXPECT_FALSE(call("delete_livekit_ingress", "{}").ok);
  EXPECT_EQ(lk_log(), "") << "blank ids and a missing id run nothing";

  // A bare array is accepted. The error text is trimmed, and input_type 1 reads as not
  // transcoding.
  script("list", R"([{"state":{"status":"ENDPOINT_INACTIVE","error":"  no input  "},"input_type":1}])");
  EXPECT_EQ(call("livekit_ingress_status", R"({"id":" IN_1 "})"),
            ok_answer(R"({"status":"ENDPOINT_INACTIVE","error":"no input","transcoding":false})"));
  // The id is trimmed before being passed with --id.
  EXPECT_NE(lk_log().find("ARGS <ingress> <list> <--id> <IN_1> <--json>"), std::string::npos);

  // A failed delete with only standard output: that output is the detail, the remembered ingress stays.
  remember(R"({"created_ms":5,"ingress_id":"IN_1","name":"kestrova","room":"r","url":"https://a/w"})");
  // Exit 1 with stdout only: the output, trimmed of its newline, becomes the detail.
  script("delete", "ingress IN_1 not found\n", "", 1);
  EXPECT_EQ(call("delete_livekit_ingress", R"({"id":"IN_1"})"),
            error_answer("lk ingress delete failed: ingress IN_1 not found. Nothing was published."));
  EXPECT_TRUE(fs::exists(saved_file()));
  script("delete", "");
  EXPECT_EQ(call("delete_livekit_ingress", R"({"id":"IN_2"})"), ok_answer("null"));
  // Deleting a different id leaves the remembered record alone; deleting the remembered id removes
  // it.
  EXPECT_TRUE(fs::exists(saved_file())) << "another ingress was deleted";
  EXPECT_EQ(call("delete_livekit_ingress", R"({"id":"IN_1"})"), ok_answer("null"));
  EXPECT_FALSE(fs::exists(saved_file()));
  // Forgetting when nothing is saved still succeeds.
  EXPECT_EQ(call("forget_saved_livekit_ingress"), ok_answer("null"));
}

TEST_F(LiveKit, MissingToolGivesTheInstallSentenceAndAHungOneIsKilled) {
  // With bin off PATH, `lk` cannot be found.
  env_.set("PATH", "/usr/bin:/bin");
  const std::string install =
      "Install the LiveKit CLI (lk) and set LIVEKIT_URL, LIVEKIT_API_KEY, and LIVEKIT_API_SECRET. "
      "Nothing was published.";
  EXPECT_EQ(call("create_livekit_ingress", "{}"), error_answer(install));
  EXPECT_EQ(call("list_livekit_ingresses"), error_answer(install));
  EXPECT_EQ(call("livekit_ingress_status", R"({"id":"IN_1"})"), error_answer(install));
  EXPECT_EQ(call("delete_livekit_ingress", R"({"id":"IN_1"})"), error_answer(install));
  // Reuse checks the saved record before looking for `lk`, so its error differs from the others.
  EXPECT_EQ(call("reuse_livekit_ingress"), error_answer("No saved LiveKit ingress. Nothing was published."));

  env_.set("PATH", bin().string() + ":/usr/bin:/bin");
  // With a one-second limit, the script's `exec sleep 30` must be killed; the message reads "1
  // seconds".
  session_->services.stream.lk_time_limit = std::chrono::seconds(1);
  write(state() / "hang.list", "");
  EXPECT_EQ(call("list_livekit_ingresses"),
            error_answer("lk ingress list failed: timed out after 1 seconds. Nothing was published."));
}

// ---------------------------------------------------------------------------------------------
// Reuse, gated by the WHIP probe of the remembered address

TEST_F(LiveKit, ReuseProbesTheSavedAddressFirst) {
  auto server = kestro::testing::HttpTestServer::start({});
  ASSERT_TRUE(server.has_value()) << server.error();
  // The server URL is JSON-escaped into the record through append_string.
  remember(R"({"created_ms":5,"ingress_id":"IN_7","name":"kestrova","room":"r","url":)" +
           [&] {
             std::string s;
             kestro::json::append_string(s, server->url("/w"));
             return s;
           }() +
           "}");
  // A 500 from the saved address refuses reuse before any `lk` run.
  server->set_routes(R"({"/w": {"status": 500}})");
  EXPECT_EQ(call("reuse_livekit_ingress"),
            error_answer("WHIP endpoint answered 500. The form was left unchanged. Nothing was published."));
  EXPECT_EQ(lk_log(), "") << "a refused reuse runs no lk";

  // A 401 passes the gate: the endpoint answered, so reuse goes on to list the saved id.
  server->set_routes(R"({"/w": {"status": 401}})");
  // The capitalised "URL" and camelCase "streamKey" spellings are read.
  script("list", R"({"items":[{"ingressId":"IN_7","URL":"https://lk/w2","streamKey":"key_9"}]})");
  EXPECT_EQ(call("reuse_livekit_ingress"),
            ok_answer(R"({"ingress_id":"IN_7","url":"https://lk/w2","stream_key":"key_9","saved":true,"save_error":null})"));
  EXPECT_NE(lk_log().find("ARGS <ingress> <list> <--id> <IN_7> <--json>"), std::string::npos);
  // The answer says saved:true, but the record keeps its earlier content and never gets the key.
  EXPECT_EQ(read(saved_file()).find("key_9"), std::string::npos) << "the file is not rewritten";

  // A blank detail is replaced by the fixed sentence. A detail already ending with "Nothing was
  // published." gets "The form was left unchanged." after it.
  EXPECT_EQ(lk::gate_reuse_on_probe(false, "  ").error(),
            "The saved ingress URL did not answer. The form was left unchanged. Nothing was published.");
  EXPECT_EQ(lk::gate_reuse_on_probe(false, "WHIP endpoint answered 403. Nothing was published.").error(),
            "WHIP endpoint answered 403. Nothing was published. The form was left unchanged.");
}

// ---------------------------------------------------------------------------------------------
// The remembered file's readers and lk's JSON

TEST_F(LiveKit, RememberedFileReadsLeniently) {
  // With no record, the saved view answers an empty id and name and created_ms 0.
  EXPECT_EQ(call("livekit_ingress_saved"), ok_answer(R"({"ingress_id":"","name":"","created_ms":0})"));
  struct Case {
    const char* json;
    std::optional<lk::SavedLiveKitIngress> saved;
    std::optional<std::string> url;
  };
  // A blank id gives no record, but the URL still reads. Id and name are trimmed. A text, negative
  // or fractional time, or a non-text name, reads as 0 or "". An array or non-JSON gives nothing.
  const Case cases[] = {
      {R"({"ingress_id":"  ","url":"x"})", std::nullopt, "x"},
      {R"({"ingress_id":" a ","name":" n ","created_ms":"5","url":"  "})", lk::SavedLiveKitIngress{"a", "n", 0},
       std::nullopt},
      {R"({"ingress_id":"a","name":3,"created_ms":-5})", lk::SavedLiveKitIngress{"a", "", 0}, std::nullopt},
      {R"({"ingress_id":"a","created_ms":7.0})", lk::SavedLiveKitIngress{"a", "", 0}, std::nullopt},
      {R"([{"ingress_id":"a"}])", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case overwrites the record written by the previous one.
    remember(c.json);
    EXPECT_EQ(lk::load_saved_livekit_ingress(home()), c.saved) << c.json;
    EXPECT_EQ(lk::load_saved_livekit_ingress_url(home()), c.url) << c.json;
  }
}

TEST(LiveKitJson, DocumentShapesAndReaders) {
  // Both the {"items":[...]} and bare-array shapes are accepted; an empty list is not an error for
  // list or status.
  EXPECT_EQ(lk::parse_lk_ingress_list(R"({"items":[]})").value().size(), 0u);
  EXPECT_EQ(lk::parse_lk_ingress_list("[]").value().size(), 0u);
  EXPECT_EQ(lk::parse_lk_ingress_status("[]").value(), lk::LiveKitIngressStatus{});
  EXPECT_EQ(lk::parse_lk_ingress_json(R"({"items":[]})").error(),
            "lk ingress list returned no ingress. Nothing was published.");
  EXPECT_EQ(lk::parse_lk_ingress_json(R"({"url":"https://a","stream_key":"  "})").error(),
            "lk ingress list did not return a URL and stream key. Nothing was published.");
  EXPECT_TRUE(lk::parse_lk_ingress_list("{").error().ends_with(". Nothing was published."));
  // An object whose items is not an array is read as one ingress. Its missing fields give empty
  // text, ENDPOINT_INACTIVE, time 0 and transcoding true.
  const auto one = lk::parse_lk_ingress_list(R"({"ingressId":"X","items":3})").value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (lk::LiveKitIngressSummary{"X", "", "", "", "ENDPOINT_INACTIVE", 0, true}));
  // A "state" given as text gives the status reader nothing; the state text reads it.
  EXPECT_EQ(lk::parse_lk_ingress_status(R"({"state":"ENDPOINT_BUFFERING"})").value().status, "");
  EXPECT_EQ(lk::ingress_state(*kestro::json::parse(R"({"state":" ENDPOINT_BUFFERING "})")), "ENDPOINT_BUFFERING");
  EXPECT_EQ(lk::ingress_state(*kestro::json::parse(R"({"Status":"S"})")), "S");
  EXPECT_EQ(lk::ingress_state(*kestro::json::parse(R"({"state":{"Status":"T"}})")), "T");
}

TEST(LiveKitJson, TranscodingFlags) {
  struct Case {
    const char* json;
    bool transcoding;
  };
  // input_type 1, or "whip_input" in any case, means no transcoding. 0, 1.0, true, "1" as text, or
  // no type means transcoding. 1.5 is skipped in favour of inputType 1. Explicit flags decide over
  // the type: "TRUE" turns transcoding on, bypass_transcoding true turns it off, " true" with a
  // space does not count as true, and a null flag falls through to enableTranscoding.
  const Case cases[] = {
      {R"({"input_type":1})", false},
      {R"({"inputType":"whip_input"})", false},
      {R"({"input_type":"1"})", false},
      {R"({"input_type":0})", true},
      {R"({"input_type":1.5,"inputType":1})", false},
      {R"({"input_type":1.0})", true},
      {R"({"input_type":true})", true},
      {R"({})", true},
      {R"({"input_type":1,"enable_transcoding":"TRUE"})", true},
      {R"({"input_type":"RTMP_INPUT","bypass_transcoding":true})", false},
      {R"({"input_type":1,"enable_transcoding":" true"})", false},
      {R"({"input_type":"RTMP_INPUT","enable_transcoding":null,"enableTranscoding":false})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lk::ingress_transcoding(*kestro::json::parse(c.json)), c.transcoding) << c.json;
}

TEST(LiveKitJson, CreationTimes) {
  struct Case {
    const char* json;
    std::uint64_t ms;
  };
  // Seconds are multiplied by 1000: 1714564800 gives 1714564800000. An offset of +02:00 subtracts
  // 7200000 and a .5 fraction adds 500, giving 1714557600500. A seconds field of 60 with -00:30
  // gives 1714564800000 + 60000 + 1800000 = 1714566660000. A form that cannot be read falls
  // through to createdAt, where a lowercase z is accepted and the fraction is cut to 123 ms. Times
  // before zero, hour 24, an empty fraction and negative or blank values all give 0, and day 31 of
  // month 2 counts on past the month's end.
  const Case cases[] = {
      {R"({"created_at":"2024-05-01T12:00:00Z"})", 1714564800000},
      {R"({"created_at":"2024-05-01T12:00:00.5+02:00"})", 1714557600500},
      {R"({"created_at":1714564800})", 1714564800000},
      {R"({"created_ms":1714564800000})", 1714564800000},
      {R"({"created_at":"+1714564800"})", 1714564800000},
      {R"({"created_at":"2024-05-01 12:00:00Z","createdAt":"2024-05-01T12:00:00.123456z"})", 1714564800123},
      {R"({"created_at":"2024-02-31T00:00:00Z"})", 1709337600000},
      {R"({"createdAt":"1969-12-31T23:59:59Z"})", 0},
      {R"({"created_at":-5,"creation_time":0.5,"created_ms":"  "})", 0},
      {R"({"created_at":"2024-05-01T12:00:00.Z"})", 0},
      {R"({"created_at":"2024-05-01T24:00:00Z"})", 0},
      {R"({"created_at":"2024-05-01T12:00:60-00:30"})", 1714566660000},
  };
  for (const Case& c : cases) EXPECT_EQ(lk::ingress_created_ms(*kestro::json::parse(c.json)), c.ms) << c.json;
  // Day 0 is the epoch, 2000-03-01 is day 11017, year -1 gives -719529, and month 13 or day 32
  // give nothing.
  EXPECT_EQ(lk::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(lk::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(lk::days_from_civil(2024, 13, 1), std::nullopt);
  EXPECT_EQ(lk::days_from_civil(2024, 1, 32), std::nullopt);
  EXPECT_EQ(lk::days_from_civil(-1, 12, 31), -719529);
}

}  // namespace
}  // namespace kestrova::streaming
