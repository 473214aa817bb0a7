#include "studio/preset_commands.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/protocol/names.hpp"
#include "kestro/protocol/protocol.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/studio_services.hpp"
#include "sources/names.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::studio {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace protocol = kestro::protocol;

namespace {

using OptId = std::optional<std::uint32_t>;

// ---- Reading the loaded preset ----
// The preset comes from the catalog's reply as a JSON value and is read member by member: a member that is
// absent or of another kind takes the step's fallback.

// A JSON number that is a non-negative integer, as u32 by its low 32 bits.
OptId count_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> whole = value->as_u64();
  if (!whole) return std::nullopt;
  return static_cast<std::uint32_t>(*whole);
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->if_string();
}

std::optional<bool> flag_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_bool();
}

std::optional<double> number_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_f64();
}

// The counts among an array's elements (others skipped); not an array gives none.
std::vector<std::uint32_t> counts_in(const json::Value* value) {
  std::vector<std::uint32_t> out;
  const json::Array* items = value != nullptr ? value->if_array() : nullptr;
  if (items == nullptr) return out;
  for (const json::Value& item : *items) {
    if (OptId n = count_of(&item)) out.push_back(*n);
  }
  return out;
}

// The text elements of an array (others skipped); not an array gives none.
std::vector<std::string> texts_in(const json::Value* value) {
  std::vector<std::string> out;
  const json::Array* items = value != nullptr ? value->if_array() : nullptr;
  if (items == nullptr) return out;
  for (const json::Value& item : *items) {
    if (const std::string* text = item.if_string()) out.push_back(*text);
  }
  return out;
}

// An object whose values are all texts; anything else reads as nothing.
std::optional<sources::NameMap> name_map_of(const json::Value* value) {
  const json::Object* members = value != nullptr ? value->if_object() : nullptr;
  if (members == nullptr) return std::nullopt;
  sources::NameMap names;
  for (const auto& [key, name] : *members) {
    const std::string* text = name.if_string();
    if (text == nullptr) return std::nullopt;
    names.emplace(key, *text);
  }
  return names;
}

// The regions whose four sides are all counts; other elements are skipped.
std::vector<kestro::protocol::NormRect> regions_in(const json::Value* value) {
  std::vector<kestro::protocol::NormRect> out;
  const json::Array* items = value != nullptr ? value->if_array() : nullptr;
  if (items == nullptr) return out;
  for (const json::Value& item : *items) {
    const OptId x = count_of(item.find("x"));
    const OptId y = count_of(item.find("y"));
    const OptId width = count_of(item.find("width"));
    const OptId height = count_of(item.find("height"));
    if (x && y && width && height) out.push_back({*x, *y, *width, *height});
  }
  return out;
}

// The display the studio keeps for a preset's source: none for a window source; for a display source that
// display when it is among the eligible displays (or there are none), else the first eligible; for any other
// source the first eligible display, or none.
OptId kept_display(std::string_view source_kind, std::uint32_t source_id,
                   const std::vector<std::uint32_t>& displays) {
  if (source_kind == "display") {
    return keep_eligible_display(source_id != 0 ? OptId(source_id) : std::nullopt, std::nullopt,
                                          displays);
  }
  return keep_eligible_display(std::nullopt, std::nullopt, displays);
}

// The display that receives the preset's camera bubble and shape looks.
std::uint32_t bubble_display_for(const json::Value& preset, OptId kept,
                                 const std::vector<std::uint32_t>& displays) {
  const json::Value* bubble = preset.find("bubble");
  const std::uint32_t start = count_of(bubble != nullptr ? bubble->find("displayId") : nullptr).value_or(1);
  if (kept) return *kept;
  const std::vector<std::uint32_t> eligible = eligible_display_ids(displays);
  if (!eligible.empty()) {
    const bool listed = std::find(eligible.begin(), eligible.end(), start) != eligible.end();
    return start != 0 && listed ? start : eligible.front();
  }
  return start != 0 ? start : 1;
}

// The preset's camera bubble for a display, each member with its own fallback.
session::CameraBubble bubble_from(const json::Value& preset, std::uint32_t display) {
  const json::Value* bubble = preset.find("bubble");
  auto member = [&](std::string_view key) { return bubble != nullptr ? bubble->find(key) : nullptr; };
  session::CameraBubble out;
  out.display_id = display;
  out.shape = text_of(member("shape")).value_or("circle");
  out.x = number_of(member("x")).value_or(1.0);
  out.y = number_of(member("y")).value_or(1.0);
  out.size = number_of(member("size")).value_or(0.22);
  out.mirror = flag_of(member("mirror")).value_or(false);
  out.border = flag_of(member("border")).value_or(false);
  out.hidden = flag_of(member("hidden")).value_or(false);
  out.cutout_quality = "balanced";
  if (const std::optional<std::string> word = text_of(member("cutoutQuality"))) {
    if (auto quality = kestro::project::parse_cutout_quality(*word)) out.cutout_quality = std::move(*quality);
  }
  return out;
}

// Stores each shape look of the preset whose shape is a text and whose look reads; the first error ends it.
std::expected<void, std::string> store_shape_looks(const session::StudioServices& studio,
                                                   const json::Value& preset, const fs::path& root,
                                                   std::uint32_t display) {
  const json::Value* shapes = preset.find("shapes");
  const json::Array* items = shapes != nullptr ? shapes->if_array() : nullptr;
  if (items == nullptr) return {};
  for (const json::Value& item : *items) {
    const std::optional<std::string> shape = text_of(item.find("shape"));
    const json::Value* look_value = item.find("look");
    if (!shape || look_value == nullptr) continue;
    auto look = json::from_value<kestro::project::ShapeLook>(*look_value);
    if (!look) continue;
    if (auto stored = studio.store_shape_look(root, display, *shape, *look); !stored) return stored;
  }
  return {};
}

// Writes the preset into the studio state: the set-up fields with their fallbacks, the regions and the
// source.
void write_state(session::SessionState& state, const json::Value& preset, bool window_source,
                 std::uint32_t source_id, OptId kept, std::vector<kestro::protocol::NormRect> regions) {
  state.scene = protocol::scene_named(text_of(preset.find("scene")).value_or("screen"));
  state.layout = protocol::layout_named(text_of(preset.find("layout")).value_or("pip"));
  state.codec = protocol::codec_named(text_of(preset.find("codec")).value_or("h264"));
  // Clamped like a saved preset's, so a hand-edited catalog cannot reach the capture with an unusable size.
  state.output_long_edge = std::clamp(count_of(preset.find("longEdge")).value_or(1920), PRESET_MIN_LONG_EDGE,
                                      PRESET_MAX_LONG_EDGE);
  state.fps = count_of(preset.find("fps")) == OptId(60) ? 60 : 30;
  state.high_quality = flag_of(preset.find("highQuality")).value_or(false);
  if (OptId camera = count_of(preset.find("cameraIndex"))) state.camera_index = camera;
  state.camera_b_index = count_of(preset.find("cameraBIndex"));
  state.microphone_ids = texts_in(preset.find("microphoneIds"));
  state.microphone = flag_of(preset.find("microphone")).value_or(!state.microphone_ids.empty());
  state.system_audio = flag_of(preset.find("systemAudio")).value_or(true);
  state.exclude_apps = kestro::protocol::normalize_exclude_apps(texts_in(preset.find("excludeApps")));
  state.regions = std::move(regions);
  if (window_source) {
    state.window_id = source_id;
    state.display_id = std::nullopt;
  } else {
    state.window_id = std::nullopt;
    state.display_id = kept;
  }
}

// The studio state's camera index; none when the lock is poisoned.
OptId state_camera(AppSession& session) {
  auto state = session.state.lock();
  if (!state) return std::nullopt;
  return (*state)->camera_index;
}

// ---- Building the save payload ----

json::Value texts_value(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

json::Value optional_id(OptId id) {
  return id ? json::Value(*id) : json::Value(nullptr);
}

json::Value bubble_value(const session::CameraBubble& bubble) {
  return json::Value::object({{"displayId", bubble.display_id},
                              {"shape", bubble.shape},
                              {"x", bubble.x},
                              {"y", bubble.y},
                              {"size", bubble.size},
                              {"mirror", bubble.mirror},
                              {"border", bubble.border},
                              {"hidden", bubble.hidden},
                              {"cutoutQuality", bubble.cutout_quality}});
}

json::Value shapes_value(const session::ShapeBook& book) {
  json::Array out;
  for (const auto& [shape, look] : book) {
    out.push_back(json::Value::object({{"shape", shape}, {"look", json::to_value(look)}}));
  }
  return out;
}

json::Value regions_value(const std::vector<kestro::protocol::NormRect>& regions) {
  json::Array out;
  for (const kestro::protocol::NormRect& r : regions) {
    out.push_back(json::Value::object({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}));
  }
  return out;
}

json::Value names_value(const sources::NameMap& names) {
  json::Object out;
  for (const auto& [key, name] : names) out.emplace(key, name);
  return out;
}

bool given(const std::optional<std::string>& text) {
  return text && !json::trim(*text).empty();
}

}  // namespace

std::expected<json::Value, std::string> save_studio_preset(AppSession& session,
                                                           std::optional<std::string> name,
                                                           std::optional<std::string> id) {
  session::SessionState state;
  {
    auto locked = session::lock_field(session.state);
    if (!locked) return std::unexpected(locked.error());
    state = **locked;
  }
  const OptId window = protocol::id_or_none(state.window_id);
  const OptId display = protocol::id_or_none(state.display_id);
  const std::string_view source_kind = window ? "window" : display ? "display" : "any";
  const std::uint32_t source_id = window ? *window : display.value_or(0);
  const std::uint32_t bubble_display = display.value_or(1);

  const fs::path root = kestro::sys::settings_home();
  const session::CameraBubble bubble = session.services.studio.load_camera_bubble(root, bubble_display);
  const session::ShapeBook looks = session.services.studio.read_shape_book(root, bubble_display);
  const sources::NameMap names = sources::display_name_book(kestro::sys::settings_home());

  json::Value payload = json::Value::object({
      {"scene", state.scene.text},
      {"layout", state.layout.text},
      {"codec", state.codec.text},
      {"sourceKind", source_kind},
      {"sourceId", source_id},
      {"cameraIndex", optional_id(state.camera_index)},
      {"cameraBIndex", optional_id(state.camera_b_index)},
      {"microphone", state.microphone},
      {"systemAudio", state.system_audio},
      {"highQuality", state.high_quality},
      {"microphoneIds", texts_value(state.microphone_ids)},
      {"excludeApps", texts_value(state.exclude_apps)},
      {"longEdge", state.output_long_edge},
      {"fps", state.fps},
      {"bubble", bubble_value(bubble)},
      {"shapes", shapes_value(looks)},
      {"regions", regions_value(state.regions)},
      {"displayNames", names_value(names)},
  });
  // Sent as given: the catalog trims them itself.
  if (given(name)) payload["name"] = std::move(*name);
  if (given(id)) payload["id"] = std::move(*id);
  return session.services.studio.studio_dispatch(library_of(session), "save_studio_preset", payload);
}

std::expected<json::Value, std::string> apply_studio_preset(AppSession& session, const std::string& id) {
  // Nothing is touched while the source is held or a stream runs.
  if (source_locked(session)) return studio_refusal(StudioError::PresetLockedByRecording);
  if (studio_publishing(session)) return studio_refusal(StudioError::PresetLockedByStream);

  // The catalog makes the preset active and gives its mix, roles, prompter and displays to the catalog.
  auto reply = session.services.studio.studio_dispatch(library_of(session), "load_studio_preset",
                                                       json::Value::object({{"id", id}}));
  if (!reply) return reply;
  const json::Value& preset = std::as_const(*reply)["preset"];  // null when absent
  const fs::path root = kestro::sys::settings_home();

  // Display nicknames; a failure is ignored.
  if (std::optional<sources::NameMap> names = name_map_of(preset.find("displayNames"))) {
    (void)sources::merge_display_names(kestro::sys::settings_home(), *names);
  }

  // The source, the kept display and the bubble display.
  const std::vector<std::uint32_t> displays = counts_in(preset.find("displays"));
  const std::string source_kind = text_of(preset.find("sourceKind")).value_or("any");
  const std::uint32_t source_id = count_of(preset.find("sourceId")).value_or(0);
  const bool window_source = source_kind == "window" && source_id != 0;
  const OptId kept = window_source ? std::nullopt : kept_display(source_kind, source_id, displays);
  const std::uint32_t bubble_display = bubble_display_for(preset, kept, displays);

  // The camera bubble and the shape looks of that display.
  if (auto saved = session.services.studio.save_camera_bubble(root, bubble_from(preset, bubble_display));
      !saved) {
    return std::unexpected(saved.error());
  }
  if (auto stored = store_shape_looks(session.services.studio, preset, root, bubble_display); !stored) {
    return std::unexpected(stored.error());
  }

  // The studio state.
  std::vector<kestro::protocol::NormRect> regions = regions_in(preset.find("regions"));
  const OptId camera_before = state_camera(session);
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    write_state(**state, preset, window_source, source_id, kept, std::move(regions));
  }

  // The remembered camera, only when it changed; a failure is ignored.
  if (const OptId camera = state_camera(session); camera && camera != camera_before) {
    (void)app::remember_camera(kestro::sys::settings_home(), camera);
  }

  // A live camera bubble follows the display.
  OptId display;
  if (auto state = session.state.lock()) display = (*state)->display_id;
  if (display) (void)session.services.studio.retarget_live_display(*display);

  // The preset's layout stays at the next adoption; the picture is saved and the preview restarted.
  acknowledge_saved_layout(session);
  persist_studio_picture(session);
  if (auto restarted = session.services.studio.restart_preview(session); !restarted) {
    return std::unexpected(restarted.error());
  }
  return reply;
}

std::expected<json::Value, std::string> rename_studio_preset(AppSession& session, const std::string& id,
                                                             const std::string& name) {
  return session.services.studio.studio_dispatch(library_of(session), "rename_studio_preset",
                                                 json::Value::object({{"id", id}, {"name", name}}));
}

std::expected<json::Value, std::string> delete_studio_preset(AppSession& session, const std::string& id) {
  return session.services.studio.studio_dispatch(library_of(session), "delete_studio_preset",
                                                 json::Value::object({{"id", id}}));
}

}  // namespace kestrova::studio
