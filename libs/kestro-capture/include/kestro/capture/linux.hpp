#pragma once

// The capture layer's device questions on Linux: the shareable screen, the V4L2 cameras and the
// PulseAudio microphones; and the window thumbnail, which Linux cannot give.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::capture {

using kestro::protocol::SourceList;

// The one source of a host: the portal's screen on Wayland, "X11 {display}" on X11.
std::expected<SourceList, EngineError> linux_source_list(const LinuxHost& host);
// Detects the host now and lists its source.
std::expected<SourceList, EngineError> list_sources_with();

struct CameraDevice {
  std::string label;        // the device path, /dev/videoN
  std::uint32_t index = 0;  // N

  bool operator==(const CameraDevice&) const = default;

  static constexpr std::string_view json_name = "CameraDevice";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("label", &CameraDevice::label), required("index", &CameraDevice::index)};
  }
};

// Every video device node under /dev, by number. Never fails (an unreadable /dev gives none).
std::vector<CameraDevice> list_cameras();

// The PulseAudio sources from `pactl list short sources`; never empty: without any (or without a
// working pactl) the one entry {"default", "Default microphone", true}.
std::vector<MicrophoneDevice> list_microphones();

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Always the unsupported error "Window thumbnails need macOS.".
std::expected<RgbaImage, EngineError> window_thumbnail_rgba(std::uint32_t window_id);

}  // namespace kestro::capture
