// Sharing through a loopback stand-in of the web service that logs what it receives, with the saved session
// in a private KESTROVA_HOME and takes listed from a library folder of take records.

#include "sharing/share_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session_support.hpp"
#include "system/desktop_login.hpp"

namespace kestrova::sharing {
namespace {

namespace fs = std::filesystem;
using kestro::testing::HttpTestServer;

constexpr const char* EMAIL_REFUSED = "Enter an email address. Kestrova will not send the share to a placeholder.";

// Addresses are trimmed, the placeholder is matched ignoring case, and an "@" is needed that is
// neither first nor last; "a@@b" therefore passes.
TEST(ShareEmail, OnlyAPlausibleAddressThatIsNotThePlaceholder) {
  struct Case {
    const char* email;
    const char* accepted;  // nullptr: refused
  };
  for (const Case& c : std::vector<Case>{{"  a@b.example \n", "a@b.example"},
                                         {"a@@b", "a@@b"},
                                         {"YOU@EXAMPLE.COM", nullptr},
                                         {"@b.example", nullptr},
                                         {"a@", nullptr},
                                         {"nobody", nullptr},
                                         {"   ", nullptr}}) {
    SCOPED_TRACE(c.email);
    auto got = require_share_email(c.email);
    if (c.accepted != nullptr) {
      EXPECT_EQ(got, std::string(c.accepted));
    } else {
      EXPECT_EQ(got, std::unexpected(std::string(EMAIL_REFUSED)));
    }
  }
}

class ShareCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // The per-user root points into the temp dir, so settings.json and the saved share session are
    // private to each test.
    env_.set("KESTROVA_HOME", dir_->path().string());
    library_ = dir_->path() / "library";
    fs::create_directories(library_);
    fs::create_directories(dir_->path() / ".kestrova");
    ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / ".kestrova" / "settings.json",
                                               kestro::json::to_string(kestro::json::Value::object(
                                                   {{"folder", library_.string()}}))));
    // The session's library is the folder that settings.json names.
    owned_session_ = testing::fresh_session(library_);
    session_ = owned_session_.get();
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
    base_ = server_->url("");
    routes();
  }

  void routes(std::string_view overrides = "") {
    // The upload route hands back a presigned URL on this same server, so the PUT of the file is
    // logged here too; the exchange yields session S1 and the video gets id 7.
    std::string table = fmt::format(
        R"({{"/api/auth/desktop-exchange": {{"body": "{{\"token\": \"S1\"}}"}},
            "/api/upload": {{"body": "{{\"presignedUrl\": \"{}\", \"videoUrl\": \"https://cdn.example/v\", \"key\": \"k\"}}"}},
            "/store": {{"body": ""}},
            "/api/videos": {{"body": "{{\"id\": \"7\"}}"}},
            "/api/share": {{"body": "{{\"shareLink\": \"https://k.example/s/1\"}}"}},
            "/api/upload/abort": {{"body": "{{}}"}},
            "/api/videos/7": {{"body": ""}})",
        server_->url("/store"));
    // Overrides come after the defaults; the 401 test relies on its later "/api/upload" entry
    // being the one the server answers.
    if (!overrides.empty()) table += fmt::format(", {}", overrides);
    server_->set_routes(table + "}");
  }

  // A take file and its record in the library folder.
  fs::path take(const std::string& name, std::uint64_t created) {
    // created_unix_ms in the record, not the file's time, decides which take is the newest.
    const fs::path path = library_ / name;
    EXPECT_TRUE(kestro::sys::write_file_atomic(path, "video bytes of " + name));
    EXPECT_TRUE(kestro::sys::write_file_atomic(
        library_ / (name + ".json"),
        fmt::format(R"({{"path": "{}", "scene": "screen", "created_unix_ms": {}}})", path.string(), created)));
    return path;
  }

  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    // Requests are listed in arrival order as "METHOD path".
    for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  std::string session_text() const {
    auto text = kestro::sys::read_file(system::share_session_file());
    return text ? *text : std::string("<none>");
  }

  std::expected<std::string, std::string> share(std::optional<std::string> base, std::optional<std::string> token,
                                                std::optional<std::string> email,
                                                std::optional<std::string> path = std::nullopt) {
    return share_last(*session_, std::move(base), std::move(token), std::move(email), std::move(path));
  }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  fs::path library_;
  std::shared_ptr<AppSession> owned_session_;
  AppSession* session_ = nullptr;
  std::optional<HttpTestServer> server_;
  std::string base_;
};

TEST_F(ShareCommands, ArgumentsAreCheckedInOrderBeforeAnythingIsSent) {
  // The checks run in order: base, desktop token, e-mail. A blank string fails like an absent one,
  // and no request leaves before all three pass.
  EXPECT_EQ(share(std::nullopt, "D1", std::nullopt).error(), "a Kestrova base URL is required");
  EXPECT_EQ(share("  ", std::nullopt, std::nullopt).error(), "a Kestrova base URL is required");
  EXPECT_EQ(share(base_, " ", std::nullopt).error(), "a desktop token is required");
  EXPECT_EQ(share(base_, "D1", " ").error(), EMAIL_REFUSED);
  EXPECT_EQ(share(base_, "D1", "you@example.com").error(), EMAIL_REFUSED);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ShareCommands, AFirstShareExchangesSavesTheSessionAndSharesTheNewestTake) {
  // An empty library is refused only after the arguments pass.
  EXPECT_EQ(share(base_, "D1", "a@b.example").error(), "library is empty");
  take("older.mp4", 100);
  const fs::path newest = take("newest.mp4", 200);
  // A trailing slash on the base and padding around the e-mail are accepted; created 200 against
  // 100 makes newest.mp4 the take shared.
  auto link = share(base_ + "/", "D1", " a@b.example ");
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, "https://k.example/s/1");
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST /api/auth/desktop-exchange", "POST /api/upload", "PUT /store",
                                              "POST /api/videos", "POST /api/share"}));
  const auto got = server_->requests();
  EXPECT_EQ(got[2].body, "video bytes of newest.mp4");
  EXPECT_EQ(got[3].body, R"({"duration":0,"title":"Kestrova","url":"https://cdn.example/v"})");
  EXPECT_EQ(got[4].body, R"({"email":"a@b.example","videoId":"7"})");
  // The base is saved without the trailing slash it was given, next to the desktop token and the
  // session token from the exchange.
  EXPECT_EQ(session_text(), fmt::format(R"({{"base":"{}","desktop_token":"D1","token":"S1"}})", base_));
  struct stat st {};
  ASSERT_EQ(::stat(system::share_session_file().c_str(), &st), 0);
  // The session file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a token the saved one is used and no exchange is sent.
  auto again = share(base_, std::nullopt, "a@b.example", (library_ / "older.mp4").string());
  ASSERT_TRUE(again) << again.error();
  const auto later = seen();
  EXPECT_EQ(std::count(later.begin(), later.end(), "POST /api/auth/desktop-exchange"), 1);
  // The saved session token travels as the session cookie.
  EXPECT_EQ(server_->requests().back().headers["cookie"].as_str(), "better-auth.session_token=S1");
}

TEST_F(ShareCommands, A401ReadsAsAnExpiredLoginOnlyForASavedSession) {
  const fs::path file = take("t.mp4", 1);
  routes(R"("/api/upload": {"status": 401, "body": "session expired"})");
  // A fresh exchange that then meets 401: the client's own text.
  EXPECT_EQ(share(base_, "D1", "a@b.example", file.string()).error(), "http 401: session expired");
  const std::string saved = session_text();
  // The same share now runs on the saved session.
  EXPECT_EQ(share(base_, "D1", "a@b.example", file.string()).error(),
            "The saved login expired. Sign in again before sharing.");
  EXPECT_EQ(session_text(), saved);

  // A saved session with an empty token is never reused.
  ASSERT_TRUE(system::store_share_session(base_, "D2", ""));
  // A saved entry whose session token is empty does not supply its desktop token either.
  EXPECT_EQ(share(base_, std::nullopt, "a@b.example", file.string()).error(), "a desktop token is required");
  routes();
  ASSERT_TRUE(share(base_, "D2", "a@b.example", file.string()));
  // Giving D2 runs a new exchange, whose session replaces the empty one.
  EXPECT_EQ(session_text(), fmt::format(R"({{"base":"{}","desktop_token":"D2","token":"S1"}})", base_));
}

// The newest take comes from a take record, which may name any path: it passes the same library check as a
// path the page names, before anything is sent.
TEST_F(ShareCommands, TheNewestTakeMustLieInTheLibrary) {
  const fs::path outside = dir_->path() / "outside.mp4";
  ASSERT_TRUE(kestro::sys::write_file_atomic(outside, "not a take of the library"));
  struct Case {
    const char* what;
    fs::path named;
  };
  // The three paths are a file outside, a symlink inside that points outside, and a take record
  // instead of a take.
  const std::vector<Case> cases{
      {"a file outside the library", outside},
      {"a link in the library to a file outside", library_ / "inside-link.mp4"},
      {"the program's own record", library_ / "older.mp4.json"},
  };
  fs::create_symlink(outside, library_ / "inside-link.mp4");
  take("older.mp4", 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass rewrites the newest record (created 200 beats the older 100) to name the case's
    // path.
    ASSERT_TRUE(kestro::sys::write_file_atomic(
        library_ / "newest.mp4.json",
        fmt::format(R"({{"path": "{}", "scene": "screen", "created_unix_ms": 200}})", c.named.string())));
    EXPECT_EQ(share(base_, "D1", "a@b.example"), std::unexpected(std::string("that take is not in the library")));
    // The refusal comes before the exchange, so the server sees no request at all.
    EXPECT_EQ(seen(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrova::sharing
