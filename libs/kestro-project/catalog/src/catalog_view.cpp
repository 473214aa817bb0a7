/*
 * Builds read-only JSON views of a Catalog. project_summaries counts each project's recordings,
 * catalog_value puts the whole catalog into one object, and settings_snapshot groups what a
 * settings page shows, using permission and update flags that the caller passes in.
 * set_recording_settings is the one writer, and it changes only the fields it is given.
 */
#include "kestro/project/catalog/catalog_view.hpp"

#include <utility>

namespace kestro::project {
namespace {

// The tab list follows SETTINGS_TABS in order, and both views share it.
json::Value tabs_value() {
  json::Array tabs;
  for (const auto tab : SETTINGS_TABS) tabs.emplace_back(tab);
  return json::Value(std::move(tabs));
}

json::Value optional_display(const std::optional<std::uint32_t>& display) {
  return display ? json::Value(*display) : json::Value();
}

}  // namespace

std::vector<ProjectSummary> project_summaries(const Catalog& catalog) {
  std::vector<ProjectSummary> summaries;
  summaries.reserve(catalog.projects.size());
  for (const auto& project : catalog.projects) {
    // The recordings count covers only untrashed rows with this project id. The thumbnail is the
    // first such row's non-empty one, else the project's own, so rows with thumbnails "", "a.png"
    // and "b.png" give "a.png".
    ProjectSummary summary{project.id, project.name, 0, {}};
    const std::string* thumbnail = nullptr;
    for (const auto& row : catalog.rows) {
      if (row.project_id != project.id || row.trashed) continue;
      ++summary.recordings;
      if (thumbnail == nullptr && !row.thumbnail.empty()) thumbnail = &row.thumbnail;
    }
    summary.thumbnail = thumbnail != nullptr ? *thumbnail : project.thumbnail;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

json::Value catalog_value(const Catalog& catalog) {
  // Trashed rows are left out of "rows", matching the counts in "projects".
  std::vector<LibraryRow> rows;
  for (const auto& row : catalog.rows) {
    if (!row.trashed) rows.push_back(row);
  }
  json::Object view;
  view.emplace("activePreset", catalog.active_preset);
  view.emplace("captions", json::to_value(catalog.captions));
  view.emplace("categories", json::to_value(catalog.categories));
  view.emplace("currentProject", catalog.current_project);
  view.emplace("folders", json::to_value(catalog.folders));
  view.emplace("kits", json::to_value(catalog.kits));
  view.emplace("presets", json::to_value(catalog.presets));
  // Both the full project records and the summaries are sent.
  view.emplace("projectRecords", json::to_value(catalog.projects));
  view.emplace("projects", json::to_value(project_summaries(catalog)));
  view.emplace("recovery", json::to_value(catalog.recovery));
  view.emplace("rows", json::to_value(rows));
  view.emplace("settings", json::to_value(catalog.settings));
  view.emplace("shortcuts", json::to_value(catalog.shortcuts));
  view.emplace("tabs", tabs_value());
  view.emplace("trash", json::to_value(catalog.trash));
  return json::Value(std::move(view));
}

json::Value settings_snapshot(const Catalog& catalog, bool auto_check, bool auto_download, bool auto_install,
                              std::string_view screen_permission, std::string_view camera_permission) {
  const StudioSettings& settings = catalog.settings;
  json::Object snapshot;
  snapshot.emplace("brand", json::to_value(catalog.kits));
  // "requests" is always false in this view.
  snapshot.emplace("permissions",
                   json::Value::object(
                       {{"camera", camera_permission}, {"requests", false}, {"screen", screen_permission}}));
  snapshot.emplace("recording",
                   json::Value::object({{"bubbleDisplay", optional_display(settings.bubble_display)},
                                        {"cameraDefault", settings.camera_default},
                                        {"displays", json::to_value(settings.displays)},
                                        {"folder", settings.recording_folder}}));
  snapshot.emplace("shortcuts", json::to_value(catalog.shortcuts.bindings));
  snapshot.emplace("tabs", tabs_value());
  snapshot.emplace("updates", json::Value::object({{"autoCheck", auto_check},
                                                   {"autoDownload", auto_download},
                                                   {"autoInstall", auto_install}}));
  return json::Value(std::move(snapshot));
}

void set_recording_settings(Catalog& catalog, const std::optional<std::string>& folder,
                            const std::optional<std::string>& camera_default) {
  // An empty optional leaves that setting unchanged; an empty string is stored as given.
  if (folder) catalog.settings.recording_folder = *folder;
  if (camera_default) catalog.settings.camera_default = *camera_default;
}

}  // namespace kestro::project
