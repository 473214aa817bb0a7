#pragma once
// The studio's three system-wide shortcuts: record (start or stop a quick recording), pause (pause or resume
// the prompter) and bubble hide (hide or show the camera bubble). Their chords are the catalog's bindings,
// read afresh at every registration, with built-in defaults; presses reach the front end through the events
// "recording-state" (record) and "prompter-paused" (pause).
//
// The operations of other areas that the handlers run (the quick-recording start and stop, the catalog's
// actions and bindings, the bubble toggle) are given through ShortcutServices, so this file depends on none
// of them; start-up installs the real ones.
//
// Threads: registration runs on the thread of the setup hook or of the "apply_shortcuts" command; the
// handlers run on the global-shortcut facility's event thread, at the same time as commands. A press whose
// work fails reports nothing beyond its event and logs nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/json/value.hpp"
#include "system/global_shortcuts.hpp"

namespace kestrova::shell {

struct AppSession;

inline constexpr std::string_view RECORD_ACTION = "record";
inline constexpr std::string_view PAUSE_ACTION = "pause";
inline constexpr std::string_view BUBBLE_HIDE_ACTION = "bubble_hide";
inline constexpr std::string_view RECORD_DEFAULT_CHORD = "CommandOrControl+Shift+R";
inline constexpr std::string_view PAUSE_DEFAULT_CHORD = "CommandOrControl+Shift+P";
inline constexpr std::string_view BUBBLE_HIDE_DEFAULT_CHORD = "CommandOrControl+Shift+H";

struct ShortcutServices {
  // The session the record shortcut starts and stops its quick recording in (the program's one session); it
  // outlives the services. Without one, a record press does nothing.
  AppSession* session = nullptr;
  // Starts a quick recording with the current studio layout (the recording area's start, called without a
  // layout); answers its text ("recording", "already recording") or its error sentence.
  std::function<std::expected<std::string, std::string>(AppSession&)> start_quick_recording;
  // Stops the running quick recording; answers "stopped", "idle" or its error sentence.
  std::function<std::expected<std::string, std::string>(AppSession&)> stop_quick_recording;
  // Runs a catalog action of the catalog in `folder` with `payload` (the catalog's studio_dispatch).
  std::function<std::expected<kestro::json::Value, std::string>(
      const std::filesystem::path& folder, std::string_view action, const kestro::json::Value& payload)>
      studio_dispatch;
  // Hides or shows the camera bubble; given the settings home.
  std::function<std::expected<void, std::string>(const std::filesystem::path& settings_home)>
      toggle_camera_bubble_hidden;
  // The catalog's chord for a shortcut action, or nothing (the catalog's registered_shortcut). When empty,
  // catalog_shortcut below is used.
  std::function<std::optional<std::string>(const std::filesystem::path& folder, std::string_view action)>
      registered_shortcut;
};

// Installs the services (replacing all of them). Call before the shortcuts are registered. Any thread.
void set_shortcut_services(ShortcutServices services);

// The binding of `action` in the catalog of `folder`, read as the catalog reads it for use (repaired, and
// saved when the repair changed it): nothing when the catalog cannot be read or the binding is missing or
// blank. Stands in for the catalog's registered_shortcut until that is installed.
std::optional<std::string> catalog_shortcut(const std::filesystem::path& folder, std::string_view action);

// The chord to register for `action`: the catalog's binding in the library folder (library_root), else
// `default_chord`.
std::string saved_shortcut(std::string_view action, std::string_view default_chord);

// Register one shortcut with its handler: the saved chord, or the default when the saved one does not parse.
// Errors: the parse error of the default, or the facility's refusal (no fallback then).
std::expected<void, std::string> register_record_shortcut(GlobalShortcuts& facility);
std::expected<void, std::string> register_pause_shortcut(GlobalShortcuts& facility);
std::expected<void, std::string> register_bubble_hide_shortcut(GlobalShortcuts& facility);

// Unregisters every shortcut, then registers record, bubble hide and pause in that order; the first failure
// ends it with its text, leaving the later ones unregistered.
std::expected<void, std::string> apply_shortcuts(GlobalShortcuts& facility);

// The record shortcut's start or stop: the project-recording sentence while a per-source session runs, else
// the stop when a quick recording runs, else the start. Success and failure both carry the text for
// "recording-state".
std::expected<std::string, std::string> on_record_shortcut(AppSession& session);

// The handlers, as the facility calls them (each acts on presses only).
void handle_record_shortcut(const HotKey& key, KeyState state);
void handle_pause_shortcut(const HotKey& key, KeyState state);
void handle_bubble_hide_shortcut(const HotKey& key, KeyState state);

// Command "apply_shortcuts": apply_shortcuts on the process's facility. Without one (no X display):
// "global shortcuts are not available: there is no X display".
std::expected<void, std::string> apply_shortcuts();

}  // namespace kestrova::shell
