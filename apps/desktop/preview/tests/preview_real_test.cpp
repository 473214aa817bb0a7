// The live preview, its stills and the external preview control against the real thing: a private X server
// (Xvfb) with ffmpeg's x11grab preview, xclip on that server's clipboard, and the GStreamer tools installed
// on the machine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "child_env.hpp"
#include "kestro/json/json.hpp"
#include "kestro/picture/picture.hpp"
#include "kestro/sys/process.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_source.hpp"
#include "preview/preview_stills.hpp"
#include "preview/preview_sync.hpp"
#include "preview/preview_tools.hpp"
#include "preview/still_commands.hpp"
#include "preview_routes.hpp"
#include "preview_support.hpp"
#include "sources/names.hpp"
#include "test_servers.hpp"

namespace kestrova::preview {
namespace {

using namespace preview_testing;

using Outcome = std::expected<std::optional<std::string>, std::string>;
Outcome says(std::string tokens) {
  return std::optional<std::string>(std::move(tokens));
}
Outcome nothing() {
  return std::optional<std::string>();
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

class PreviewRealTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    kestro::testing::XvfbServer::Options options;
    options.width = 1280;
    options.height = 1024;
    auto x = kestro::testing::XvfbServer::start(options);
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    env_.set("DISPLAY", x_->display());
  }
  void TearDown() override {
    PreviewTest::TearDown();  // the preview's ffmpeg ends before its X server
    x_.reset();
  }

  // Waits for a frame of the running preview and answers its JPEG.
  std::optional<JpegData> first_frame() {
    std::optional<session::PreviewFrameDto> frame;
    if (!eventually([&] {
          frame = preview_frame(*session_, 0);
          return frame && !frame->jpeg.empty();
        })) {
      return std::nullopt;
    }
    return base64_decode(frame->jpeg);
  }

  std::optional<kestro::testing::XvfbServer> x_;
};

TEST_F(PreviewRealTest, RestartThenFramesOfTheScreen) {
  ASSERT_TRUE(restart_preview(*session_));
  const auto jpeg = first_frame();
  ASSERT_TRUE(jpeg) << "no frame within the time limit";
  auto picture = decode_jpeg(*jpeg);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(1280u, 1024u));

  // Frames keep coming with rising generations; a poll with the newest seen answers no bytes.
  const auto first = preview_frame(*session_, 0);
  ASSERT_TRUE(first && first->generation > 0);
  EXPECT_TRUE(eventually(
      [&] { return preview_frame(*session_, first->generation)->generation > first->generation; }));
  EXPECT_EQ(first->shared_source, std::nullopt);
  EXPECT_FALSE(first->unavailable);

  // A window that paints the picture itself hears of each new one without its bytes; the picture it takes is
  // the newest one's JPEG.
  const auto told = preview_frame(*session_, 0, false);
  ASSERT_TRUE(told && told->generation > 0);
  EXPECT_EQ(told->jpeg, "");
  const auto newest = latest_preview_picture(*session_, 0);
  ASSERT_TRUE(newest);
  EXPECT_GE(newest->first, told->generation);
  EXPECT_TRUE(decode_jpeg(newest->second));

  // A restart replaces the preview; a stop leaves none.
  const auto before = running();
  ASSERT_TRUE(restart_preview_now(*session_));
  EXPECT_NE(running(), before);
  ASSERT_TRUE(first_frame());
  stop_preview(*session_);
  EXPECT_EQ(preview_frame(*session_, 0), std::nullopt);
  EXPECT_EQ(latest_preview_picture(*session_, 0), std::nullopt);
}

// While the Studio is shown and its takes record the system sound, the sound server's null sink is paced by
// one record stream of its monitor. The stream ends when the picture goes out of sight (the page or the
// window) or the system sound is turned off, and comes back with them; a stop of the preview, as a take's
// start makes, leaves it running.
TEST_F(PreviewRealTest, TheNullSinkIsPacedWhileTheStudioIsShownWithItsSystemSound) {
  auto pulse = kestro::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  env_.set("PULSE_SERVER", pulse->server());
  const auto paced = [&](std::size_t streams) {
    return eventually([&] { return pulse->record_streams() == streams; });
  };

  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_TRUE(paced(1));
  stop_preview(*session_);
  EXPECT_TRUE(paced(1));

  set_preview_seen(*session_, false);
  EXPECT_TRUE(paced(0));
  set_preview_seen(*session_, true);
  EXPECT_TRUE(paced(1));

  change_state([](session::SessionState& s) { s.system_audio = false; });
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_TRUE(paced(0));
  change_state([](session::SessionState& s) { s.system_audio = true; });
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_TRUE(paced(1));

  note_preview_sight(*session_, PreviewViewer::Window, false);
  EXPECT_TRUE(paced(0));
  note_preview_sight(*session_, PreviewViewer::Window, true);
  EXPECT_TRUE(paced(1));
  // Each session keeps its own pace, which ends with it.
  {
    auto other = testing::fresh_session(library());
    ASSERT_TRUE(restart_preview(*other));
    EXPECT_TRUE(paced(2));
    stop_preview(*other);
  }
  EXPECT_TRUE(paced(1));
}

TEST_F(PreviewRealTest, NoSecretReachesThePreviewsChildren) {
  std::vector<std::string> values{"preview-stream-key-8d2e"};
  env_.set("KESTROVA_STREAM_KEY", values.front());
  for (const auto& [name, value] : testing::SECRET_VARIABLES) {
    env_.set(name, value);
    values.push_back(value);
  }
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_TRUE(first_frame()) << "no frame within the time limit";
  EXPECT_FALSE(testing::descendant_names().empty()) << "the preview runs no child: nothing was looked at";
  EXPECT_EQ(testing::secrets_in_children(values), std::vector<std::string>{});
  stop_preview(*session_);
}

// As the front end does it: "restart_preview_now", then "preview_frame" polls until a JPEG arrives.
TEST_F(PreviewRealTest, FrontEndCallsAnswerAJpeg) {
  ASSERT_EQ(call_preview(*session_, "restart_preview_now"), testing::ok_answer("null"));
  std::string jpeg;
  ASSERT_TRUE(eventually([&] {
    const Answer answer = call_preview(*session_, "preview_frame", R"({"seen":0})");
    if (!answer.ok || answer.body == "null") return false;
    auto reply = kestro::json::parse(answer.body);
    if (!reply || !(*reply)["jpeg"].as_str()) return false;
    jpeg = std::string(*(*reply)["jpeg"].as_str());
    return !jpeg.empty();
  }));
  const auto bytes = base64_decode(jpeg);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  EXPECT_TRUE(decode_jpeg(bytes));
}

TEST_F(PreviewRealTest, StillsFramedFilledStretchedAndTheClipboard) {
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_TRUE(first_frame());

  const auto still_size = [&]() -> std::pair<std::uint32_t, std::uint32_t> {
    auto path = save_preview_still(*session_);
    EXPECT_TRUE(path) << path.error();
    if (!path) return {};
    EXPECT_EQ(*path, (home() / ".kestrova" / "preview-snapshot.jpg").string());
    auto bytes = read_text(*path);
    auto picture = decode_jpeg(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    EXPECT_TRUE(picture);
    EXPECT_TRUE(read_text(settings_file("preview-snapshot.json"))->find(R"("ok":true,"note":"")") !=
                std::string::npos);
    return picture ? std::pair(picture->width, picture->height) : std::pair(0u, 0u);
  };

  EXPECT_EQ(still_size(), std::pair(1280u, 1024u));  // the whole frame
  set_preview_presentation(*session_, "fill", true, "left", "9:16");
  EXPECT_EQ(still_size(), std::pair(576u, 1024u));
  set_preview_presentation(*session_, "stretch", true, std::nullopt, std::nullopt);
  EXPECT_EQ(still_size(), std::pair(1820u, 1024u));
  // The bubble switch turns fill off; the screen preview has no camera frame, so nothing is painted.
  set_preview_presentation(*session_, "fill", true, std::nullopt, "9:16");
  ASSERT_TRUE(set_preview_bubble(*session_, true));
  EXPECT_EQ(still_size(), std::pair(1280u, 1024u));

  // The clipboard gives back the very bytes of the still.
  const fs::path still = home() / ".kestrova" / "preview-snapshot.jpg";
  ASSERT_TRUE(copy_still_image("  " + still.string() + " \n"));
  // The copy hands the still to an xclip left running; it owns the clipboard once it has read the file and
  // claimed the selection, which a busy machine may take a while to get to.
  kestro::sys::ProcessSpec paste;
  paste.program = "xclip";
  paste.args = {"-o", "-selection", "clipboard", "-t", "image/jpeg"};
  std::string last_error;
  std::optional<std::string> pasted;
  ASSERT_TRUE(eventually([&] {
    auto run = kestro::sys::run(paste, 10s);
    if (!run) return false;
    if (!run->status.success()) {
      last_error = run->err;
      return false;
    }
    pasted = run->out;
    return true;
  })) << last_error;
  EXPECT_EQ(pasted, read_text(still));

  // Only the snapshot is handed on.
  write_text(home() / "other.jpg", *read_text(still));
  EXPECT_EQ(copy_still_image((home() / "other.jpg").string()),
            std::unexpected(std::string("that still is not the preview snapshot")));
}

TEST_F(PreviewRealTest, NoPictureYetKeepsTheOlderStill) {
  EXPECT_EQ(save_preview_still(*session_), std::unexpected(std::string("No picture yet")));
  EXPECT_TRUE(read_text(settings_file("preview-snapshot.json"))
                  .value_or("")
                  .ends_with(R"(,"ok":false,"note":"No picture yet"})"));
  EXPECT_FALSE(fs::exists(settings_file("preview-snapshot.jpg")));
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_TRUE(first_frame());
  ASSERT_TRUE(save_preview_still(*session_));
  const auto kept = read_text(settings_file("preview-snapshot.jpg"));
  stop_preview(*session_);
  EXPECT_EQ(save_preview_still(*session_), std::unexpected(std::string("No picture yet")));
  EXPECT_EQ(read_text(settings_file("preview-snapshot.jpg")), kept);
}

TEST_F(PreviewRealTest, RevealStartsTheFileBrowserOnTheFolder) {
  auto bin = kestro::sys::TempDir::create({}, "kestrova-fake-bin-");
  ASSERT_TRUE(bin);
  const fs::path log = bin->path() / "reveal.log";
  write_text(bin->path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log.string() +
                                           ".part\"\nmv \"" + log.string() + ".part\" \"" + log.string() +
                                           "\"\n");
  fs::permissions(bin->path() / "xdg-open", fs::perms::owner_all);
  env_.set("PATH", bin->path().string() + ":" + kestro::sys::env_var("PATH").value_or("/usr/bin:/bin"));

  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_TRUE(first_frame());
  auto path = save_preview_still(*session_);
  ASSERT_TRUE(path);
  ASSERT_TRUE(reveal_still(*path));
  ASSERT_TRUE(eventually([&] { return fs::exists(log); }));
  EXPECT_EQ(read_text(log), fs::canonical(home() / ".kestrova").string() + "\n");
}

// An outside client drives the preview through the control files, as the protocol has it: a holder request
// and a "start" naming a source, then "snapshot", "change", "pick" and "stop"; each poll answers the UI's
// tokens and writes the status the client reads.
TEST_F(PreviewRealTest, AnOutsideClientDrivesThePreview) {
  ASSERT_TRUE(sources::set_display_name(home(), 0, "Studio Screen"));
  ASSERT_TRUE(write_preview_holder(home(), "studio"));
  change_state([](session::SessionState& s) {
    s.scene = kestro::protocol::scene_named("camera");
    s.layout = kestro::protocol::layout_named("pip");
  });

  client_writes("start 5 fill studio screen", "5 cli");
  EXPECT_EQ(sync_external_preview(*session_), says("screen|fill|source:display:0|held"));
  EXPECT_EQ(read_text(settings_file("preview-holder")), "cli");
  EXPECT_FALSE(fs::exists(settings_file("preview-holder-request")));
  EXPECT_EQ(state().scene.text, "screen");
  EXPECT_EQ(state().layout.text, "full");
  auto w = watch();
  EXPECT_TRUE(w.replaced);
  EXPECT_EQ(w.applied_ms, 5u);
  EXPECT_EQ(w.fit, "fill");
  ASSERT_NE(running(), nullptr);

  // The first poll that sees a picture announces the start and remembers the source.
  std::optional<std::string> toast;
  ASSERT_TRUE(eventually([&] {
    auto answer = sync_external_preview(*session_);
    EXPECT_TRUE(answer);
    if (answer && *answer) toast = **answer;
    return toast.has_value();
  }));
  EXPECT_TRUE(toast->starts_with("toast:Previewing ")) << *toast;
  EXPECT_NE(toast->find(" \u00b7 1280\u00d71024"), std::string::npos) << *toast;
  EXPECT_EQ(read_text(settings_file("preview-source.json")), R"({"id":0,"kind":"display"})");
  w = watch();
  EXPECT_TRUE(w.has_frame);
  EXPECT_FALSE(w.replaced);
  EXPECT_EQ(w.width, 1280u);
  EXPECT_EQ(w.height, 1024u);
  EXPECT_EQ(sync_external_preview(*session_), nothing());  // announced once

  client_writes("snapshot 77");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(read_text(settings_file("preview-snapshot.json")), R"({"stamp":77,"ok":true,"note":""})");
  auto still = read_text(settings_file("preview-snapshot.jpg"));
  ASSERT_TRUE(still);
  EXPECT_TRUE(decode_jpeg(std::vector<std::uint8_t>(still->begin(), still->end())));

  const auto before = running();
  client_writes("change 78");
  EXPECT_EQ(sync_external_preview(*session_), says("change"));
  EXPECT_NE(running(), before);
  EXPECT_TRUE(watch().replaced);

  client_writes("pick 79 Studio Screen");
  EXPECT_EQ(sync_external_preview(*session_), says("source:display:0"));
  EXPECT_EQ(watch().applied_ms, 79u);

  client_writes("stop 80");
  EXPECT_EQ(sync_external_preview(*session_), says("stopped"));
  EXPECT_EQ(running(), nullptr);
  EXPECT_EQ(read_text(settings_file("preview-holder")), "studio");
  w = watch();
  EXPECT_EQ(w.applied_ms, 80u);
  EXPECT_FALSE(w.has_frame);
}

TEST(PreviewToolsRealTest, InstalledToolsAreReady) {
  const auto check = inspect_preview_gst();
  EXPECT_EQ(check, (PreviewGstCheck{true, true, true, true, true, false}));
  const auto report = preview_tools_report();
  EXPECT_EQ(report.line, "Preview tools ready");
  const auto session = testing::fresh_session();
  EXPECT_EQ(call_preview(*session, "preview_gst_check"),
            testing::ok_answer(R"({"gst_inspect":true,"pipewiresrc":true,"videoconvert":true,)"
                               R"("jpegenc":true,"fdsink":true,"publishing":false})"));
  EXPECT_EQ(call_preview(*session, "preview_tools_check"),
            testing::ok_answer(kestro::json::to_string(report)));
  EXPECT_EQ(report.json,
            R"({"fdsink":true,"gst_inspect":true,"gst_launch":true,"jpegenc":true,"pipewiresrc":true,)"
            R"("publishing":false,"videoconvert":true})");
}

TEST(PreviewToolsRealTest, HiddenInspectorAndMissingElements) {
  auto bin = kestro::sys::TempDir::create({}, "kestrova-gst-bin-");
  ASSERT_TRUE(bin);
  const auto launch = kestro::sys::find_program("gst-launch-1.0");
  const auto inspect = kestro::sys::find_program("gst-inspect-1.0");
  ASSERT_TRUE(launch && inspect);
  fs::create_symlink(*launch, bin->path() / "gst-launch-1.0");
  {
    kestro::sys::ScopedEnv env;
    env.set("PATH", bin->path().string());
    EXPECT_EQ(inspect_preview_gst(), PreviewGstCheck{});
    EXPECT_EQ(preview_tools_report().line,
              "Missing gst-inspect-1.0, pipewiresrc, videoconvert, jpegenc, fdsink.");
    env.set("PATH", (bin->path() / "none").string());
    EXPECT_EQ(preview_tools_report().line,
              "Missing gst-launch-1.0, gst-inspect-1.0, pipewiresrc, videoconvert, jpegenc, fdsink.");
  }

  // Only the core elements and the video converter are installed.
  auto plugins = kestro::sys::TempDir::create({}, "kestrova-gst-plugins-");
  ASSERT_TRUE(plugins);
  const fs::path system_plugins = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
  for (const char* name : {"libgstcoreelements.so", "libgstvideoconvertscale.so"}) {
    fs::create_symlink(system_plugins / name, plugins->path() / name);
  }
  kestro::sys::ScopedEnv env;
  env.set("GST_PLUGIN_SYSTEM_PATH_1_0", plugins->path().string());
  env.set("GST_PLUGIN_PATH_1_0", "");
  env.set("GST_REGISTRY_1_0", (plugins->path() / "registry.bin").string());
  const auto report = preview_tools_report();
  EXPECT_EQ(report.line, "Missing pipewiresrc, jpegenc.");
  EXPECT_EQ(report.json,
            R"({"fdsink":true,"gst_inspect":true,"gst_launch":true,"jpegenc":false,"pipewiresrc":false,)"
            R"("publishing":false,"videoconvert":true})");
}

}  // namespace
}  // namespace kestrova::preview
