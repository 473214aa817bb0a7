#include "system/shortcuts.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "app/session.hpp"
#include "app/startup.hpp"
#include "ipc/events.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "system/system_errors.hpp"

namespace kestrova::shell {
namespace {

std::mutex services_mutex;
std::shared_ptr<const ShortcutServices> current_services = std::make_shared<const ShortcutServices>();

std::shared_ptr<const ShortcutServices> services() {
  std::lock_guard lock(services_mutex);
  return current_services;
}

std::expected<void, std::string> register_one(GlobalShortcuts& facility, std::string_view action,
                                              std::string_view default_chord, ShortcutHandler handler) {
  std::string chord = saved_shortcut(action, default_chord);
  auto key = parse_hotkey(chord);
  if (!key) {
    // A stored binding that does not parse gives way to the built-in chord.
    chord = std::string(default_chord);
    key = parse_hotkey(chord);
    if (!key) return std::unexpected(key.error());
  }
  return facility.register_hotkey(chord, *key, std::move(handler));
}

}  // namespace

void set_shortcut_services(ShortcutServices next) {
  auto shared = std::make_shared<const ShortcutServices>(std::move(next));
  std::lock_guard lock(services_mutex);
  current_services = std::move(shared);
}

std::optional<std::string> catalog_shortcut(const std::filesystem::path& folder, std::string_view action) {
  auto catalog = kestro::project::load_ready(folder);
  if (!catalog) return std::nullopt;
  const auto& bindings = catalog->shortcuts.bindings;
  const auto it = bindings.find(action);
  if (it == bindings.end() || kestro::json::trim(it->second).empty()) return std::nullopt;
  return it->second;
}

std::string saved_shortcut(std::string_view action, std::string_view default_chord) {
  const auto s = services();
  const std::filesystem::path folder = library_root();
  std::optional<std::string> chord =
      s->registered_shortcut ? s->registered_shortcut(folder, action) : catalog_shortcut(folder, action);
  if (chord && !kestro::json::trim(*chord).empty()) return std::move(*chord);
  return std::string(default_chord);
}

std::expected<void, std::string> register_record_shortcut(GlobalShortcuts& facility) {
  return register_one(facility, RECORD_ACTION, RECORD_DEFAULT_CHORD, &handle_record_shortcut);
}

std::expected<void, std::string> register_pause_shortcut(GlobalShortcuts& facility) {
  return register_one(facility, PAUSE_ACTION, PAUSE_DEFAULT_CHORD, &handle_pause_shortcut);
}

std::expected<void, std::string> register_bubble_hide_shortcut(GlobalShortcuts& facility) {
  return register_one(facility, BUBBLE_HIDE_ACTION, BUBBLE_HIDE_DEFAULT_CHORD, &handle_bubble_hide_shortcut);
}

std::expected<void, std::string> apply_shortcuts(GlobalShortcuts& facility) {
  facility.unregister_all();
  if (auto r = register_record_shortcut(facility); !r) return r;
  if (auto r = register_bubble_hide_shortcut(facility); !r) return r;
  return register_pause_shortcut(facility);
}

std::expected<std::string, std::string> on_record_shortcut(AppSession& session) {
  if (auto iso = session.projects.iso.lock(); iso && **iso) {
    return system_refusal(SystemError::ProjectRecordingRuns);
  }
  bool running = false;
  if (auto take = session.recording.live_take.lock()) running = (**take).phase() == SlotPhase::Running;
  const auto s = services();
  if (running) {
    if (!s->stop_quick_recording) return system_refusal(SystemError::QuickRecordingUnavailable);
    return s->stop_quick_recording(session);
  }
  if (!s->start_quick_recording) return system_refusal(SystemError::QuickRecordingUnavailable);
  return s->start_quick_recording(session);
}

void handle_record_shortcut(const HotKey&, KeyState state) {
  if (state != KeyState::Pressed) return;
  AppSession* session = services()->session;
  if (session == nullptr) return;
  auto answer = on_record_shortcut(*session);
  emit_event("recording-state", kestro::json::Value(answer ? std::move(*answer) : std::move(answer.error())));
}

void handle_pause_shortcut(const HotKey&, KeyState state) {
  if (state != KeyState::Pressed) return;
  const auto s = services();
  if (!s->studio_dispatch) return;
  auto answer = s->studio_dispatch(library_root(), "toggle_prompter", kestro::json::Value::object());
  if (!answer) return;
  const kestro::json::Value* paused = answer->find("paused");
  if (paused == nullptr || !paused->is_bool()) return;
  emit_event("prompter-paused", *paused);
}

void handle_bubble_hide_shortcut(const HotKey&, KeyState state) {
  if (state != KeyState::Pressed) return;
  const auto s = services();
  if (s->toggle_camera_bubble_hidden) (void)s->toggle_camera_bubble_hidden(kestro::sys::settings_home());
}

std::expected<void, std::string> apply_shortcuts() {
  GlobalShortcuts* facility = global_shortcuts();
  if (facility == nullptr) {
    return system_refusal(SystemError::NoShortcutDisplay);
  }
  return apply_shortcuts(*facility);
}

}  // namespace kestrova::shell
