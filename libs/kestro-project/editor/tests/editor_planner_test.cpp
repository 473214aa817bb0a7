// The instruction planner: the JSON stage, the local verbs, and the model stage through curl: a stand-in curl
// that records what it was given, then the real curl against a loopback HTTPS server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor_support.hpp"
#include "http_test_server.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor_planner.hpp"
#include "kestro/sys/env.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;
using namespace std::chrono_literals;
using kestro::json::Value;

// Folds a plan and its failure into one string, compact JSON or "error: " plus the message, so
// each case compares a single value.
std::string plan_text(const std::expected<Value, std::string>& plan) {
  return plan ? kestro::json::to_string(*plan) : "error: " + plan.error();
}

TEST(PlannerLocal, VerbsBecomeActions) {
  struct Case {
    const char* instruction;
    const char* expected;  // compact JSON of the action, or "error: ..."
  };
  // plan_local matches verbs in any case but keeps values as typed ("Clip-3", "Audio"). "1:02 then
  // 90000" plans 90000, not 62000. trim takes its first two times and its first other word as the
  // clip id, or "" when there is none. show and hide join the remaining words with single spaces,
  // and "add" joins everything after kind and label into source. Text matching no verb, or a verb
  // with another object such as "move clip", fails with "needs a model".
  const Case cases[] = {
      {"Split 1:02 then 90000", R"({"action":"split","atMs":90000})"},
      {"split at 1:30", R"({"action":"split","atMs":90000})"},
      {"split here", "error: split needs a time in milliseconds"},
      {"trash clip-2 now", R"({"action":"trash","clipId":"clip-2"})"},
      {"TRASH", "error: name the clip"},
      {"trim 1000 5000", R"({"action":"trim","clipId":"","endMs":5000,"startMs":1000})"},
      {"trim clip-3 0:01 0:04 0:09", R"({"action":"trim","clipId":"clip-3","endMs":4000,"startMs":1000})"},
      {"trim 0:01 Clip-3 extra 0:04", R"({"action":"trim","clipId":"Clip-3","endMs":4000,"startMs":1000})"},
      {"trim 0:05", "error: trim needs a start and an end in milliseconds"},
      {"hide", "error: name the track"},
      {"Show  Screen \t  Audio", R"({"action":"show","track":"Screen Audio"})"},
      {"hide\u3000Camera", R"({"action":"hide","track":"Camera"})"},  // ideographic space splits words
      {"move the bubble to 0.8 0.25", R"({"action":"bubble","x":0.8,"y":0.25})"},
      {"move BUBBLE -1 .5e1", R"({"action":"bubble","x":-1.0,"y":5.0})"},
      {"move bubble inf 0.5", R"({"action":"bubble","x":null,"y":0.5})"},
      {"move bubble left", "error: move bubble needs an x and a y from 0 to 1"},
      {"move clip 3 4", "error: needs a model"},
      {"add CAPTIONS", R"({"action":"captions"})"},
      {"add video", "error: add needs a kind and a label"},
      {"add", "error: add needs a kind and a label"},
      {"add video Intro b-roll  clip", R"({"action":"add","kind":"video","label":"Intro","source":"b-roll clip"})"},
      {"add Audio Voice", R"({"action":"add","kind":"Audio","label":"Voice","source":""})"},
      {"make it shorter", "error: needs a model"},
      {"", "error: needs a model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    // The instruction is trimmed first, as plan_instruction is handed padded text.
    EXPECT_EQ(plan_text(plan_local(kestro::json::trim(c.instruction))), c.expected);
  }
}

TEST(PlannerLocal, AJsonInstructionIsTheActionAsItStands) {
  const Timeline t = quick_timeline("/rec/t.mp4", 1000, {});
  // A padded JSON instruction is parsed and returned as it stands, even with an action outside the
  // verb list. JSON that fails to parse answers the parser's message instead of going to the
  // model, while plain text goes through the local verbs.
  EXPECT_EQ(plan_text(plan_instruction("  {\"action\": \"rotate\", \"deg\": 90}\n", t)),
            R"({"action":"rotate","deg":90})");
  EXPECT_EQ(plan_text(plan_instruction("{\"action\": ", t)), "error: EOF while parsing a value at line 1 column 10");
  EXPECT_EQ(plan_text(plan_instruction(" split 2000 ", t)), R"({"action":"split","atMs":2000})");
}

// A private search path holding a stand-in curl (or none), and the service's environment.
class PlannerModel : public TakeFolder {
 protected:
  // Puts a private bin folder first on PATH, where a script named curl will sit. It sets the key
  // and host the planner reads and points the script at the log folder and the reply file.
  // FAKE_CURL_EXIT is cleared so the script exits 0 unless a case sets it.
  void SetUp() override {
    TakeFolder::SetUp();
    bin_ = dir() / "bin";
    std::filesystem::create_directory(bin_);
    log_ = dir() / "log";
    std::filesystem::create_directory(log_);
    env_.set("XAI_API_KEY", "sk-test-9f1c")
        .set("KESTROVA_XAI_HOST", "chat.example.test")
        .set("PATH", bin_.string() + ":/usr/bin:/bin")
        .set("FAKE_CURL_LOG", log_.string())
        .set("FAKE_CURL_REPLY", (dir() / "reply").string())
        .unset("FAKE_CURL_EXIT");
    // Records its arguments, the body on its input and the header file named by its "-H @..." argument, then
    // answers the reply file with the chosen exit status.
    write_text(bin_ / "curl", R"(#!/bin/sh
: > "$FAKE_CURL_LOG/args"
prev=""
for a in "$@"; do
  printf '%s\n' "$a" >> "$FAKE_CURL_LOG/args"
  case "$prev/$a" in -H/@*) cat "${a#@}" > "$FAKE_CURL_LOG/header" ;; esac
  prev="$a"
done
cat > "$FAKE_CURL_LOG/body"
cat "$FAKE_CURL_REPLY"
exit "${FAKE_CURL_EXIT:-0}"
)");
    // The script has to be executable to be run in place of curl from PATH.
    std::filesystem::permissions(bin_ / "curl", std::filesystem::perms::owner_all);
    // The default reply is a chat completion whose message content is a trash action as a JSON
    // string, so a case that sets no reply still gets a valid plan.
    reply(R"({"choices": [{"message": {"content": "{\"action\": \"trash\", \"clipId\": \"clip-2\"}"}}]})");
  }

  // reply replaces what the script prints. logged reads one of the files the script wrote, or
  // "<missing>" when it did not write it.
  void reply(std::string_view text) { write_text(dir() / "reply", text); }
  std::string logged(const char* name) { return read_text(log_ / name); }

  std::filesystem::path bin_, log_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(PlannerModel, SendsTheRequestWithTheKeyOnlyThroughItsDescriptor) {
  Timeline t = quick_timeline("/rec/t.mp4", 8000, {});
  t.clips = {clip("clip-1", 0, 3000), clip("clip-2", 3000, 8000)};
  // The model's content is wrapped in a ```json fence, which the planner strips before parsing.
  reply("{\"choices\": [{\"message\": {\"content\": \"```json\\n{\\\"action\\\": \\\"trash\\\", \\\"clipId\\\": "
        "\\\"clip-2\\\"}\\n```\"}}]}");
  EXPECT_EQ(plan_text(plan_instruction(" drop the second part ", t)), R"({"action":"trash","clipId":"clip-2"})");

  // The arguments are silent with errors shown, a 40 second limit, and a POST to the host's chat
  // completions path. The content type is given inline, the authorization header is read from
  // descriptor 3, and the body comes from standard input. The key itself appears in no argument.
  EXPECT_EQ(logged("args"),
            "-sS\n--max-time\n40\n-X\nPOST\nhttps://chat.example.test/v1/chat/completions\n-H\n"
            "Content-Type: application/json\n-H\n@/dev/fd/3\n--data-binary\n@-\n");
  EXPECT_EQ(logged("header"), "Authorization: Bearer sk-test-9f1c\n");
  // The body holds a fixed system prompt and a user message with the timeline summary, then the
  // instruction with its padding kept. The model name is fixed and the temperature is 0.
  EXPECT_EQ(logged("body"),
            R"({"messages":[{"content":"Return one JSON object and no markdown. action is trim, split, hide, show, )"
            R"(add, trash, bubble, or captions. Fields you may set: clipId, startMs, endMs, atMs, track, kind, )"
            R"(label, source, x, y. Do not invent transcript words. Do not ask to delete a file.","role":"system"},)"
            R"({"content":"duration 8000 ms. tracks quick:video:Quick. clips clip-1 0-3000, clip-2 3000-8000.\n)"
            R"(Instruction:  drop the second part ","role":"user"}],"model":"grok-build-0.1","temperature":0})");
}

TEST_F(PlannerModel, EveryFailureHasItsSentence) {
  const Timeline t = quick_timeline("/rec/t.mp4", 1000, {});
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* expected;
  };
  // "make it shorter" matches no local verb, so every case reaches the model stage. A bare content
  // string with spaces around it still parses. Every failure is answered with a sentence ending
  // "The take was not uploaded."
  const Case cases[] = {
      {"bare content", [&] { reply(R"({"choices":[{"message":{"content":" {\"action\":\"captions\"} "}}]})"); },
       R"({"action":"captions"})"},
      {"not JSON", [&] { reply("<html>bad gateway</html>"); },
       "error: Grok did not return JSON. The take was not uploaded."},
      {"no content", [&] { reply(R"({"error": {"message": "invalid key"}})"); },
       "error: Grok did not return an edit. The take was not uploaded."},
      {"content not a string", [&] { reply(R"({"choices":[{"message":{"content":{"action":"split"}}}]})"); },
       "error: Grok did not return an edit. The take was not uploaded."},
      {"content not JSON", [&] { reply(R"({"choices":[{"message":{"content":"Sure! Trim it."}}]})"); },
       "error: Grok did not return an edit. The take was not uploaded."},
      {"timed out", [&] { env_.set("FAKE_CURL_EXIT", "28"); },
       "error: Grok did not answer. The take was not uploaded."},
      {"no curl", [&] { env_.set("PATH", (dir() / "log").string()); },
       "error: curl is not available to reach chat.example.test. The take was not uploaded."},
      {"no key", [&] { env_.unset("XAI_API_KEY"); }, "error: Set XAI_API_KEY to ask Grok. The take was not uploaded."},
      {"blank key", [&] { env_.set("XAI_API_KEY", " \t"); },
       "error: Set XAI_API_KEY to ask Grok. The take was not uploaded."},
      {"key with a line break", [&] { env_.set("XAI_API_KEY", "sk-1\r\nX-Evil: 1"); },
       "error: Set XAI_API_KEY to ask Grok. The take was not uploaded."},
  };
  // Setups are not undone between cases, so later cases run with earlier changes in place. The key
  // cases run with no curl on PATH and still get the key sentence. Exit status 28 from the script
  // is answered as no reply. A key that is blank or holds a line break is refused like a missing
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(plan_text(plan_instruction("make it shorter", t)), c.expected);
  }
}

TEST_F(PlannerModel, TheHostDefaultsWhenUnset) {
  // With the host variable unset, the request goes to the default host. The empty reply is not
  // JSON, which ends the plan early without changing the arguments that were logged.
  env_.unset("KESTROVA_XAI_HOST");
  reply("");
  EXPECT_EQ(plan_text(plan_with_model("x", "s")), "error: Grok did not return JSON. The take was not uploaded.");
  EXPECT_NE(logged("args").find("\nhttps://api.x.ai/v1/chat/completions\n"), std::string::npos);
}

// The pid of this process's running child called curl, if any.
std::optional<pid_t> running_curl() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Entries of /proc whose names are not all digits are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    // A process that exits between the listing and the read fails the read and is skipped. The
    // second field of stat is the command name in parentheses, and the fourth is the parent's pid.
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (ppid == ::getpid() && comm == "(curl)") return std::stoi(pid);
  }
  return std::nullopt;
}

TEST_F(PlannerModel, RealCurlReachesTheServiceOverHttps) {
  // A test CA signs the loopback server's certificate. CURL_CA_BUNDLE below makes the real curl
  // trust it, so the request goes over real TLS.
  auto ca = kestro::testing::TestCa::create();
  ASSERT_TRUE(ca) << ca.error();
  auto server = kestro::testing::HttpTestServer::start({.tls = &*ca});
  ASSERT_TRUE(server) << server.error();
  // The answer waits a little, so the running curl can be looked at while the server holds the request.
  server->set_routes(
      R"({"/v1/chat/completions": {"stall_ms": 1500, "headers": {"Content-Type": "application/json"}, )"
      R"("body": "{\"choices\": [{\"message\": {\"content\": \"{\\\"action\\\": \\\"split\\\", \\\"atMs\\\": 1200}\"}}]}"}})");
  // With the script gone, the private bin folder is empty and PATH falls through to the system's
  // curl.
  std::filesystem::remove(bin_ / "curl");
  env_.set("KESTROVA_XAI_HOST", "127.0.0.1:" + std::to_string(server->port()))
      .set("CURL_CA_BUNDLE", ca->ca_file().string());

  // Planning blocks until the server answers, so it runs on another thread while this one watches
  // for the child curl.
  auto planned = std::async(std::launch::async, [] {
    return plan_instruction("cut where I cough", quick_timeline("/rec/t.mp4", 5000, {}));
  });
  std::optional<std::string> cmdline;
  for (auto give_up = std::chrono::steady_clock::now() + 10s;
       !cmdline && std::chrono::steady_clock::now() < give_up;) {
    // Looking only after the server has recorded the request means curl is connected and still
    // waiting out the 1500 ms stall.
    if (!server->requests().empty()) {
      if (const auto pid = running_curl()) cmdline = read_text(std::filesystem::path("/proc") / std::to_string(*pid) / "cmdline");
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto plan = planned.get();
  EXPECT_EQ(plan_text(plan), R"({"action":"split","atMs":1200})");

  ASSERT_TRUE(cmdline) << "curl was not seen while the server held the request";
  EXPECT_NE(cmdline->find("@/dev/fd/3"), std::string::npos);
  // /proc cmdline holds every argument curl was started with, so the key's absence there shows it
  // was passed only through descriptor 3.
  EXPECT_EQ(cmdline->find("sk-test-9f1c"), std::string::npos);

  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  // The recorded header names are lowercase, as the lookups here use them.
  EXPECT_EQ(seen[0].headers["authorization"].as_str().value_or(""), "Bearer sk-test-9f1c");
  EXPECT_EQ(seen[0].headers["content-type"].as_str().value_or(""), "application/json");
  // The server received exactly the body that planner_request_body builds from the instruction and
  // the timeline's summary.
  EXPECT_EQ(seen[0].body,
            planner_request_body("cut where I cough", summary(quick_timeline("/rec/t.mp4", 5000, {}))));
}

}  // namespace
