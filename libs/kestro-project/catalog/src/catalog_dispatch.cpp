/*
 * Routes a named studio action and its JSON payload to the code that carries it out, and builds
 * the JSON answer. studio_dispatch sends the three caption actions to their own functions, answers
 * "get", "filter" and "settings_get" from a loaded catalog, and passes every other name to
 * dispatch_write inside update_catalog. dispatch_write looks the name up in a table of handlers
 * built on first use; each handler changes the Catalog in place and returns its answer, and an
 * unknown name yields an error string. Failures travel as unexpected strings, and after and
 * view_after turn a void result into either that error or an answer built from the changed
 * catalog.
 */
#include "kestro/project/catalog/catalog_dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_captions.hpp"
#include "kestro/project/catalog/catalog_library.hpp"
#include "kestro/project/catalog/catalog_payload.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/catalog/catalog_studio.hpp"
#include "kestro/project/catalog/catalog_view.hpp"

namespace kestro::project {
namespace {

using Answer = std::expected<json::Value, std::string>;

// Lets handlers write object({{key, value}, ...}) with no json::Value:: prefix at each answer.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  return json::Value::object(members);
}

// Converts any type json::to_value accepts, such as vectors of rows or whole records, so handlers
// can put them straight into an answer.
template <class T>
json::Value value(const T& v) {
  return json::to_value(v);
}

// An absent number becomes a default-constructed json::Value, so the answer keeps the key rather
// than leaving it out.
json::Value optional_number(const std::optional<std::uint32_t>& number) {
  return number ? json::Value(*number) : json::Value();
}

// A value given only when it is a string that is not blank after trimming; passed untrimmed.
std::optional<std::string> non_blank_text(const json::Value& payload, std::string_view key) {
  // Example: "  " gives nullopt, while " a " is given back as " a ", spaces kept; a missing key
  // gives whatever opt_text gives.
  auto text = opt_text(payload, key);
  if (text && json::trim(*text).empty()) return std::nullopt;
  return text;
}

// The answer of an operation that answers nothing: `then` built after the change.
template <class Build>
Answer after(std::expected<void, std::string> done, Build then) {
  // `then` runs only on success, so an answer is never built from a catalog whose change failed.
  if (!done) return std::unexpected(std::move(done.error()));
  return then();
}

Answer view_after(std::expected<void, std::string> done, const Catalog& catalog) {
  // Arguments are evaluated before the call, so the operation behind `done` has already run and
  // catalog_value sees the changed catalog.
  return after(std::move(done), [&] { return catalog_value(catalog); });
}

// try_emplace adds a default document only when the path has none; an existing document is
// returned as it is, style and cues kept.
CaptionDocument& caption_document(Catalog& catalog, const std::string& path) {
  // A take without captions gets the unavailable transcript with the default style.
  return catalog.captions.try_emplace(path).first->second;
}

// Each of align, font and color is normalized before set_prompter runs, so a bad value returns its
// error before set_prompter is called; missing fields keep the script's current values.
Answer set_prompter_action(Catalog& catalog, const json::Value& payload) {
  // A missing or non-count speed falls back to 140.
  const std::uint32_t speed = count32_field(payload, "speed").value_or(140);
  std::optional<std::string> align;
  std::optional<std::string> font;
  std::optional<std::string> color;
  if (const auto text = opt_text(payload, "align")) {
    auto normalized = normalize_prompter_align(*text);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    align = std::move(*normalized);
  }
  if (const auto text = opt_text(payload, "font")) {
    auto normalized = normalize_prompter_font(*text);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    font = std::move(*normalized);
  }
  if (const auto text = opt_text(payload, "color")) {
    auto normalized = normalize_prompter_color(*text);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    color = std::move(*normalized);
  }
  const std::string project_id = text_field(payload, "projectId");
  auto script = set_prompter(catalog, project_id, text_field(payload, "text"), speed);
  if (!script) return std::unexpected(std::move(script.error()));
  // Example: a fontSize of 200 becomes 160 and 5 becomes 12; with no fontSize the script's size is
  // left alone.
  if (const auto size = count32_field(payload, "fontSize"))
    script->font_size = std::clamp<std::uint32_t>(*size, 12, 160);
  if (align) script->align = *align;
  if (font) script->font = *font;
  if (color) script->color = *color;
  // Margins above 240 are cut to 240; there is no lower bound beyond zero.
  if (const auto margin = count32_field(payload, "margin"))
    script->margin = std::min<std::uint32_t>(*margin, 240);
  if (const auto mirror = opt_flag(payload, "mirror")) script->mirror = *mirror;
  if (const auto paused = opt_flag(payload, "paused")) script->paused = *paused;
  // The adjusted script is written back to the project only here, after every optional field has
  // been applied to it.
  auto project = project_mut(catalog.projects, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->prompter = *script;
  return object({{"prompter", value(*script)}});
}

// Records the display choice through remember_displays and, when preset_too is set, also copies it
// into the active preset.
Answer display_action(Catalog& catalog, const json::Value& payload, bool preset_too) {
  const auto bubble = count32_field(payload, "bubble");
  // Whether "bubble" was sent is passed apart from its value, so a missing bubble and a bubble of
  // 0 stay distinct.
  const DisplayPlan plan =
      remember_displays(catalog, bubble.has_value(), bubble.value_or(0), u32_list(payload, "displays"));
  if (!preset_too) {
    return object(
        {{"bubbleDisplay", optional_number(plan.bubble_display)}, {"displays", value(plan.displays)}});
  }
  // Only the first preset whose id matches active_preset is changed; if none matches, no preset
  // changes but the answer still lists them all.
  for (auto& preset : catalog.presets) {
    if (preset.id == catalog.active_preset) {
      preset.displays = plan.displays;
      break;
    }
  }
  return object({{"activePreset", catalog.active_preset},
                 {"bubbleDisplay", optional_number(plan.bubble_display)},
                 {"displays", value(plan.displays)},
                 {"presets", value(catalog.presets)}});
}

using Handler = std::function<Answer(Catalog&, const json::Value&)>;

// The table is a function-local static, built once on first call; C++ makes that first
// initialization thread-safe. Keys are views of string literals, which outlive the map.
const std::unordered_map<std::string_view, Handler>& write_actions() {
  static const std::unordered_map<std::string_view, Handler> actions = {
      {"save", [](Catalog& c, const json::Value&) -> Answer { return catalog_value(c); }},
      // Library rows, folders, tags and categories.
      {"assign",
       [](Catalog& c, const json::Value& p) {
         return view_after(assign_take(c, text_field(p, "path"), text_field(p, "projectId")), c);
       }},
      {"add_tag",
       [](Catalog& c, const json::Value& p) {
         return view_after(add_tag(c, text_field(p, "path"), text_field(p, "tag")), c);
       }},
      {"file_take",
       [](Catalog& c, const json::Value& p) {
         return view_after(
             file_take(c, text_field(p, "path"), opt_text(p, "folderId"), opt_text(p, "categoryId"),
                       string_list(p, "tags"), opt_text(p, "thumbnail")),
             c);
       }},
      {"rename_take",
       [](Catalog& c, const json::Value& p) {
         return view_after(rename_take(c, text_field(p, "path"), text_field(p, "title")), c);
       }},
      {"add_folder",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = add_folder(c, text_field(p, "name"), text_field(p, "projectId"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"folders", value(c.folders)}, {"id", *id}});
       }},
      {"add_category",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = add_library_category(c, text_field(p, "name"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"categories", value(c.categories)}, {"id", *id}});
       }},
      {"add_project_folder",
       [](Catalog& c, const json::Value& p) {
         return view_after(add_project_folder(c, text_field(p, "projectId"), text_field(p, "name")), c);
       }},
      {"add_project_category",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = add_project_category(c, text_field(p, "projectId"), text_field(p, "name"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"id", *id}});
       }},
      // Trash.
      {"trash_take",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = trash_take(c, text_field(p, "path"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"id", *id}, {"trash", value(c.trash)}});
       }},
      {"restore",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto restored = restore_trash(c, text_field(p, "id"));
         if (!restored) return std::unexpected(std::move(restored.error()));
         return object({{"restored", restored_value(*restored)}, {"trash", value(c.trash)}});
       }},
      {"empty_trash",
       [](Catalog& c, const json::Value& p) -> Answer {
         // The "confirm" flag is handed to empty_trash, which decides what happens without it; the
         // answer gives its count and the trash left.
         auto removed = empty_trash(c, flag_field(p, "confirm"));
         if (!removed) return std::unexpected(std::move(removed.error()));
         return object({{"removed", *removed}, {"trash", value(c.trash)}});
       }},
      // Projects and recovery offers.
      {"create_project",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = create_project(c, text_field(p, "name"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"id", *id}, {"projects", value(project_summaries(c))}});
       }},
      {"rename_project",
       [](Catalog& c, const json::Value& p) {
         return after(rename_project(c, text_field(p, "id"), text_field(p, "name")), [&]() -> Answer {
           return object({{"projects", value(project_summaries(c))}});
         });
       }},
      {"trash_project",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = trash_project(c, text_field(p, "id"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"id", *id}, {"trash", value(c.trash)}});
       }},
      {"open_project",
       [](Catalog& c, const json::Value& p) { return view_after(open_project(c, text_field(p, "id")), c); }},
      {"note_recovery",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto id = note_open_work(c, text_field(p, "kind"), text_field(p, "path"));
         if (!id) return std::unexpected(std::move(id.error()));
         return object({{"id", *id}, {"recovery", value(c.recovery)}});
       }},
      {"accept_recovery",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto offer = accept_recovery(c, text_field(p, "id"));
         if (!offer) return std::unexpected(std::move(offer.error()));
         return object({{"offer", value(*offer)}, {"recovery", value(c.recovery)}});
       }},
      {"dismiss_recovery",
       [](Catalog& c, const json::Value& p) {
         return after(dismiss_recovery(c, text_field(p, "id")), [&]() -> Answer {
           return object({{"recovery", value(c.recovery)}});
         });
       }},
      {"finish_recovery",
       [](Catalog& c, const json::Value& p) -> Answer {
         // finish_open_work's result is not checked, so this action always answers with the
         // recovery list.
         finish_open_work(c, text_field(p, "path"));
         return object({{"recovery", value(c.recovery)}});
       }},
      // Audio mix, camera roles and brand kits.
      {"set_mix",
       [](Catalog& c, const json::Value& p) -> Answer {
         // The brace order follows AudioMix's member order: mic, system and camera levels, each
         // followed by its mute flag.
         const AudioMix mix{level_field(p, "mic"),    flag_field(p, "micMute"),
                            level_field(p, "system"), flag_field(p, "systemMute"),
                            level_field(p, "camera"), flag_field(p, "cameraMute")};
         auto stored = set_mix(c, text_field(p, "projectId"), mix);
         if (!stored) return std::unexpected(std::move(stored.error()));
         // mix_gains returns mic at 0, system at 1 and camera at 2; the answer names them by key
         // so the order doesn't leak out.
         const auto gains = mix_gains(*stored);
         return object({{"gains", object({{"camera", gains[2]}, {"mic", gains[0]}, {"system", gains[1]}})},
                        {"mix", value(*stored)}});
       }},
      {"set_roles",
       [](Catalog& c, const json::Value& p) -> Answer {
         // "primary" stays optional, so sending no primary is passed on as no value rather than 0.
         auto roles = set_camera_roles(c, text_field(p, "projectId"), count32_field(p, "primary"),
                                       u32_list(p, "secondaries"), text_field(p, "program"));
         if (!roles) return std::unexpected(std::move(roles.error()));
         // Only the first secondary goes into "indexes"; with none it is a default json::Value,
         // beside the primary, which may also be empty.
         const json::Value first_secondary =
             roles->secondaries.empty() ? json::Value() : json::Value(roles->secondaries.front());
         return object({{"indexes", json::Value::array({optional_number(roles->primary), first_secondary})},
                        {"roles", value(*roles)},
                        {"tracks", value(camera_tracks(*roles))}});
       }},
      {"save_brand",
       [](Catalog& c, const json::Value& p) -> Answer {
         // A missing "kit" is parsed as JSON null, so the caller gets from_value's error text
         // instead of a null dereference.
         const json::Value* sent = payload_value(p, "kit");
         auto kit = json::from_value<BrandKit>(sent != nullptr ? *sent : json::null_value());
         if (!kit) return std::unexpected(kit.error().to_string());
         return after(save_brand_kit(c, *kit), [&]() -> Answer { return object({{"kits", value(c.kits)}}); });
       }},
      {"pick_brand",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto footer = pick_brand_kit(c, text_field(p, "projectId"), text_field(p, "kitId"));
         if (!footer) return std::unexpected(std::move(footer.error()));
         return object({{"footer", *footer}});
       }},
      // Prompter script.
      {"set_prompter", set_prompter_action},
      {"toggle_prompter",
       [](Catalog& c, const json::Value&) -> Answer {
         auto paused = toggle_prompter_paused(c);
         if (!paused) return std::unexpected(std::move(paused.error()));
         return object({{"paused", *paused}});
       }},
      // Shortcut bindings.
      {"set_shortcut",
       [](Catalog& c, const json::Value& p) {
         return after(set_shortcut(c, text_field(p, "action"), text_field(p, "keys")), [&]() -> Answer {
           return object({{"shortcuts", value(c.shortcuts)}});
         });
       }},
      {"reset_shortcuts",
       [](Catalog& c, const json::Value&) -> Answer {
         reset_shortcuts(c);
         return object({{"shortcuts", value(c.shortcuts)}});
       }},
      // Studio presets and displays.
      {"save_studio_preset",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto preset = save_studio_preset(c, p);
         if (!preset) return std::unexpected(std::move(preset.error()));
         return preset_value(*preset, c);
       }},
      {"load_studio_preset",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto preset = load_studio_preset(c, text_field(p, "id"));
         if (!preset) return std::unexpected(std::move(preset.error()));
         return preset_value(*preset, c);
       }},
      {"rename_studio_preset",
       [](Catalog& c, const json::Value& p) -> Answer {
         auto preset = rename_studio_preset(c, text_field(p, "id"), text_field(p, "name"));
         if (!preset) return std::unexpected(std::move(preset.error()));
         return preset_value(*preset, c);
       }},
      {"delete_studio_preset",
       [](Catalog& c, const json::Value& p) {
         return after(delete_studio_preset(c, text_field(p, "id")), [&]() -> Answer {
           return object({{"activePreset", c.active_preset}, {"presets", value(c.presets)}});
         });
       }},
      {"set_displays", [](Catalog& c, const json::Value& p) { return display_action(c, p, false); }},
      {"set_preset_displays", [](Catalog& c, const json::Value& p) { return display_action(c, p, true); }},
      // Recording settings and caption looks.
      {"settings_set",
       [](Catalog& c, const json::Value& p) -> Answer {
         // Blank or whitespace-only strings count as not given, so sending "" for folder or
         // cameraDefault does not clear them.
         set_recording_settings(c, non_blank_text(p, "folder"), non_blank_text(p, "cameraDefault"));
         return object({{"settings", value(c.settings)}});
       }},
      {"captions_style",
       [](Catalog& c, const json::Value& p) -> Answer {
         // Creates the take's caption document if needed, then changes only the style fields the
         // payload carries; size is stored unclamped, and caption_burn_filter raises it to 8 only
         // when burning.
         CaptionDocument& doc = caption_document(c, text_field(p, "path"));
         if (auto font = opt_text(p, "font")) doc.style.font = std::move(*font);
         if (auto size = count32_field(p, "size")) doc.style.size = *size;
         if (auto color = opt_text(p, "color")) doc.style.color = std::move(*color);
         if (auto background = opt_text(p, "background")) doc.style.background = std::move(*background);
         if (auto position = opt_text(p, "position")) doc.style.position = std::move(*position);
         return object({{"captions", value(doc)}});
       }},
  };
  return actions;
}

}  // namespace

std::expected<json::Value, std::string> dispatch_write(Catalog& catalog, std::string_view action,
                                                       const json::Value& payload) {
  // Looks the action up in the write table; it runs inside update_catalog from studio_dispatch.
  const auto& actions = write_actions();
  const auto handler = actions.find(action);
  // Unknown names fail with the name in the message and the handler table untouched.
  if (handler == actions.end()) return std::unexpected(fmt::format("unknown studio action: {}", action));
  return handler->second(catalog, payload);
}

// Sends each action to the path that suits its locking: caption actions manage their own, reads
// only load, and writes go through update_catalog.
std::expected<json::Value, std::string> studio_dispatch(const std::filesystem::path& folder,
                                                        std::string_view action, const json::Value& payload) {
  // The caption actions that run ffmpeg or a transcriber hold the lock only around their own load and save.
  if (action == "captions_generate") return captions_generate_action(folder, payload);
  if (action == "captions_edit") return captions_edit_action(folder, payload);
  if (action == "captions_export") return captions_export_action(folder, payload);
  // These read actions load through load_ready and never write the catalog back.
  if (action == "get" || action == "filter" || action == "settings_get") {
    auto catalog = load_ready(folder);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (action == "get") return catalog_value(*catalog);
    if (action == "filter") {
      return object({{"rows", value(filter_rows(*catalog, text_field(payload, "folderId"),
                                                text_field(payload, "categoryId"), text_field(payload, "tag"),
                                                text_field(payload, "query")))}});
    }
    // autoCheck counts as on unless it is sent and as_bool gives false: missing gives true, false
    // gives false, true gives true.
    const json::Value* auto_check = payload_value(payload, "autoCheck");
    return settings_snapshot(*catalog, !(auto_check != nullptr && auto_check->as_bool() == false),
                             flag_field(payload, "autoDownload"), flag_field(payload, "autoInstall"),
                             text_field(payload, "screen"), text_field(payload, "camera"));
  }
  // Every remaining action, including unknown ones, runs inside update_catalog, which hands the
  // handler the catalog to change.
  return update_catalog(folder, [&](Catalog& catalog) { return dispatch_write(catalog, action, payload); });
}

}  // namespace kestro::project
