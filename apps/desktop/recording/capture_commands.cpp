#include "recording/capture_commands.hpp"

#include <algorithm>
#include <utility>

#include "app/app_errors.hpp"
#include "recording/recording_errors.hpp"
#include "app/session.hpp"
#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "camera/camera_bubble.hpp"
#include "camera/live_bubble.hpp"
#include "camera/take_bubble.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "projects/session_commands.hpp"
#include "recording/capture_services.hpp"
#include "sources/source_choice.hpp"
#include "sources/permission_commands.hpp"
#include "studio/catalog_plan.hpp"
#include "studio/scenes.hpp"
#include "studio/session_state.hpp"
#include "studio/studio_commands.hpp"
#include "studio/studio_services.hpp"

namespace kestrova::recording {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::protocol::CaptureScene;
using kestro::protocol::RecordRequest;
using kestro::protocol::SourceKind;

namespace {

std::optional<std::uint32_t> nonzero(std::optional<std::uint32_t> id) {
  if (id && *id != 0) return id;
  return std::nullopt;
}

// What a capture request reads of the studio catalog; empty when the catalog does not read.
struct CatalogView {
  studio::CatalogPlan plan;  // its `studio_displays` are the set-up's display list
  std::optional<std::uint32_t> bubble_display;
};

CatalogView read_catalog_view(const fs::path& folder) {
  auto catalog = kestro::project::load_catalog(folder);
  if (!catalog) return {};
  return CatalogView{studio::catalog_plan(*catalog), catalog->settings.bubble_display};
}

// The recording guard of set_capture: the refusal of the first argument a running recording refuses.
std::optional<RecordingError> locked_by_recording(const CaptureChange& change) {
  if (change.microphone || change.microphone_ids) return RecordingError::MicrophonesLocked;
  if (change.show_cursor) return RecordingError::CursorLocked;
  if (change.layout) return RecordingError::LayoutLocked;
  if (change.system_audio) return RecordingError::SystemAudioLocked;
  if (change.exclude_apps) return RecordingError::HideAppsLocked;
  return std::nullopt;
}

// True while a live stream runs; a poisoned lock skips the test.
bool live_stream_runs(AppSession& session) {
  auto stop = session.streaming.stream_stop.lock();
  return stop && **stop != nullptr;
}

}  // namespace

bool parse_codec(std::string_view name) {
  return name.size() == 4 && json::eq_ignore_ascii_case(name, "hevc");
}

// ---- The capture request
// ---------------------------------------------------------------------------------------

std::expected<RecordRequest, std::string> studio_capture_request(AppSession& session, const fs::path& output,
                                                                 std::optional<std::string_view> layout) {
  studio::adopt_saved_layout(session);
  (void)sources::release_closed_window(session);
  const fs::path folder = library_of(session);
  const CatalogView catalog = read_catalog_view(folder);
  const std::vector<std::uint32_t>& studio_displays = catalog.plan.studio_displays;

  std::optional<std::uint32_t> chosen_display;
  std::optional<std::uint32_t> chosen_window;
  {
    auto state = app::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    chosen_display = (**state).display_id;
    chosen_window = (**state).window_id;
  }
  const std::optional<sources::AttachedDisplays> attached =
      sources::attached_for_restored_display(session, chosen_display, chosen_window, catalog.bubble_display);

  studio::StudioPicture picture;
  bool overlay_on = false;
  {
    auto state = app::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    picture = studio::StudioPicture::from_session(**state, catalog.bubble_display);
    overlay_on = (**state).camera_overlay;
  }

  auto made = studio::studio_picture_request(output, picture, layout);
  if (!made) return std::unexpected(std::move(made.error()));
  RecordRequest& request = *made;

  // The display the take records.
  if (!nonzero(request.window_id) && !nonzero(request.display_id)) {
    std::optional<std::uint32_t> display =
        nonzero(studio::studio_display_id(std::nullopt, std::nullopt, std::nullopt, studio_displays));
    if (!display) display = sources::recorded_display_id(session);
    request.display_id = display;
  }
  if (attached && !nonzero(request.window_id)) {
    request.display_id = studio::display_on_attached_screens(
        request.display_id, catalog.bubble_display, studio_displays, attached->ids, attached->automatic);
  }

  std::optional<fs::path> project;
  if (auto open = session.projects.open_project.lock()) project = **open;

  CaptureServices& services = session.services.capture;
  if (request.scene != CaptureScene::Screen || request.camera_overlay) {
    request.mirror_camera =
        camera::saved_camera_bubble(session, request.display_id, request.window_id, project).bubble.mirror;
  }
  const bool stamp = studio::stage_after_catalog(request, catalog.plan, true);
  studio::keep_studio_display(request, studio_displays);

  const fs::path root = kestro::sys::settings_home();
  std::optional<double> cutout_size;
  if (stamp) {
    const camera::SavedTakeBubble saved = camera::saved_camera_bubble(session, request.display_id, request.window_id, project);
    const double scale =
        saved.bubble.shape == "cutout" ? camera::saved_cutout_scale(root, saved.bubble.display_id) : 1.0;
    cutout_size = camera::stamp_saved_bubble(request, saved.bubble, saved.facts.width.value_or(0),
                                             saved.facts.height.value_or(0), scale);
  }
  projects::attach_saved_face(session, request);

  if (auto armed = services.arm_camera_overlay(session, request, overlay_on, root, cutout_size); !armed) {
    return std::unexpected(std::move(armed.error()));
  }

  picture.display_id = nonzero(request.display_id);
  if (!picture.camera_index) picture.camera_index = request.camera_index;
  (void)studio::save_studio_picture(folder, picture);
  return std::move(*made);
}

std::expected<void, std::string> remember_capture_display(std::uint32_t display_id) {
  if (display_id == 0) return {};
  const fs::path folder = app::recording_folder(kestro::sys::settings_home());
  if (auto catalog = kestro::project::load_catalog(folder);
      catalog && catalog->settings.bubble_display == display_id) {
    return {};
  }
  auto stored = kestro::project::update_catalog(
      folder, [display_id](kestro::project::Catalog& catalog) -> std::expected<void, std::string> {
        catalog.settings.bubble_display = display_id;
        return {};
      });
  if (!stored) return stored;
  if (auto picture = studio::load_studio_picture(folder)) {
    picture->bubble_display = display_id;
    (void)studio::save_studio_picture(folder, *picture);
  }
  return {};
}

// ---- Capture settings and the scene
// ------------------------------------------------------------------------------

std::expected<void, std::string> set_capture(AppSession& session, const CaptureChange& change) {
  if (source_locked(session)) {
    if (auto locked = locked_by_recording(change)) return recording_refusal(*locked);
  }
  if (change.exclude_apps && live_stream_runs(session))
    return recording_refusal(RecordingError::HideAppsStreaming);
  if (change.codec && *change.codec == "hevc") return recording_refusal(RecordingError::NoHevc);

  const fs::path root = kestro::sys::settings_home();
  {
    auto locked = app::lock_field(session.state);
    if (!locked) return std::unexpected(locked.error());
    studio::SessionState& state = **locked;

    if (change.layout) {
      if (!kestro::protocol::layout_from_name(*change.layout)) {
        return app::app_refusal(app::AppError::UnknownLayout, *change.layout);
      }
      state.layout = *change.layout;
      if (change.persist.value_or(true)) (void)app::remember_layout(root, *change.layout);
    }
    if (change.microphone) state.microphone = *change.microphone;
    if (change.microphone_ids) {
      state.microphone = !change.microphone_ids->empty();
      state.microphone_ids = *change.microphone_ids;
    }
    if (change.system_audio) state.system_audio = *change.system_audio;
    if (change.show_cursor) state.show_cursor = *change.show_cursor;
    if (change.hide_self) state.hide_self = *change.hide_self;
    if (change.exclude_apps)
      state.exclude_apps = kestro::protocol::normalize_exclude_apps(*change.exclude_apps);
    if (change.camera_overlay) {
      state.camera_overlay = *change.camera_overlay;
      app::StorageSettings settings = app::load_settings(root);
      settings.camera_overlay = *change.camera_overlay;
      (void)app::save_settings(root, settings);
    }
    if (change.codec) {
      // "hevc" was refused above; what reaches here is stored only when it is "h264". The changes above stay.
      if (*change.codec != "h264") return recording_refusal(RecordingError::UnknownCodec, *change.codec);
      state.codec = *change.codec;
    }
  }

  if (change.layout) studio::acknowledge_saved_layout(session);
  studio::persist_studio_picture(session);
  if (!change.restart.value_or(true)) return {};
  return session.services.studio.restart_preview(session);
}

std::expected<void, std::string> set_capture(
    AppSession& session, std::optional<std::string> layout, std::optional<bool> microphone,
    std::optional<std::vector<std::string>> microphone_ids, std::optional<bool> system_audio,
    std::optional<bool> show_cursor, std::optional<bool> hide_self,
    std::optional<std::vector<std::string>> exclude_apps, std::optional<bool> camera_overlay,
    std::optional<std::string> codec, std::optional<bool> persist, std::optional<bool> restart) {
  return set_capture(session, CaptureChange{std::move(layout), microphone, std::move(microphone_ids),
                                            system_audio, show_cursor, hide_self, std::move(exclude_apps),
                                            camera_overlay, std::move(codec), persist, restart});
}

std::expected<std::string, std::string> switch_scene(AppSession& session, std::string_view scene) {
  if (source_locked(session)) return recording_refusal(RecordingError::SceneLocked);
  std::string now;
  {
    auto state = app::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    if (auto switched = studio::switch_scene(**state, scene); !switched) {
      return std::unexpected(std::move(switched.error()));
    }
    now = (**state).scene;
  }
  studio::persist_studio_picture(session);
  (void)session.services.studio.restart_preview(session);
  return now;
}

CaptureSupportDto capture_support() {
  return CaptureSupportDto{false, false, false, sources::session_is_wayland()};
}

}  // namespace kestrova::recording
