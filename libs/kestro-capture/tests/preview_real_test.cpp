// The live preview against real programs: ffmpeg grabbing a private X server, gst-launch-1.0 with
// the installed GStreamer plugins (and with some of them hidden), every image decoded by
// libjpeg-turbo.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/capture/preview.hpp"
#include "kestro/capture/preview_pipeline.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "preview_jpeg.hpp"
#include "preview_support.hpp"
#include "test_servers.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::test;
namespace fs = std::filesystem;

// The X11 screen: images of the screen's size (at most 1920 wide, the shape kept) that decode, a
// count that keeps rising at the grab rate, and no child once stopped. The long edge the preview is
// started with changes nothing.
TEST(RealPreview, X11ScreenImagesUntilStopped) {
  struct Case {
    std::uint32_t width, height, long_edge;
    int want_width, want_height;
  };
  const Case cases[] = {
      {1280, 720, 960, 1280, 720},
      {2560, 1440, 960, 1920, 1080},
      {2560, 1440, 0, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    kestro::testing::XvfbServer::Options options;
    options.width = c.width;
    options.height = c.height;
    options.extra_args = {"-br"};  // a black screen
    auto x = kestro::testing::XvfbServer::start(options);
    ASSERT_TRUE(x.has_value()) << x.error();
    kestro::sys::ScopedEnv env;
    env.set("DISPLAY", x->display())
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .unset("FFMPEG_PATH");

    const auto before = child_pids();
    RecordRequest request;
    request.scene = kestro::protocol::CaptureScene::Screen;
    LivePreview preview = start_live_preview_at(request, c.long_edge);

    std::uint64_t seen = 0;
    std::vector<std::uint64_t> generations;
    const bool enough = wait_until(
        [&] {
          auto frame = preview.latest_jpeg_since(seen);
          if (!frame) return false;
          EXPECT_GT(frame->first, seen);
          seen = frame->first;
          generations.push_back(seen);
          const auto image = decode_jpeg(frame->second);
          EXPECT_TRUE(image.has_value()) << "generation " << seen << " does not decode";
          if (image) {
            EXPECT_EQ(image->width, c.want_width);
            EXPECT_EQ(image->height, c.want_height);
            EXPECT_TRUE(near(image->sample(), 0, 0, 0));
          }
          return generations.size() >= 5;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(enough) << "images seen: " << generations.size()
                        << ", note: " << preview.preview_note().value_or("(none)");
    // A generation once answered never comes again: what follows is newer or nothing.
    if (auto again = preview.latest_jpeg_since(seen)) {
      EXPECT_GT(again->first, seen);
    }
    EXPECT_FALSE(preview.reports_unavailable());
    EXPECT_EQ(preview.preview_note(), std::nullopt);
    EXPECT_GT(child_pids().size(), before.size());

    preview.stop();
    EXPECT_EQ(child_pids(), before);
    EXPECT_FALSE(preview.reports_unavailable());
    EXPECT_EQ(preview.latest_jpeg(), std::nullopt);
  }
}

// A frame sink for the runner alone.
struct CountingSink final : FrameSink {
  std::vector<JpegBytes> images;
  std::atomic<std::uint64_t> count{0};
  void deliver(JpegBytes&& jpeg) override {
    images.push_back(std::move(jpeg));
    count.fetch_add(1);
  }
  std::uint64_t generation() const override { return count.load(); }
};

// A GStreamer installation with parts hidden: a plugin folder of links to every installed plugin
// but the hidden ones, a fresh registry, and a PATH holding only the chosen tools.
class HiddenGstreamer {
 public:
  HiddenGstreamer(const std::vector<std::string>& hidden_plugins, const std::vector<std::string>& tools)
      : dir_(*kestro::sys::TempDir::create({}, "kestro-gst-")) {
    const fs::path plugins = dir_.path() / "plugins";
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(plugins);
    fs::create_directories(bin);
    for (const auto& system : installed_plugin_folders()) {
      for (const auto& entry : fs::directory_iterator(system)) {
        const std::string name = entry.path().filename().string();
        if (std::find(hidden_plugins.begin(), hidden_plugins.end(), name) != hidden_plugins.end()) continue;
        std::error_code ec;
        fs::create_symlink(entry.path(), plugins / name, ec);
      }
    }
    for (const auto& tool : tools) {
      if (auto found = kestro::sys::find_program(tool)) fs::create_symlink(*found, bin / tool);
    }
    env_.set("PATH", bin.string())
        .set("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string())
        .set("GST_PLUGIN_SYSTEM_PATH", plugins.string())
        .set("GST_REGISTRY_1_0", (dir_.path() / "registry.bin").string())
        .set("GST_REGISTRY", (dir_.path() / "registry.bin").string())
        .unset("GST_PLUGIN_PATH")
        .unset("GST_PLUGIN_PATH_1_0");
  }

  static std::vector<fs::path> installed_plugin_folders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& lib : fs::directory_iterator("/usr/lib", ec)) {
      const fs::path candidate = lib.path() / "gstreamer-1.0";
      if (fs::exists(candidate / "libgstcoreelements.so")) folders.push_back(candidate);
    }
    return folders;
  }

 private:
  kestro::sys::TempDir dir_;
  kestro::sys::ScopedEnv env_;
};

TEST(RealPreview, MissingGstreamerPartsGiveTheirNote) {
  ASSERT_FALSE(HiddenGstreamer::installed_plugin_folders().empty());
  const std::string install =
      "\nsudo apt-get install -y gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good "
      "gstreamer1.0-pipewire";
  const std::vector<std::string> both_tools = {"gst-launch-1.0", "gst-inspect-1.0"};
  struct Case {
    const char* name;
    std::vector<std::string> hidden_plugins;
    std::vector<std::string> tools;
    std::string note;
  };
  const Case cases[] = {
      {"pipewire plugin", {"libgstpipewire.so"}, both_tools, "pipewiresrc is missing." + install},
      {"jpeg plugin", {"libgstjpeg.so"}, both_tools, "jpegenc is missing." + install},
      {"gst-launch-1.0", {}, {"gst-inspect-1.0"}, "gst-launch-1.0 is missing." + install},
      {"both tools", {}, {}, "gst-launch-1.0 and pipewiresrc are missing." + install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HiddenGstreamer gst(c.hidden_plugins, c.tools);
    const auto before = child_pids();
    CountingSink sink;
    kestro::sys::CancelToken stop;
    const auto outcome = spawn_and_read({"-q", "fakesrc num-buffers=1 ! fakesink"}, true, 0, stop, sink);
    EXPECT_EQ(outcome, c.note);
    EXPECT_EQ(sink.generation(), 0u);
    EXPECT_EQ(child_pids(), before);
  }
}

// GStreamer mode for real with every part present: the descriptor named in the pipeline reaches
// the child under its own number (it is close-on-exec here), and the images it carries are counted.
TEST(RealPreview, GstreamerChildReadsTheInheritedDescriptor) {
  auto dir = kestro::sys::TempDir::create({}, "kestro-gst-fd-");
  ASSERT_TRUE(dir.has_value());
  const fs::path frames = dir->path() / "frames.mjpeg";
  {
    // Three real JPEG images from GStreamer itself.
    kestro::sys::ProcessSpec spec;
    spec.program = "gst-launch-1.0";
    spec.args = {"-q",
                 "videotestsrc",
                 "num-buffers=3",
                 "!",
                 "video/x-raw,width=320,height=240",
                 "!",
                 "jpegenc",
                 "!",
                 "filesink",
                 "location=" + frames.string()};
    const auto made = kestro::sys::run(spec, std::chrono::seconds(30));
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());
  }
  const int fd = ::open(frames.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 40);  // a number the child would not have by chance
  ::close(fd);
  ASSERT_GE(high, 40);

  CountingSink sink;
  kestro::sys::CancelToken stop;
  const std::string pipeline = "fdsrc fd=" + std::to_string(high) + " ! fdsink fd=1 sync=false";
  const auto outcome = spawn_and_read(gst_launch_args(pipeline), true, high, stop, sink);
  ::close(high);
  EXPECT_EQ(outcome, "Preview stopped.");
  ASSERT_EQ(sink.generation(), 3u);
  for (const auto& image : sink.images) {
    const auto decoded = decode_jpeg(image);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 320);
    EXPECT_EQ(decoded->height, 240);
  }

  // A descriptor that is not open here: the child cannot be set up.
  ASSERT_EQ(::fcntl(high, F_GETFD), -1);
  CountingSink none;
  const auto closed = spawn_and_read(gst_launch_args(pipeline), true, high, stop, none);
  EXPECT_EQ(closed, "gst-launch-1.0: Bad file descriptor");
  EXPECT_EQ(none.generation(), 0u);
}

}  // namespace
