#pragma once

// Hosts, requests and a scripted camera bubble shared by the planner tests.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestro/capture/bubble_source.hpp"
#include "kestro/capture/linux_plan.hpp"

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

// A camera bubble whose every answer the test sets; it records what the planner asked of it.
struct ScriptedBubble : BubbleSource {
  bool hidden = false;
  std::optional<BubblePaint> paint;
  std::optional<LiveBubbleView> live;
  std::optional<SavedBubbleRow> row;
  double book_scale = 1.0;
  std::optional<NormRect> box;

  mutable std::optional<std::uint32_t> asked_row_of;
  mutable std::optional<std::uint32_t> asked_book_of;
  mutable std::string book_text;
  mutable std::vector<double> box_args;

  bool camera_hidden() const override { return hidden; }
  std::optional<BubblePaint> saved_paint() const override { return paint; }
  std::optional<LiveBubbleView> live_bubble() const override { return live; }
  std::optional<SavedBubbleRow> saved_bubble_row(std::uint32_t display_id) const override {
    asked_row_of = display_id;
    return row;
  }
  double look_scale_from_book(std::string_view book, std::uint32_t display_id, std::string_view shape,
                              double) const override {
    asked_book_of = display_id;
    book_text = std::string(book);
    return shape == "cutout" ? book_scale : -1.0;
  }
  std::optional<NormRect> cutout_bubble_box(std::uint32_t w, std::uint32_t h, double x, double y, double size,
                                            double scale) const override {
    box_args = {static_cast<double>(w), static_cast<double>(h), x, y, size, scale};
    return box;
  }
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
