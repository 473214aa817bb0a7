// The publishing credentials file on a private KESTROVA_HOME: the strict reader, the merge that never erases,
// clearing by name, mode 0600, and the environment before the file for lookups only.

#include "publish/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::publish {
namespace {

namespace fs = std::filesystem;
using kestro::sys::ScopedEnv;

// Each test runs with KESTROVA_HOME pointed at a fresh temporary folder and every X and YouTube
// credential variable removed, so neither the user's settings nor the shell's environment can
// reach the answers.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    env_.set("KESTROVA_HOME", dir_->path().string());
    for (auto names : {std::span<const std::string_view>(X_VARIABLES), std::span<const std::string_view>(YOUTUBE_VARIABLES)}) {
      for (std::string_view n : names) env_.unset(std::string(n));
    }
    // credentials_file is resolved after KESTROVA_HOME is set, so it lies inside the temporary
    // folder.
    file_ = credentials_file();
  }
  void write(std::string_view text) {
    fs::create_directories(file_.parent_path());
    // Written through the atomic writer with mode 0600, which gives the commands a file holding
    // exactly the case's text.
    ASSERT_TRUE(kestro::sys::write_file_atomic(file_, text, 0600));
  }
  std::string text() const {
    auto t = kestro::sys::read_file(file_);
    return t ? *t : std::string("<none>");
  }
  std::optional<kestro::sys::TempDir> dir_;
  ScopedEnv env_;
  fs::path file_;
};

TEST_F(Credentials, ABlankOrDamagedFileIsReportedByEveryCommandAndKeptAsItIs) {
  struct Case {
    const char* content;
    const char* error_start;
  };
  // Blank text, null or non-string values, a repeated key, trailing text and a bare string are
  // each refused. The expected sentence is checked only as a prefix, since the reader may add
  // detail after it.
  const std::vector<Case> cases = {
      {"", "publish-credentials.json is empty and was not replaced"},
      {" \n\t ", "publish-credentials.json is empty and was not replaced"},
      {R"({"xApiKey": null})", "publish-credentials.json is damaged and was not replaced: invalid type: null"},
      {R"({"xApiKey": 7})", "publish-credentials.json is damaged and was not replaced: invalid type: integer `7`"},
      {R"({"xApiKey": "a", "xApiKey": "b"})",
       "publish-credentials.json is damaged and was not replaced: duplicate field `xApiKey`"},
      {R"({"xApiKey": "a"} x)", "publish-credentials.json is damaged and was not replaced: trailing characters"},
      {R"("text")", "publish-credentials.json is damaged and was not replaced: invalid type: string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    const auto status = publish_credential_status();
    const auto saved = save_publish_credentials(StoredCredentials{.xApiKey = "new"});
    const auto cleared = clear_publish_credential("no-such-name");
    // Status, save and clear all report the file's fault, even the clear whose name is unknown.
    for (const auto* answer : {&status, &saved, &cleared}) {
      ASSERT_FALSE(*answer);
      EXPECT_TRUE(answer->error().starts_with(c.error_start)) << answer->error();
    }
    // The refused file is left byte for byte as it was.
    EXPECT_EQ(text(), c.content);
  }
}

TEST_F(Credentials, SavesMergeWithoutErasingAndWriteAllSevenKeys) {
  EXPECT_EQ(publish_credential_status(), (CredentialStatus{false, false}));
  // Reading the status with no file answers all false and must not create the file.
  EXPECT_FALSE(fs::exists(file_)) << "a status read created the file";

  auto first = save_publish_credentials(StoredCredentials{.xApiKey = "  key  "});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (CredentialStatus{false, false}));
  // The saved value is trimmed, and all seven keys are written in this order, blank when unset.
  EXPECT_EQ(text(),
            "{\n  \"youtubeClientId\": \"\",\n  \"youtubeClientSecret\": \"\",\n  \"youtubeRefreshToken\": \"\",\n"
            "  \"xApiKey\": \"key\",\n  \"xApiSecret\": \"\",\n  \"xAccessToken\": \"\",\n"
            "  \"xAccessTokenSecret\": \"\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The file is owner-only 0600 and its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A hand-edited value with blanks survives a blank save; unknown and snake_case keys are dropped.
  write(R"({"xApiKey": " spaced ", "x_api_secret": "s", "other": 1, "youtubeClientId": "id"})");
  // The blank xApiKey leaves the file's " spaced " untouched, while the YouTube values are
  // completed by the file's client id, so the status reads {true, false}.
  auto second = save_publish_credentials(
      StoredCredentials{.youtubeClientSecret = "cs", .youtubeRefreshToken = "rt", .xApiKey = "   "});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (CredentialStatus{true, false}));
  auto stored = load_stored_from(file_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->xApiKey, " spaced ");
  EXPECT_EQ(stored->xApiSecret, "");
  EXPECT_EQ(text().find("other"), std::string::npos);
}

TEST_F(Credentials, ClearingByName) {
  // StoredCredentials lists the three YouTube values before the four X values, so "x" clears the
  // last four and "youtube" the first three.
  const StoredCredentials all{"a", "b", "c", "d", "e", "f", "g"};
  struct Case {
    const char* name;
    std::optional<StoredCredentials> after;  // none: refused
  };
  // Group names and kebab-case or snake_case forms are accepted after trimming. camelCase keys and
  // an upper-case "X" are refused, with the trimmed name in the error and the file untouched.
  const std::vector<Case> cases = {
      {"x", StoredCredentials{"a", "b", "c", "", "", "", ""}},
      {"youtube", StoredCredentials{"", "", "", "d", "e", "f", "g"}},
      {"  x-api-key ", StoredCredentials{"a", "b", "c", "", "e", "f", "g"}},
      {"youtube_refresh_token", StoredCredentials{"a", "b", "", "d", "e", "f", "g"}},
      {"x-access-token-secret", StoredCredentials{"a", "b", "c", "d", "e", "f", ""}},
      {"xApiKey", std::nullopt},
      {"X", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_stored_to(file_, all));
    auto cleared = clear_publish_credential(c.name);
    if (c.after) {
      ASSERT_TRUE(cleared) << cleared.error();
      EXPECT_EQ(load_stored_from(file_), *c.after);
      EXPECT_EQ(*cleared, credential_status_of(*c.after));
    } else {
      ASSERT_FALSE(cleared);
      EXPECT_EQ(cleared.error(), "unknown credential " + std::string(kestro::json::trim(c.name)));
      EXPECT_EQ(load_stored_from(file_), all);
    }
  }
}

TEST_F(Credentials, TheEnvironmentComesFirstForLookupsAndNeverForTheStatus) {
  env_.set("KESTROVA_X_API_KEY", " env-key ")
      .set("KESTROVA_X_API_SECRET", "env-secret")
      .set("KESTROVA_X_ACCESS_TOKEN", "env-token")
      .set("KESTROVA_X_ACCESS_TOKEN_SECRET", "env-token-secret");
  const StoredCredentials stored{};
  EXPECT_EQ(credential_status_of(stored), (CredentialStatus{false, false}));
  // The environment's value wins and is trimmed, while the status, read from the stored values
  // alone, stays false.
  EXPECT_EQ(lookup_credential("KESTROVA_X_API_KEY", stored), "env-key");
  EXPECT_TRUE(missing_from(X_VARIABLES, stored).empty());

  env_.set("KESTROVA_X_API_KEY", "   ").unset("KESTROVA_X_ACCESS_TOKEN").unset("KESTROVA_X_ACCESS_TOKEN_SECRET");
  // A blank environment value falls back to the stored one, which is also trimmed.
  EXPECT_EQ(lookup_credential("KESTROVA_X_API_KEY", StoredCredentials{.xApiKey = " stored "}), "stored");
  // Against empty stored values, the blank key and the two removed tokens are missing, while the
  // secret still set in the environment is not.
  EXPECT_EQ(missing_from(X_VARIABLES, stored),
            (std::vector<std::string>{"KESTROVA_X_API_KEY", "KESTROVA_X_ACCESS_TOKEN", "KESTROVA_X_ACCESS_TOKEN_SECRET"}));
  // A name outside the known variables finds nothing.
  EXPECT_EQ(lookup_credential("KESTROVA_OTHER", stored), std::nullopt);
}

}  // namespace
}  // namespace kestrova::publish
