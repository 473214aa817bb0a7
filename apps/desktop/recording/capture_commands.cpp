/*
 * Carries out the capture commands. set_capture checks the recording and streaming guards before
 * taking the session state lock, applies each present argument to the state under that lock, then
 * saves the studio picture and may restart the preview once the lock is released. switch_scene
 * keeps the same order (lock, change, release, save, restart) for one scene name.
 * remember_capture_display writes the camera bubble's display into the recording folder's catalog
 * and its saved studio picture. A refusal raised before the lock changes nothing, while the codec
 * check runs last inside the lock, so the changes before it stay.
 */
#include "recording/capture_commands.hpp"

#include <algorithm>
#include <utility>

#include "app/app_errors.hpp"
#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "picker/permission_commands.hpp"
#include "session/capture_services.hpp"
#include "session/recording_errors.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/studio_services.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::recording {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// The recording guard of set_capture: the refusal of the first argument a running recording refuses.
std::optional<session::RecordingError> locked_by_recording(const CaptureChange& change) {
  // The order of these checks decides which refusal answers when several locked arguments arrive
  // together: microphone and layout both present answer MicrophonesLocked.
  if (change.microphone || change.microphone_ids) return session::RecordingError::MicrophonesLocked;
  if (change.show_cursor) return session::RecordingError::CursorLocked;
  if (change.layout) return session::RecordingError::LayoutLocked;
  if (change.system_audio) return session::RecordingError::SystemAudioLocked;
  if (change.exclude_apps) return session::RecordingError::HideAppsLocked;
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> remember_capture_display(std::uint32_t display_id) {
  // Display 0 counts as no choice and writes nothing.
  if (display_id == 0) return {};
  const fs::path folder = app::recording_folder(kestro::sys::settings_home());
  // The catalog is read first so an unchanged display skips the write; a catalog that fails to
  // load falls through to update_catalog.
  if (auto catalog = kestro::project::load_catalog(folder);
      catalog && catalog->settings.bubble_display == display_id) {
    return {};
  }
  auto stored = kestro::project::update_catalog(
      folder, [display_id](kestro::project::Catalog& catalog) -> std::expected<void, std::string> {
        catalog.settings.bubble_display = display_id;
        return {};
      });
  // A failed catalog write answers its error before the studio picture is touched.
  if (!stored) return stored;
  // The picture is changed only when one loads, and its save result is dropped, so the catalog can
  // hold the new display while the picture keeps the old one.
  if (auto picture = session::load_studio_picture(folder)) {
    picture->bubble_display = display_id;
    (void)session::save_studio_picture(folder, *picture);
  }
  return {};
}

// ---- Capture settings and the scene
// ------------------------------------------------------------------------------

std::expected<void, std::string> set_capture(AppSession& session, const CaptureChange& change) {
  // The recording guard runs before any lock, so its refusal leaves the state as it was.
  if (source_locked(session)) {
    if (auto locked = locked_by_recording(change)) return session::recording_refusal(*locked);
  }
  if (change.exclude_apps && studio::studio_publishing(session))
    return session::recording_refusal(session::RecordingError::HideAppsStreaming);
  // Only "hevc" is refused here; any other codec is judged inside the lock, after the other
  // arguments are applied.
  if (change.codec && *change.codec == "hevc")
    return session::recording_refusal(session::RecordingError::NoHevc);

  const fs::path root = kestro::sys::settings_home();
  {
    // The state lock is held across every change and the settings.json writes below; a poisoned
    // lock answers its error with nothing applied.
    auto locked = session::lock_field(session.state);
    if (!locked) return std::unexpected(locked.error());
    session::SessionState& state = **locked;

    if (change.layout) {
      const auto mode = kestro::protocol::layout_from_name(*change.layout);
      // Layout is the first change in the block, so an unknown name refuses before anything is
      // applied.
      if (!mode) return app::app_refusal(app::AppError::UnknownLayout, *change.layout);
      state.layout = {*change.layout, mode};
      // An absent persist counts as true; a failed remember_layout is ignored and the state still
      // changes.
      if (change.persist.value_or(true)) (void)app::remember_layout(root, *change.layout);
    }
    if (change.microphone) state.microphone = *change.microphone;
    if (change.microphone_ids) {
      // A microphone list sets microphone to whether it is non-empty, overriding a `microphone`
      // argument in the same call: microphone=true with an empty list leaves it false.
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
      // The overlay flag goes into settings.json while the state lock is held; a failed save is
      // ignored.
      app::StorageSettings settings = app::load_settings(root);
      settings.camera_overlay = *change.camera_overlay;
      (void)app::save_settings(root, settings);
    }
    if (change.codec) {
      // "hevc" was refused above; what reaches here is stored only when it is "h264". The changes above stay.
      if (*change.codec != "h264")
        return session::recording_refusal(session::RecordingError::UnknownCodec, *change.codec);
      state.codec = kestro::protocol::named(kestro::protocol::VideoCodec::H264);
    }
  }

  // Runs after the lock is released, and only when a layout was given.
  if (change.layout) studio::acknowledge_saved_layout(session);
  studio::persist_studio_picture(session);
  // An absent restart counts as true, and the preview restart's result becomes the command's
  // answer.
  if (!change.restart.value_or(true)) return {};
  return session.services.studio.restart_preview(session);
}

// Packs the loose arguments into a CaptureChange in its field order, moving the strings and
// vectors.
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
  if (source_locked(session)) return session::recording_refusal(session::RecordingError::SceneLocked);
  std::string now;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    // studio::switch_scene checks the name; its error returns while the lock is still held, before
    // the picture is saved.
    if (auto switched = studio::switch_scene(**state, scene); !switched) {
      return std::unexpected(std::move(switched.error()));
    }
    // The scene text is copied under the lock so it can be answered after the lock is released.
    now = (**state).scene.text;
  }
  // The restart result is dropped, so a failed preview restart still answers the new scene.
  studio::persist_studio_picture(session);
  (void)session.services.studio.restart_preview(session);
  return now;
}

CaptureSupportDto capture_support() {
  // Field order is hide_self, hevc, project, wayland: only wayland can be true.
  return CaptureSupportDto{false, false, false, picker::session_is_wayland()};
}

}  // namespace kestrova::recording
