// The web service client against a loopback stand-in of the service that logs every request it receives.

#include "kestro/share/share.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "kestro/json/record.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::share {
namespace {

using kestro::testing::HttpTestServer;

// Extensions are matched without regard to case ("MOV", "Mkv"). A name that is only ".mp4" is
// refused like one with no extension. Every refusal shares one transport message.
TEST(ShareText, ContentTypesCookiesAndBases) {
  struct Case {
    const char* file;
    const char* type;  // nullptr: refused
  };
  for (const Case& c : std::vector<Case>{{"/v/a.mp4", "video/mp4"},
                                         {"/v/a.MOV", "video/quicktime"},
                                         {"/v/a.webm", "video/webm"},
                                         {"/v/a.Mkv", "video/x-matroska"},
                                         {"/v/a.avi", nullptr},
                                         {"/v/noext", nullptr},
                                         {"/v/.mp4", nullptr}}) {
    SCOPED_TRACE(c.file);
    auto type = video_content_type(c.file);
    if (c.type != nullptr) {
      ASSERT_TRUE(type);
      EXPECT_EQ(*type, c.type);
    } else {
      ASSERT_FALSE(type);
      EXPECT_EQ(type.error().display(), "transport: share only accepts mp4, mov, webm, or mkv");
    }
  }
  // The secure cookie name is used only for an https base. The scheme is matched without regard to
  // case and after leading blanks, and "https:/" does not count. The token is appended as it
  // stands, '=' included.
  EXPECT_EQ(session_cookie_header("https://k.example", "t=1"), "__Secure-better-auth.session_token=t=1");
  EXPECT_EQ(session_cookie_header("  HTTPS://k.example", "t"), "__Secure-better-auth.session_token=t");
  EXPECT_EQ(session_cookie_header("http://127.0.0.1:8080", "t"), "better-auth.session_token=t");
  EXPECT_EQ(session_cookie_header("https:/", "t"), "better-auth.session_token=t");
  // Only trailing slashes are removed, all of them. Blanks are not trimmed, so a slash before a
  // trailing blank stays.
  EXPECT_EQ(trim_slash("https://k.example///"), "https://k.example");
  EXPECT_EQ(trim_slash(" https://k.example/ "), " https://k.example/ ");
  EXPECT_EQ((ShareError{ShareError::Kind::Http, 401, "no"}).display(), "http 401: no");
  EXPECT_EQ((ShareError{ShareError::Kind::Io, 0, "gone"}).display(), "io: gone");
}

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    take_ = dir_->path() / "my take.mp4";
    ASSERT_TRUE(kestro::sys::write_file_atomic(take_, "0123456789 not really a video"));
  }

  // The service's routes, each replaceable by `overrides` (JSON members).
  void routes(std::string_view overrides = "") {
    std::string table = fmt::format(
        R"({{"/api/auth/desktop-exchange": {{"body": "{{\"token\": \"S1\"}}"}},
            "/api/upload": {{"body": "{{\"presignedUrl\": \"{}\", \"videoUrl\": \"https://cdn.example/v.mp4\", \"key\": \"videos/k1\"}}"}},
            "/store/put": {{"status": 200, "body": ""}},
            "/api/videos": {{"status": 201, "body": "{{\"id\": \"42\"}}"}},
            "/api/share": {{"body": "{{\"shareLink\": \"https://k.example/s/abc\"}}"}},
            "/api/upload/abort": {{"body": "{{}}"}},
            "/api/videos/42": {{"body": ""}})",
        server_->url("/store/put?X-Sig=a%2Fb"));
    // Overrides follow the defaults, so an override of a route replaces its default.
    if (!overrides.empty()) table += fmt::format(", {}", overrides);
    // A later key replaces an earlier one when the stand-in reads the table.
    server_->set_routes(table + "}");
  }

  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  ShareClient client() const { return ShareClient(trim_slash(server_->url("//"))); }

  std::optional<HttpTestServer> server_;
  std::optional<kestro::sys::TempDir> dir_;
  std::filesystem::path take_;
};

// A full run sends five requests in a fixed order. The exchange goes without a cookie, and the
// later calls use the session token it returned.
TEST_F(ShareTest, ExchangeAndShareSendExactlyTheirRequestsInOrder) {
  routes();
  auto token = client().exchange("D1");
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(*token, "S1");
  auto link = client().upload_and_share("S1", take_, "Kestrova", "a@b.example");
  ASSERT_TRUE(link) << link.error().display();
  EXPECT_EQ(*link, "https://k.example/s/abc");

  const auto got = server_->requests();
  ASSERT_EQ(seen(), (std::vector<std::string>{"POST /api/auth/desktop-exchange", "POST /api/upload",
                                              "PUT /store/put?X-Sig=a%2Fb", "POST /api/videos",
                                              "POST /api/share"}));
  // JSON bodies are compact with members in name order, e.g. "contentType", "filename", "size".
  EXPECT_EQ(got[0].body, R"({"token":"D1"})");
  EXPECT_EQ(got[0].headers.find("cookie"), nullptr);
  EXPECT_EQ(got[1].body, R"({"contentType":"video/mp4","filename":"my take.mp4","size":29})");
  // The PUT carries the raw file bytes with no cookie and no "Expect" header. Its length, 29, is
  // the byte count of the take's text.
  EXPECT_EQ(got[2].body, "0123456789 not really a video");
  EXPECT_EQ(got[2].headers["content-type"].as_str(), "video/mp4");
  EXPECT_EQ(got[2].headers["content-length"].as_str(), "29");
  EXPECT_EQ(got[2].headers.find("cookie"), nullptr);
  EXPECT_EQ(got[2].headers.find("expect"), nullptr);
  // The record is sent with duration 0 and the CDN "videoUrl" from the reservation, not the
  // presigned URL.
  EXPECT_EQ(got[3].body, R"({"duration":0,"title":"Kestrova","url":"https://cdn.example/v.mp4"})");
  EXPECT_EQ(got[4].body, R"({"email":"a@b.example","videoId":"42"})");
  // Requests 1, 3 and 4 go to the service itself; the plain-http loopback base gives the cookie
  // without the secure prefix.
  for (int i : {1, 3, 4}) {
    EXPECT_EQ(got[i].headers["cookie"].as_str(), "better-auth.session_token=S1") << i;
    EXPECT_EQ(got[i].headers["content-type"].as_str(), "application/json") << i;
  }
}

// A failure before the video record exists aborts the reservation by its key. A failure after it
// exists deletes the record instead. A refused reservation sends nothing more. Answers that do not
// parse (a numeric id, an empty share body) fail as Json errors.
TEST_F(ShareTest, AFailedStepCleansUpOnceAndAnswersItsOwnError) {
  struct Case {
    const char* name;
    const char* overrides;
    const char* error;
    std::vector<std::string> requests;  // after the reservation
  };
  const std::vector<Case> cases = {
      {"reservation refused", R"("/api/upload": {"status": 401, "body": "expired"})", "http 401: expired", {}},
      {"PUT refused", R"("/store/put": {"status": 403, "body": "<Error>denied</Error>"})",
       "http 403: <Error>denied</Error>", {"PUT /store/put?X-Sig=a%2Fb", "POST /api/upload/abort"}},
      {"record refused", R"("/api/videos": {"status": 500, "body": "down"})", "http 500: down",
       {"PUT /store/put?X-Sig=a%2Fb", "POST /api/videos", "POST /api/upload/abort"}},
      {"record id not a string", R"("/api/videos": {"body": "{\"id\": 42}"})", nullptr,
       {"PUT /store/put?X-Sig=a%2Fb", "POST /api/videos", "POST /api/upload/abort"}},
      {"share refused", R"("/api/share": {"status": 500, "body": "boom"})", "http 500: boom",
       {"PUT /store/put?X-Sig=a%2Fb", "POST /api/videos", "POST /api/share", "DELETE /api/videos/42"}},
      {"share answer empty", R"("/api/share": {"body": ""})", nullptr,
       {"PUT /store/put?X-Sig=a%2Fb", "POST /api/videos", "POST /api/share", "DELETE /api/videos/42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    routes(c.overrides);
    auto link = client().upload_and_share("S1", take_, "Kestrova", "a@b.example");
    ASSERT_FALSE(link);
    if (c.error != nullptr) {
      EXPECT_EQ(link.error().display(), c.error);
    } else {
      EXPECT_EQ(link.error().kind, ShareError::Kind::Json) << link.error().display();
    }
    std::vector<std::string> want = {"POST /api/upload"};
    want.insert(want.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(seen(), want);
    const auto got = server_->requests();
    // The abort names the key that the reservation answered ("videos/k1").
    if (got.back().path == "/api/upload/abort") {
      EXPECT_EQ(got.back().body, R"({"key":"videos/k1"})");
    }
    // The delete of the record carries no body and no content type but still sends the session
    // cookie.
    if (got.back().method == "DELETE") {
      EXPECT_EQ(got.back().body, "");
      EXPECT_EQ(got.back().headers.find("content-type"), nullptr);
      EXPECT_EQ(got.back().headers["cookie"].as_str(), "better-auth.session_token=S1");
    }
  }
}

TEST_F(ShareTest, NothingIsSentForAFileThatCannotBeShared) {
  routes();
  // "notes.txt" was never written, yet the answer is the type refusal. The extension is judged
  // before the file is opened.
  auto type = client().upload_and_share("S1", dir_->path() / "notes.txt", "Kestrova", "a@b.example");
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error().display(), "transport: share only accepts mp4, mov, webm, or mkv");
  auto missing = client().upload_and_share("S1", dir_->path() / "gone.mp4", "Kestrova", "a@b.example");
  ASSERT_FALSE(missing);
  // A missing take fails as an io error with the system's text and errno, and no request is sent
  // for either call.
  EXPECT_EQ(missing.error().display(), "io: No such file or directory (os error 2)");
  EXPECT_TRUE(server_->requests().empty());
}

// Any 2xx answer is accepted, with blanks around it and extra members ignored, even an empty
// token. An empty body or a non-string token is a Json error. A 302 is answered as an http error,
// its body as the message, and is not followed to its location.
TEST_F(ShareTest, TheExchangeReadsItsAnswerByTheRule) {
  struct Case {
    const char* route;
    const char* answer;  // the token, or the start of the error's display
  };
  for (const Case& c : std::vector<Case>{
           {R"({"status": 201, "body": " {\"token\": \"\", \"extra\": 1} "})", ""},
           {R"({"status": 200, "body": ""})", "json: "},
           {R"({"status": 200, "body": "{\"token\": 7}"})", "json: invalid type: integer `7`"},
           {R"({"status": 302, "body": "moved", "location": "http://127.0.0.1:1/"})", "http 302: moved"},
           {R"({"status": 401, "body": "no"})", "http 401: no"}}) {
    SCOPED_TRACE(c.route);
    // Only the exchange route is served here; the table replaces whatever SetUp left.
    server_->set_routes(fmt::format(R"({{"/api/auth/desktop-exchange": {}}})", c.route));
    auto token = client().exchange("D1");
    const std::string got = token ? *token : token.error().display();
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    if (std::string_view(c.answer).empty()) {
      EXPECT_TRUE(token && token->empty());
    }
  }
  // Nothing listens on port 1, so the exchange fails as a transport error rather than an http one.
  auto unreachable = ShareClient("http://127.0.0.1:1").exchange("D1");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("transport: ")) << unreachable.error().display();
}

}  // namespace
}  // namespace kestro::share
