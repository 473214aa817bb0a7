/*
 * Wires the studio hooks to existing functions: catalog dispatch, preview restart, camera bubble
 * load and save, shape looks, display retargeting and bubble closing.
 */
#include "session/studio_services.hpp"

#include <spdlog/spdlog.h>

#include "camera/shape_looks.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "preview/preview_commands.hpp"
#include "session/camera_bubble.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
namespace json = kestro::json;

StudioServices default_studio_services() {
  StudioServices services;
  services.studio_dispatch = kestro::project::studio_dispatch;
  services.restart_preview = [](AppSession& session) { return preview::restart_preview(session); };
  services.load_camera_bubble = load_camera_bubble;
  services.save_camera_bubble = save_camera_bubble;
  services.read_shape_book = camera::read_shape_book;
  services.store_shape_look = camera::store_shape_look;
  services.retarget_live_display = kestro::capture::overlay::retarget_live_display;
  // The bubble is closed with a length of 0 and the result is discarded, so this hook reports
  // nothing even when the close fails.
  services.close_live_bubble = [] { (void)kestro::capture::overlay::close_camera_overlay(0); };
  return services;
}

}  // namespace kestrova::session
