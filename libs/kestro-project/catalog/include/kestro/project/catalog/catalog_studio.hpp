#pragma once

// The studio set-up kept in the catalog: audio mix, camera roles and brand kits; studio presets and the
// display plan; shortcut bindings; the prompter script. Operations on a catalog held in memory, as for the
// library (catalog_library.hpp); only registered_shortcut reads the file itself.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/model/tracks.hpp"

namespace kestro::project {

// --- Audio mix, camera roles and brand kits

// Stores the project's mix; every level must lie within 0 to 1 ("{microphone|system|camera} level must be
// from 0 to 1", the first that fails; checked before the project).
std::expected<AudioMix, std::string> set_mix(Catalog& catalog, std::string_view project_id,
                                             const AudioMix& mix);

// Stores the project's camera roles and opens the project. The program is normalised ("Side by side" gives
// "side_by_side", "" and "picture-in-picture" give "pip"); checks run in the order program, cameras, project.
std::expected<CameraRoles, std::string> set_camera_roles(Catalog& catalog, std::string_view project_id,
                                                         std::optional<std::uint32_t> primary,
                                                         const std::vector<std::uint32_t>& secondaries,
                                                         std::string_view program);

// One "camera" track per camera of the roles, primary first, repeats left out: id "cam-{n}", label
// "Camera {n} primary" or "Camera {n} secondary", empty path.
std::vector<TimelineTrack> camera_tracks(const CameraRoles& roles);

// Replaces the kit with the same id in its place, or appends it.
std::expected<void, std::string> save_brand_kit(Catalog& catalog, const BrandKit& kit);
// Gives the project the kit; answers the footer "{name} brand kit".
std::expected<std::string, std::string> pick_brand_kit(Catalog& catalog, std::string_view project_id,
                                                       std::string_view kit_id);

// --- Studio presets

inline constexpr std::size_t PRESET_LIMIT = 5;

// The trimmed name: 1 to 40 characters, no control character.
std::expected<std::string, std::string> preset_name(std::string_view name);

// Turns an action's payload into a preset (every field normalised) and stores it: a new one ("preset-{n}", at
// most five in all) or, with a known `id`, in place of that one. The preset becomes the active one.
std::expected<StudioPreset, std::string> save_studio_preset(Catalog& catalog, const json::Value& payload);
// Hands the preset's mix, roles and prompter to the current project (made as "Studio" when none is open),
// takes its displays into the settings and makes it the active preset. Answers a copy.
std::expected<StudioPreset, std::string> load_studio_preset(Catalog& catalog, std::string_view id);
// Renames the preset (the name checked first); the active preset stays.
std::expected<StudioPreset, std::string> rename_studio_preset(Catalog& catalog, std::string_view id,
                                                              std::string_view name);
std::expected<void, std::string> delete_studio_preset(Catalog& catalog, std::string_view id);

// The display of the camera bubble and the displays of the studio: no zero, no repeat, the bubble's display
// first when it is not among them.
struct DisplayPlan {
  std::optional<std::uint32_t> bubble_display;
  std::vector<std::uint32_t> displays;

  bool operator==(const DisplayPlan&) const = default;
};
DisplayPlan plan_display_ids(bool bubble_given, std::uint32_t bubble_display,
                             const std::vector<std::uint32_t>& ids);
// Plans and stores the plan in the settings (a bubble display that does not count clears the stored one).
DisplayPlan remember_displays(Catalog& catalog, bool bubble_given, std::uint32_t bubble_display,
                              const std::vector<std::uint32_t>& ids);

// The reply of the preset actions: activePreset, currentProject, preset, presets, settings {bubbleDisplay,
// displays}.
json::Value preset_value(const StudioPreset& preset, const Catalog& catalog);

// --- Shortcut bindings

// The actions whose chord is fixed, with the sentence that refuses a change.
struct FixedShortcut {
  std::string_view action;
  std::string_view chord;
  std::string_view refusal;
};
inline constexpr std::array<FixedShortcut, 6> FIXED_SHORTCUTS{{
    {"go_live", "CommandOrControl+Shift+L", "Command Shift L keeps Go live"},
    {"zoom_nearest", "Z", "Z keeps the zoom toggle"},
    {"seek_prev", "[", "[ keeps the previous click"},
    {"seek_next", "]", "] keeps the next click"},
    {"player_prev", "ArrowLeft", "ArrowLeft keeps the previous player step"},
    {"player_next", "ArrowRight", "ArrowRight keeps the next player step"},
}};

// Binds the trimmed action to the trimmed chord after the checks: both given, a known action, the fixed
// chords kept, the chord free (record and stop may share one).
std::expected<void, std::string> set_shortcut(Catalog& catalog, std::string_view action,
                                              std::string_view keys);
// The thirteen default bindings, and nothing else.
void reset_shortcuts(Catalog& catalog);
// The chord the catalog of `folder` binds to the action, read through load_ready; nothing when the catalog
// does not read, the action has no binding or its chord is blank.
std::optional<std::string> registered_shortcut(const std::filesystem::path& folder, std::string_view action);

// --- Prompter script

// "left", "center" ("centre", "middle") or "right", any ASCII case, blanks around.
std::expected<std::string, std::string> normalize_prompter_align(std::string_view text);
// "" for the system font ("" or "system"), "serif", "sans", "mono", or a family list of at most 64 characters
// of ASCII letters, digits, spaces, commas and hyphens, kept as written.
std::expected<std::string, std::string> normalize_prompter_font(std::string_view text);
// "#" and six lower-case hex digits, from three or six digits with or without "#".
std::expected<std::string, std::string> normalize_prompter_color(std::string_view text);

// Sets the project's script text and speed (at least 1); the window always stays out of captures and the text
// size is raised to 12 when below.
std::expected<PrompterScript, std::string> set_prompter(Catalog& catalog, std::string_view project_id,
                                                        std::string_view text, std::uint32_t speed);
// Flips the current project's pause; answers the new state.
std::expected<bool, std::string> toggle_prompter_paused(Catalog& catalog);

}  // namespace kestro::project
