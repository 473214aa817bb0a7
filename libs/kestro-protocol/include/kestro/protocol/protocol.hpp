#pragma once

// The capture vocabulary that the studio, the capture engine, the live encoder and the project
// sessions hand to one another: layouts, scenes, rectangles, one capture order with its result and
// error, and the list of capturable sources. Plain values only: they own their data, copy freely and
// hold no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestro::protocol {

// ---------------------------------------------------------------------------------------------
// Layouts

// The nine picture layouts, in this order.
enum class LayoutMode : std::uint8_t {
  Pip,              // the screen fills the frame, the camera sits in a corner
  SideBySide,       // screen left, camera right
  Full,             // screen only
  FullCamera,       // camera only
  ThreeWay,         // screen left, two camera slots stacked on the right
  Grid,             // screen and camera in a two-by-two grid
  PresenterSlides,  // a presenter column, the screen in the rest
  Custom,           // the rectangles saved with the set-up (`regions`)
  Smart,            // follows the cursor across screens; camera optional
};

constexpr auto json_variants(LayoutMode) {
  return kestro::json::Variants<LayoutMode, 9>{"LayoutMode",
                                               {{{LayoutMode::Pip, "pip"},
                                                 {LayoutMode::SideBySide, "side_by_side"},
                                                 {LayoutMode::Full, "full"},
                                                 {LayoutMode::FullCamera, "full_camera"},
                                                 {LayoutMode::ThreeWay, "three_way"},
                                                 {LayoutMode::Grid, "grid"},
                                                 {LayoutMode::PresenterSlides, "presenter_slides"},
                                                 {LayoutMode::Custom, "custom"},
                                                 {LayoutMode::Smart, "smart"}}}};
}

// The layout's name ("pip", "side_by_side", ...), the one defaults and the UI use.
std::string_view layout_name(LayoutMode layout);

// Parses a layout from user or file text: trimmed of Unicode white space, ASCII lower-cased, every
// blank and hyphen-minus turned into "_"; also takes "picture_in_picture" and "full_screen".
// No layout for an unknown name; the caller decides what that means.
std::optional<LayoutMode> layout_from_name(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Scenes

// What a take records.
enum class CaptureScene : std::uint8_t {
  Screen,           // "screen": the screen (the camera only when `camera_overlay` is set)
  Camera,           // "camera": the camera alone
  ScreenAndCamera,  // "screen_and_camera": the screen with the camera drawn over it
};

constexpr auto json_variants(CaptureScene) {
  return kestro::json::Variants<CaptureScene, 3>{"CaptureScene",
                                                 {{{CaptureScene::Screen, "screen"},
                                                   {CaptureScene::Camera, "camera"},
                                                   {CaptureScene::ScreenAndCamera, "screen_and_camera"}}}};
}

std::string_view scene_name(CaptureScene scene);
// Exact names only ("screen", "camera", "screen_and_camera").
std::optional<CaptureScene> scene_from_name(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Rectangles

// Four unsigned numbers. A capture `region` is in pixels of the display; layout `regions` are in
// ten-thousandths of the output frame (0 to 10000 on each axis).
struct NormRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const NormRect&) const = default;

  static constexpr std::string_view json_name = "NormRect";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("x", &NormRect::x), required("y", &NormRect::y),
                      required("width", &NormRect::width), required("height", &NormRect::height)};
  }
};

// ---------------------------------------------------------------------------------------------
// The capture order

struct RecordRequest {
  std::string output = "kestrova.mp4";  // the file to write
  CaptureScene scene = CaptureScene::Screen;
  LayoutMode layout = LayoutMode::Pip;
  std::vector<std::uint32_t> display_ids;       // the displays to record; cleaned by apply_take_plan
  std::optional<std::uint32_t> display_id;      // the display chosen in the studio
  std::optional<std::uint32_t> window_id;       // a single window instead of a display
  std::optional<NormRect> region;               // pixel rectangle of the display instead of all of it
  std::vector<NormRect> regions;                // custom layout rectangles, 1/10000 of the frame
  std::vector<std::uint32_t> cameras;           // every camera of the take, primary first, no repeats
  std::optional<std::uint32_t> camera_index;    // the primary camera (N of /dev/videoN)
  std::optional<std::uint32_t> camera_b_index;  // the second camera
  bool camera_overlay = false;                  // the camera is drawn over the screen
  bool round_camera = false;                    // the camera picture is cut to a circle
  bool mirror_camera = false;                   // the camera picture is mirrored left to right
  std::vector<std::uint8_t> face_bgra;          // a saved face: 64x64 pixels, 4 bytes each, B G R A
  std::uint32_t face_width = 0;
  std::uint32_t face_height = 0;
  bool microphone = false;
  std::vector<std::string> microphone_ids;  // PulseAudio source names
  bool system_audio = true;
  std::uint32_t mic_gain = 1000;  // thousandths; 1000 is unity
  std::uint32_t system_gain = 1000;
  std::uint32_t camera_gain = 1000;
  bool mic_muted = false;
  bool system_muted = false;
  bool camera_muted = false;
  bool show_cursor = true;
  bool hide_self = true;  // keep the program's own windows out of the picture
  std::vector<std::string> exclude_apps;
  bool hevc = false;  // the studio's codec is HEVC rather than H.264
  std::uint32_t fps = 30;
  std::uint32_t long_edge = 1920;  // longer side of the output frame in pixels
  bool high_quality = false;       // raise the video bitrate by half
  std::uint64_t seconds = 0;       // fixed length; 0 records until told to stop

  bool operator==(const RecordRequest&) const = default;

  // Normalises the request in place just before it is recorded or streamed: display list made
  // distinct and non-zero with the chosen display first; muted or silent sources switched off.
  void apply_take_plan();

  static constexpr std::string_view json_name = "RecordRequest";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using R = RecordRequest;
    return std::tuple{defaulted("output", &R::output),
                      defaulted("scene", &R::scene),
                      defaulted("layout", &R::layout),
                      defaulted("display_ids", &R::display_ids),
                      optional("display_id", &R::display_id),
                      optional("window_id", &R::window_id),
                      optional("region", &R::region),
                      defaulted("regions", &R::regions),
                      defaulted("cameras", &R::cameras),
                      optional("camera_index", &R::camera_index),
                      optional("camera_b_index", &R::camera_b_index),
                      defaulted("camera_overlay", &R::camera_overlay),
                      defaulted("round_camera", &R::round_camera),
                      defaulted("mirror_camera", &R::mirror_camera),
                      defaulted("face_bgra", &R::face_bgra),
                      defaulted("face_width", &R::face_width),
                      defaulted("face_height", &R::face_height),
                      defaulted("microphone", &R::microphone),
                      defaulted("microphone_ids", &R::microphone_ids),
                      defaulted("system_audio", &R::system_audio),
                      defaulted("mic_gain", &R::mic_gain),
                      defaulted("system_gain", &R::system_gain),
                      defaulted("camera_gain", &R::camera_gain),
                      defaulted("mic_muted", &R::mic_muted),
                      defaulted("system_muted", &R::system_muted),
                      defaulted("camera_muted", &R::camera_muted),
                      defaulted("show_cursor", &R::show_cursor),
                      defaulted("hide_self", &R::hide_self),
                      defaulted("exclude_apps", &R::exclude_apps),
                      defaulted("hevc", &R::hevc),
                      defaulted("fps", &R::fps),
                      defaulted("long_edge", &R::long_edge),
                      defaulted("high_quality", &R::high_quality),
                      defaulted("seconds", &R::seconds)};
  }
};

// Cleans a list of application names: trimmed, blanks dropped, repeats (ASCII letters compared
// without case) dropped; the first spelling of each name is kept in first-seen order.
std::vector<std::string> normalize_exclude_apps(const std::vector<std::string>& names);

// The result of one finished capture.
struct RecordReport {
  std::string output;       // the path of the file written
  std::uint64_t bytes = 0;  // its size, never 0
  double seconds = 0.0;     // the recorded length

  bool operator==(const RecordReport&) const = default;

  static constexpr std::string_view json_name = "RecordReport";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("output", &RecordReport::output), required("bytes", &RecordReport::bytes),
                      required("seconds", &RecordReport::seconds)};
  }
};

// ---------------------------------------------------------------------------------------------
// The capture engine's error

struct EngineError {
  enum class Kind : std::uint8_t {
    Message,
    Unsupported,
    CaptureFailed,
    NoDisplay,
    WindowNotFound,
    DisplayNotFound
  };

  Kind kind = Kind::Message;
  std::string detail;    // Message, Unsupported, CaptureFailed
  std::uint32_t id = 0;  // WindowNotFound, DisplayNotFound

  static EngineError message(std::string text) { return {Kind::Message, std::move(text), 0}; }
  static EngineError unsupported(std::string text) { return {Kind::Unsupported, std::move(text), 0}; }
  static EngineError capture_failed(std::string text) { return {Kind::CaptureFailed, std::move(text), 0}; }
  static EngineError no_display() { return {Kind::NoDisplay, {}, 0}; }
  static EngineError window_not_found(std::uint32_t window) { return {Kind::WindowNotFound, {}, window}; }
  static EngineError display_not_found(std::uint32_t display) { return {Kind::DisplayNotFound, {}, display}; }

  // The sentence shown to the user: "{}", "unsupported: {}", "capture failed: {}",
  // "no display found", "window {} was not found", "display {} was not found".
  std::string to_string() const;

  bool operator==(const EngineError&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Sources

enum class SourceKind : std::uint8_t { Display, Window };

constexpr auto json_variants(SourceKind) {
  return kestro::json::Variants<SourceKind, 2>{
      "SourceKind", {{{SourceKind::Display, "display"}, {SourceKind::Window, "window"}}}};
}

// "display" or "window": the kind that source rows show the UI.
std::string_view source_kind_name(SourceKind kind);

struct ShareableSource {
  SourceKind kind = SourceKind::Display;
  std::uint32_t id = 0;
  std::string label;
  std::uint32_t width = 0;  // pixels; 0 when unknown
  std::uint32_t height = 0;

  bool operator==(const ShareableSource&) const = default;

  static constexpr std::string_view json_name = "ShareableSource";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = ShareableSource;
    return std::tuple{required("kind", &S::kind), required("id", &S::id), required("label", &S::label),
                      required("width", &S::width), required("height", &S::height)};
  }
};

struct SourceList {
  std::vector<ShareableSource> sources;
  // The label of the automatic choice: "Auto · {}" with the display's trimmed label, or "Display".
  std::string auto_label;
  std::optional<std::uint32_t> auto_display_id;  // the display the automatic choice records

  bool operator==(const SourceList&) const = default;

  static constexpr std::string_view json_name = "SourceList";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("sources", &SourceList::sources), required("auto", &SourceList::auto_label),
                      optional("auto_display_id", &SourceList::auto_display_id)};
  }
};

// "Auto · {}" with the trimmed label, or "Display" when the label is blank.
std::string auto_source_label(std::string_view display_label);

}  // namespace kestro::protocol
