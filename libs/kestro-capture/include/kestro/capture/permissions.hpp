#pragma once

// The privacy permissions a screen recorder needs where the system guards them. On Linux none is
// granted or refused by the system: every one is reported "unsupported" and every request refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestro::capture {

enum class PermissionKind : std::uint8_t {
  ScreenRecording,
  Camera,
  Microphone,
  Accessibility,
  InputMonitoring
};

// The row id ("screen", "camera", "microphone", "accessibility", "input").
std::string_view permission_id(PermissionKind kind);
// The name used in labels and sentences ("Screen Recording", ..., "Input Monitoring").
std::string_view permission_name(PermissionKind kind);

struct PermissionRow {
  std::string id;
  std::string label;
  std::string state;
  std::string action;
  std::optional<std::string> privacy_url;

  bool operator==(const PermissionRow&) const = default;

  static constexpr std::string_view json_name = "PermissionRow";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &PermissionRow::id), required("label", &PermissionRow::label),
                      required("state", &PermissionRow::state), required("action", &PermissionRow::action),
                      optional("privacy_url", &PermissionRow::privacy_url)};
  }
};

struct PermissionReport {
  std::string platform;
  std::optional<bool> granted;
  std::string screen_capture;
  std::vector<PermissionRow> rows;

  bool operator==(const PermissionReport&) const = default;

  static constexpr std::string_view json_name = "PermissionReport";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("platform", &PermissionReport::platform),
                      optional("granted", &PermissionReport::granted),
                      required("screen_capture", &PermissionReport::screen_capture),
                      required("rows", &PermissionReport::rows)};
  }
};

// The answer of a successful request (never produced on Linux).
struct PermissionRequestOutcome {
  std::string id;
  bool prompted = false;
  bool opened_settings = false;
  std::string platform;
  std::optional<bool> granted;
  std::string screen_capture;
  std::vector<PermissionRow> rows;

  static constexpr std::string_view json_name = "PermissionRequestOutcome";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using O = PermissionRequestOutcome;
    return std::tuple{required("id", &O::id),
                      required("prompted", &O::prompted),
                      required("opened_settings", &O::opened_settings),
                      required("platform", &O::platform),
                      optional("granted", &O::granted),
                      required("screen_capture", &O::screen_capture),
                      required("rows", &O::rows)};
  }
};

// Platform "linux", granted null, screen capture "unsupported", five "unsupported" rows. Never fails.
PermissionReport permission_status();

// Exact, case-sensitive: "screen"/"screen_capture"/"screen-recording", "camera", "mic"/"microphone",
// "accessibility", "input"/"listen"/"input_monitoring".
std::optional<PermissionKind> permission_kind(std::string_view id);

// On Linux always a sentence: "unknown permission {id}" or "{name} permission is only on macOS.".
std::expected<PermissionRequestOutcome, std::string> request_permission(std::string_view id);

// On Linux always "Screen Recording permission is only on macOS.".
std::expected<std::string, std::string> request_screen_capture_access();

}  // namespace kestro::capture
