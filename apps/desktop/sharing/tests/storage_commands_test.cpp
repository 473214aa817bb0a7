// The storage commands on a private KESTROVA_HOME: the status with the environment's overlay, cloud saves
// that never write what the environment gives, the folder change and its refusals, and the folder dialogs and
// the file manager replaced by stub programs that record their arguments.

#include "sharing/storage_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session_support.hpp"

namespace kestrova::sharing {
namespace {

namespace fs = std::filesystem;
using kestro::sys::ScopedEnv;

// Each test gets its own temporary folder holding a home and a bin folder, with KESTROVA_HOME
// pointed at that home and a fresh session under home/.kestrova.
class StorageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    // Without the temporary folder every later path would be empty, so the test stops here instead
    // of writing relative to the working directory.
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    home_ = dir_->path() / "home";
    bin_ = dir_->path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    env_.set("KESTROVA_HOME", home_.string());
    // Clearing every S3 variable keeps the caller's environment out of the checks, which expect
    // cloud storage to be off and no key or secret to be set at the start.
    for (const char* name : {"KESTROVA_S3_ENDPOINT", "KESTROVA_S3_BUCKET", "KESTROVA_S3_ACCESS_KEY_ID",
                             "KESTROVA_S3_SECRET_ACCESS_KEY", "KESTROVA_S3_REGION"}) {
      env_.unset(name);
    }
    // The session lives under home/.kestrova, the folder the first status must report.
    owned_session_ = testing::fresh_session(home_ / ".kestrova");
    // Tests pass *session_; owned_session_ keeps the session alive for the whole test.
    session_ = owned_session_.get();
  }

  // A missing settings file reads as an empty string, so before-and-after comparisons work even
  // when nothing was ever saved.
  std::string settings_text() const {
    auto text = kestro::sys::read_file(kestro::sys::settings_folder(home_) / "settings.json");
    return text ? *text : std::string();
  }

  // A program on the stub PATH: records its arguments, one a line, then prints `out` and exits with `code`.
  void stub(const std::string& name, const std::string& out, int code) {
    const fs::path log = dir_->path() / (name + ".args");
    // The arguments are written with >, so the .args file holds only the latest run; `out` sits
    // inside single quotes and must not contain one itself.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                               "'\nprintf '%s' '" + out + "'\nexit " + std::to_string(code) + "\n";
    // Mode 0755 lets the shell run the stub when it is found on PATH.
    ASSERT_TRUE(kestro::sys::write_file_atomic(bin_ / name, script, 0755));
  }
  // nullopt means the stub never ran, which is how the tests prove that a program was not
  // launched.
  std::optional<std::string> args_of(const std::string& name) const {
    auto text = kestro::sys::read_file(dir_->path() / (name + ".args"));
    if (!text) return std::nullopt;
    return *text;
  }

  // Optional because the folder can only be made in SetUp, after its creation has been checked.
  std::optional<kestro::sys::TempDir> dir_;
  fs::path home_, bin_;
  ScopedEnv env_;
  std::shared_ptr<AppSession> owned_session_;
  AppSession* session_ = nullptr;
};

TEST_F(StorageCommands, StatusShowsTheOverlayWhileSavesNeverWriteIt) {
  const StorageStatusDto first = storage_status();
  EXPECT_EQ(first.folder, (home_ / ".kestrova").string());
  EXPECT_TRUE(first.folder_ok);
  EXPECT_FALSE(first.warning);
  EXPECT_EQ(first.cloud, "off");
  EXPECT_EQ(first.cloud_detail, "Cloud storage is off. Recordings stay in the local folder.");
  EXPECT_FALSE(first.access_key_set);
  EXPECT_FALSE(first.secret_set);

  // Surrounding spaces are trimmed and the blank region "   " becomes "auto", as the expectations
  // below show.
  auto saved = set_cloud_storage(true, " https://r2.example ", " takes ", "   ", " AK ", " SK ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->cloud, "ready");
  EXPECT_EQ(saved->endpoint, "https://r2.example");
  EXPECT_EQ(saved->region, "auto");
  EXPECT_TRUE(saved->secret_set);
  // The serialized answer must not carry the secret, even though secret_set reports that one is
  // stored.
  EXPECT_EQ(kestro::json::to_string(*saved).find("SK"), std::string::npos) << "the secret left the back end";
  struct stat st {};
  ASSERT_EQ(::stat((kestro::sys::settings_folder(home_) / "settings.json").c_str(), &st), 0);
  // The settings file holding the secret must be readable by its owner alone (0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A blank key and secret keep the stored ones; the environment's values show but are never written.
  env_.set("KESTROVA_S3_BUCKET", " env-bucket ").set("KESTROVA_S3_SECRET_ACCESS_KEY", "env-secret");
  // The blank bucket is saved as blank, unlike the blank key and secret, so the file below shows
  // "bucket": "" while it keeps "SK".
  auto again = set_cloud_storage(true, "https://r2.example", "", "eu", "", "");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->bucket, "env-bucket");
  EXPECT_TRUE(again->access_key_set);
  EXPECT_TRUE(again->secret_set);
  const std::string text = settings_text();
  // No value that begins "env-" may reach the file, neither the bucket nor the secret.
  EXPECT_EQ(text.find("env-"), std::string::npos) << text;
  EXPECT_NE(text.find("\"secret_access_key\": \"SK\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"bucket\": \"\""), std::string::npos) << text;
  EXPECT_EQ(storage_status().bucket, "env-bucket");

  // Ready with the environment's bucket: the upload starts (and finds no take); without it, missing pieces
  // are a message, not an error.
  const std::string gone = (kestro::sys::settings_folder(home_) / "gone.mp4").string();
  // With the environment's bucket the upload is attempted, and the missing take is a real error.
  EXPECT_EQ(copy_to_cloud(gone), std::unexpected(std::string("that take is not on disk")));
  env_.unset("KESTROVA_S3_BUCKET");
  // Without a bucket the result is a success that holds the message, since comparing an expected
  // with a string compares its value.
  EXPECT_EQ(copy_to_cloud(gone),
            std::string("Cloud storage needs KESTROVA_S3_BUCKET. Nothing was uploaded."));
}

TEST_F(StorageCommands, FolderChangesAndTheirRefusals) {
  const fs::path fresh = dir_->path() / "new" / "takes";
  // The spaces are trimmed and both missing levels, new and takes, are created.
  auto moved = set_storage_folder(*session_, "  " + fresh.string() + "  ");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->folder_ok);
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(library_of(*session_), fresh);

  const std::string before = settings_text();
  ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "plain", "x"));
  // A plain file in the way gives the missing-folder sentence followed by the operating system's
  // text.
  auto blocked = set_storage_folder(*session_, (dir_->path() / "plain").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "The recording folder is missing. Choose a folder that is still connected. File exists (os error 17)");
  EXPECT_EQ(set_storage_folder(*session_, "  ").error(), "choose a folder");
  // Neither refusal may touch the saved settings.
  EXPECT_EQ(settings_text(), before);

  // The take is stopped before the assertion, so a failing check cannot leave the live take
  // started for the rest of the test.
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  auto during = set_storage_folder(*session_, (dir_->path() / "other").string());
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stop);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error(), "Stop the recording before changing the library folder.");
  // A refused change must not even create the requested folder.
  EXPECT_FALSE(fs::exists(dir_->path() / "other"));
  EXPECT_EQ(library_of(*session_), fresh);
  EXPECT_EQ(settings_text(), before);

  // A folder that went away shows its warning.
  fs::remove(fresh);
  const StorageStatusDto gone = storage_status();
  EXPECT_FALSE(gone.folder_ok);
  EXPECT_EQ(gone.warning, "The recording folder is missing. Choose a folder that is still connected.");
}

TEST_F(StorageCommands, TheFolderDialogs) {
  // PATH holds only the stub folder, so no dialog program installed on the machine can answer.
  env_.set("PATH", bin_.string());
  const fs::path picked = dir_->path() / "picked";
  const std::string title = "Choose where Kestrova keeps recordings";
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, int>> zenity, kdialog;  // what each stub prints and exits with
    std::string answer;                                           // the folder, or the error
  };
  // Trailing slashes and newlines are stripped, so "/" reduces to nothing and counts as a cancel;
  // a zenity that exits 1 is a cancel and kdialog is not tried.
  const std::vector<Case> cases = {
      {"zenity picks", std::pair{picked.string() + "//\n", 0}, std::nullopt, picked.string()},
      {"zenity cancelled", std::pair{std::string(), 1}, std::pair{picked.string(), 0},
       "The folder choice was cancelled."},
      {"the root strips to nothing", std::pair{std::string("/\n"), 0}, std::nullopt,
       "The folder choice was cancelled."},
      {"kdialog without zenity", std::nullopt, std::pair{picked.string() + "\n", 0}, picked.string()},
      {"neither", std::nullopt, std::nullopt, "Install zenity or kdialog to choose a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stubs and argument logs left by the previous case are removed, so a stale .args file cannot
    // satisfy this case.
    fs::remove(bin_ / "zenity");
    fs::remove(bin_ / "kdialog");
    fs::remove(dir_->path() / "zenity.args");
    fs::remove(dir_->path() / "kdialog.args");
    if (c.zenity) stub("zenity", c.zenity->first, c.zenity->second);
    if (c.kdialog) stub("kdialog", c.kdialog->first, c.kdialog->second);
    auto chosen = choose_storage_folder(*session_);
    EXPECT_EQ(chosen ? chosen->folder : chosen.error(), c.answer);
    if (c.zenity) {
      EXPECT_EQ(args_of("zenity"), "--file-selection\n--directory\n--title=" + title + "\n");
    }
    // kdialog's arguments are checked only when it was the program that ran, because zenity is
    // tried first.
    if (c.kdialog && !c.zenity) {
      EXPECT_EQ(args_of("kdialog"), "--getexistingdirectory\n.\n--title\n" + title + "\n");
    }
    if (c.zenity && c.kdialog) {
      EXPECT_FALSE(args_of("kdialog")) << "a cancelled zenity is not followed";
    }
  }
}

TEST_F(StorageCommands, RevealOpensTheFolderOnlyWhenItIsThere) {
  env_.set("PATH", bin_.string());
  stub("xdg-open", "", 0);
  const fs::path folder = dir_->path() / "library";
  ASSERT_TRUE(set_storage_folder(*session_, folder.string()));
  // The opener runs in the background, so its log is polled for up to 200 × 20 ms = 4 s.
  ASSERT_TRUE(reveal_recording_folder());
  std::optional<std::string> args;
  for (int i = 0; i < 200 && !args; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    args = args_of("xdg-open");
  }
  EXPECT_EQ(args, folder.string() + "\n");

  // The old log is removed so that the check below can only see a new launch.
  fs::remove(dir_->path() / "xdg-open.args");
  fs::remove(folder);
  EXPECT_EQ(reveal_recording_folder().error(), "That recording folder is not on disk.");
  // Waiting 100 ms gives a wrongly started opener time to write its log before the absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(args_of("xdg-open"));
}

}  // namespace
}  // namespace kestrova::sharing
