#include "studio/studio_seams.hpp"

#include "preview/preview_commands.hpp"

#include <spdlog/spdlog.h>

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

// The default anchor of a "widescreen" bubble of size 0.22 on a 16:9 screen: 6 % of the screen away from the
// right and bottom edges, as a fraction of the free travel (7200 / 7800).
constexpr double DEFAULT_ANCHOR = 7200.0 / 7800.0;

}  // namespace

CameraBubble default_camera_bubble(std::uint32_t display) {
  CameraBubble bubble;
  bubble.x = DEFAULT_ANCHOR;
  bubble.y = DEFAULT_ANCHOR;
  bubble.size = 0.22;
  bubble.display_id = display;
  bubble.shape = "widescreen";
  bubble.cutout_quality = "balanced";
  return bubble;
}

std::expected<std::string, std::string> parse_cutout_quality(std::string_view word) {
  std::string lower = json::ascii_lower(json::trim(word));
  if (lower == "fast" || lower == "balanced" || lower == "accurate") return lower;
  return std::unexpected("unknown cutout quality " + lower);
}

StudioSeams default_studio_seams() {
  StudioSeams seams;
  seams.studio_dispatch = kestro::project::studio_dispatch;
  seams.restart_preview = [](AppSession& session) { return restart_preview(session); };
  seams.load_camera_bubble = [](const fs::path&, std::uint32_t display) {
    return default_camera_bubble(display);
  };
  seams.save_camera_bubble = [](const fs::path&, const CameraBubble&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(NO_CAMERA_BUBBLES));
  };
  seams.read_shape_book = [](const fs::path&, std::uint32_t) { return ShapeBook{}; };
  seams.store_shape_look = [](const fs::path&, std::uint32_t, std::string_view,
                              const kestro::project::ShapeLook&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(NO_CAMERA_BUBBLES));
  };
  // No camera bubble can be live without the live bubble driver.
  seams.retarget_live_display = [](std::uint32_t) { return false; };
  return seams;
}

StudioSeams& studio_seams() {
  static StudioSeams seams = default_studio_seams();
  return seams;
}

}  // namespace kestrova::shell
