/*
 * Builds the record request of a studio take, and stores output settings in the session state.
 * `studio_capture_request` reads the catalog once into a `CatalogView`. It copies what it needs
 * from the session state under short locks, each released before the next step. It then asks the
 * studio layer for the base request and refines it in place: display, mirror, catalog staging,
 * camera bubble stamp, saved face and overlay. Only after the overlay is armed does it save the
 * studio picture with the display that will record. `apply_output_settings` stands apart and only
 * changes the session state under one lock.
 */
#include "capture_request/capture_request.hpp"

#include <utility>
#include <vector>

#include "app/storage.hpp"
#include "camera/live_bubble.hpp"
#include "camera/take_bubble.hpp"
#include "iso/iso_commands.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/protocol/names.hpp"
#include "kestro/sys/env.hpp"
#include "picker/source_choice.hpp"
#include "session/camera_bubble.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "studio/catalog_plan.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::capture_request {

using kestro::protocol::id_or_none;
namespace fs = std::filesystem;
using kestro::protocol::CaptureScene;
using kestro::protocol::RecordRequest;

namespace {

// What a capture request reads of the studio catalog; empty when the catalog does not read.
struct CatalogView {
  // Built from the loaded catalog; default-constructed when the catalog does not load, so its
  // display list is then empty.
  studio::CatalogPlan plan;  // its `studio_displays` are the set-up's display list
  // The catalog settings' bubble display; stays empty when the catalog does not load.
  std::optional<std::uint32_t> bubble_display;
};

// A failed load is not an error here: it yields an empty view, and the caller goes on without
// catalog displays or a bubble display.
CatalogView read_catalog_view(const fs::path& folder) {
  auto catalog = kestro::project::load_catalog(folder);
  if (!catalog) return {};
  return CatalogView{studio::catalog_plan(*catalog), catalog->settings.bubble_display};
}

}  // namespace

std::expected<void, std::string> apply_output_settings(AppSession& session,
                                                       std::optional<std::uint32_t> long_edge,
                                                       std::optional<std::uint32_t> fps,
                                                       std::optional<bool> high_quality) {
  // Returns before the lock is taken, so with nothing to store a poisoned lock goes unreported.
  if (!long_edge && !fps && !high_quality) return {};
  auto state = session::lock_field(session.state);
  if (!state) return std::unexpected(state.error());
  if (long_edge) {
    // For example, 2560 is kept, while 2000 or 0 becomes 1920.
    const std::uint32_t edge = *long_edge;
    (**state).output_long_edge = edge == 1280 || edge == 1920 || edge == 2560 || edge == 3840 ? edge : 1920;
  }
  // For example, 44 becomes 30, while 45 and 144 both become 60.
  if (fps) (**state).fps = *fps < 45 ? 30 : 60;
  if (high_quality) (**state).high_quality = *high_quality;
  return {};
}

std::expected<RecordRequest, std::string> studio_capture_request(AppSession& session, const fs::path& output,
                                                                 std::optional<std::string_view> layout) {
  // Both calls run before the state is copied below, so the copied display and window reflect
  // whatever they change.
  studio::adopt_saved_layout(session);
  (void)picker::release_closed_window(session);
  const fs::path folder = library_of(session);
  const CatalogView catalog = read_catalog_view(folder);
  // A reference into `catalog`, which lives until the function returns.
  const std::vector<std::uint32_t>& studio_displays = catalog.plan.studio_displays;

  std::optional<std::uint32_t> chosen_display;
  std::optional<std::uint32_t> chosen_window;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    chosen_display = (**state).display_id;
    chosen_window = (**state).window_id;
  }
  // May be empty; the display is then not reconciled against the attached screens further down.
  const std::optional<picker::AttachedDisplays> attached =
      picker::attached_for_restored_display(session, chosen_display, chosen_window, catalog.bubble_display);

  session::StudioPicture picture;
  bool overlay_on = false;
  {
    // The lock is taken afresh rather than held across the picker call.
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    picture = session::StudioPicture::from_session(**state, catalog.bubble_display);
    overlay_on = (**state).camera_overlay;
  }

  auto made = studio::studio_picture_request(output, picture, layout);
  if (!made) return std::unexpected(std::move(made.error()));
  // A reference into `made`, so every change below lands in the value returned at the end.
  RecordRequest& request = *made;

  // The display the take records.
  if (!id_or_none(request.window_id) && !id_or_none(request.display_id)) {
    // Neither a window nor a display is set: first the studio's own display choice with no hints,
    // else the display the picker recorded.
    std::optional<std::uint32_t> display =
        id_or_none(studio::studio_display_id(std::nullopt, std::nullopt, std::nullopt, studio_displays));
    if (!display) display = picker::recorded_display_id(session);
    request.display_id = display;
  }
  // A recorded window takes precedence, so only a display-only request is checked against the
  // attached screens.
  if (attached && !id_or_none(request.window_id)) {
    request.display_id = studio::display_on_attached_screens(
        request.display_id, catalog.bubble_display, studio_displays, attached->ids, attached->automatic);
  }

  std::optional<fs::path> project;
  // Copied while the lock is held; stays empty when no project is open.
  if (auto open = session.iso.open_project.lock()) project = **open;

  session::CaptureServices& services = session.services.capture;
  // The mirror flag is read only when a camera is shown: a non-screen scene or a screen with the
  // overlay on.
  if (request.scene != CaptureScene::Screen || request.camera_overlay) {
    request.mirror_camera =
        camera::saved_camera_bubble(session, request.display_id, request.window_id, project).bubble.mirror;
  }
  // The returned flag decides whether the saved bubble is stamped below; the display list is kept
  // only after staging.
  const bool stamp = studio::stage_after_catalog(request, catalog.plan, true);
  studio::keep_studio_display(request, studio_displays);

  const fs::path root = kestro::sys::settings_home();
  std::optional<double> cutout_size;
  if (stamp) {
    const camera::SavedTakeBubble saved =
        camera::saved_camera_bubble(session, request.display_id, request.window_id, project);
    // Only a "cutout" bubble reads a saved scale; any other shape uses 1.0. A missing width or
    // height is passed as 0.
    const double scale =
        saved.bubble.shape == "cutout" ? session::saved_cutout_scale(root, saved.bubble.display_id) : 1.0;
    cutout_size = camera::stamp_saved_bubble(request, saved.bubble, saved.facts.width.value_or(0),
                                             saved.facts.height.value_or(0), scale);
  }
  iso::attach_saved_face(session, request);

  // On refusal this returns before `save_studio_picture`, so nothing is saved.
  if (auto armed = services.arm_camera_overlay(session, request, overlay_on, root, cutout_size); !armed) {
    return std::unexpected(std::move(armed.error()));
  }

  // The picture stores the display the request finally records; its camera index is filled only
  // when it had none.
  picture.display_id = id_or_none(request.display_id);
  if (!picture.camera_index) picture.camera_index = request.camera_index;
  (void)session::save_studio_picture(folder, picture);
  return std::move(*made);
}

}  // namespace kestrova::capture_request
