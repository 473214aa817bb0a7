/*
 * Answers permission questions on Linux, where every kind is reported unsupported and every
 * request is refused with a message. A five-entry table gives each kind its id and display name.
 * permission_id and permission_name index that table by the enum's numeric value. permission_kind
 * maps several spellings of an id to a kind, so request_permission can tell an unknown id from a
 * known one.
 */
#include "kestro/capture/permissions.hpp"

#include <fmt/format.h>

#include <array>

namespace kestro::capture {
namespace {

struct KindInfo {
  PermissionKind kind;
  std::string_view id;
  std::string_view name;
};

// The lookups index this array by the enum's numeric value, so entry order must follow the enum's
// value order.
constexpr std::array<KindInfo, 5> kKinds = {{
    {PermissionKind::ScreenRecording, "screen", "Screen Recording"},
    {PermissionKind::Camera, "camera", "Camera"},
    {PermissionKind::Microphone, "microphone", "Microphone"},
    {PermissionKind::Accessibility, "accessibility", "Accessibility"},
    {PermissionKind::InputMonitoring, "input", "Input Monitoring"},
}};

}  // namespace

std::string_view permission_id(PermissionKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].id;
}
std::string_view permission_name(PermissionKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].name;
}

PermissionReport permission_status() {
  // Every row gets "unsupported" for both status fields and no extra detail, one row per table
  // entry in table order.
  PermissionReport report{"linux", std::nullopt, "unsupported", {}};
  for (const auto& k : kKinds) {
    report.rows.push_back(
        {std::string(k.id), std::string(k.name), "unsupported", "unsupported", std::nullopt});
  }
  return report;
}

// Accepts aliases, e.g. "mic" and "microphone" both give Microphone; the comparison is exact and
// case-sensitive.
std::optional<PermissionKind> permission_kind(std::string_view id) {
  if (id == "screen" || id == "screen_capture" || id == "screen-recording")
    return PermissionKind::ScreenRecording;
  if (id == "camera") return PermissionKind::Camera;
  if (id == "mic" || id == "microphone") return PermissionKind::Microphone;
  if (id == "accessibility") return PermissionKind::Accessibility;
  if (id == "input" || id == "listen" || id == "input_monitoring") return PermissionKind::InputMonitoring;
  return std::nullopt;
}

std::expected<PermissionRequestOutcome, std::string> request_permission(std::string_view id) {
  const auto kind = permission_kind(id);
  if (!kind) return std::unexpected(fmt::format("unknown permission {}", id));
  return std::unexpected(fmt::format("{} permission is only on macOS.", permission_name(*kind)));
}

std::expected<std::string, std::string> request_screen_capture_access() {
  return std::unexpected(std::string("Screen Recording permission is only on macOS."));
}

}  // namespace kestro::capture
