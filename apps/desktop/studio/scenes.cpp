/*
 * Turns studio state, a saved studio picture and the catalog's project plan into a quick take's
 * `RecordRequest`, and chooses its cameras and displays. `plan_quick_take` settles the layout and
 * any scene that layout forces. `record_request_for_scene` builds a base request, which
 * `studio_picture_request` then overwrites field by field from the picture. `apply_catalog_plan`
 * and `stage_after_catalog` fill gains, mutes and camera roles, touching camera fields only where
 * the request left gaps. The display helpers share `eligible_display_ids`, which drops zero ids
 * and repeats and keeps list order. Apart from the state or request passed in, no state is kept
 * between calls.
 */
#include "studio/scenes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_errors.hpp"
#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/protocol/names.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::studio {

using kestro::protocol::id_or_none;
namespace json = kestro::json;
using kestro::protocol::LayoutMode;

namespace {

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The scene a quick take records when it names this layout.
std::optional<CaptureScene> scene_implied_by(LayoutMode layout) {
  // `FullCamera` forces the camera-only scene, `Full` and `Smart` leave the studio's scene as is,
  // and every other layout needs both screen and camera.
  switch (layout) {
    case LayoutMode::FullCamera:
      return CaptureScene::Camera;
    case LayoutMode::Full:
    case LayoutMode::Smart:
      return std::nullopt;
    case LayoutMode::Pip:
    case LayoutMode::SideBySide:
    case LayoutMode::ThreeWay:
    case LayoutMode::Grid:
    case LayoutMode::PresenterSlides:
    case LayoutMode::Custom:
      return CaptureScene::ScreenAndCamera;
  }
  // Reached only for a value outside the listed enumerators, which then implies no scene.
  return std::nullopt;
}

// Whether a program change to a camera turns a screen-only studio into screen and camera.
bool shows_camera_after_program(LayoutMode layout) {
  // Only `FullCamera` and `Full` keep a screen-only scene; `Smart` counts as showing the camera
  // here, unlike in `scene_implied_by`.
  return layout != LayoutMode::FullCamera && layout != LayoutMode::Full;
}

// The scene and its camera overlay: only screen-and-camera draws the camera over the screen, which is what
// lets the saved bubble be stamped and the live bubble follow the take.
void set_scene(RecordRequest& request, CaptureScene scene) {
  request.scene = scene;
  // Scene and overlay are set together so they never disagree; every scene change to a request in
  // this file goes through here.
  request.camera_overlay = scene == CaptureScene::ScreenAndCamera;
}

}  // namespace

std::expected<void, std::string> switch_scene(session::SessionState& state, std::string_view scene) {
  const auto kind = kestro::protocol::scene_from_name(scene);
  // An unknown name is refused with that name in the sentence, and the state is left untouched.
  if (!kind) return studio_refusal(StudioError::UnknownScene, scene);
  state.scene = named(*kind);
  return {};
}

Named<CaptureScene> select_camera(session::SessionState& state, std::optional<std::uint32_t> camera_index) {
  // The index is stored as given, even when it is none. A screen-only scene moves to screen and
  // camera, and any other scene is returned unchanged.
  state.camera_index = camera_index;
  if (state.scene.value == CaptureScene::Screen) state.scene = named(CaptureScene::ScreenAndCamera);
  return state.scene;
}

Named<CaptureScene> scene_after_program(Named<CaptureScene> scene, LayoutMode layout,
                                        std::optional<std::int32_t> program_camera) {
  // All three must hold. For example Screen, `Pip`, 2 gives ScreenAndCamera, while Screen, `Full`,
  // 2 and Screen, `Pip`, -1 both keep Screen.
  if (scene.value == CaptureScene::Screen && shows_camera_after_program(layout) && program_camera &&
      *program_camera >= 0) {
    return named(CaptureScene::ScreenAndCamera);
  }
  return scene;
}

std::optional<std::uint32_t> camera_index_after_program(std::optional<std::uint32_t> current,
                                                        std::optional<std::int32_t> program_camera) {
  // A negative program camera reads as no camera. For example, current 1 with program 3 gives 3,
  // and with program -1 stays 1.
  if (program_camera && *program_camera >= 0) return static_cast<std::uint32_t>(*program_camera);
  return current;
}

std::expected<QuickTakePlan, std::string> plan_quick_take(std::string_view studio_layout,
                                                          std::optional<std::string_view> requested_layout) {
  // An explicit non-blank layout wins and drops the studio's regions; a blank or absent one falls
  // back to the studio's layout and keeps them.
  if (requested_layout) {
    // Trimmed so that whitespace-only text counts as not given; the plan keeps the trimmed text.
    const std::string_view requested = json::trim(*requested_layout);
    if (!requested.empty()) {
      const auto mode = kestro::protocol::layout_from_name(requested);
      // An unknown requested layout is refused, whereas `record_request_for_scene` turns an
      // unknown layout into `Pip`.
      if (!mode) return app::app_refusal(app::AppError::UnknownLayout, requested);
      return QuickTakePlan{std::string(requested), scene_implied_by(*mode), false};
    }
  }
  // The studio's own layout text passes through unchecked here.
  return QuickTakePlan{std::string(studio_layout), std::nullopt, true};
}

std::expected<RecordRequest, std::string> record_request_for_scene(const std::filesystem::path& output,
                                                                   std::string_view scene,
                                                                   std::string_view layout) {
  const auto kind = kestro::protocol::scene_from_name(scene);
  // Only the scene name is validated; the layout below falls back silently.
  if (!kind) return studio_refusal(StudioError::UnknownScene, scene);
  RecordRequest request;
  set_scene(request, *kind);
  request.output = app::path_text(output);
  request.layout = kestro::protocol::layout_from_name(layout).value_or(LayoutMode::Pip);
  // These defaults are for a bare scene request; `studio_picture_request` overwrites all three.
  request.system_audio = true;
  request.microphone = false;
  request.hevc = false;
  return request;
}

std::expected<RecordRequest, std::string> studio_picture_request(
    const std::filesystem::path& output, const session::StudioPicture& picture,
    std::optional<std::string_view> requested_layout) {
  auto plan = plan_quick_take(picture.layout, requested_layout);
  // Planning errors and an unknown picture scene pass straight out before any picture field is
  // copied.
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto made = record_request_for_scene(output, picture.scene, plan->layout);
  if (!made) return made;
  RecordRequest& request = *made;

  request.microphone = picture.microphone;
  request.microphone_ids = picture.microphone_ids;
  request.system_audio = picture.system_audio;
  request.show_cursor = picture.show_cursor;
  request.hide_self = picture.hide_self;
  request.exclude_apps = picture.exclude_apps;
  request.long_edge = picture.output_long_edge;
  request.high_quality = picture.high_quality;
  request.camera_index = picture.camera_index;
  request.camera_b_index = picture.camera_b_index;
  // Only a real window id is copied, as judged by `id_or_none`.
  if (const auto window = id_or_none(picture.window_id)) request.window_id = window;
  // Any codec text other than HEVC, including an unknown one, records H.264.
  request.hevc = kestro::protocol::codec_from_name(picture.codec) == kestro::protocol::VideoCodec::Hevc;
  // An fps of 0 becomes 1, and anything above 60 becomes 60.
  request.fps = std::clamp<std::uint32_t>(picture.fps, 1, 60);
  request.regions = plan->keep_regions ? picture.regions : std::vector<kestro::protocol::NormRect>{};
  // This runs after the copies, so a requested layout's implied scene overrides the picture's
  // scene and overlay. For example, `FullCamera` turns a screen picture into Camera without the
  // overlay.
  if (plan->implied_scene) set_scene(request, *plan->implied_scene);

  // The picture's display wins. Without one, a take with no window uses the bubble display, and a
  // window take records no display.
  if (const auto display = id_or_none(picture.display_id)) {
    request.display_id = display;
  } else if (!id_or_none(picture.window_id)) {
    request.display_id = id_or_none(picture.bubble_display);
  } else {
    request.display_id.reset();
  }
  return made;
}

std::uint32_t gain_thousandths(double gain) {
  // The gain becomes whole thousandths: 0.5 gives 500 and 1.0005 gives 1001.
  const double scaled = std::round(gain * 1000.0);  // std::round rounds halves away from zero
  // NaN, zero and negative gains all give 0.
  if (std::isnan(scaled) || scaled <= 0.0) return 0;
  // Checked before the cast because converting a double outside the u32 range is undefined; larger
  // values saturate at the maximum.
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(scaled);
}

void apply_catalog_plan(RecordRequest& request, const CatalogPlan& plan, bool use_display_list) {
  if (plan.project) {
    const CatalogPlan::Project& project = *plan.project;
    request.mic_gain = gain_thousandths(project.mic_gain);
    request.system_gain = gain_thousandths(project.system_gain);
    request.camera_gain = gain_thousandths(project.camera_gain);
    // A source is muted when its gain is exactly zero or its switch is on; the gain is still sent.
    request.mic_muted = project.mic_gain == 0.0 || project.mic_mute;
    request.system_muted = project.system_gain == 0.0 || project.system_mute;
    request.camera_muted = project.camera_gain == 0.0 || project.camera_mute;

    // The request's own first camera wins; the project's primary only fills a gap.
    if (!request.camera_index) request.camera_index = project.primary;
    if (request.camera_index) {
      // A missing second camera, or one equal to the first, becomes the first secondary that
      // differs from the first camera, or none. For example, camera 2 with secondaries [2, 5]
      // gives 5.
      if (!request.camera_b_index || *request.camera_b_index == *request.camera_index) {
        request.camera_b_index.reset();
        for (const std::uint32_t secondary : project.secondaries) {
          if (secondary != *request.camera_index) {
            request.camera_b_index = secondary;
            break;
          }
        }
      }
    } else if (!request.camera_b_index && !project.secondaries.empty()) {
      request.camera_b_index = project.secondaries.front();
    }

    // The role list puts the primary first, then the secondaries without repeats: primary 3 with
    // secondaries [3, 4, 4] gives [3, 4].
    std::vector<std::uint32_t> roles;
    if (project.primary) roles.push_back(*project.primary);
    for (const std::uint32_t secondary : project.secondaries) {
      if (!contains(roles, secondary)) roles.push_back(secondary);
    }
    // An existing camera list is never replaced.
    if (request.cameras.empty()) request.cameras = std::move(roles);
  }
  // The studio display list fills only an empty list, and only when the caller asks for it.
  if (use_display_list && request.display_ids.empty() && !plan.studio_displays.empty()) {
    request.display_ids = plan.studio_displays;
  }
}

bool stage_after_catalog(RecordRequest& request, const CatalogPlan& plan, bool use_display_list) {
  apply_catalog_plan(request, plan, use_display_list);
  // True only for a regionless picture-in-picture screen-and-camera take, judged after the catalog
  // plan is applied.
  return request.regions.empty() && request.scene == CaptureScene::ScreenAndCamera &&
         request.layout == LayoutMode::Pip;
}

// Keeps the order of first appearance and drops zeros and repeats: [0, 2, 1, 2] gives [2, 1].
std::vector<std::uint32_t> eligible_display_ids(const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint32_t> eligible;
  for (const std::uint32_t id : ids) {
    if (id != 0 && !contains(eligible, id)) eligible.push_back(id);
  }
  return eligible;
}

std::optional<std::uint32_t> kept_display_id(std::optional<std::uint32_t> display,
                                             const std::vector<std::uint32_t>& attached) {
  // A display is kept only when it is set, non-zero and attached.
  if (display && *display != 0 && contains(attached, *display)) return display;
  return std::nullopt;
}

std::optional<std::uint32_t> studio_display_id(std::optional<std::uint32_t> display,
                                               std::optional<std::uint32_t> window,
                                               std::optional<std::uint32_t> fallback,
                                               const std::vector<std::uint32_t>& display_list) {
  // Precedence: with a window, the display only if it is a real id; otherwise the display, then
  // the fallback, then the first eligible listed display.
  if (id_or_none(window)) return id_or_none(display);
  if (id_or_none(display)) return display;
  if (id_or_none(fallback)) return fallback;
  const auto eligible = eligible_display_ids(display_list);
  if (eligible.empty()) return std::nullopt;
  return eligible.front();
}

void keep_studio_display(RecordRequest& request, const std::vector<std::uint32_t>& display_list) {
  // An empty list is filled from the eligible studio displays. The chosen display is then put in
  // front when the list is non-empty and lacks it, so [2, 3] with display 5 becomes [5, 2, 3].
  if (request.display_ids.empty()) {
    auto eligible = eligible_display_ids(display_list);
    if (!eligible.empty()) request.display_ids = std::move(eligible);
  }
  if (const auto display = id_or_none(request.display_id);
      display && !request.display_ids.empty() && !contains(request.display_ids, *display)) {
    request.display_ids.insert(request.display_ids.begin(), *display);
  }
}

std::optional<std::uint32_t> keep_eligible_display(std::optional<std::uint32_t> display,
                                                   std::optional<std::uint32_t> window,
                                                   const std::vector<std::uint32_t>& display_list) {
  // A window source or an empty eligible list keeps the display unchanged. Otherwise a listed
  // display stays, and any other, including none, becomes the first eligible: display 4 with [0,
  // 2, 3] gives 2.
  if (id_or_none(window)) return display;
  const auto eligible = eligible_display_ids(display_list);
  if (eligible.empty()) return display;
  if (display && contains(eligible, *display)) return display;
  return eligible.front();
}

std::optional<std::uint32_t> display_on_attached_screens(std::optional<std::uint32_t> chosen,
                                                         std::optional<std::uint32_t> second,
                                                         const std::vector<std::uint32_t>& studio_displays,
                                                         const std::vector<std::uint32_t>& attached,
                                                         std::optional<std::uint32_t> last) {
  // The candidates are tried in order: the chosen display, the second, the studio displays, the
  // last one used, and then any attached id. Each must be attached, so chosen 7 (detached), second
  // none, studio [3] and attached [1, 3] gives 3.
  if (auto id = kept_display_id(chosen, attached)) return id;
  if (auto id = kept_display_id(second, attached)) return id;
  for (const std::uint32_t id : eligible_display_ids(studio_displays)) {
    if (contains(attached, id)) return id;
  }
  if (auto id = kept_display_id(last, attached)) return id;
  if (attached.empty()) return std::nullopt;
  // Zero ids are skipped, so an all-zero attached list gives none.
  for (const std::uint32_t id : attached) {
    if (id != 0) return id;
  }
  return std::nullopt;
}

}  // namespace kestrova::studio
