// The update check against real loopback HTTPS feeds (a CA made for the test), and its two files.

#include "kestro/engine/update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "tls_server_suite.hpp"

namespace kestro::engine::update {
namespace {

using namespace std::chrono_literals;
using kestro::testing::HttpTestServer;
using kestro::testing::TestCa;

// A fixed clock; settings_.now returns it, so checked_at can be compared exactly.
constexpr std::uint64_t NOW_MS = 1700000000123;

// An unreadable file reads as "<missing>", which makes a failed comparison show what went wrong.
std::string read(const std::filesystem::path& path) {
  return kestro::sys::read_file(path).value_or("<missing>");
}

// Three feeds on one loopback HTTPS server, trusted through the suite's own CA. Each test points
// KESTROVA_HOME at a fresh folder so the saved check lands there.
class UpdateTest : public kestro::testing::TlsServerSuite<UpdateTest> {
 protected:
  void SetUp() override {
    auto home = kestro::sys::TempDir::create({}, "kestro-home-");
    ASSERT_TRUE(home);
    home_.emplace(std::move(*home));
    env_.set("KESTROVA_HOME", home_->path().string());
    start_server();
    // start_server reports its failures with assertions; HasFatalFailure stops SetUp before
    // server_ or ca_ is used.
    if (HasFatalFailure()) return;
    // Feeds are tried in this order, so a route missing for feed n makes feed n answer 404 and the
    // next one is asked.
    settings_.feeds = {feed(1), feed(2), feed(3)};
    settings_.ca_file = ca_->ca_file();
    settings_.limit = 5s;
    settings_.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(NOW_MS)); };
  }

  std::string feed(int n) const { return server_->url(fmt::format("/feed{}/latest.json", n)); }

  std::optional<kestro::sys::TempDir> home_;
  kestro::sys::ScopedEnv env_;
  CheckSettings settings_;
};

// The version is padded and carries a leading v, and the tests expect "2.4.0". Only the
// linux-x86_64 url is expected as the artifact, never the darwin one.
constexpr const char* GOOD_FEED =
    R"({"version": " v2.4.0 ", "notes": "Faster export.", "pub_date": "2024-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://dl.example/k_2.4.0.AppImage", "signature": "x"},
                      "darwin-aarch64": {"url": "https://dl.example/k.app.tar.gz"}}})";

// feed_url is the first feed on failure but the answering feed on success. The error text names
// the failing feed and, after a redirect, both the target and the feed it came from.
TEST_F(UpdateTest, EachKindOfFeedFailureIsSkippedWithItsOwnSentence) {
  // Feeds 1 and 2 are missing (404); feed 3 answers as the case says. The error is the last feed's.
  struct Case {
    const char* name;
    std::string route;  // of feed 3
    std::string error;  // empty: feed 3 answers
  };
  const std::string f3 = feed(3);
  const std::string real = server_->url("/real.json");
  const std::string gone = server_->url("/gone.json");
  const std::string plain = "http://127.0.0.1:9/latest.json";
  // Each route is JSON for the test server: a body, a status, headers, a Location for redirects,
  // or a stall in milliseconds.
  const Case cases[] = {
      {"ok", fmt::format(R"({{"body": {}}})", kestro::json::to_string(std::string(GOOD_FEED))), ""},
      {"missing", R"({"status": 404, "body": "nope"})", f3 + ": status code 404"},
      {"html", R"({"body": "<!doctype html><html></html>", "headers": {"Content-Type": "text/html"}})",
       "update feed was not json: expected value at line 1 column 1"},
      {"no version", R"({"body": "{\"notes\": \"x\"}"})", "update feed has no version"},
      {"only v", R"({"body": "{\"version\": \" vvv \"}"})", "update feed has no version"},
      {"number version", R"({"body": "{\"version\": 2}"})", "update feed has no version"},
      {"redirect", fmt::format(R"({{"status": 302, "location": "{}"}})", real), ""},
      {"redirect to 404", fmt::format(R"({{"status": 301, "location": "{}"}})", gone),
       fmt::format("{}: status code 404 (redirected from {})", gone, f3)},
      {"redirect to http", fmt::format(R"({{"status": 302, "location": "{}"}})", plain),
       fmt::format("{}: Insecure Redirect: a redirect to {} was refused: only https is followed", f3, plain)},
      {"stall", R"({"stall_ms": 20000})", f3 + ": Timed Out: no complete answer within 700 ms"},
  };
  // A stall of 20000 ms against a limit of 700 ms must time out, and the error quotes the limit:
  // "within 700 ms".
  settings_.limit = 700ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // /real.json always serves the good feed, so a 302 to it succeeds. /gone.json has no route and
    // answers 404.
    server_->set_routes(fmt::format(R"({{"/feed3/latest.json": {}, "/real.json": {{"body": {}}}}})", c.route,
                                    kestro::json::to_string(std::string(GOOD_FEED))));
    // "2.3.9" orders before the feed's "2.4.0", hence "available" in every answering case.
    const UpdateCheck check = check_update("2.3.9", settings_);
    EXPECT_EQ(check.installed, "2.3.9");
    EXPECT_EQ(check.checked_at, NOW_MS);
    if (c.error.empty()) {
      EXPECT_EQ(check.status, "available");
      EXPECT_EQ(check.latest, "2.4.0");
      EXPECT_EQ(check.notes, "Faster export.");
      EXPECT_EQ(check.artifact_url, "https://dl.example/k_2.4.0.AppImage");
      EXPECT_EQ(check.feed_url, f3);  // the feed asked, not where it redirected
      EXPECT_EQ(check.error, "");
    } else {
      EXPECT_EQ(check.status, "unavailable");
      EXPECT_EQ(check.error, c.error);
      EXPECT_EQ(check.feed_url, feed(1));
      EXPECT_EQ(check.latest, "");
      EXPECT_EQ(check.notes, "");
      EXPECT_EQ(check.artifact_url, "");
    }
  }
}

// Feed 1 answers 404 and feed 2 answers. The request log shows that feed 3 is never asked. "2.4"
// and "2.4.0" order equal, so the status is "up-to-date".
TEST_F(UpdateTest, TheFirstFeedThatAnswersEndsTheCheck) {
  server_->set_routes(fmt::format(R"({{"/feed2/latest.json": {{"body": {}}}}})",
                                  kestro::json::to_string(std::string(R"({"version": "2.4.0"})"))));
  const UpdateCheck check = check_update("2.4", settings_);
  EXPECT_EQ(check.feed_url, feed(2));
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.status, "up-to-date");
  EXPECT_EQ(check.artifact_url, "");  // no "platforms"
  EXPECT_EQ(check.notes, "");
  std::vector<std::string> asked;
  for (const auto& r : server_->requests()) asked.push_back(r.path);
  EXPECT_EQ(asked, (std::vector<std::string>{"/feed1/latest.json", "/feed2/latest.json"}));
}

// The written file has no white space and its keys in alphabetical order. The three installed
// versions give the three statuses against 2.4.0: 2.3.9 is available, 2.4 is up to date, 2.4.1 is
// newer.
TEST_F(UpdateTest, WritesTheCheckCompactWithItsKeysInNameOrder) {
  server_->set_routes(fmt::format(R"({{"/feed1/latest.json": {{"body": {}}}}})",
                                  kestro::json::to_string(std::string(GOOD_FEED))));
  struct Case {
    const char* installed;
    const char* status;
  };
  for (const Case c : {Case{"2.3.9", "available"}, Case{"2.4", "up-to-date"}, Case{"2.4.1", "newer"}}) {
    SCOPED_TRACE(c.installed);
    const UpdateCheck check = check_update(c.installed, settings_);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(
        read(check_path()),
        fmt::format(R"({{"artifactUrl":"https://dl.example/k_2.4.0.AppImage","checkedAt":{},"error":"",)"
                    R"("feedUrl":"{}","installed":"{}","latest":"2.4.0","notes":"Faster export.",)"
                    R"("status":"{}"}})",
                    NOW_MS, feed(1), c.installed, c.status));
  }
  // The file sits under KESTROVA_HOME, in .kestrova.
  EXPECT_EQ(check_path(), home_->path() / ".kestrova" / "update-check.json");

  // An unavailable result is written too.
  server_->set_routes("{}");
  check_update("1.0.0", settings_);
  EXPECT_EQ(read(check_path()),
            fmt::format(R"({{"artifactUrl":"","checkedAt":{},"error":"{}: status code 404","feedUrl":"{}",)"
                        R"("installed":"1.0.0","latest":"","notes":"","status":"unavailable"}})",
                        NOW_MS, feed(3), feed(1)));
}

TEST_F(UpdateTest, ACheckWhoseFolderCannotBeMadeIsAnsweredButNotWritten) {
  // A regular file where the .kestrova folder belongs. The check still answers (unavailable, since
  // no routes are set), and the file keeps its text.
  ASSERT_TRUE(kestro::sys::write_file_atomic(home_->path() / ".kestrova", "a file in the way"));
  const UpdateCheck check = check_update("1.0.0", settings_);
  EXPECT_EQ(check.status, "unavailable");
  EXPECT_EQ(read(home_->path() / ".kestrova"), "a file in the way");
}

// Leading spaces and lower-case v's are stripped, digit runs compare as numbers, and missing parts
// count as zero. Trace: "1.2.3-beta.1" gives runs 1,2,3,1 against 1,2,3,0, so it orders after.
// "-rc" has no digits and adds nothing.
TEST(CompareVersions, OrdersDigitRunsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // -1 a before b, 0 equal, 1 after
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"v1.2.0", "1.2", 0},
      {" vv1.2.0 ", "1.2", 0},
      {"1.9", "1.10", -1},
      {"1.02", "1.2", 0},
      {"1.2.3-rc", "1.2.3", 0},
      {"1.2.3-beta.1", "1.2.3", 1},
      {"abc", "0", 0},
      {"", "0.0.0", 0},
      {"2.0.0", "10.0.0", -1},
      {"V1.2", "1.2", 0},                      // an upper-case V is just a letter
      {"1.99999999999999999999.2", "1.2", 0},  // a run beyond 64 bits is dropped
      {"18446744073709551615", "18446744073709551614", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
    const auto order = compare_versions(c.a, c.b);
    // Only the sign is checked. Each pair is also run reversed to show the order is antisymmetric.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected);
    const auto reverse = compare_versions(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.expected);
  }
}

// Home with .kestrova already made, for reading and writing the saved files directly.
class SavedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = kestro::sys::TempDir::create({}, "kestro-home-");
    ASSERT_TRUE(home);
    home_.emplace(std::move(*home));
    env_.set("KESTROVA_HOME", home_->path().string());
    ASSERT_TRUE(kestro::sys::create_dirs(home_->path() / ".kestrova"));
  }
  void put(const std::filesystem::path& path, std::string_view text) {
    ASSERT_TRUE(kestro::sys::write_file_atomic(path, text));
  }
  std::optional<kestro::sys::TempDir> home_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(SavedFiles, TheLastCheckIsReadKeyByKey) {
  EXPECT_EQ(last_update_check(), std::nullopt);  // no file
  struct Case {
    const char* text;
    std::optional<UpdateCheck> expected;
  };
  // UpdateCheck's fields run in the same alphabetical order as the JSON keys: artifact url,
  // checked at, error, feed url, installed, latest, notes, status. Keys of the wrong type fall
  // back to empty, and a negative or fractional checkedAt falls back to 0. A status that is
  // missing, empty or not a string, or a top level that is not an object, yields nullopt.
  const Case cases[] = {
      {R"({"status": "available", "installed": "1.0", "latest": "1.1", "notes": "n", "artifactUrl": "a",
           "feedUrl": "f", "error": "", "checkedAt": 42})",
       UpdateCheck{"a", 42, "", "f", "1.0", "1.1", "n", "available"}},
      {R"({"status": "newer", "installed": 3, "latest": null, "checkedAt": -5, "extra": true})",
       UpdateCheck{"", 0, "", "", "", "", "", "newer"}},
      {R"({"status": "up-to-date", "checkedAt": 1.5})", UpdateCheck{"", 0, "", "", "", "", "", "up-to-date"}},
      {R"({"status": ""})", std::nullopt},
      {R"({"installed": "1.0"})", std::nullopt},
      {R"({"status": 1})", std::nullopt},
      {"not json", std::nullopt},
      {R"(["available"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put(check_path(), c.text);
    EXPECT_EQ(last_update_check(), c.expected);
  }
}

// For the same installed text the saved check is returned as it is. For another text, installed is
// replaced, the status is recomputed against latest, and error and checked_at are cleared. An
// unknown latest then gives nullopt.
TEST(ReconcileSavedCheck, FitsASavedCheckToTheRunningVersion) {
  const UpdateCheck saved{"https://dl/pkg", 99,      "old error", "https://feed",
                          "2.3.9",          "2.4.0", "notes",     "available"};
  // Made for this version: unchanged, error and time included.
  EXPECT_EQ(reconcile_saved_check(saved, "2.3.9"), saved);
  // After an update of the application: the status again, no error, not recently checked.
  EXPECT_EQ(reconcile_saved_check(saved, "2.4.0"),
            (UpdateCheck{"https://dl/pkg", 0, "", "https://feed", "2.4.0", "2.4.0", "notes", "up-to-date"}));
  EXPECT_EQ(reconcile_saved_check(saved, "2.5")->status, "newer");
  // Byte for byte: "2.3.9 " is another version text (though it orders equal).
  EXPECT_EQ(reconcile_saved_check(saved, "2.3.9 ")->checked_at, 0u);
  UpdateCheck unknown = saved;
  unknown.latest = "";
  EXPECT_EQ(reconcile_saved_check(unknown, "2.4.0"), std::nullopt);
  EXPECT_EQ(reconcile_saved_check(unknown, "2.3.9"), unknown);
}

// Each key falls back to its default on its own: autoCheck true, the other flags false,
// dismissedVersion empty. Text that is not an object, or broken, gives all defaults.
TEST_F(SavedFiles, PreferencesFallBackValueByValue) {
  EXPECT_EQ(load_update_prefs(), UpdatePrefs{});
  struct Case {
    const char* text;
    UpdatePrefs expected;
  };
  const Case cases[] = {
      {R"({"autoCheck": false, "autoDownload": true, "autoInstall": true, "dismissedVersion": "2.0"})",
       {false, true, true, "2.0"}},
      {R"({"autoCheck": "no", "autoDownload": 1, "dismissedVersion": 2})", {true, false, false, ""}},
      {R"({"autoInstall": true})", {true, false, true, ""}},
      {"[false, true]", {}},
      {"{broken", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put(prefs_path(), c.text);
    EXPECT_EQ(load_update_prefs(), c.expected);
  }
}

TEST_F(SavedFiles, PreferencesAreSavedCompactInDeclaredOrder) {
  ASSERT_TRUE(save_update_prefs({false, true, false, "1.2.3"}));
  EXPECT_EQ(read(prefs_path()),
            R"({"autoCheck":false,"autoDownload":true,"autoInstall":false,"dismissedVersion":"1.2.3"})");
  EXPECT_EQ(load_update_prefs(), (UpdatePrefs{false, true, false, "1.2.3"}));

  // The folder is made when missing; a file in its way is the system's error.
  std::filesystem::remove_all(home_->path() / ".kestrova");
  ASSERT_TRUE(save_update_prefs({}));
  EXPECT_EQ(read(prefs_path()),
            R"({"autoCheck":true,"autoDownload":false,"autoInstall":false,"dismissedVersion":""})");
  std::filesystem::remove_all(home_->path() / ".kestrova");
  // An empty file named .kestrova makes creating the folder fail, and the system's error text
  // (errno 17) is handed back unchanged.
  put(home_->path() / ".kestrova", "");
  auto failed = save_update_prefs({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "File exists (os error 17)");
}

}  // namespace
}  // namespace kestro::engine::update
