/*
 * Finds the saved bubble for a take. It first asks the session's cached listing for the screen
 * facts of the chosen display and window. It then picks a bubble row from the display choice and
 * loads either the project's bubble or the studio's saved bubble for that row.
 */
#include "camera/take_bubble.hpp"

#include "kestro/protocol/names.hpp"
#include "kestro/sys/env.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"

namespace kestrova::camera {

using kestro::protocol::id_or_none;
namespace fs = std::filesystem;

SavedTakeBubble saved_camera_bubble(AppSession& session, std::optional<std::uint32_t> display,
                                    std::optional<std::uint32_t> window, const std::optional<fs::path>& project) {
  SavedTakeBubble saved;
  saved.facts = sources::cached_screen_facts(session.screens, kestro::protocol::CaptureScene::Screen, display,
                                             window, false, session.services.sources.list_sources);
  // The row is the chosen display when id_or_none keeps it, else the facts' display, else 1.
  const std::uint32_t row = id_or_none(display).value_or(id_or_none(saved.facts.display_id).value_or(1));
  // With a project, the bubble comes from camera_bubble_for_project. Without one, it comes from
  // the studio service's saved bubbles.
  saved.bubble = project ? session::camera_bubble_for_project(kestro::sys::settings_home(), project, row)
                         : session.services.studio.load_camera_bubble(kestro::sys::settings_home(), row);
  return saved;
}

}  // namespace kestrova::camera
