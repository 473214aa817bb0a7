#pragma once
// The operations of other areas that the global shortcuts' handlers run: the quick-recording start and stop,
// the catalog's actions and bindings, the bubble toggle. The session holds one set
// (`session.services.shortcuts`), made from `default_shortcut_services()` when the session is built; the
// shortcuts are registered for one session and their handlers reach these through it. Tests replace an entry
// on their own session.
//
// Threads: read by the handlers on the global-shortcut facility's event thread and by registration; replaced
// only before the shortcuts are registered for the session.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"

namespace kestro::json {
class Value;
}

namespace kestrova::session {

struct ShortcutServices {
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
};

// The program's entries: the quick take's do_start (without a layout) and do_stop, the catalog's
// studio_dispatch, the camera bubble's hide toggle.
ShortcutServices default_shortcut_services();

}  // namespace kestrova::session
