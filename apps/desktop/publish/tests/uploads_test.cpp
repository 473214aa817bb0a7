// The X and YouTube uploads against loopback HTTPS stand-ins (a test CA) that log what they receive and
// recompute every OAuth signature themselves.

#include "publish/uploads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "publish/endpoints.hpp"
#include "tls_server_suite.hpp"

namespace kestrova::publish {
namespace {

using namespace std::chrono_literals;
using kestro::testing::HttpTestServer;
using kestro::testing::TestCa;

// Calls upload_x and upload_youtube directly against the TlsServerSuite's loopback server. Its
// routes are JSON set for each case, and it logs each request's method, path, headers, body and
// whether the OAuth signature matched the given secrets. SetUp points every service address at
// that server and shortens X status polling to 20 ms pauses within a 300 ms limit; tests call
// SetUp again inside loops to get a fresh log, directory and endpoints for each case. file_of
// writes a fixed byte pattern and keeps a copy in bytes_, and append_body rebuilds the exact
// multipart body expected, so APPEND requests are compared byte for byte. X_KEYS and OAUTH use
// reserved and non-ASCII characters, so any encoding mistake changes the signature.
const XCredentials X_KEYS{"ck é", "cs&/", "tok+en", "ts ö"};
constexpr const char* OAUTH = R"("oauth": {"consumer_secret": "cs&/", "token_secret": "ts ö"})";

class Uploads : public kestro::testing::TlsServerSuite<Uploads> {
 protected:
  void SetUp() override {
    start_server();
    // start_server reports failures through gtest assertions, so setup stops here rather than go
    // on with a server that did not start.
    if (HasFatalFailure()) return;
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // All four API bases share the server root, so requests differ only by their path.
    ends_.x_upload = ends_.x_post = ends_.google_token = ends_.youtube_upload = server_->url("");
    ends_.x_link = "https://x.example";
    ends_.youtube_link = "https://yt.example";
    ends_.status_pause = 20ms;
    ends_.status_limit = 300ms;
    ends_.ca_file = ca_->ca_file();
  }

  std::filesystem::path file_of(std::size_t size) {
    std::string bytes(size, '\0');
    // The bytes follow a fixed but varied pattern, so a byte that is moved or dropped in a segment
    // shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    const auto path = dir_->path() / "demo-export.mp4";
    EXPECT_TRUE(kestro::sys::write_file_atomic(path, bytes));
    // Keeps the bytes of the last file for comparing request bodies; each call overwrites the same
    // path.
    bytes_ = std::move(bytes);
    return path;
  }

  // X's routes: INIT, `appends` APPENDs and FINALIZE in turn on the upload path; STATUS by its whole target.
  void x_routes(int appends, std::string_view finalize, std::string_view status = R"({"body": "{}"})",
                std::string_view post = R"({"status": 201, "body": "{\"data\": {\"id\": \"1799\"}}"})") {
    // INIT answers with both media_id 1234 and media_id_string "987". Every later expectation uses
    // 987, so the string form must take precedence.
    std::string seq = R"({"body": "{\"media_id\": 1234, \"media_id_string\": \"987\"}"})";
    for (int i = 0; i < appends; ++i) seq += R"(, {"status": 204, "body": ""})";
    seq += fmt::format(", {}", finalize);
    // STATUS has its own route, keyed by the full query. The status argument is already a JSON
    // array, while the upload and post sequences are wrapped in brackets here.
    server_->set_routes(fmt::format(
        R"({{"/1.1/media/upload.json": {{"sequence": [{}], {}}},
            "/1.1/media/upload.json?command=STATUS&media_id=987": {{"sequence": {}, {}}},
            "/2/tweets": {{"sequence": [{}], {}}}}})",
        seq, OAUTH, status, OAUTH, post, OAUTH));
  }

  // Rebuilds the APPEND multipart body for one segment index, using the fixed boundary and media
  // id 987.
  std::string append_body(int index, std::string_view bytes) const {
    std::string b;
    for (auto [name, value] : {std::pair<std::string, std::string>{"command", "APPEND"},
                               {"media_id", "987"},
                               {"segment_index", std::to_string(index)}}) {
      b += "--kestrova-x-upload\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    b += "--kestrova-x-upload\r\nContent-Disposition: form-data; name=\"media\"; filename=\"chunk.mp4\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n";
    b += bytes;
    b += "\r\n--kestrova-x-upload--\r\n";
    return b;
  }

  PublishEndpoints ends_;  // the stand-in's, with a short wait for X's processing
  std::optional<kestro::sys::TempDir> dir_;
  std::string bytes_;
};

TEST_F(Uploads, XSendsSignedSegmentsWaitsForProcessingAndPosts) {
  // The two sizes are exactly one segment and one byte more. The first must send one APPEND and
  // the second two, with a single byte in the last.
  constexpr std::size_t SEG = X_SEGMENT_BYTES;
  for (const std::size_t size : {SEG, SEG + 1}) {
    SCOPED_TRACE(size);
    SetUp();
    const int segments = size > SEG ? 2 : 1;
    x_routes(segments, R"({"body": "{\"processing_info\": {\"state\": \"pending\"}}"})",
             R"([{"body": "{\"processing_info\": {\"state\": \"in_progress\"}}"},
                 {"body": "{\"processing_info\": {\"state\": \"succeeded\"}}"}])");
    // The text is a two-byte "é" followed by 300 "a"s. The post keeps 250 characters, the "é" plus
    // 249 "a"s, so the count is in characters, not bytes.
    const std::string text(300, 'a');
    auto posted = upload_x(ends_, X_KEYS, file_of(size), "é" + text);
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(*posted, "Posted on X. The post is public. https://x.example/i/web/status/1799");

    const auto seen = server_->requests();
    // The count is segments + 5: INIT, FINALIZE, two STATUS polls (in_progress, then succeeded)
    // and the post, around the APPENDs.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(segments + 5));  // INIT, APPENDs, FINALIZE, 2 STATUS, post
    for (const auto& r : seen) EXPECT_EQ(r.oauth, true) << r.method << " " << r.path;
    EXPECT_EQ(seen[0].body, fmt::format("command=INIT&total_bytes={}&media_type=video%2Fmp4&media_category=tweet_video", size));
    EXPECT_EQ(seen[0].headers["content-type"].as_str(), "application/x-www-form-urlencoded");
    for (int i = 0; i < segments; ++i) {
      const auto& append = seen[1 + i];
      // Segment i starts at byte i*SEG and holds up to SEG bytes, so with SEG + 1 bytes the second
      // segment holds only the last byte.
      const std::string want = append_body(i, std::string_view(bytes_).substr(i * SEG, std::min(SEG, size - i * SEG)));
      EXPECT_TRUE(append.body == want) << "APPEND " << i << " differs";
      EXPECT_EQ(append.headers["content-type"].as_str(), "multipart/form-data; boundary=kestrova-x-upload");
      EXPECT_EQ(append.headers["content-length"].as_str(), std::to_string(want.size()));
      EXPECT_EQ(append.headers.find("expect"), nullptr);
    }
    EXPECT_EQ(seen[1 + segments].body, "command=FINALIZE&media_id=987");
    // Polling uses GET and carries its parameters in the query string.
    EXPECT_EQ(seen[2 + segments].method, "GET");
    EXPECT_EQ(seen[3 + segments].path, "/1.1/media/upload.json?command=STATUS&media_id=987");
    EXPECT_EQ(seen.back().body, R"({"media":{"media_ids":["987"]},"text":"é)" + text.substr(0, 249) + "\"}");
    EXPECT_EQ(seen.back().headers["content-type"].as_str(), "application/json");
  }
}

TEST_F(Uploads, XProcessingOutcomesAndRefusals) {
  struct Case {
    const char* name;
    std::string finalize, status;
    const char* answer;
  };
  // Each case sets one APPEND with the given FINALIZE answer and STATUS sequence. A steady
  // "pending" keeps polling until the 300 ms limit passes, and a refused FINALIZE quotes its body
  // trimmed.
  const std::vector<Case> cases = {
      {"no processing info", R"({"body": "{}"})", "[]", "Posted on X. The post is public. https://x.example/i/web/status/1799"},
      {"failed with a message", R"({"body": "{\"processing_info\": {\"state\": \"pending\"}}"})",
       R"([{"body": "{\"processing_info\": {\"state\": \"failed\", \"error\": {\"message\": \"Bad codec.\"}}}"}])",
       "Bad codec."},
      {"failed without one", R"({"body": "{\"processing_info\": {\"state\": \"pending\"}}"})",
       R"([{"body": "{\"processing_info\": {\"state\": \"failed\"}}"}])", "X rejected the video"},
      {"still pending", R"({"body": "{\"processing_info\": {\"state\": \"pending\"}}"})",
       R"([{"body": "{\"processing_info\": {\"state\": \"pending\"}}"}])",
       "X is still processing media 987. Nothing else was posted."},
      {"finalize refused", R"({"status": 400, "body": "  {\"errors\": \"bad\"}  "})", "[]",
       R"(HTTP 400: {"errors": "bad"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    x_routes(1, c.finalize, c.status);
    auto posted = upload_x(ends_, X_KEYS, file_of(100), "demo");
    EXPECT_EQ(posted ? *posted : posted.error(), c.answer);
  }
  // A missing file fails at the size check with the system's error text, before any request is
  // sent.
  EXPECT_EQ(upload_x(ends_, X_KEYS, dir_->path() / "none.mp4", "t").error(), "No such file or directory (os error 2)");
  // A zero-byte file is refused as empty before INIT is sent.
  EXPECT_EQ(upload_x(ends_, X_KEYS, file_of(0), "t").error(), "the export is empty");
}

TEST_F(Uploads, YouTubeRefreshesStartsAResumableUploadAndPutsTheFile) {
  // The resumable start returns this address in Location, and the PUT must go to exactly this
  // address, query included.
  const std::string put_url = server_->url("/resumable/abc?upload_id=1");
  const auto routes = [&](std::string_view location, std::string_view put_answer) {
    server_->set_routes(fmt::format(
        R"({{"/token": {{"body": "{{\"access_token\": \"AT\", \"expires_in\": 3600}}"}},
            "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status": {{"body": "", "location": "{}"}},
            "/resumable/abc": {}}})",
        location, put_answer));
  };
  routes(put_url, R"({"body": "{\"id\": \"vid42\", \"kind\": \"youtube#video\"}"})");
  // The title has 150 characters and must be cut to 100 in the resource JSON.
  const std::string title = std::string(150, 'T');
  auto uploaded = upload_youtube(ends_, "cid", "c&s", "r t", file_of(10), title);
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(*uploaded, "Uploaded to YouTube as a private video. https://yt.example/vid42");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 3u);
  // The body is form-encoded, so "&" becomes %26 and a space becomes %20 in the secret and the
  // refresh token.
  EXPECT_EQ(seen[0].body, "client_id=cid&client_secret=c%26s&refresh_token=r%20t&grant_type=refresh_token");
  EXPECT_EQ(seen[0].headers["content-type"].as_str(), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].body, R"({"snippet":{"description":"Uploaded from Kestrova","title":")" + title.substr(0, 100) +
                              R"("},"status":{"privacyStatus":"private"}})");
  EXPECT_EQ(seen[1].headers["authorization"].as_str(), "Bearer AT");
  EXPECT_EQ(seen[1].headers["content-type"].as_str(), "application/json; charset=UTF-8");
  EXPECT_EQ(seen[1].headers["x-upload-content-length"].as_str(), "10");
  EXPECT_EQ(seen[1].headers["x-upload-content-type"].as_str(), "video/mp4");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].path, "/resumable/abc?upload_id=1");
  EXPECT_EQ(seen[2].headers["content-length"].as_str(), "10");
  // For 10 bytes, Content-Range is "bytes 0-9/10", because the last index is size - 1.
  EXPECT_EQ(seen[2].headers["content-range"].as_str(), "bytes 0-9/10");
  EXPECT_EQ(seen[2].headers["authorization"].as_str(), "Bearer AT");
  EXPECT_EQ(seen[2].headers.find("expect"), nullptr);
  EXPECT_TRUE(seen[2].body == bytes_);

  // An http upload address is refused; a PUT answer without an id names what came back.
  SetUp();
  // An http Location is refused, so port 1 is never contacted.
  routes("http://127.0.0.1:1/x", R"({"body": ""})");
  EXPECT_EQ(upload_youtube(ends_, "cid", "cs", "rt", file_of(10), "t").error(), "YouTube did not return an upload URL");
  SetUp();
  // The PUT answer is not JSON with an id, so the error quotes it with the surrounding spaces
  // trimmed.
  routes(server_->url("/resumable/abc"), R"({"body": "  upload stored, no id  "})");
  EXPECT_EQ(upload_youtube(ends_, "cid", "cs", "rt", file_of(10), "t").error(),
            "YouTube upload did not return a video id: upload stored, no id");
  // A missing export still asks for the token first.
  SetUp();
  // Only the token request is logged, because the file is checked after the token exchange.
  routes(put_url, R"({"body": ""})");
  EXPECT_EQ(upload_youtube(ends_, "cid", "cs", "rt", dir_->path() / "none.mp4", "t").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(server_->requests().size(), 1u);
  SetUp();
  // A token answer with no access_token string produces its own error.
  server_->set_routes(R"({"/token": {"body": "{\"token_type\": \"Bearer\"}"}})");
  EXPECT_EQ(upload_youtube(ends_, "cid", "cs", "rt", file_of(10), "t").error(),
            "YouTube did not return an access token");
}

}  // namespace
}  // namespace kestrova::publish
