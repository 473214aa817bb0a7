/*
 * Builds the default shortcut hooks: quick recording start and stop through the recording
 * commands, studio dispatch from the project catalog, and hiding the camera bubble.
 */
#include "session/shortcut_services.hpp"

#include <optional>
#include <utility>

#include "camera/live_bubble.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "recording/recording_commands.hpp"

namespace kestrova::session {

ShortcutServices default_shortcut_services() {
  ShortcutServices services;
  services.start_quick_recording = [](AppSession& session) {
    // A quick recording passes std::nullopt as do_start's second argument.
    return recording::do_start(session, std::nullopt);
  };
  services.stop_quick_recording = [](AppSession& session) { return recording::do_stop(session); };
  services.studio_dispatch = kestro::project::studio_dispatch;
  services.toggle_camera_bubble_hidden =
      [](const std::filesystem::path& home) -> std::expected<void, std::string> {
    // Only a failure is kept, with its error moved into the unexpected; a successful toggle's
    // value is dropped.
    if (auto toggled = camera::toggle_camera_bubble_hidden(home); !toggled) {
      return std::unexpected(std::move(toggled.error()));
    }
    return {};
  };
  return services;
}

}  // namespace kestrova::session
