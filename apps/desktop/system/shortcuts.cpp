/*
 * Binds the record, pause and camera-bubble-hide actions to global chords and runs them when
 * pressed. Each action's chord comes from the library's saved binding or its built-in default.
 * register_one parses it and registers a handler that runs the action's handle_ function on a
 * press, if the session still exists. apply_shortcuts clears the facility and registers all three
 * again. ensure_global_shortcuts makes the facility lazily and keeps it in the session.
 */
#include "system/shortcuts.hpp"

#include <memory>
#include <utility>

#include "app/storage.hpp"
#include "ipc/events.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_studio.hpp"
#include "kestro/sys/env.hpp"
#include "session/session.hpp"
#include "system/system_errors.hpp"

namespace kestrova::system {
namespace {

// A handler that runs `work` for the session on presses, while the session lives.
ShortcutHandler for_session(AppSession& session, void (*work)(AppSession&)) {
  // Only a weak pointer is captured, so a registered chord does not keep the session alive. A
  // press after the session is gone does nothing, and releases are ignored.
  return [owner = session.weak_from_this(), work](const HotKey&, KeyState state) {
    if (state != KeyState::Pressed) return;
    if (const std::shared_ptr<AppSession> live = owner.lock()) work(*live);
  };
}

std::expected<void, std::string> register_one(AppSession& session, GlobalShortcuts& facility,
                                              std::string_view action, std::string_view default_chord,
                                              void (*work)(AppSession&)) {
  std::string chord = saved_shortcut(action, default_chord);
  auto key = parse_hotkey(chord);
  if (!key) {
    // A stored binding that does not parse gives way to the built-in chord.
    chord = std::string(default_chord);
    key = parse_hotkey(chord);
    if (!key) return std::unexpected(key.error());
  }
  // The chord passed is the one actually parsed, so errors name the default whenever the stored
  // binding was replaced.
  return facility.register_hotkey(chord, *key, for_session(session, work));
}

}  // namespace

std::string saved_shortcut(std::string_view action, std::string_view default_chord) {
  std::optional<std::string> chord = kestro::project::registered_shortcut(app::library_root(), action);
  if (chord) return std::move(*chord);
  return std::string(default_chord);
}

std::expected<void, std::string> register_record_shortcut(AppSession& session, GlobalShortcuts& facility) {
  return register_one(session, facility, RECORD_ACTION, RECORD_DEFAULT_CHORD, &handle_record_shortcut);
}

std::expected<void, std::string> register_pause_shortcut(AppSession& session, GlobalShortcuts& facility) {
  return register_one(session, facility, PAUSE_ACTION, PAUSE_DEFAULT_CHORD, &handle_pause_shortcut);
}

std::expected<void, std::string> register_bubble_hide_shortcut(AppSession& session,
                                                               GlobalShortcuts& facility) {
  return register_one(session, facility, BUBBLE_HIDE_ACTION, BUBBLE_HIDE_DEFAULT_CHORD,
                      &handle_bubble_hide_shortcut);
}

std::expected<void, std::string> apply_shortcuts(AppSession& session, GlobalShortcuts& facility) {
  // Everything is ungrabbed first, then the actions are registered in the order record, bubble
  // hide, pause. The first error is returned and the rest are not tried, so a taken bubble-hide
  // chord leaves record bound and pause unbound.
  facility.unregister_all();
  if (auto r = register_record_shortcut(session, facility); !r) return r;
  if (auto r = register_bubble_hide_shortcut(session, facility); !r) return r;
  return register_pause_shortcut(session, facility);
}

std::expected<std::string, std::string> on_record_shortcut(AppSession& session) {
  if (auto iso = session.iso.slot.lock(); iso && session::iso_held(**iso)) {
    return system_refusal(SystemError::ProjectRecordingRuns);
  }
  bool running = false;
  // The shortcut toggles the quick recording: a live take whose phase is Running is stopped, and
  // anything else starts one. A missing service for the chosen direction is refused.
  if (auto take = session.recording.live_take.lock()) running = (**take).phase() == app::SlotPhase::Running;
  const session::ShortcutServices& s = session.services.shortcuts;
  if (running) {
    if (!s.stop_quick_recording) return system_refusal(SystemError::QuickRecordingUnavailable);
    return s.stop_quick_recording(session);
  }
  if (!s.start_quick_recording) return system_refusal(SystemError::QuickRecordingUnavailable);
  return s.start_quick_recording(session);
}

void handle_record_shortcut(AppSession& session) {
  auto answer = on_record_shortcut(session);
  // The answer is announced whether it is a success or an error.
  ipc::announce(session::TAKE_STATE, answer);
}

void handle_pause_shortcut(AppSession& session) {
  const session::ShortcutServices& s = session.services.shortcuts;
  if (!s.studio_dispatch) return;
  auto answer = s.studio_dispatch(app::library_root(), "toggle_prompter", kestro::json::Value::object());
  // A missing service, a failed dispatch, or an answer without a boolean "paused" ends here with
  // no event emitted.
  if (!answer) return;
  const kestro::json::Value* paused = answer->find("paused");
  if (paused == nullptr || !paused->is_bool()) return;
  ipc::emit_event("prompter-paused", *paused);
}

void handle_bubble_hide_shortcut(AppSession& session) {
  const session::ShortcutServices& s = session.services.shortcuts;
  // The toggle's result is dropped, so a failure is not reported.
  if (s.toggle_camera_bubble_hidden) (void)s.toggle_camera_bubble_hidden(kestro::sys::settings_home());
}

std::expected<std::shared_ptr<GlobalShortcuts>, std::string> ensure_global_shortcuts(AppSession& session) {
  auto facility = session.shortcuts.facility.lock_ignoring_poison();
  // Connects on the first call only. A failed connect leaves the slot empty, so the next call
  // tries again.
  if (!*facility) {
    auto connected = GlobalShortcuts::connect();
    if (!connected) return std::unexpected(std::move(connected.error()));
    *facility = std::move(*connected);
  }
  return *facility;
}

std::expected<void, std::string> apply_shortcuts(AppSession& session) {
  // The shared pointer is copied out, so the facility used below stays alive even if the session's
  // slot is replaced meanwhile.
  const std::shared_ptr<GlobalShortcuts> facility = *session.shortcuts.facility.lock_ignoring_poison();
  if (!facility) {
    return system_refusal(SystemError::NoShortcutDisplay);
  }
  return apply_shortcuts(session, *facility);
}

}  // namespace kestrova::system
