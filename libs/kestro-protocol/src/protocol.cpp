/*
 * Holds the text rules and clean-up steps for recording requests. Layout and scene names go
 * through the shared enum naming helpers: layouts are read leniently and scenes exactly.
 * apply_take_plan settles the display list and the audio and camera switches of a request.
 * normalize_exclude_apps cleans a list of app names. EngineError and auto_source_label build the
 * texts shown to the user.
 */
#include "kestro/protocol/protocol.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestro/json/text.hpp"

namespace kestro::protocol {

std::string_view layout_name(LayoutMode layout) {
  return kestro::json::enum_name(layout);
}

std::optional<LayoutMode> layout_from_name(std::string_view name) {
  std::string key = kestro::json::ascii_lower(kestro::json::trim(name));
  // Only the plain blank and the hyphen join words; a tab or other white space inside stays and
  // makes the name unknown.
  std::replace_if(
      key.begin(), key.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
  // The aliases are checked after the joining, so "Picture-In-Picture" becomes
  // "picture_in_picture" and maps to Pip.
  if (key == "picture_in_picture") return LayoutMode::Pip;
  if (key == "full_screen") return LayoutMode::Full;
  return kestro::json::enum_from_name<LayoutMode>(key);
}

std::string_view scene_name(CaptureScene scene) {
  return kestro::json::enum_name(scene);
}

std::optional<CaptureScene> scene_from_name(std::string_view name) {
  return kestro::json::enum_from_name<CaptureScene>(name);
}

void RecordRequest::apply_take_plan() {
  std::vector<std::uint32_t> ids;
  ids.reserve(display_ids.size() + 1);
  for (const std::uint32_t id : display_ids) {
    // Zeros and repeats are dropped and the first occurrence keeps its place: {3,0,3,5} gives
    // {3,5}.
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  // A chosen id of zero counts as no choice and is cleared.
  if (display_id == 0u) display_id.reset();
  if (display_id) {
    // A chosen display not yet listed goes in front: 7 with {3,5} gives {7,3,5}.
    if (std::find(ids.begin(), ids.end(), *display_id) == ids.end()) ids.insert(ids.begin(), *display_id);
    display_ids = std::move(ids);
  } else if (!ids.empty()) {
    display_ids = std::move(ids);
  }

  // A mute or a zero gain turns the microphone or system audio off; the camera instead stays,
  // forced to muted with gain 0.
  if (mic_muted || mic_gain == 0) {
    microphone = false;
    microphone_ids.clear();
  }
  if (system_muted || system_gain == 0) system_audio = false;
  if (camera_muted || camera_gain == 0) {
    camera_gain = 0;
    camera_muted = true;
  }
}

std::vector<std::string> normalize_exclude_apps(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    const std::string_view trimmed = kestro::json::trim(name);
    if (trimmed.empty()) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return kestro::json::eq_ignore_ascii_case(k, trimmed);
    });
    if (!seen) kept.emplace_back(trimmed);
  }
  return kept;
}

std::string EngineError::to_string() const {
  switch (kind) {
    case Kind::Message:
      return detail;
    case Kind::Unsupported:
      return fmt::format("unsupported: {}", detail);
    case Kind::CaptureFailed:
      return fmt::format("capture failed: {}", detail);
    case Kind::NoDisplay:
      return "no display found";
    case Kind::WindowNotFound:
      return fmt::format("window {} was not found", id);
    case Kind::DisplayNotFound:
      return fmt::format("display {} was not found", id);
  }
  // Reached only for a kind value outside the listed enumerators.
  return detail;
}

std::string_view source_kind_name(SourceKind kind) {
  return kestro::json::enum_name(kind);
}

std::string auto_source_label(std::string_view display_label) {
  const std::string_view trimmed = kestro::json::trim(display_label);
  // A label that is blank after trimming gives the plain "Display".
  if (trimmed.empty()) return "Display";
  return fmt::format("Auto \u00b7 {}", trimmed);
}

}  // namespace kestro::protocol
