/*
 * Edits the studio side of a Catalog in place: each project's audio mix, camera roles, brand kit
 * choice and prompter script, plus the catalog's brand kits, studio presets, remembered displays
 * and shortcut bindings. Each editor checks its input first and reports a refusal as a readable
 * sentence in the error side of std::expected instead of throwing. The project editors then find
 * their target with project_mut and write into it. Saving a preset copies the open project's mix,
 * roles and prompter as fallbacks, and loading a preset writes them back; studio_project makes and
 * opens a "Studio" project when none is open.
 */
#include "kestro/project/catalog/catalog_studio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_library.hpp"
#include "kestro/project/catalog/catalog_payload.hpp"
#include "kestro/project/catalog/catalog_store.hpp"

namespace kestro::project {
namespace {

// Shared refusal for the load, rename and delete paths, and for an update whose id matches no
// stored preset.
constexpr std::string_view PRESET_NOT_LISTED = "that preset is not in the list";

// std::unexpected<std::string> converts to any std::expected<T, std::string>, so this one helper
// serves every return type in this file.
std::unexpected<std::string> refuse(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Blanks and hyphens become "_" after ASCII lower-casing: "Side by side" and "side-by-side" give
// "side_by_side".
std::string underscored_lower(std::string_view text) {
  std::string out = json::ascii_lower(json::trim(text));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
  return out;
}

// True for U+0000 to U+001F and U+007F to U+009F in UTF-8 text.
bool has_control_character(std::string_view text) {
  // Works on raw bytes. C0 controls and DEL are single bytes. C1 controls U+0080 to U+009F are
  // encoded as 0xC2 followed by 0x80 to 0x9F, so U+0085, for example, is the pair C2 85.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // A lone 0xC2 at the very end has no following byte to test, so it is not counted.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Zeros and repeats dropped, first occurrences kept in order.
std::vector<std::uint32_t> distinct_displays(const std::vector<std::uint32_t>& ids) {
  // Uses a linear search, which keeps first occurrences in their original order. For example, {3,
  // 0, 1, 3} gives {3, 1}.
  std::vector<std::uint32_t> out;
  for (const auto id : ids) {
    if (id != 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// An unset display becomes a default json::Value, so the key is still written.
json::Value display_value(const std::optional<std::uint32_t>& display) {
  return display ? json::Value(*display) : json::Value();
}

// The project a preset takes its fallbacks from and hands its set-up to: the open project when it exists,
// else a new project "Studio", which is then open.
std::expected<NamedProject*, std::string> studio_project(Catalog& catalog) {
  // An open id that names no project is not an error here: control falls through and a new project
  // is made.
  if (!catalog.current_project.empty()) {
    if (auto open = project_mut(catalog.projects, catalog.current_project)) return *open;
  }
  // The returned id is looked up again to get a mutable pointer. A failure from either step is
  // passed up as the error.
  auto made = create_project(catalog, "Studio");
  if (!made) return std::unexpected(std::move(made.error()));
  return project_mut(catalog.projects, *made);
}

// The canonical cutout quality, "balanced" for an unknown word.
std::string cutout_quality(std::string_view word) {
  // Case and surrounding blanks are ignored, so " Accurate " gives "accurate".
  std::string lower = json::ascii_lower(json::trim(word));
  if (lower == "fast" || lower == "balanced" || lower == "accurate") return lower;
  return std::string(DEFAULT_CUTOUT_QUALITY);
}

// An array whose elements are all strings; any other value, or one other element, gives an empty list.
std::vector<std::string> all_strings(const json::Value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const auto& item : *value->if_array()) {
    const std::string* text = item.if_string();
    if (text == nullptr) return {};
    texts.push_back(*text);
  }
  return texts;
}

// The nicknames of a payload's `displayNames`: keys trimmed, tabs and line breaks in a nickname turned into
// blanks, the nickname trimmed; entries with an empty key, an empty nickname or one over 80 characters
// dropped. Keys that become equal keep the entry whose untrimmed key sorts later.
std::map<std::string, std::string, std::less<>> clean_display_names(const json::Value& value) {
  std::map<std::string, std::string, std::less<>> names;
  const json::Object* object = value.if_object();
  if (object == nullptr) return names;
  // A first pass checks every value. A single non-string nickname makes the whole map empty before
  // any entry is kept.
  for (const auto& [key, item] : *object) {
    if (!item.is_string()) return {};
  }
  for (const auto& [key, item] : *object) {
    std::string nickname = *item.if_string();
    std::replace_if(
        nickname.begin(), nickname.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    const std::string_view trimmed_key = json::trim(key);
    const std::string_view trimmed_name = json::trim(nickname);
    // char_count measures the trimmed nickname, so an 80-character name padded with blanks is
    // still kept.
    if (trimmed_key.empty() || trimmed_name.empty() || json::char_count(trimmed_name) > 80) continue;
    // Assigning rather than inserting is what lets the later entry win. For example, " tv" and
    // "tv" both become "tv", and since the blank sorts before 't', the nickname stored under "tv"
    // is kept.
    names.insert_or_assign(std::string(trimmed_key), std::string(trimmed_name));
  }
  return names;
}

// Only "camera", "both" and "screen_and_camera" are recognised, after trimming but without
// lower-casing, so "Camera" is not matched. "both" is stored under the long name, and every other
// value, including a non-string, gives DEFAULT_SCENE_NAME.
std::string preset_scene(const json::Value* value) {
  if (value != nullptr && value->is_string()) {
    const std::string_view scene = json::trim(*value->if_string());
    if (scene == "camera") return "camera";
    if (scene == "both" || scene == "screen_and_camera") return "screen_and_camera";
  }
  return std::string(DEFAULT_SCENE_NAME);
}

// The layout is lower-cased, with blanks and hyphens turned into underscores, before matching. So
// "Side by side" is kept as "side_by_side", "full screen" is stored as "full", and anything else
// gives DEFAULT_PROGRAM.
std::string preset_layout(const json::Value* value) {
  if (value != nullptr && value->is_string()) {
    const std::string layout = underscored_lower(*value->if_string());
    for (const std::string_view kept : {"full", "grid", "smart", "custom", "three_way", "full_camera",
                                        "side_by_side", "presenter_slides"}) {
      if (layout == kept) return layout;
    }
    if (layout == "full_screen") return "full";
  }
  return std::string(DEFAULT_PROGRAM);
}

// An absent value and one that as_bool cannot read both give nullopt, so callers pick the default
// with value_or.
std::optional<bool> boolean(const json::Value* value) {
  return value != nullptr ? value->as_bool() : std::nullopt;
}

// Narrows as_count's result to 32 bits. An absent or unreadable value stays nullopt.
std::optional<std::uint32_t> count32(const json::Value* value) {
  const auto count = as_count(value);
  if (!count) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

// A part of the preset read with its record's reader, or the fallback when absent or unreadable.
template <class T>
T part_or(const json::Value* value, T fallback) {
  if (value == nullptr) return fallback;
  auto read = json::from_value<T>(*value);
  // A failed read drops the whole part, not just its bad fields, and returns the fallback as
  // given.
  return read ? std::move(*read) : std::move(fallback);
}

}  // namespace

// --- Audio mix, camera roles and brand kits

std::expected<AudioMix, std::string> set_mix(Catalog& catalog, std::string_view project_id,
                                             const AudioMix& mix) {
  // Each level must lie in [0, 1]. The test is written as a negation so that a NaN level, for
  // which both comparisons are false, is refused too. For example, a system level of 1.2 gives
  // "system level must be from 0 to 1".
  const std::array<std::pair<std::string_view, double>, 3> levels{
      {{"microphone", mix.mic}, {"system", mix.system}, {"camera", mix.camera}}};
  for (const auto& [source, level] : levels) {
    if (!(level >= 0.0 && level <= 1.0))
      return std::unexpected(fmt::format("{} level must be from 0 to 1", source));
  }
  // Levels are checked before the project lookup, so a bad level is reported even for an unknown
  // project id, and nothing is written on any refusal.
  auto project = project_mut(catalog.projects, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->mix = mix;
  return mix;
}

std::expected<CameraRoles, std::string> set_camera_roles(Catalog& catalog, std::string_view project_id,
                                                         std::optional<std::uint32_t> primary,
                                                         const std::vector<std::uint32_t>& secondaries,
                                                         std::string_view program) {
  // The program word is normalised the same way as layouts. Empty, "pip" or "picture in picture"
  // become "pip"; "side by side" and "cut" are kept; anything else is refused, with the normalised
  // word in the message.
  const std::string normalized = underscored_lower(program);
  std::string stored;
  if (normalized.empty() || normalized == "pip" || normalized == "picture_in_picture") {
    stored = "pip";
  } else if (normalized == "side_by_side" || normalized == "cut") {
    stored = normalized;
  } else {
    return std::unexpected(
        fmt::format("unknown camera program: {}. Use picture in picture, side by side, or cut.", normalized));
  }
  // With a primary, it must not appear among the secondaries and no secondary may repeat. Without
  // a primary, any secondaries are refused, so this function never stores secondaries without a
  // primary.
  if (primary) {
    if (std::find(secondaries.begin(), secondaries.end(), *primary) != secondaries.end()) {
      return refuse("the primary camera is not also a secondary");
    }
    for (auto it = secondaries.begin(); it != secondaries.end(); ++it) {
      // Searches only the elements before the current one, so the second copy of a duplicate
      // triggers the refusal. For example, {2, 5, 2} fails at the third element.
      if (std::find(secondaries.begin(), it, *it) != it) return refuse("a secondary camera is listed twice");
    }
  } else if (!secondaries.empty()) {
    return refuse("choose a primary camera");
  }
  auto project = project_mut(catalog.projects, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->roles = CameraRoles{primary, secondaries, stored};
  // A successful set also makes this project the open one, which studio_project and
  // toggle_prompter_paused then use.
  catalog.current_project = project_id;
  return (*project)->roles;
}

// Makes one camera track per distinct camera: the primary first, then the secondaries in order
// with repeats skipped. For example, primary 4 with secondaries {7, 4} gives "cam-4" named "Camera
// 4 primary" and "cam-7" named "Camera 7 secondary".
std::vector<TimelineTrack> camera_tracks(const CameraRoles& roles) {
  std::vector<std::uint32_t> cameras;
  if (roles.primary) cameras.push_back(*roles.primary);
  for (const auto camera : roles.secondaries) {
    if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) cameras.push_back(camera);
  }
  std::vector<TimelineTrack> tracks;
  for (const auto camera : cameras) {
    // Comparing an empty optional to a camera is false, so without a primary every track is
    // labelled secondary.
    const bool main = roles.primary == camera;
    tracks.push_back(TimelineTrack{fmt::format("cam-{}", camera),
                                   fmt::format("Camera {} {}", camera, main ? "primary" : "secondary"),
                                   "camera", ""});
  }
  return tracks;
}

// Upserts by id: a stored kit with the same id is replaced whole, otherwise the kit is appended.
// Name and id are only checked for blankness after trimming; the untrimmed values are what is
// stored.
std::expected<void, std::string> save_brand_kit(Catalog& catalog, const BrandKit& kit) {
  if (json::trim(kit.name).empty()) return refuse("a brand kit needs a name");
  if (json::trim(kit.id).empty()) return refuse("a brand kit needs an id");
  for (auto& stored : catalog.kits) {
    if (stored.id == kit.id) {
      stored = kit;
      return {};
    }
  }
  catalog.kits.push_back(kit);
  return {};
}

std::expected<std::string, std::string> pick_brand_kit(Catalog& catalog, std::string_view project_id,
                                                       std::string_view kit_id) {
  // The kit must already be saved. The project keeps only the kit's id, and the returned text is a
  // label such as "Blue brand kit".
  const auto kit = std::find_if(catalog.kits.begin(), catalog.kits.end(),
                                [&](const BrandKit& k) { return k.id == kit_id; });
  if (kit == catalog.kits.end()) return refuse("that brand kit is not saved");
  auto project = project_mut(catalog.projects, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->brand_kit_id = kit->id;
  return fmt::format("{} brand kit", kit->name);
}

// --- Studio presets

std::expected<std::string, std::string> preset_name(std::string_view name) {
  // The name is trimmed, then measured in characters with char_count and checked for control
  // characters. The trimmed text is what is returned and stored.
  const std::string_view trimmed = json::trim(name);
  if (trimmed.empty()) return refuse("a preset needs a name");
  if (json::char_count(trimmed) > 40 || has_control_character(trimmed)) {
    return refuse("a preset name is at most 40 letters");
  }
  return std::string(trimmed);
}

std::expected<StudioPreset, std::string> save_studio_preset(Catalog& catalog, const json::Value& payload) {
  // A non-blank id means update that preset; a missing or blank id means create a new one.
  std::optional<std::string> update_id;
  if (const auto id = opt_text(payload, "id")) {
    if (const std::string_view trimmed = json::trim(*id); !trimmed.empty()) update_id = std::string(trimmed);
  }

  // The default name counts the presets already stored, so with two stored it is "Preset 3". A
  // sent name is used only when it is not blank after trimming, and preset_name trims it.
  std::string name = fmt::format("Preset {}", catalog.presets.size() + 1);
  if (const auto sent = opt_text(payload, "name"); sent && !json::trim(*sent).empty()) name = *sent;
  auto checked = preset_name(name);
  if (!checked) return std::unexpected(std::move(checked.error()));

  // Resolving the studio project may create and open a "Studio" project. Its current mix, roles
  // and prompter are copied as fallbacks for any parts the payload leaves out or cannot read.
  auto project = studio_project(catalog);
  if (!project) return std::unexpected(std::move(project.error()));
  const AudioMix project_mix = (*project)->mix;
  const CameraRoles project_roles = (*project)->roles;
  const PrompterScript project_prompter = (*project)->prompter;

  StudioPreset preset;
  preset.name = std::move(*checked);

  // A displays array in the payload also overwrites the catalog's remembered displays and bubble
  // display, through remember_displays. Without such an array, the preset copies the catalog's
  // current displays unchanged.
  const json::Value* displays = payload_value(payload, "displays");
  if (displays != nullptr && displays->is_array()) {
    const json::Value* bubble = payload_value(payload, "bubble");
    // A missing or unreadable bubble.displayId counts as not given. plan_display_ids also ignores
    // a given 0.
    const auto bubble_display = bubble != nullptr ? count32(bubble->find("displayId")) : std::nullopt;
    preset.displays = remember_displays(catalog, bubble_display.has_value(), bubble_display.value_or(0),
                                        u32_list(payload, "displays"))
                          .displays;
  } else {
    preset.displays = catalog.settings.displays;
  }

  // A sent displayNames replaces the nicknames. An update without one carries over the stored
  // preset's nicknames, while a new preset starts with none.
  if (const json::Value* names = payload_value(payload, "displayNames")) {
    preset.display_names = clean_display_names(*names);
  } else if (update_id) {
    for (const auto& stored : catalog.presets) {
      if (stored.id == *update_id) {
        preset.display_names = stored.display_names;
        break;
      }
    }
  }

  preset.scene = preset_scene(payload_value(payload, "scene"));
  preset.layout = preset_layout(payload_value(payload, "layout"));
  if (const auto kind = opt_text(payload, "sourceKind")) {
    const std::string_view trimmed = json::trim(*kind);
    // Only "window" or "display" is taken; any other value leaves StudioPreset's default source
    // kind.
    if (trimmed == "window" || trimmed == "display") preset.source_kind = trimmed;
  }
  // A missing or unreadable sourceId is stored as 0, while missing camera indexes stay empty
  // optionals.
  preset.source_id = count32(payload_value(payload, "sourceId")).value_or(0);
  preset.camera_index = count32(payload_value(payload, "cameraIndex"));
  preset.camera_b_index = count32(payload_value(payload, "cameraBIndex"));
  // Absent flags default to microphone off and system audio on. The id and app lists follow
  // all_strings' all-or-nothing rule.
  preset.microphone = boolean(payload_value(payload, "microphone")).value_or(false);
  preset.microphone_ids = all_strings(payload_value(payload, "microphoneIds"));
  preset.system_audio = boolean(payload_value(payload, "systemAudio")).value_or(true);
  preset.exclude_apps = all_strings(payload_value(payload, "excludeApps"));
  // Only "hevc", in any letter case, is recognised; any other codec leaves the default.
  if (const auto codec = opt_text(payload, "codec");
      codec && json::eq_ignore_ascii_case(json::trim(*codec), "hevc")) {
    preset.codec = "hevc";
  }
  // An out-of-range long edge is clamped rather than refused: 100 becomes 320 and 10000 becomes
  // 7680. An absent one leaves the default.
  if (const auto edge = count32(payload_value(payload, "longEdge")))
    preset.long_edge = std::clamp<std::uint32_t>(*edge, 320, 7680);
  // Exactly 60 gives 60 fps; anything else, including an absent value, gives 30.
  preset.fps = count_field(payload, "fps") == 60u ? 60 : 30;
  preset.high_quality = boolean(payload_value(payload, "highQuality")).value_or(false);
  // Missing or unreadable regions become an empty list. Mix, roles and prompter fall back to the
  // studio project's values copied above.
  preset.regions = part_or<std::vector<PlacedRegion>>(payload_value(payload, "regions"), {});
  preset.mix = part_or(payload_value(payload, "mix"), project_mix);
  preset.roles = part_or(payload_value(payload, "roles"), project_roles);
  preset.prompter = part_or(payload_value(payload, "prompter"), project_prompter);
  if (const json::Value* bubble = payload_value(payload, "bubble")) {
    // An unreadable bubble keeps the default bubble.
    if (auto read = preset_bubble_from_value(*bubble)) preset.bubble = std::move(*read);
  }
  // The cutout quality is normalised even when no bubble was sent, so the default bubble's value
  // goes through the same check.
  preset.bubble.cutout_quality = cutout_quality(preset.bubble.cutout_quality);
  if (const json::Value* shapes = payload_value(payload, "shapes")) {
    if (auto read = preset_shapes_from_value(*shapes)) preset.shapes = std::move(*read);
  }

  // The limit applies only to new presets. An update replaces the stored preset whole and keeps
  // its id.
  if (!update_id) {
    if (catalog.presets.size() >= PRESET_LIMIT) return refuse("Five presets is the limit.");
    preset.id = catalog.next_id("preset");
    catalog.presets.push_back(preset);
  } else {
    const auto stored = std::find_if(catalog.presets.begin(), catalog.presets.end(),
                                     [&](const StudioPreset& p) { return p.id == *update_id; });
    if (stored == catalog.presets.end()) return refuse(PRESET_NOT_LISTED);
    preset.id = *update_id;
    *stored = preset;
  }
  // Either path makes the saved preset the active one.
  catalog.active_preset = preset.id;
  return preset;
}

std::expected<StudioPreset, std::string> load_studio_preset(Catalog& catalog, std::string_view id) {
  const auto stored = std::find_if(catalog.presets.begin(), catalog.presets.end(),
                                   [&](const StudioPreset& p) { return p.id == id; });
  if (stored == catalog.presets.end()) return refuse(PRESET_NOT_LISTED);
  // The preset is copied out first. Its mix, roles and prompter then overwrite the open project,
  // or a newly made "Studio" project.
  StudioPreset preset = *stored;
  auto project = studio_project(catalog);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->mix = preset.mix;
  (*project)->roles = preset.roles;
  (*project)->prompter = preset.prompter;
  // Stored displays are cleaned again on load, dropping zeros and repeats.
  catalog.settings.displays = distinct_displays(preset.displays);
  // A bubble display of 0 leaves the remembered bubble display unchanged rather than clearing it.
  if (preset.bubble.display_id != 0) catalog.settings.bubble_display = preset.bubble.display_id;
  catalog.active_preset = preset.id;
  return preset;
}

std::expected<StudioPreset, std::string> rename_studio_preset(Catalog& catalog, std::string_view id,
                                                              std::string_view name) {
  // The name is checked before the id lookup, so an invalid name is refused even for an unknown
  // id.
  auto checked = preset_name(name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  for (auto& preset : catalog.presets) {
    if (preset.id == id) {
      preset.name = std::move(*checked);
      return preset;
    }
  }
  return refuse(PRESET_NOT_LISTED);
}

std::expected<void, std::string> delete_studio_preset(Catalog& catalog, std::string_view id) {
  // erase_if removes every preset with this id and returns the count; zero means the id was not
  // listed. Deleting the active preset also clears the active id.
  if (std::erase_if(catalog.presets, [&](const StudioPreset& p) { return p.id == id; }) == 0) {
    return refuse(PRESET_NOT_LISTED);
  }
  if (catalog.active_preset == id) catalog.active_preset.clear();
  return {};
}

DisplayPlan plan_display_ids(bool bubble_given, std::uint32_t bubble_display,
                             const std::vector<std::uint32_t>& ids) {
  // The plan starts with no bubble display. A given non-zero bubble display is recorded and, if it
  // is not already listed, put at the front. For example, bubble 2 with ids {1, 0, 1} gives {2,
  // 1}, while bubble 1 leaves {1} as it is.
  DisplayPlan plan{std::nullopt, distinct_displays(ids)};
  if (bubble_given && bubble_display != 0) {
    plan.bubble_display = bubble_display;
    if (std::find(plan.displays.begin(), plan.displays.end(), bubble_display) == plan.displays.end()) {
      plan.displays.insert(plan.displays.begin(), bubble_display);
    }
  }
  return plan;
}

DisplayPlan remember_displays(Catalog& catalog, bool bubble_given, std::uint32_t bubble_display,
                              const std::vector<std::uint32_t>& ids) {
  // Both settings are overwritten, so a call without a bubble display clears the remembered one.
  DisplayPlan plan = plan_display_ids(bubble_given, bubble_display, ids);
  catalog.settings.bubble_display = plan.bubble_display;
  catalog.settings.displays = plan.displays;
  return plan;
}

// Returns the preset together with the catalog state a caller refreshes from: the active preset,
// the open project, all presets and the display settings.
json::Value preset_value(const StudioPreset& preset, const Catalog& catalog) {
  return json::Value::object(
      {{"activePreset", catalog.active_preset},
       {"currentProject", catalog.current_project},
       {"preset", json::to_value(preset)},
       {"presets", json::to_value(catalog.presets)},
       {"settings", json::Value::object({{"bubbleDisplay", display_value(catalog.settings.bubble_display)},
                                         {"displays", json::to_value(catalog.settings.displays)}})}});
}

// --- Shortcut bindings

std::expected<void, std::string> set_shortcut(Catalog& catalog, std::string_view action,
                                              std::string_view keys) {
  // Action and keys are trimmed. The action must be one that default_chord knows.
  const std::string_view name = json::trim(action);
  const std::string_view chord = json::trim(keys);
  if (name.empty() || chord.empty()) return refuse("a shortcut needs an action and a key");
  if (!default_chord(name)) return std::unexpected(fmt::format("unknown shortcut: {}", name));
  // A fixed action may only keep its fixed chord, and a fixed chord may not go to another action.
  // Each case refuses with that entry's own sentence.
  for (const auto& fixed : FIXED_SHORTCUTS) {
    if (fixed.action == name && fixed.chord != chord) return refuse(fixed.refusal);
  }
  for (const auto& fixed : FIXED_SHORTCUTS) {
    if (fixed.chord == chord && fixed.action != name) return refuse(fixed.refusal);
  }
  // A chord already held by another action is refused, except that record and stop may share one
  // chord.
  for (const auto& [holder, held] : catalog.shortcuts.bindings) {
    if (holder == name || held != chord) continue;
    const bool pair = (holder == "record" && name == "stop") || (holder == "stop" && name == "record");
    if (!pair) return std::unexpected(fmt::format("that shortcut is already used by {}", holder));
  }
  // Rebinding replaces the action's previous chord.
  catalog.shortcuts.bindings.insert_or_assign(std::string(name), std::string(chord));
  return {};
}

void reset_shortcuts(Catalog& catalog) {
  catalog.shortcuts = default_shortcut_map();
}

// Reads the catalog from disk with load_ready instead of taking one, so it reflects what is saved.
// A load failure, an unbound action and a blank chord all give nullopt.
std::optional<std::string> registered_shortcut(const std::filesystem::path& folder, std::string_view action) {
  const auto catalog = load_ready(folder);
  if (!catalog) return std::nullopt;
  const auto binding = catalog->shortcuts.bindings.find(action);
  if (binding == catalog->shortcuts.bindings.end() || json::trim(binding->second).empty())
    return std::nullopt;
  return binding->second;
}

// --- Prompter script

std::expected<std::string, std::string> normalize_prompter_align(std::string_view text) {
  // Case and surrounding blanks are ignored; "centre" and "middle" are stored as "center".
  const std::string align = json::ascii_lower(json::trim(text));
  if (align == "center" || align == "centre" || align == "middle") return std::string("center");
  if (align == "left" || align == "right") return align;
  return refuse("prompter alignment is left, center, or right");
}

std::expected<std::string, std::string> normalize_prompter_font(std::string_view text) {
  const std::string_view font = json::trim(text);
  // Empty or "system" returns the empty string, meaning no font is set. The three generic families
  // are lower-cased. Any other name keeps its case but is limited to 64 bytes of ASCII letters,
  // digits, blanks, commas and hyphens.
  if (font.empty() || json::eq_ignore_ascii_case(font, "system")) return std::string();
  const std::string lower = json::ascii_lower(font);
  if (lower == "serif" || lower == "sans" || lower == "mono") return lower;
  const bool plain = std::all_of(font.begin(), font.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == ',' || c == '-';
  });
  if (!plain || font.size() > 64)
    return refuse("prompter font uses letters, numbers, spaces, commas, or a hyphen");
  return std::string(font);
}

std::expected<std::string, std::string> normalize_prompter_color(std::string_view text) {
  std::string_view digits = json::trim(text);
  // One leading # is optional. Three hex digits are doubled and six are kept, then the result is
  // lower-cased and # is put back, so "#FA0" gives "#ffaa00". Any other length, including zero, is
  // refused.
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const bool hex = std::all_of(digits.begin(), digits.end(), is_hex);
  std::string six;
  if (hex && digits.size() == 3) {
    for (const char c : digits) six.append(2, c);
  } else if (hex && digits.size() == 6) {
    six = digits;
  } else {
    return refuse("prompter color is a hex color such as #ffffff");
  }
  return fmt::format("#{}", json::ascii_lower(six));
}

std::expected<PrompterScript, std::string> set_prompter(Catalog& catalog, std::string_view project_id,
                                                        std::string_view text, std::uint32_t speed) {
  // A speed of 0 is refused before anything is read.
  if (speed == 0) return refuse("the prompter speed must be at least 1 word per minute");
  auto project = project_mut(catalog.projects, project_id);
  // Settings other than text and speed come from the project's current script. Capture exclusion
  // is forced on, and the font size is raised to at least 12.
  PrompterScript script = project ? (*project)->prompter : PrompterScript{};
  script.text = text;
  script.speed = speed;
  script.excluded_from_capture = true;
  script.font_size = std::max<std::uint32_t>(script.font_size, 12);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->prompter = script;
  return script;
}

std::expected<bool, std::string> toggle_prompter_paused(Catalog& catalog) {
  // Acts on the open project. If the open project id finds no project, project_mut's error is
  // returned.
  auto project = project_mut(catalog.projects, catalog.current_project);
  if (!project) return std::unexpected(std::move(project.error()));
  PrompterScript& script = (*project)->prompter;
  script.paused = !script.paused;
  // Returns the new paused state.
  return script.paused;
}

}  // namespace kestro::project
