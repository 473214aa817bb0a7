#pragma once
// What the front end asks about capture permissions and devices: the screen-capture access state, the privacy
// permission report and its requests, the system settings page, the microphone list, and whether the desktop
// session is Wayland. Privacy permissions belong to other systems: on Linux they are reported "unsupported"
// and every request is refused with a fixed sentence.
//
// Threads: any; nothing here keeps state. "permission_request" runs on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/capture/permissions.hpp"
#include "kestro/json/record.hpp"

namespace kestrova::picker {

// The reply of "screen_capture_access" and "request_screen_capture_access".
struct ScreenCaptureAccessDto {
  std::string platform;
  std::optional<bool> granted;
  std::string screen_capture;

  bool operator==(const ScreenCaptureAccessDto&) const = default;

  static constexpr std::string_view json_name = "ScreenCaptureAccessDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = ScreenCaptureAccessDto;
    return std::tuple{required("platform", &D::platform), optional("granted", &D::granted),
                      required("screen_capture", &D::screen_capture)};
  }
};

// One element of the reply of "list_microphones".
struct MicrophoneDto {
  std::string id;
  std::string label;
  bool is_default = false;

  bool operator==(const MicrophoneDto&) const = default;

  static constexpr std::string_view json_name = "MicrophoneDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = MicrophoneDto;
    return std::tuple{required("id", &D::id), required("label", &D::label),
                      required("is_default", &D::is_default)};
  }
};

// One element of the reply of "list_cameras": a video device /dev/videoN, by its number N.
struct CameraDto {
  std::uint32_t index = 0;
  std::string label;  // the device path

  bool operator==(const CameraDto&) const = default;

  static constexpr std::string_view json_name = "CameraDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("index", &CameraDto::index), required("label", &CameraDto::label)};
  }
};

// The reply made from a screen capture status: the platform and screen capture texts copied, the flag passed.
ScreenCaptureAccessDto access_dto(std::string_view platform, std::string_view screen_capture,
                                  std::optional<bool> granted);

// "screen_capture_access": on Linux {"linux", null, "unsupported"}. Never fails.
ScreenCaptureAccessDto screen_capture_access();

// "request_screen_capture_access": the capture layer's request; on Linux always its refusal.
std::expected<ScreenCaptureAccessDto, std::string> request_screen_capture_access();

// "permission_status": the capture layer's report, unchanged.
kestro::capture::PermissionReport permission_status();

// "permission_request": the capture layer's request for the permission `id`; on Linux always a sentence.
std::expected<kestro::capture::PermissionRequestOutcome, std::string> permission_request(std::string_view id);

// "open_screen_recording_settings": on Linux always SourcesError::SettingsOnlyOnMacos.
std::expected<void, std::string> open_screen_recording_settings();

// "list_microphones": the capture layer's microphones in its order (never empty).
std::vector<MicrophoneDto> list_microphones();

// "list_cameras": the capture layer's cameras, by ascending device number.
std::vector<CameraDto> list_cameras();

// True when WAYLAND_DISPLAY is present (an empty value counts), or else when XDG_SESSION_TYPE is valid UTF-8
// and equals "wayland" ignoring ASCII case.
bool session_is_wayland();

}  // namespace kestrova::picker
