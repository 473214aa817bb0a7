/*
 * Answers the front end's capture permission and device commands on Linux, either by passing each
 * one to the capture layer or by giving a fixed value. Screen capture access is reported as
 * platform "linux" with status "unsupported" and no granted flag. A request returns the capture
 * layer's status text in the same shape, or its error unchanged. Device lists are copied one by
 * one into reply records, and the Wayland check reads two environment variables.
 */
#include "picker/permission_commands.hpp"

#include "kestro/capture/linux.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "sources/sources_errors.hpp"

namespace kestrova::picker {

namespace json = kestro::json;

namespace {

// The capture layer's screen capture status on Linux: the system keeps no such permission.
constexpr std::string_view PLATFORM = "linux";
constexpr std::string_view SCREEN_CAPTURE = "unsupported";

}  // namespace

ScreenCaptureAccessDto access_dto(std::string_view platform, std::string_view screen_capture,
                                  std::optional<bool> granted) {
  // The struct's fields run platform, granted, screen_capture, so the arguments are put in that
  // order here.
  return ScreenCaptureAccessDto{std::string(platform), granted, std::string(screen_capture)};
}

ScreenCaptureAccessDto screen_capture_access() {
  return access_dto(PLATFORM, SCREEN_CAPTURE, std::nullopt);
}

std::expected<ScreenCaptureAccessDto, std::string> request_screen_capture_access() {
  auto status = kestro::capture::request_screen_capture_access();
  // The capture layer's error text is passed on as it is; on success its status string becomes
  // screen_capture.
  if (!status) return std::unexpected(std::move(status.error()));
  return access_dto(PLATFORM, *status, std::nullopt);
}

kestro::capture::PermissionReport permission_status() {
  return kestro::capture::permission_status();
}

std::expected<kestro::capture::PermissionRequestOutcome, std::string> permission_request(
    std::string_view id) {
  return kestro::capture::request_permission(id);
}

std::expected<void, std::string> open_screen_recording_settings() {
  // Nothing is opened; the refusal text comes from the sources error table.
  return sources::sources_refusal(sources::SourcesError::SettingsOnlyOnMacos);
}

std::vector<MicrophoneDto> list_microphones() {
  std::vector<MicrophoneDto> list;
  for (auto& device : kestro::capture::list_microphones()) {
    // The id and label are moved out of the capture layer's temporary list, which is not used
    // again.
    list.push_back(MicrophoneDto{std::move(device.id), std::move(device.label), device.is_default});
  }
  return list;
}

std::vector<CameraDto> list_cameras() {
  std::vector<CameraDto> list;
  for (auto& device : kestro::capture::list_cameras()) {
    list.push_back(CameraDto{device.index, std::move(device.label)});
  }
  return list;
}

bool session_is_wayland() {
  if (kestro::sys::env_var("WAYLAND_DISPLAY")) return true;
  const auto type = kestro::sys::env_var("XDG_SESSION_TYPE");
  // The UTF-8 check comes before the case-insensitive comparison, so a value with invalid bytes
  // counts as not Wayland.
  return type && json::is_valid_utf8(*type) && json::eq_ignore_ascii_case(*type, "wayland");
}

}  // namespace kestrova::picker
