#pragma once

// What the user interface sees of the catalog: the catalog view, the project summaries and the settings
// snapshot. Every object in them holds its keys in ascending byte order; stored records keep their own keys.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog.hpp"

namespace kestro::project {

// The tabs of the settings screen, in order.
inline constexpr std::array<std::string_view, 5> SETTINGS_TABS{"updates", "recording", "permissions",
                                                               "shortcuts", "brand"};

// One project as lists show it; built for answers, never stored.
struct ProjectSummary {
  std::string id;
  std::string name;
  std::uint64_t recordings = 0;  // its rows that are not trashed
  std::string thumbnail;         // of the first such row that has one, else the project's own

  bool operator==(const ProjectSummary&) const = default;

  static constexpr std::string_view json_name = "ProjectSummary";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &ProjectSummary::id), required("name", &ProjectSummary::name),
                      required("recordings", &ProjectSummary::recordings),
                      required("thumbnail", &ProjectSummary::thumbnail)};
  }
};

// One summary per project, in project order.
std::vector<ProjectSummary> project_summaries(const Catalog& catalog);

// The catalog view: activePreset, captions, categories, currentProject, folders, kits, presets,
// projectRecords, projects (summaries), recovery, rows (those not trashed), settings, shortcuts ({bindings}),
// tabs, trash. The counter and the discarded paths are not shown.
json::Value catalog_value(const Catalog& catalog);

// The settings screen: brand (the kits), permissions {camera, requests: false, screen}, recording
// {bubbleDisplay, cameraDefault, displays, folder}, shortcuts (the bare binding map), tabs, updates
// {autoCheck, autoDownload, autoInstall}.
json::Value settings_snapshot(const Catalog& catalog, bool auto_check, bool auto_download, bool auto_install,
                              std::string_view screen_permission, std::string_view camera_permission);

// Replaces the recording folder and the default camera with exact copies of the values passed; a value not
// passed keeps the stored one.
void set_recording_settings(Catalog& catalog, const std::optional<std::string>& folder,
                            const std::optional<std::string>& camera_default);

}  // namespace kestro::project
