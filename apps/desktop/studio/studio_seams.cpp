/*
 * Holds one process-wide table of seams that the studio calls through, filled with the real
 * catalog dispatch, preview restart, camera bubble and shape-look storage, and live overlay
 * retargeting. Callers can replace any entry through the non-const reference that studio_seams
 * returns.
 */
#include "studio/studio_seams.hpp"

#include "preview/preview_commands.hpp"

#include <spdlog/spdlog.h>

#include "camera/camera_bubble.hpp"
#include "camera/shape_looks.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog_dispatch.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::shell {

namespace fs = std::filesystem;
namespace json = kestro::json;

StudioSeams default_studio_seams() {
  StudioSeams seams;
  seams.studio_dispatch = kestro::project::studio_dispatch;
  seams.restart_preview = [](AppSession& session) { return restart_preview(session); };
  seams.load_camera_bubble = desktop::load_camera_bubble;
  seams.save_camera_bubble = desktop::save_camera_bubble;
  seams.read_shape_book = desktop::read_shape_book;
  seams.store_shape_look = desktop::store_shape_look;
  seams.retarget_live_display = kestro::capture::overlay::retarget_live_display;
  return seams;
}

StudioSeams& studio_seams() {
  // A function-local static is built once, on the first call, and the language runs that
  // initialization only once even when first calls race. Every later caller gets the same object,
  // including any entries replaced since.
  static StudioSeams seams = default_studio_seams();
  return seams;
}

}  // namespace kestrova::shell
