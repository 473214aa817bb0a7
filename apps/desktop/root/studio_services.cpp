#include "session/studio_services.hpp"

#include <spdlog/spdlog.h>

#include "camera/shape_looks.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "preview/preview_commands.hpp"
#include "session/camera_bubble.hpp"
#include "session/session.hpp"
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
  services.retarget_live_display = [](AppSession& session, std::uint32_t display) {
    return session.bubble->retarget_display(display);
  };
  services.close_live_bubble = [](AppSession& session) { (void)session.bubble->close(0); };
  return services;
}

}  // namespace kestrova::session
