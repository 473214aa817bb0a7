// The settings' hosts file over the built-in publishing endpoints: what each entry changes, and the files that
// stop a publish instead of falling back to the real services.

#include "publish/hosts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::publish {
namespace {

namespace fs = std::filesystem;

// Each test writes JSON into a fresh temporary directory and reads it with endpoints_with_hosts,
// starting from default PublishEndpoints, so the expected values are the built-in defaults that
// the first test shows. SetUp makes the directory and a real ca.pem inside it, because a caFile
// entry is accepted only when it names an existing file by absolute path. read() always writes to
// the same publish-hosts.json path, so each call replaces the last file and the loops below can
// reuse one fixture. A failure comes back as the error string of the std::expected and is compared
// either exactly or by its prefix.
class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    ca_ = dir_->path() / "ca.pem";
    // This file is created before any test runs so that the one valid caFile case can point at a
    // file that exists.
    ASSERT_TRUE(kestro::sys::write_file_atomic(ca_, "pem"));
  }
  std::expected<PublishEndpoints, std::string> read(std::string_view text) {
    const fs::path file = dir_->path() / "publish-hosts.json";
    // EXPECT is used here instead of ASSERT because gtest's ASSERT macros return void and cannot
    // appear in a function that returns a value.
    EXPECT_TRUE(kestro::sys::write_file_atomic(file, text));
    return endpoints_with_hosts(PublishEndpoints{}, file);
  }
  std::optional<kestro::sys::TempDir> dir_;
  fs::path ca_;
};

TEST_F(Hosts, WithoutTheFileTheServicesOwnHostsStay) {
  // No file is written, so this path does not exist; the result must still succeed, keep the
  // default hosts and have no CA file.
  auto ends = endpoints_with_hosts(PublishEndpoints{}, dir_->path() / "publish-hosts.json");
  ASSERT_TRUE(ends) << ends.error();
  EXPECT_EQ(ends->google_token, "https://oauth2.googleapis.com");
  EXPECT_EQ(ends->youtube_upload, "https://www.googleapis.com");
  EXPECT_EQ(ends->x_upload, "https://upload.twitter.com");
  EXPECT_FALSE(ends->ca_file);
}

TEST_F(Hosts, EachEntryReplacesItsHostOnly) {
  auto ends = read(R"({"googleToken": " https://127.0.0.1:4443/ ", "youtubeUpload": "https://127.0.0.1:4443",
                      "xLink": "https://x.example", "caFile": ")" + ca_.string() + R"("})");
  ASSERT_TRUE(ends) << ends.error();
  EXPECT_EQ(ends->google_token, "https://127.0.0.1:4443");
  EXPECT_EQ(ends->youtube_upload, "https://127.0.0.1:4443");
  EXPECT_EQ(ends->x_link, "https://x.example");
  EXPECT_EQ(ends->youtube_link, "https://youtu.be");
  EXPECT_EQ(ends->x_post, "https://api.x.com");
  EXPECT_EQ(ends->ca_file, ca_);
}

// Each error names the key and the rule it broke. The cases are plain http, an https scheme with
// no host, a missing scheme, a relative caFile and a caFile that does not exist.
TEST_F(Hosts, FilesThatStopThePublish) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"youtubeUpload": "http://127.0.0.1:80"})", "publish-hosts.json: youtubeUpload must be an https address"},
      {R"({"xPost": "https://"})", "publish-hosts.json: xPost must be an https address"},
      {R"({"googleToken": "127.0.0.1:4443"})", "publish-hosts.json: googleToken must be an https address"},
      {R"({"caFile": "ca.pem"})", "publish-hosts.json: caFile must be the absolute path of a file"},
      {R"({"caFile": "/nonexistent/ca.pem"})", "publish-hosts.json: caFile must be the absolute path of a file"},
  };
  for (const auto& c : cases) {
    auto ends = read(c.text);
    ASSERT_FALSE(ends) << c.text;
    EXPECT_EQ(ends.error(), c.error) << c.text;
  }
  // Empty text, cut-off JSON, a non-string value and a duplicated key all count as damage to the
  // file, not as an error about a particular field.
  for (std::string_view damaged : {"", "{", R"({"xLink": 1})", R"({"xLink": "https://a", "xLink": "https://b"})"}) {
    auto ends = read(damaged);
    ASSERT_FALSE(ends) << damaged;
    EXPECT_TRUE(ends.error().starts_with("publish-hosts.json is damaged: ")) << ends.error();
  }
}

}  // namespace
}  // namespace kestrova::publish
