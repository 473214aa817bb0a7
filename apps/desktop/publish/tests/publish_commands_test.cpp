// "publish_take" with credentials on a private KESTROVA_HOME: the blocked answers (before any take check), and
// whole publishes of a lavfi-made take through the real export to loopback HTTPS stand-ins of X and YouTube.

#include "publish/publish_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "publish/credentials.hpp"
#include "publish/endpoints.hpp"
#include "publish/hosts.hpp"

namespace kestrova::publish {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestro::testing::HttpTestServer;
using kestro::testing::TestCa;

// Runs publish_take end to end with KESTROVA_HOME pointed at a temporary directory, so the
// credentials file, the hosts file and the library folder all live there and go away with the
// test. SetUp unsets every X and YouTube credential variable through ScopedEnv, so each test
// starts with no credentials and sets only what it needs. The first test checks the answers given
// before the take file is examined. The other two make a real video with ffmpeg, write a hosts
// file that sends every service to a loopback HTTPS test server with its own CA, and check both
// the outcome and the requests the server logged.
class PublishTake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    env_.set("KESTROVA_HOME", dir_->path().string());
    // The folder is created up front because ffmpeg writes the takes into it and does not create
    // missing folders.
    fs::create_directories(library());  // the default library folder: the takes lie in it
    // Both lists of credential variable names are cleared, so values from the surrounding
    // environment cannot reach the tests.
    for (auto names : {std::span<const std::string_view>(publish::X_VARIABLES),
                       std::span<const std::string_view>(publish::YOUTUBE_VARIABLES)}) {
      for (std::string_view n : names) env_.unset(std::string(n));
    }
  }
  fs::path library() const { return dir_->path() / ".kestrova"; }
  // Names a take that is never created, for checks that must fail or answer before the file is
  // touched.
  std::string missing_take() const { return (library() / "take.mp4").string(); }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(PublishTake, MissingCredentialsAreBlockedBeforeTheTakeIsLookedAt) {
  // Only one of the three YouTube variables is set, so the blocked sentence lists the other two in
  // order. The platform " YouTube " is trimmed and matched without regard to case.
  env_.set("KESTROVA_YOUTUBE_CLIENT_ID", "id");
  auto youtube = publish_take(missing_take(), " YouTube ", {});
  ASSERT_TRUE(youtube) << youtube.error();
  EXPECT_EQ(*youtube, (publish::PublishOutcome{
                          "youtube", "blocked",
                          "Direct YouTube upload is blocked. Set KESTROVA_YOUTUBE_CLIENT_SECRET, "
                          "KESTROVA_YOUTUBE_REFRESH_TOKEN on this Mac. Nothing was posted."}));
  auto x = publish_take(missing_take(), "x", {});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->state, "blocked");
  // An unknown platform is an error, not a blocked outcome.
  EXPECT_EQ(publish_take(missing_take(), "twitter", {}).error(), "choose YouTube or X");

  // A damaged file refuses even when the environment has every value.
  env_.set("KESTROVA_X_API_KEY", "k").set("KESTROVA_X_API_SECRET", "s").set("KESTROVA_X_ACCESS_TOKEN", "t")
      .set("KESTROVA_X_ACCESS_TOKEN_SECRET", "u");
  fs::create_directories(publish::credentials_file().parent_path());
  ASSERT_TRUE(kestro::sys::write_file_atomic(publish::credentials_file(), "{\"xApiKey\": 1}"));
  // This is a hard error rather than a blocked outcome, and it comes before the missing take is
  // noticed.
  auto damaged = publish_take(missing_take(), "x", {});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("publish-credentials.json is damaged and was not replaced: "));
  // Once the file is removed, the environment values are enough, so the check reaches the take and
  // reports that it is missing.
  fs::remove(publish::credentials_file());
  EXPECT_EQ(publish_take(missing_take(), "x", {}).error(), "that take is not on disk");
}

// One take is published to X and then to YouTube through the same server. The YouTube requests are
// therefore logged after the X ones, and their indices are offset by seen.size().
TEST_F(PublishTake, ATakeIsExportedAndPostedToEachStandIn) {
  auto ca = TestCa::create();
  ASSERT_TRUE(ca) << ca.error();
  auto server = HttpTestServer::start({.tls = &*ca});
  ASSERT_TRUE(server) << server.error();
  fs::create_directories(publish::hosts_file().parent_path());
  // Every service address points at the test server and the CA file is the test CA's. The link
  // bases are fixed, so the URLs in the outcomes can be predicted.
  ASSERT_TRUE(kestro::sys::write_file_atomic(
      publish::hosts_file(),
      fmt::format(R"({{"xUpload": "{0}", "xPost": "{0}", "xLink": "https://x.example", "googleToken": "{0}",
                      "youtubeUpload": "{0}", "youtubeLink": "https://yt.example", "caFile": "{1}"}})",
                  server->url(""), ca->ca_file().string())));
  // The server recomputes OAuth signatures with these secrets, which match the "s" and "u" saved
  // in the credentials below.
  const std::string oauth = R"("oauth": {"consumer_secret": "s", "token_secret": "u"})";
  // The upload path gives INIT media id 55, and the empty answer after it carries no processing
  // state, so the flow does not poll STATUS. The resumable start returns a Location that points at
  // /put, which answers with the video id.
  server->set_routes(fmt::format(
      R"({{"/1.1/media/upload.json": {{"sequence": [{{"body": "{{\"media_id_string\": \"55\"}}"}}, {{"body": ""}}], {}}},
          "/2/tweets": {{"body": "{{\"data\": {{\"id\": \"9\"}}}}", {}}},
          "/token": {{"body": "{{\"access_token\": \"AT\"}}"}},
          "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status": {{"body": "", "location": "{}"}},
          "/put": {{"body": "{{\"id\": \"v1\"}}"}}}})",
      oauth, oauth, server->url("/put")));

  const fs::path take = library() / "my-first-demo.mp4";
  kestro::sys::ProcessSpec ffmpeg;
  ffmpeg.program = "ffmpeg";
  // Two seconds of a generated test pattern, encoded as H.264, give the export a real video
  // stream.
  ffmpeg.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=2:s=320x240:r=25",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", take.string()};
  auto made = kestro::sys::run(ffmpeg, 60s);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());

  // The credentials come from the saved file, since SetUp left none in the environment.
  ASSERT_TRUE(publish::save_stored_to(publish::credentials_file(),
                                      publish::StoredCredentials{"cid", "cs", "rt", "k", "s", "t", "u"}));
  auto x = publish_take(take.string(), "X", {});
  ASSERT_TRUE(x) << x.error();
  // The link joins the xLink base with post id 9 from the /2/tweets answer.
  EXPECT_EQ(*x, (publish::PublishOutcome{"x", "posted", "Posted on X. The post is public. https://x.example/i/web/status/9"}));
  // The export is written next to the take, with "-export" added before the extension, and ffprobe
  // must find a video stream in it.
  const fs::path exported = library() / "my-first-demo-export.mp4";
  ASSERT_TRUE(fs::exists(exported));
  kestro::sys::ProcessSpec probe;
  probe.program = "ffprobe";
  probe.args = {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", exported.string()};
  auto probed = kestro::sys::run(probe, 30s);
  ASSERT_TRUE(probed && probed->status.success());
  EXPECT_NE(probed->out.find("video"), std::string::npos) << probed->out;
  auto seen = server->requests();
  // The post text is the take name "my-first-demo" with its hyphens turned into spaces.
  EXPECT_EQ(seen.back().body, R"({"media":{"media_ids":["55"]},"text":"my first demo"})");
  for (const auto& r : seen) EXPECT_EQ(r.oauth, true) << r.method << " " << r.path;
  // seen[1] is the first APPEND; the MP4 "ftyp" box in its body shows that the exported file is
  // what was sent.
  EXPECT_EQ(seen[1].body.find(std::string_view("ftyp")) != std::string::npos, true) << "the export went out";

  // The review's clips: one second of the take.
  auto youtube = publish_take(take.string(), "youtube", {editor::ClipArg{"c1", 0, 1000}});
  ASSERT_TRUE(youtube) << youtube.error();
  EXPECT_EQ(*youtube, (publish::PublishOutcome{"youtube", "posted",
                                               "Uploaded to YouTube as a private video. https://yt.example/v1"}));
  // seen.size() is the number of X requests, so adding 1 skips the token request and lands on the
  // resumable start, whose JSON carries the title.
  EXPECT_NE(server->requests()[seen.size() + 1].body.find(R"("title":"my first demo")"), std::string::npos);

  // A clip from 1500 to 900, which ends before it starts, makes the publish fail.
  auto bad = publish_take(take.string(), "youtube", {editor::ClipArg{"c1", 1500, 900}});
  ASSERT_FALSE(bad);
}

// The settings' hosts file sends the publish to the stand-in, and a broken one stops the publish before the take
// is even looked at.
TEST_F(PublishTake, TheSettingsHostsFileRoutesThePublish) {
  auto ca = TestCa::create();
  ASSERT_TRUE(ca) << ca.error();
  auto server = HttpTestServer::start({.tls = &*ca});
  ASSERT_TRUE(server) << server.error();
  server->set_routes(fmt::format(
      R"({{"/token": {{"body": "{{\"access_token\": \"AT\"}}"}},
          "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status": {{"body": "", "location": "{}"}},
          "/put": {{"body": "{{\"id\": \"v7\"}}"}}}})",
      server->url("/put")));
  // Here the YouTube credentials come only from the environment; no credentials file is written.
  env_.set("KESTROVA_YOUTUBE_CLIENT_ID", "cid").set("KESTROVA_YOUTUBE_CLIENT_SECRET", "cs")
      .set("KESTROVA_YOUTUBE_REFRESH_TOKEN", "rt");
  fs::create_directories(publish::hosts_file().parent_path());

  // Port 1 is never contacted, because the https rule rejects the entry while the file is being
  // read.
  ASSERT_TRUE(kestro::sys::write_file_atomic(publish::hosts_file(), R"({"youtubeUpload": "http://127.0.0.1:1"})"));
  EXPECT_EQ(publish_take(missing_take(), "youtube", {}).error(),
            "publish-hosts.json: youtubeUpload must be an https address");

  // Only the Google token and YouTube upload addresses are sent to the server; the X entries keep
  // their defaults.
  ASSERT_TRUE(kestro::sys::write_file_atomic(
      publish::hosts_file(),
      fmt::format(R"({{"googleToken": "{0}", "youtubeUpload": "{0}", "youtubeLink": "https://yt.example",
                      "caFile": "{1}"}})",
                  server->url(""), ca->ca_file().string())));
  const fs::path take = library() / "road-take.mp4";
  kestro::sys::ProcessSpec ffmpeg;
  ffmpeg.program = "ffmpeg";
  ffmpeg.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=10",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", take.string()};
  auto made = kestro::sys::run(ffmpeg, 60s);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());
  auto posted = publish_take(take.string(), "youtube", {});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->detail, "Uploaded to YouTube as a private video. https://yt.example/v7");
  const auto seen = server->requests();
  // The three requests must be exactly the token request, the resumable start and the PUT, and the
  // PUT body must match the export file byte for byte.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/token");
  auto exported = kestro::sys::read_file(library() / "road-take-export.mp4");
  ASSERT_TRUE(exported);
  EXPECT_EQ(seen[2].body, *exported);
}

}  // namespace
}  // namespace kestrova::publish
