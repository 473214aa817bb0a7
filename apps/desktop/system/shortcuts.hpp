#pragma once
// The studio's three system-wide shortcuts: record (start or stop a quick recording), pause (pause or resume
// the prompter) and bubble hide (hide or show the camera bubble). Their chords are the catalog's bindings,
// read afresh at every registration, with built-in defaults; presses reach the front end through the events
// "recording-state" (record) and "prompter-paused" (pause).
//
// The operations of other areas that the handlers run (the quick-recording start and stop, the catalog's
// actions and bindings, the bubble toggle) are the session's ShortcutServices
// (session/shortcut_services.hpp), so this file depends on none of them. The shortcuts are registered for one
// session: their handlers keep a weak reference to it and do nothing once it is gone.
//
// Threads: registration runs on the thread of the setup hook or of the "apply_shortcuts" command; the
// handlers run on the global-shortcut facility's event thread, at the same time as commands. A press whose
// work fails reports nothing beyond its event and logs nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"
#include "session/shortcut_services.hpp"
#include "system/global_shortcuts.hpp"

namespace kestrova::system {

inline constexpr std::string_view RECORD_ACTION = "record";
inline constexpr std::string_view PAUSE_ACTION = "pause";
inline constexpr std::string_view BUBBLE_HIDE_ACTION = "bubble_hide";
inline constexpr std::string_view RECORD_DEFAULT_CHORD = "CommandOrControl+Shift+R";
inline constexpr std::string_view PAUSE_DEFAULT_CHORD = "CommandOrControl+Shift+P";
inline constexpr std::string_view BUBBLE_HIDE_DEFAULT_CHORD = "CommandOrControl+Shift+H";

// The chord to register for `action`: the catalog's binding in the library folder (library_root, read by
// kestro::project::registered_shortcut), else `default_chord`.
std::string saved_shortcut(std::string_view action, std::string_view default_chord);

// Register one shortcut with its handler: the saved chord, or the default when the saved one does not parse.
// Errors: the parse error of the default, or the facility's refusal (no fallback then).
// The handler acts for `session` while it lives (a session not owned by a shared_ptr gets no presses).
std::expected<void, std::string> register_record_shortcut(AppSession& session, GlobalShortcuts& facility);
std::expected<void, std::string> register_pause_shortcut(AppSession& session, GlobalShortcuts& facility);
std::expected<void, std::string> register_bubble_hide_shortcut(AppSession& session,
                                                               GlobalShortcuts& facility);

// Unregisters every shortcut, then registers record, bubble hide and pause in that order; the first failure
// ends it with its text, leaving the later ones unregistered.
std::expected<void, std::string> apply_shortcuts(AppSession& session, GlobalShortcuts& facility);

// The record shortcut's start or stop: the project-recording sentence while a iso session runs, else
// the stop when a quick recording runs, else the start. Success and failure both carry the text for
// "recording-state".
std::expected<std::string, std::string> on_record_shortcut(AppSession& session);

// The handlers' work for one press of the session's shortcut.
void handle_record_shortcut(AppSession& session);
void handle_pause_shortcut(AppSession& session);
void handle_bubble_hide_shortcut(AppSession& session);

// The session's facility (`session.shortcuts.facility`), connecting to $DISPLAY on the first call. The error
// is connect's. For the setup hook, on the main thread.
std::expected<std::shared_ptr<GlobalShortcuts>, std::string> ensure_global_shortcuts(AppSession& session);

// Command "apply_shortcuts": apply_shortcuts on the session's facility. Without one (no X display):
// "global shortcuts are not available: there is no X display".
std::expected<void, std::string> apply_shortcuts(AppSession& session);

}  // namespace kestrova::system
