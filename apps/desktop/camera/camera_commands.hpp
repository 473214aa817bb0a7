#pragma once
// The camera, camera bubble and layout-slot commands: the chosen camera and the camera in the picture, the
// camera picture for the bubble the page draws, the live bubble's periodic sync, a display's bubble and its
// remembered positions per layout.
//
// Threads: the command thread. The studio state's lock and the live-preview slot are never held together.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "session/preview_frame.hpp"

namespace kestrova::camera {

// A camera bubble as the page reads and changes it. As an argument every key but "display_id" may be missing
// or null (not given); "display_id" may be missing (display 1) but not null. A reply carries every key.
struct CameraBubbleDto {
  std::optional<std::string> shape;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> size;
  std::uint32_t display_id = 0;
  std::optional<bool> mirror;
  std::optional<bool> border;
  std::optional<bool> hidden;

  bool operator==(const CameraBubbleDto&) const = default;

  static constexpr std::string_view json_name = "CameraBubbleDto";
  static constexpr bool json_array_optional_tail = true;  // a short array leaves the rest not given
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = CameraBubbleDto;
    return std::tuple{optional("shape", &D::shape),   optional("x", &D::x),
                      optional("y", &D::y),           optional("size", &D::size),
                      defaulted("display_id", &D::display_id), optional("mirror", &D::mirror),
                      optional("border", &D::border), optional("hidden", &D::hidden)};
  }
};

// One remembered bubble position of a display.
struct LayoutBubbleSlotDto {
  std::string layout;
  double x = 0;
  double y = 0;

  bool operator==(const LayoutBubbleSlotDto&) const = default;

  static constexpr std::string_view json_name = "LayoutBubbleSlotDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = LayoutBubbleSlotDto;
    return std::tuple{required("layout", &D::layout), required("x", &D::x), required("y", &D::y)};
  }
};

// "selected_camera", "pin_camera", "set_camera", "set_camera_enabled".
std::expected<std::optional<std::uint32_t>, std::string> selected_camera(AppSession& session);
std::expected<std::uint32_t, std::string> pin_camera(AppSession& session, std::uint32_t index);
std::expected<std::string, std::string> set_camera(AppSession& session, std::optional<std::uint32_t> index);
std::expected<std::string, std::string> set_camera_enabled(AppSession& session, bool enabled);
// "camera_bubble_frame": the preview's newest camera picture when newer than `seen`; null otherwise.
std::optional<session::PreviewFrameDto> camera_bubble_frame(AppSession& session, std::uint64_t seen);
// "sync_camera_overlay".
void sync_camera_overlay();

// "camera_bubble", "set_camera_bubble".
CameraBubbleDto camera_bubble(std::optional<std::uint32_t> display_id);
std::expected<CameraBubbleDto, std::string> set_camera_bubble(CameraBubbleDto bubble);
// "layout_bubble_slots", "store_layout_bubble", "remember_bubble_layouts", "set_remember_bubble_layouts".
std::vector<LayoutBubbleSlotDto> layout_bubble_slots(std::optional<std::uint32_t> display_id);
std::expected<void, std::string> store_layout_bubble(std::uint32_t display_id, std::string layout, double x,
                                                     double y);
bool remember_bubble_layouts();
std::expected<void, std::string> set_remember_bubble_layouts(bool on, std::uint32_t display_id,
                                                             std::string layout, double x, double y);

}  // namespace kestrova::camera
