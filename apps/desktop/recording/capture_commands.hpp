#pragma once
// The commands that change what a take will capture — the capture settings, the scene, the camera bubble's
// display — with the guards that refuse a change while a recording or a live stream runs. The record request
// itself is built from the studio (capture_request/capture_request.hpp).
//
// Threads: the commands run on the command thread. Each session lock is held only for one copy or change and
// released before any listing, file or camera bubble work; set_capture alone keeps the state lock over its
// `settings.json` writes. The catalog lock is taken only by remember_capture_display, for one
// read-change-write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestrova::recording {

// The reply of "capture_support".
struct CaptureSupportDto {
  bool hide_self = false;
  bool hevc = false;
  bool project = false;
  bool wayland = false;

  bool operator==(const CaptureSupportDto&) const = default;

  static constexpr std::string_view json_name = "CaptureSupportDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = CaptureSupportDto;
    return std::tuple{required("hide_self", &D::hide_self), required("hevc", &D::hevc),
                      required("project", &D::project), required("wayland", &D::wayland)};
  }
};

// The arguments of "set_capture"; an absent one leaves its setting as it is.
struct CaptureChange {
  std::optional<std::string> layout;
  std::optional<bool> microphone;
  std::optional<std::vector<std::string>> microphone_ids;
  std::optional<bool> system_audio;
  std::optional<bool> show_cursor;
  std::optional<bool> hide_self;
  std::optional<std::vector<std::string>> exclude_apps;
  std::optional<bool> camera_overlay;
  std::optional<std::string> codec;
  std::optional<bool> persist;  // store a layout as the saved default (absent: yes)
  std::optional<bool> restart;  // restart the live preview afterwards (absent: yes)
};

// "remember_capture_display": the display that carries the camera bubble, kept as the `bubble_display` of the
// catalog of the recording folder named by `settings.json` (and of that folder's saved studio picture).
// Display 0, or the display already kept, writes nothing. Errors: the catalog's sentences.
std::expected<void, std::string> remember_capture_display(std::uint32_t display_id);

// "set_capture". Refusals, first that applies, with nothing changed: the recording sentences (microphones,
// cursor, layout, system audio, hidden apps, in that order), HideAppsStreaming, NoHevc, the poisoned-lock
// sentence, "unknown layout: {}". An unknown codec answers "unknown codec: {}" after the other arguments were
// applied, without saving the studio picture or restarting the preview. Otherwise the picture is saved and,
// unless `restart` is false, the preview's restart answers.
std::expected<void, std::string> set_capture(AppSession& session, const CaptureChange& change);
// The same, as the command's arguments arrive, in the row's order.
std::expected<void, std::string> set_capture(
    AppSession& session, std::optional<std::string> layout, std::optional<bool> microphone,
    std::optional<std::vector<std::string>> microphone_ids, std::optional<bool> system_audio,
    std::optional<bool> show_cursor, std::optional<bool> hide_self,
    std::optional<std::vector<std::string>> exclude_apps, std::optional<bool> camera_overlay,
    std::optional<std::string> codec, std::optional<bool> persist, std::optional<bool> restart);

// "switch_scene": "screen", "camera" or "screen_and_camera" exactly; answers the scene now set. Errors:
// SceneLocked, the poisoned-lock sentence, "unknown scene: {}".
std::expected<std::string, std::string> switch_scene(AppSession& session, std::string_view scene);

// "capture_support": no self-hiding, no HEVC, no iso session; `wayland` from the session.
CaptureSupportDto capture_support();

}  // namespace kestrova::recording
