// The road on Wayland as far as the export, through the dispatcher: a real ScreenCast portal on a private bus
// (headless compositor, PipeWire, the portal and its wlr backend) grants the screen, a private sound server
// with a null sink gives the system sound, the real capture engine records the take, and the take's clip is
// exported by ffmpeg. The take and the export are read back by ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_support.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "portal_stack.hpp"
#include "session_support.hpp"
#include "test_servers.hpp"

namespace kestrova::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(WaylandRoad, RecordThroughThePortalStopAndExport) {
  auto stack = kestro::testing::PortalStack::start();
  ASSERT_TRUE(stack.has_value()) << stack.error();
  auto pulse = kestro::testing::PulseServer::start();
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  auto dir = kestro::sys::TempDir::create({}, "kestrova-wayland-road-");
  ASSERT_TRUE(dir.has_value());
  const fs::path library = dir->path() / "library";
  fs::create_directories(library);

  kestro::sys::ScopedEnv env;
  for (const auto& [name, value] : (*stack)->client_env()) env.set(name, value);
  for (const auto& [name, value] : pulse->client_env()) env.set(name, value);
  env.unset("DISPLAY").unset("KESTROVA_PORTAL_NODE").unset("FFMPEG_PATH").set("KESTROVA_HOME",
                                                                              dir->path().string());
  // The settings name the session's library folder: the take commands check that the take lies in it.
  fs::create_directories(dir->path() / ".kestrova");
  std::ofstream(dir->path() / ".kestrova" / "settings.json") << "{\"folder\": \"" << library.string() << "\"}";
  const auto owned = testing::fresh_session(library);
  AppSession& session = *owned;
  const auto call = [&session](const std::string& name, const std::string& args = "",
                               std::chrono::milliseconds timeout = 10s) {
    return testing::call(session, name, args, timeout);
  };

  const auto support = kestro::json::parse(call("capture_support").body);
  ASSERT_TRUE(support.has_value());
  ASSERT_NE(support->find("wayland"), nullptr);
  EXPECT_EQ(support->find("wayland")->as_bool(), std::optional<bool>(true));

  ASSERT_EQ(call("set_capture", R"({"systemAudio":true,"cameraOverlay":false,"persist":false})"),
            testing::ok_answer("null"));
  const Answer started = call("start_recording", R"({"quick":true,"longEdge":640,"fps":30})", 40s);
  ASSERT_TRUE(started.ok) << started.body << "\n" << (*stack)->log_tail("portal-wlr");
  // The screen changes during the take, so that the compositor sends more than its first picture.
  for (const char* colour : {"#993366", "#336699", "#993366"}) {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE((*stack)->paint(colour).has_value());
  }
  const Answer stopped = call("stop_recording", "", 60s);
  ASSERT_EQ(stopped, testing::ok_answer(R"("stopped")"));
  std::vector<fs::path> takes;
  for (const auto& entry : fs::directory_iterator(library)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("take-") && name.ends_with(".mp4")) takes.push_back(entry.path());
  }
  ASSERT_EQ(takes.size(), 1u);
  const fs::path take = takes.front();

  auto media = kestro::testing::probe_media(take);
  ASSERT_TRUE(media.has_value()) << media.error();
  ASSERT_GT(media->duration, 1.5);
  bool video = false;
  bool audio = false;
  for (const auto& stream : media->streams) {
    if (stream.codec_type == "video") {
      video = true;
      EXPECT_EQ(stream.codec_name, "h264");
      EXPECT_EQ(stream.width, 640u);
      EXPECT_EQ(stream.height, 480u);
    }
    audio = audio || stream.codec_type == "audio";
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);

  const std::string clips = R"([{"id":"one","startMs":200,"endMs":1200}])";
  std::string path_json;
  kestro::json::append_string(path_json, take.string());
  const Answer exported =
      call("export_take", R"({"path":)" + path_json + R"(,"clips":)" + clips + "}", 120s);
  ASSERT_TRUE(exported.ok) << exported.body;
  const auto export_path = kestro::json::parse(exported.body);
  ASSERT_TRUE(export_path.has_value() && export_path->is_string());
  auto out = kestro::testing::probe_media(*export_path->if_string());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_NEAR(out->duration, 1.0, 0.3);
  std::vector<std::string> codecs;
  for (const auto& stream : out->streams) codecs.push_back(stream.codec_type + ":" + stream.codec_name);
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ(codecs, (std::vector<std::string>{"audio:aac", "video:h264"}));
}

}  // namespace
}  // namespace kestrova::recording
