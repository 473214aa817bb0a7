// The four update commands through the dispatcher's own path (rows as the command table declares them), with
// the feeds on a loopback HTTPS server.

#include "system/update_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "desktop_support.hpp"
#include "tls_server_suite.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;
using A = ipc::ArgType;
using R = ipc::ReplyKind;

// The command table's rows of this area.
const ipc::Command& UPDATE_FEED = *ipc::find_command("update_feed");
// The four rows are looked up by name when the test program starts. The dereference requires each
// name to be in the command table.
const ipc::Command& UPDATE_STATUS = *ipc::find_command("update_status");
const ipc::Command& UPDATE_PREFS = *ipc::find_command("update_prefs");
const ipc::Command& SET_UPDATE_PREFS = *ipc::find_command("set_update_prefs");

// Starts the loopback TLS server and points the session's update check at three of its feeds,
// trusting the server's CA with a 5-second limit. SetUp returns early if the server failed to
// start.
class UpdateCommands : public kestro::testing::TlsServerSuite<UpdateCommands> {
 protected:
  void SetUp() override {
    start_server();
    if (HasFatalFailure()) return;
    kestro::engine::update::CheckSettings settings;
    // With only /b.json routed, the check answers from it. With no routes at all, the error names
    // /c.json.
    settings.feeds = {server_->url("/a.json"), server_->url("/b.json"), server_->url("/c.json")};
    settings.ca_file = ca_->ca_file();
    settings.limit = 5s;
    set_update_check_settings(*session_, settings);
  }

  // Reads a file from the settings folder, or answers "<missing>" when it cannot be read, so
  // absence can be compared as text.
  std::string file(std::string_view name) {
    return kestro::sys::read_file(home_.settings() / name).value_or("<missing>");
  }
  // The end of every status answer: the build's commit and date, then the closing brace. Because
  // the text is a fmt format string, "}}" stands for one brace.
  std::string tail() const {
    return fmt::format(R"("commit":"{}","buildDate":"{}"}})", build_commit(), build_date());
  }

  // Declared before session_, so the temporary home exists before fresh_session runs; members are
  // constructed in declaration order.
  testing::TempHome home_;
  // Its check looks at the loopback feeds.
  std::shared_ptr<AppSession> session_ = testing::fresh_session();
};

TEST_F(UpdateCommands, TheBuildFixesVersionCommitAndDay) {
  // The running version is fixed at 0.1.17. The commit is 12 lowercase hex digits, and the date is
  // 10 characters with dashes at positions 4 and 7.
  EXPECT_EQ(running_version(), "0.1.17");
  EXPECT_EQ(build_commit().size(), 12u);
  EXPECT_EQ(build_commit().find_first_not_of("0123456789abcdef"), std::string_view::npos);
  const std::string_view day = build_date();
  ASSERT_EQ(day.size(), 10u);
  EXPECT_TRUE(day[4] == '-' && day[7] == '-') << day;
}

TEST_F(UpdateCommands, UpdateFeedAnswersTheCheckAndSavesIt) {
  // The feed says "v0.2.0", and the answer reports "0.2.0" as the latest with status "available".
  server_->set_routes(R"({"/b.json": {"body": "{\"version\": \"v0.2.0\", \"notes\": \"New\"}"}})");
  const Answer answer = testing::call_row(*session_, UPDATE_FEED, "");
  ASSERT_TRUE(answer.ok) << answer.body;
  const std::string saved = file("update-check.json");
  auto check = kestro::json::parse(saved);
  ASSERT_TRUE(check) << saved;
  // checkedAt is taken from the saved file, so the two texts below can be compared exactly.
  const std::uint64_t at = (*check)["checkedAt"].as_u64().value_or(0);
  EXPECT_GT(at, 1700000000000u);
  EXPECT_EQ(answer.body,
            fmt::format(R"({{"installed":"0.1.17","latest":"0.2.0","notes":"New","artifactUrl":"",)"
                        R"("feedUrl":"{}","status":"available","error":"","checkedAt":{},{})",
                        server_->url("/b.json"), at, tail()));
  // The saved file holds the same fields with keys in sorted order and without the commit and
  // build date, which the answer appends.
  EXPECT_EQ(saved,
            fmt::format(R"({{"artifactUrl":"","checkedAt":{},"error":"","feedUrl":"{}","installed":"0.1.17",)"
                        R"("latest":"0.2.0","notes":"New","status":"available"}})",
                        at, server_->url("/b.json")));

  // No feed answering is no command error.
  server_->set_routes("{}");
  // With no feed routed the command still succeeds. It answers status "unavailable", with the last
  // feed's 404 as the error.
  const Answer none = testing::call_row(*session_, UPDATE_FEED, "");
  ASSERT_TRUE(none.ok) << none.body;
  EXPECT_NE(none.body.find(R"("status":"unavailable")"), std::string::npos) << none.body;
  EXPECT_NE(none.body.find(fmt::format(R"("error":"{}: status code 404")", server_->url("/c.json"))),
            std::string::npos)
      << none.body;
}

TEST_F(UpdateCommands, UpdateStatusFitsTheSavedCheckToTheRunningVersion) {
  // With no saved check the answer is null.
  EXPECT_EQ(testing::call_row(UPDATE_STATUS, "").body, "null");
  ASSERT_TRUE(kestro::sys::create_dirs(home_.settings()));
  const auto save = [&](std::string_view text) {
    ASSERT_TRUE(kestro::sys::write_file_atomic(home_.settings() / "update-check.json", text));
  };
  // Made by this version: answered as it stands.
  save(R"({"artifactUrl":"a","checkedAt":5,"error":"e","feedUrl":"f","installed":"0.1.17","latest":"0.1.16",)"
       R"("notes":"n","status":"newer"})");
  // A check made by 0.1.17 is answered unchanged, even though its saved latest is older.
  EXPECT_EQ(
      testing::call_row(UPDATE_STATUS, "").body,
      R"({"installed":"0.1.17","latest":"0.1.16","notes":"n","artifactUrl":"a","feedUrl":"f","status":"newer",)"
      R"("error":"e","checkedAt":5,)" +
          tail());
  // Made by an older version: the status again against the saved latest, no error, not recently checked.
  save(
      R"({"checkedAt":5,"error":"e","feedUrl":"f","installed":"0.1.9","latest":"0.1.17","status":"available"})");
  // A check saved by 0.1.9 is recomputed: the saved latest 0.1.17 equals the running version, so
  // the status is "up-to-date". The error, notes and artifact are cleared and checkedAt becomes 0.
  EXPECT_EQ(testing::call_row(UPDATE_STATUS, "").body,
            R"({"installed":"0.1.17","latest":"0.1.17","notes":"","artifactUrl":"","feedUrl":"f",)"
            R"("status":"up-to-date","error":"","checkedAt":0,)" +
                tail());
  // An older version's check that knew no latest version, or a file without a status: nothing.
  save(R"({"installed":"0.1.9","latest":"","status":"unavailable"})");
  // An older version's check with an empty latest answers null, and so does a check with an empty
  // status.
  EXPECT_EQ(testing::call_row(UPDATE_STATUS, "").body, "null");
  save(R"({"installed":"0.1.17","latest":"1.0","status":""})");
  EXPECT_EQ(testing::call_row(UPDATE_STATUS, "").body, "null");
  // Answering null leaves the file as it was; the status call rewrote nothing.
  EXPECT_EQ(file("update-check.json"),
            R"({"installed":"0.1.17","latest":"1.0","status":""})");  // never written
}

TEST_F(UpdateCommands, PreferencesKeepWhatIsNotGiven) {
  // With nothing saved, the answer is the defaults: auto-check on, everything else off, no
  // dismissed version.
  EXPECT_EQ(testing::call_row(UPDATE_PREFS, "").body,
            R"({"autoCheck":true,"autoDownload":false,"autoInstall":false,"dismissedVersion":""})");
  struct Step {
    const char* args;
    const char* reply;
  };
  // The steps change the preferences one after another. The second omits autoInstall and
  // dismissedVersion, which keep the previous values. The third passes null, which also keeps the
  // value, and an empty string, which replaces it.
  const Step steps[] = {
      {R"({"autoCheck": false, "autoDownload": true, "autoInstall": true, "dismissedVersion": "0.2.0"})",
       R"({"autoCheck":false,"autoDownload":true,"autoInstall":true,"dismissedVersion":"0.2.0"})"},
      {R"({"autoCheck": true, "autoDownload": false})",
       R"({"autoCheck":true,"autoDownload":false,"autoInstall":true,"dismissedVersion":"0.2.0"})"},
      {R"({"autoCheck": true, "autoDownload": false, "autoInstall": null, "dismissedVersion": ""})",
       R"({"autoCheck":true,"autoDownload":false,"autoInstall":true,"dismissedVersion":""})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    const Answer answer = testing::call_row(SET_UPDATE_PREFS, step.args);
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, step.reply);
    // Each reply is also the saved file's exact text and what update_prefs answers afterwards.
    EXPECT_EQ(file("update-prefs.json"), step.reply);
    EXPECT_EQ(testing::call_row(UPDATE_PREFS, "").body, step.reply);
  }
}

TEST_F(UpdateCommands, BadPreferenceArgumentsAreRefusedBeforeAnythingIsWritten) {
  // The error names the first key that fails: a missing required autoCheck, a string where a
  // boolean goes, and a number where a string goes.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"autoDownload": true})",
       "invalid args `autoCheck` for command `set_update_prefs`: command set_update_prefs missing required "
       "key "
       "autoCheck"},
      {R"({"autoCheck": "yes", "autoDownload": true})",
       "invalid args `autoCheck` for command `set_update_prefs`: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"autoCheck": true, "autoDownload": true, "dismissedVersion": 2})",
       "invalid args `dismissedVersion` for command `set_update_prefs`: invalid type: integer `2`, expected "
       "a string"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(testing::call_row(SET_UPDATE_PREFS, args), ipc::answer_error(error));
  }
  // No refused call created the preferences file.
  EXPECT_EQ(file("update-prefs.json"), "<missing>");

  // The system's refusal to save is the command's error.
  ASSERT_TRUE(kestro::sys::write_file_atomic(home_.settings(), "a file where the folder goes"));
  EXPECT_EQ(testing::call_row(SET_UPDATE_PREFS, R"({"autoCheck": true, "autoDownload": true})"),
            ipc::answer_error("File exists (os error 17)"));
}

}  // namespace
}  // namespace kestrova::system
