#pragma once
// The studio's set-up in memory (SessionState) and its saved form (StudioPicture), kept in `studio-live.json`
// in the recording folder so that the set-up survives a restart.
//
// A SessionState lives inside the session object behind its own mutex; the functions here take no lock.
// Callers build a picture under the lock, release it, and then save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/protocol/names.hpp"

namespace kestrova::session {

inline constexpr std::string_view STUDIO_PICTURE_FILE_NAME = "studio-live.json";

// The studio's set-up: what the session holds (SessionState) and what the file and the reply carry
// (StudioPicture), but for the scene, the layout and the codec, which the state holds as names with their
// values and the picture as bare names.
struct StudioSetup {
  bool microphone = false;
  std::vector<std::string> microphone_ids;
  bool system_audio = true;
  bool show_cursor = true;
  bool hide_self = false;
  std::vector<std::string> exclude_apps;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> window_id;
  std::optional<std::uint32_t> camera_index;  // 0 is a real camera
  std::optional<std::uint32_t> camera_b_index;
  std::vector<kestro::protocol::NormRect> regions;  // ten-thousandths of the frame
  bool camera_overlay = true;
  std::uint32_t output_long_edge = 1920;
  std::uint32_t fps = 30;
  bool high_quality = false;

  bool operator==(const StudioSetup&) const = default;
};

// Whether a quick take holds the studio is not kept here: it is the take slot's phase
// (`RecordingState::busy`).
struct SessionState : StudioSetup {
  kestro::protocol::Named<kestro::protocol::CaptureScene> scene =
      named(kestro::protocol::CaptureScene::Screen);
  kestro::protocol::Named<kestro::protocol::LayoutMode> layout = named(kestro::protocol::LayoutMode::Pip);
  kestro::protocol::Named<kestro::protocol::VideoCodec> codec = named(kestro::protocol::VideoCodec::H264);

  bool operator==(const SessionState&) const = default;
};

// The saved set-up: the state, plus the display that carries the camera bubble. The file
// form (pretty) and the command reply (compact) are the same object with the keys in declaration order.
struct StudioPicture : StudioSetup {
  // A picture made from nothing names no scene, layout or codec (adopting it keeps the state's).
  std::string scene;   // "screen", "camera" or "screen_and_camera"
  std::string layout;  // a layout name
  std::string codec;   // "h264" or "hevc"
  std::optional<std::uint32_t> bubble_display;

  // The picture of a state: the scene, layout and codec by their names, display and window id 0 become none,
  // camera indexes are copied as they are, and the bubble display is taken when present and not 0.
  static StudioPicture from_session(const SessionState& state, std::optional<std::uint32_t> bubble_display);

  bool operator==(const StudioPicture&) const = default;

  static constexpr std::string_view json_name = "StudioPicture";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = StudioPicture;
    return std::tuple{required("scene", &P::scene),
                      required("layout", &P::layout),
                      required("microphone", &P::microphone),
                      defaulted("microphone_ids", &P::microphone_ids),
                      required("system_audio", &P::system_audio),
                      required("show_cursor", &P::show_cursor),
                      required("hide_self", &P::hide_self),
                      defaulted("exclude_apps", &P::exclude_apps),
                      optional("display_id", &P::display_id),
                      optional("window_id", &P::window_id),
                      optional("camera_index", &P::camera_index),
                      optional("camera_b_index", &P::camera_b_index),
                      defaulted("regions", &P::regions),
                      required("camera_overlay", &P::camera_overlay),
                      required("codec", &P::codec),
                      required("output_long_edge", &P::output_long_edge),
                      required("fps", &P::fps),
                      required("high_quality", &P::high_quality),
                      optional("bubble_display", &P::bubble_display)};
  }
};

// Writes `studio-live.json` in the library folder (created with its parents when missing), pretty-printed and
// atomically. Errors: the system's text.
std::expected<void, std::string> save_studio_picture(const std::filesystem::path& library,
                                                     const StudioPicture& picture);

// The picture in the library folder; none when it is missing, unreadable or malformed.
std::optional<StudioPicture> load_studio_picture(const std::filesystem::path& library);

// Takes a saved picture into the state: empty texts, unknown long edges and fps 0 keep the state's values;
// fps below 45 becomes 30, from 45 up 60; display and window id 0 become none. `bubble_display` is not
// touched.
void adopt_studio_picture(SessionState& state, const StudioPicture& picture);

}  // namespace kestrova::session
