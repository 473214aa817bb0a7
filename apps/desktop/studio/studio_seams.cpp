#include "studio/studio_seams.hpp"

#include "preview/preview_commands.hpp"

#include <spdlog/spdlog.h>

#include "camera/camera_bubble.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog_dispatch.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::shell {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// Where a default stands for a part of the program that is not in this build, a writer refuses with a
// sentence that says so, so that nothing claims to have stored what it did not.
constexpr std::string_view NO_CAMERA_BUBBLES = "camera bubbles cannot be stored in this build";

}  // namespace

StudioSeams default_studio_seams() {
  StudioSeams seams;
  seams.studio_dispatch = kestro::project::studio_dispatch;
  seams.restart_preview = [](AppSession& session) { return restart_preview(session); };
  seams.load_camera_bubble = desktop::load_camera_bubble;
  seams.save_camera_bubble = desktop::save_camera_bubble;
  seams.read_shape_book = [](const fs::path&, std::uint32_t) { return ShapeBook{}; };
  seams.store_shape_look = [](const fs::path&, std::uint32_t, std::string_view,
                              const kestro::project::ShapeLook&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(NO_CAMERA_BUBBLES));
  };
  seams.retarget_live_display = kestro::capture::overlay::retarget_live_display;
  return seams;
}

StudioSeams& studio_seams() {
  static StudioSeams seams = default_studio_seams();
  return seams;
}

}  // namespace kestrova::shell
