// Going live for real through the dispatcher: a private X server, a private sound server with a null sink,
// nginx with its RTMP module on loopback, the real runner and ffmpeg. ffprobe pulls the stream back from
// nginx; a drop through nginx's control page makes the runner restart the encoder.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_env.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/json/json.hpp"
#include "real_servers.hpp"
#include "session/camera_bubble.hpp"
#include "stream_support.hpp"

namespace kestrova::streaming {
namespace {

using namespace stream_testing;
using namespace std::chrono_literals;
namespace publish = kestro::capture::publish;

class LiveStream : public StreamTest {
 protected:
  static void SetUpTestSuite() { servers_.start(true); }
  static void TearDownTestSuite() { servers_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(servers_.error().empty()) << servers_.error();
    StreamTest::SetUp();
    servers_.point(env_);
  }
  // The figures the running stream keeps in the session.
  publish::LiveFigures& figures() { return *session_->streaming.figures; }

  static std::string start_args(const std::string& url) {
    std::string body = R"({"url":)";
    kestro::json::append_string(body, url);
    return body + "}";
  }
  static bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static inline kestrova::testing::SuiteServers servers_;
};

TEST_F(LiveStream, GoesLiveRestartsAfterADropAndStops) {
  const std::string url = servers_.rtmp().url("live");
  ASSERT_EQ(call("start_stream", start_args(url)), text("started")) << servers_.rtmp().log();
  EXPECT_EQ(seen_.overlay_arms.size(), 1u);

  // What nginx relays is what the studio sends: H.264 video and AAC sound.
  const auto probed = kestro::testing::probe_media(url + "/" + KEY);
  ASSERT_TRUE(probed) << probed.error();
  bool video = false;
  bool audio = false;
  for (const auto& s : probed->streams) {
    if (s.codec_type == "video") video = s.codec_name == "h264";
    if (s.codec_type == "audio") audio = s.codec_name == "aac";
  }
  EXPECT_TRUE(video && audio);
  ASSERT_TRUE(wait_until([this] { return figures().bitrate_kbps.load() > 0; }, 10s));
  const Answer stats = call("stream_stats");
  EXPECT_TRUE(stats.ok);
  EXPECT_NE(stats.body.find(R"("reconnecting":false,"retries":0,"bitrateKbps":)"), std::string::npos) << stats.body;

  // nginx drops the publisher: the encoder is started again, reconnecting meanwhile.
  ASSERT_TRUE(servers_.rtmp().drop_publisher("live", KEY)) << servers_.rtmp().log();
  ASSERT_TRUE(wait_until([this] { return figures().reconnecting.load(); }, 15s));
  EXPECT_EQ(figures().retries.load(), 1u);
  ASSERT_TRUE(wait_until([this] { return !figures().reconnecting.load(); }, 15s));
  EXPECT_EQ(figures().retries.load(), 1u);
  EXPECT_TRUE(kestro::testing::probe_media(url + "/" + KEY).has_value());
  EXPECT_TRUE(events_.stream_states(1, 0ms).empty());

  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_EQ(events_.stream_states(1, 15s), (std::vector<std::string>{R"("stopped")"}));
  EXPECT_TRUE(ffmpeg_children().empty());
  EXPECT_NE(call("stream_stats").body.find(R"("retries":1)"), std::string::npos);  // kept after the end
}

// A screen-and-camera stream carries the display's saved bubble as the viewers see it, pulled back from nginx.
TEST_F(LiveStream, AScreenAndCameraStreamCarriesTheSavedBubble) {
  namespace overlay = kestro::capture::overlay;
  use_red_test_camera(env_, home(), home() / "ffmpeg-lines");
  use_real_live_bubble();
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"shape":"circle","x":0.5,"y":1,"size":0.3}})").ok);
  ASSERT_TRUE(call("switch_scene", R"({"scene":"screen_and_camera"})").ok);
  ASSERT_TRUE(call("set_capture", R"({"showCursor":false})").ok);

  const std::string url = servers_.rtmp().url("live");
  ASSERT_EQ(call("start_stream", start_args(url)), text("started")) << servers_.rtmp().log();
  const auto live = session_->bubble->current();
  ASSERT_NE(live, nullptr) << "the stream's live bubble runs";
  EXPECT_EQ(live->shape_name(), "circle");

  session::CameraBubble saved;
  saved.shape = "circle";
  saved.x = 0.5;
  saved.y = 1.0;
  saved.size = 0.3;
  expect_circle_bubble(first_frame_of(url + "/" + KEY, 1280, 720),
                       session::bubble_camera_region(saved, 1280, 720));

  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_EQ(session_->bubble->current(), nullptr);
}

// A start right after a stop waits for the stopped stream to let go (its ffmpeg ended, its monitor done with
// the preview and the camera bubble, its "stream-state" sent), then goes ahead: a new stream, or a quick
// take. While either runs, a second start is still refused.
TEST_F(LiveStream, AStartRightAfterAStopGoesAheadOnceTheOldStreamHasLetGo) {
  const std::string url = servers_.rtmp().url("live");
  // What each restart of the preview came after: the bubble armings so far and the phase of the stream's
  // slot. The old stream's monitor restarts it while the slot is still the old stream's, before the new start
  // arms the bubble again, so its restart (which closes the bubble) cannot undo the new one's.
  struct Restarts {
    std::vector<std::size_t> arms;
    std::vector<app::SlotPhase> phases;
  };
  const auto restarts_seen = std::make_shared<Restarts>();
  on_restart_ = [this, restarts_seen](AppSession&) {
    restarts_seen->arms.push_back(seen_.overlay_arms.size());
    restarts_seen->phases.push_back(stream_phase());
  };
  struct Case {
    const char* name;
    const char* start;
    std::string args;
    Answer answer;
    const char* stop;
  };
  const Case cases[] = {
      {"a new stream", "start_stream", start_args(url), text("started"), "stop_stream"},
      {"a quick take", "start_recording", R"({"quick":true,"longEdge":1280,"fps":30})", text("recording"),
       "stop_recording"},
  };
  std::size_t ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(call("start_stream", start_args(url)), text("started")) << servers_.rtmp().log();
    const std::vector<pid_t> old = ffmpeg_children();
    ASSERT_FALSE(old.empty());
    const std::size_t arms = seen_.overlay_arms.size();
    const int restarts = seen_.restarts;

    EXPECT_EQ(call("stop_stream"), text("stopped"));
    ASSERT_EQ(call(c.start, c.args), c.answer) << servers_.rtmp().log();
    // The old stream had let go before the start went ahead: its ffmpeg ended, its monitor restarted the
    // preview before the new bubble was armed, and its end was told before the new start answered.
    for (const pid_t pid : ffmpeg_children()) {
      EXPECT_EQ(std::find(old.begin(), old.end(), pid), old.end())
          << "the old ffmpeg " << pid << " still runs";
    }
    EXPECT_EQ(seen_.restarts, restarts + 1);
    ASSERT_EQ(restarts_seen->arms.size(), static_cast<std::size_t>(restarts + 1));
    EXPECT_EQ(restarts_seen->arms.back(), arms);
    EXPECT_EQ(restarts_seen->phases.back(), app::SlotPhase::Stopping);
    EXPECT_EQ(seen_.overlay_arms.size(), arms + 1);
    EXPECT_EQ(events_.stream_states(++ends, 0ms).size(), ends);

    // What started runs, and a second start is refused while it does.
    if (std::string_view(c.start) == "start_stream") {
      EXPECT_TRUE(kestro::testing::probe_media(url + "/" + KEY).has_value());
      EXPECT_EQ(call("start_stream", start_args(url)),
                error("a stream is already running. Stop it before starting another."));
      EXPECT_EQ(call("start_recording"), error("Stop the live stream before recording."));
      ++ends;
    } else {
      EXPECT_EQ(call("start_stream", start_args(url)), error("Stop the recording before going live."));
      EXPECT_EQ(call("start_recording"), text("already recording"));
    }
    EXPECT_EQ(call(c.stop), text("stopped"));
    EXPECT_EQ(events_.stream_states(ends, 15s).size(), ends);
    ASSERT_TRUE(wait_until([] { return ffmpeg_children().empty(); }, 15s));
  }
}

TEST_F(LiveStream, NoSecretReachesTheChildrenWhileLive) {
  std::vector<std::string> values{KEY};
  for (const auto& [name, value] : kestrova::testing::SECRET_VARIABLES) {
    env_.set(name, value);
    values.push_back(value);
  }
  const std::string url = servers_.rtmp().url("live");
  ASSERT_EQ(call("start_stream", start_args(url)), text("started")) << servers_.rtmp().log();
  ASSERT_TRUE(wait_until([this] { return figures().bitrate_kbps.load() > 0; }, 15s));
  EXPECT_FALSE(ffmpeg_children().empty());
  // The key is on the encoder's command line (the address it publishes to), never in an environment.
  EXPECT_EQ(kestrova::testing::secrets_in_children(values), std::vector<std::string>{});
  EXPECT_EQ(call("stop_stream"), text("stopped"));
}

TEST_F(LiveStream, UnknownApplicationFailsTheStartWithoutAnEvent) {
  const auto answer = call("start_stream", start_args(servers_.rtmp().url("nowhere")));
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.body.starts_with(R"("capture failed: rtmp encoder failed. )")) << answer.body;
  EXPECT_EQ(answer.body.find(KEY), std::string::npos) << answer.body;
  EXPECT_EQ(stream_phase(), app::SlotPhase::Idle);
  EXPECT_EQ(seen_.restarts, 1);
  EXPECT_TRUE(ffmpeg_children().empty());
  EXPECT_TRUE(events_.stream_states(1, 300ms).empty());
}

// A stream that ffmpeg cannot start answers with the line of ffmpeg's error output that names the cause,
// after the runner's own words: never its banner, its stream descriptions or a progress line.
TEST_F(LiveStream, AFailedStartNamesFfmpegsCause) {
  // A loopback port that nothing listens on: bound for a moment to learn it, then closed.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  ::close(probe);
  const std::string closed = "rtmp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live";
  struct Case {
    std::string url;
    std::string ends;  // how the sentence ends
  };
  const std::vector<Case> cases{
      {closed, ": Connection refused"},
      {servers_.rtmp().url("nowhere"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto answer = call("start_stream", start_args(c.url));
    ASSERT_FALSE(answer.ok);
    const auto sentence = kestro::json::from_str<std::string>(answer.body);
    ASSERT_TRUE(sentence) << answer.body;
    EXPECT_TRUE(sentence->starts_with("capture failed: rtmp encoder failed. ")) << *sentence;
    EXPECT_GT(sentence->size(), std::string_view("capture failed: rtmp encoder failed. ").size()) << *sentence;
    EXPECT_TRUE(sentence->ends_with(c.ends)) << *sentence;
    for (const char* never : {"ffmpeg version", "configuration:", "Input #", "frame=", "\n", "\r", KEY}) {
      EXPECT_EQ(sentence->find(never), std::string::npos) << *sentence;
    }
    EXPECT_EQ(stream_phase(), app::SlotPhase::Idle);
  }
}

}  // namespace
}  // namespace kestrova::streaming
