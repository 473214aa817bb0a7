#pragma once

// Planning a capture on Linux: what the desktop offers (LinuxHost), which host a capture really uses
// after the portal was asked, the complete ffmpeg argument list of a take, the shaped camera overlay
// graph, and the parsers of the device listings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/encode/encode.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;
using kestro::protocol::NormRect;
using kestro::protocol::RecordRequest;
using ScreenSize = kestro::encode::FrameSize;

// The render node whose presence means VAAPI encoding is available.
inline constexpr std::string_view kRenderNode = "/dev/dri/renderD128";

// What the desktop offers for one capture. Made fresh for every capture, never cached.
struct LinuxHost {
  std::string display;                     // $DISPLAY; empty when unset or not valid UTF-8
  std::optional<std::string> portal_node;  // PipeWire node id to capture from
  std::optional<ScreenSize> screen;        // X11 screen size (screen_size)
  bool wayland = false;                    // $WAYLAND_DISPLAY is present (any value)
  bool vaapi = false;                      // the render node exists

  bool operator==(const LinuxHost&) const = default;

  // Reads the environment now and asks the X server for its size when DISPLAY is non-empty. Never fails.
  // `render_node` is the path whose existence means VAAPI (tests point it elsewhere).
  static LinuxHost detect(std::string_view render_node = kRenderNode);
};

// The X11 screen size of `display`: the size xdpyinfo shows on its first "dimensions:" line (screen 0). A
// display on this machine (":N", "unix:N") is asked over its own connection, whose set-up reply carries the
// size; a display on another host through xdpyinfo, which a time-out bounds. Absent when the display is
// empty, the server does not answer or xdpyinfo fails (both logged), or the answer has no usable size.
std::optional<ScreenSize> screen_size(std::string_view display);

// The size on xdpyinfo's first "dimensions:" line ("  dimensions:    1920x1080 pixels (...)").
// Later lines are never looked at.
std::optional<ScreenSize> parse_xdpyinfo_dimensions(std::string_view text);

// What came of asking the ScreenCast portal.
struct PortalOutcome {
  enum class Kind : std::uint8_t { NotAsked, Granted, Failed };
  Kind kind = Kind::NotAsked;
  std::string node;   // Granted: the portal's node id
  EngineError error;  // Failed: the portal's error

  static PortalOutcome not_asked() { return {}; }
  static PortalOutcome granted(std::string node) { return {Kind::Granted, std::move(node), {}}; }
  static PortalOutcome failed(EngineError error) { return {Kind::Failed, {}, std::move(error)}; }
};

// The host a capture uses: on Wayland with a numeric node; after a failed portal with an X11 display
// beside it, that display (wayland false, no node).
std::expected<LinuxHost, EngineError> select_capture_host(LinuxHost host, PortalOutcome outcome);

// Appends the per-input packet queue ("-thread_queue_size", "1024").
void push_realtime(std::vector<std::string>& args);

// The scale filter that bounds the longer side by `long_edge` without enlarging a smaller picture.
std::string fit_scale(std::uint32_t long_edge);

// Paint flags of a live camera bubble, packed by the overlay as one 32-bit value.
struct BubblePaint {
  bool circle = false;
  bool rounded_square = false;
  bool border = false;
  bool mirror = false;
  bool operator==(const BubblePaint&) const = default;
};

namespace overlay {
class LiveBubble;
}

// The complete ffmpeg argument list of a take (without the program name; the output path last), or
// the capture-failed error with the sentence of the first refusal that applies. The camera bubble is the
// one live in `bubble` (overlay.hpp: hidden, paint, place and look), else the display's saved row and shape
// book in the settings folder.
std::expected<std::vector<std::string>, EngineError> linux_ffmpeg_args_for(
    const RecordRequest& request, const LinuxHost& host, const overlay::LiveBubble* bubble = nullptr);

// The graph that lays the camera (input 1) over the screen (input 0) in the box `regions[1]` (1/10000
// of the frame) as a rectangle, circle or rounded rectangle, optionally mirrored and bordered, ending
// in "[vout]" after `pad`. Nothing when the request has fewer than two regions.
std::optional<std::string> custom_camera_overlay(const RecordRequest& request,
                                                 std::optional<ScreenSize> frame, std::string_view pad,
                                                 std::optional<BubblePaint> paint);

// ---------------------------------------------------------------------------------------------
// Device listing parsers

// A decimal unsigned 32-bit number: one optional leading "+", ASCII digits only, no overflow.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The V4L2 device nodes among /dev's entry names ("video" followed by a number), as (number,
// "/dev/<name>") pairs sorted stably by number.
std::vector<std::pair<std::uint32_t, std::string>> v4l2_cameras(const std::vector<std::string>& names);

// One PulseAudio source as the microphone lists show it.
struct MicrophoneDevice {
  std::string id;     // the PulseAudio source name, or "default"
  std::string label;  // the same name, or "Default microphone"
  bool is_default = false;

  bool operator==(const MicrophoneDevice&) const = default;

  static constexpr std::string_view json_name = "MicrophoneDevice";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &MicrophoneDevice::id), required("label", &MicrophoneDevice::label),
                      required("is_default", &MicrophoneDevice::is_default)};
  }
};
using PulseMicrophone = MicrophoneDevice;

// The sources of `pactl list short sources` (second tab field, trimmed), monitors of outputs left
// out; the first kept one is marked default.
std::vector<PulseMicrophone> pulse_microphones(std::string_view pactl_output);

}  // namespace kestro::capture
