#pragma once

// Hosts, requests and a settings home with the camera bubble shared by the planner tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::capture::test {

using kestro::protocol::CaptureScene;
using kestro::protocol::LayoutMode;

inline const std::string kScale1920 =
    R"(scale=w='if(gte(iw\,ih)\,min(1920\,iw)\,-2)':h='if(gt(ih\,iw)\,min(1920\,ih)\,-2)')";

inline LinuxHost x11_host(std::optional<ScreenSize> screen = ScreenSize{2560, 1440}) {
  LinuxHost host;
  host.display = ":1";
  host.screen = screen;
  return host;
}

inline LinuxHost wayland_host(std::string node = "57") {
  LinuxHost host;
  host.wayland = true;
  host.portal_node = std::move(node);
  return host;
}

// A request that X11 accepts: the studio's defaults with hide_self off.
inline RecordRequest plain_request() {
  RecordRequest r;
  r.output = "/rec/take.mp4";
  r.hide_self = false;
  r.system_audio = false;
  return r;
}

inline RecordRequest screen_and_camera(LayoutMode layout) {
  RecordRequest r = plain_request();
  r.scene = CaptureScene::ScreenAndCamera;
  r.camera_overlay = true;
  r.layout = layout;
  return r;
}

// A settings home of the test's own with a live camera bubble of its own. The planner reads the camera bubble
// from here: the live bubble (which a test opens off the screen and hands to the plan), else the display's
// saved row and the cutout look of the shape book.
class BubbleHome {
 public:
  BubbleHome() { env_.set("KESTROVA_HOME", dir_.path().string()); }
  BubbleHome(const BubbleHome&) = delete;
  BubbleHome& operator=(const BubbleHome&) = delete;

  std::filesystem::path settings() const { return dir_.path() / ".kestrova"; }

  // What opens a live bubble of `shape` on display 1 at (x, y) with width `size`, off the screen.
  overlay::CameraOverlayRequest live(std::string shape, double x, double y, double size) const {
    overlay::CameraOverlayRequest r;
    r.shape = std::move(shape);
    r.take_path = dir_.path() / "take.mp4";
    r.cutout_quality = "balanced";
    r.bubbles_path = settings() / "camera-bubbles.json";
    r.display_id = 1;
    r.x = x;
    r.y = y;
    r.size = size;
    return r;
  }
  void open(const overlay::CameraOverlayRequest& request) {
    const auto opened = bubble_.open(request);
    ASSERT_TRUE(opened.has_value()) << opened.error();
  }
  void close() { (void)bubble_.close(0); }
  // The live bubble a plan is given.
  const overlay::LiveBubble* live_bubble() const { return &bubble_; }

  // Saves the row of its display in "camera-bubbles.json".
  void save_row(const bubble_chrome::BubbleFileRow& row) const {
    const std::filesystem::path file = settings() / "camera-bubbles.json";
    const std::string text = kestro::sys::read_file(file).value_or("[]");
    std::filesystem::create_directories(settings());
    ASSERT_TRUE(kestro::sys::write_file_atomic(file, bubble_chrome::upsert_camera_bubble_json(text, row)));
  }
  // Stores `scale` as the display's cutout look in the shape book (the look's other fields at their defaults
  // for `size`).
  void save_cutout_scale(std::uint32_t display, double size, double scale) const {
    const std::filesystem::path file = settings() / std::string(overlay::SHAPE_BOOK_FILE);
    const std::string text = kestro::sys::read_file(file).value_or("[]");
    kestro::project::ShapeLook look = kestro::project::default_shape_look("cutout", size, false);
    look.scale = scale;
    std::filesystem::create_directories(settings());
    ASSERT_TRUE(kestro::sys::write_file_atomic(
        file, kestro::project::write_shape_look(text, display, "cutout", size, look, false)));
  }

 private:
  kestro::sys::TempDir dir_ = kestro::sys::TempDir::create({}, "kestro-plan-").value();
  kestro::sys::ScopedEnv env_;
  overlay::LiveBubble bubble_;
};

// The value that follows the first `flag` in the list ("" when absent).
inline std::string after(const std::vector<std::string>& args, const std::string& flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
}

inline bool has(const std::vector<std::string>& args, const std::string& value) {
  return std::find(args.begin(), args.end(), value) != args.end();
}

}  // namespace kestro::capture::test
