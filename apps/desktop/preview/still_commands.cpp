/*
 * Makes a JPEG still from the live preview's latest frames and saves or hands off the snapshot
 * file. preview_snapshot_still copies the screen frame, plus the camera frame when the bubble is
 * on, while the preview slot is locked. After releasing the lock it works out the camera bubble
 * from session state and the open project, then picks a stretched or framed composition from the
 * presentation. save_preview_still passes in the fit from the watch file, records the outcome
 * under a timestamp and returns the snapshot path.
 */
#include "preview/still_commands.hpp"

#include <memory>

#include "app/storage.hpp"
#include "camera/take_bubble.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/clock.hpp"
#include "preview/preview_control.hpp"
#include "preview/preview_errors.hpp"
#include "preview/preview_stills.hpp"
#include "session/session.hpp"

namespace kestrova::preview {

namespace fs = std::filesystem;

namespace {

// An empty frame becomes nullopt, so composition treats it exactly like a missing frame.
std::optional<JpegData> non_empty(std::optional<JpegData> frame) {
  if (frame && frame->empty()) return std::nullopt;
  return frame;
}

}  // namespace

std::expected<std::optional<JpegData>, std::string> preview_snapshot_still(AppSession& session,
                                                                           std::string_view fit) {
  // The bubble flag is read once, so the same value decides both the camera copy and the fit
  // below.
  const bool bubble_on = session.preview.bubble.load();
  std::optional<JpegData> screen;
  std::optional<JpegData> camera;
  {
    auto slot = session::lock_field(session.preview.live);
    if (!slot) return std::unexpected(slot.error());
    const std::shared_ptr<kestro::capture::LivePreview>& preview = **slot;
    // When no preview is stored, the result is "no picture" rather than an error.
    if (!preview) return std::optional<JpegData>();
    if (preview->reports_unavailable()) {
      auto note = preview->preview_note();
      return std::unexpected(note && !note->empty() ? std::move(*note) : std::string("Preview stopped."));
    }
    screen = non_empty(preview->latest_jpeg());
    if (bubble_on) {
      // Only the JPEG half (second) of the returned pair is kept.
      if (auto frame = preview->latest_camera_jpeg_since(0)) camera = non_empty(std::move(frame->second));
    }
  }

  // The bubble of the shown display, only with a camera frame and not for the camera scene.
  std::optional<StillBubble> bubble;
  if (camera) {
    kestro::protocol::CaptureScene scene = kestro::protocol::CaptureScene::Screen;
    std::optional<std::uint32_t> display;
    std::optional<std::uint32_t> window;
    // If the state lock fails, the scene stays Screen and no display or window is passed on.
    if (auto state = session.state.lock()) {
      scene = (*state)->scene.value.value_or(kestro::protocol::CaptureScene::Screen);
      display = (*state)->display_id;
      window = (*state)->window_id;
    }
    if (scene != kestro::protocol::CaptureScene::Camera) {
      std::optional<fs::path> project;
      if (auto open = session.iso.open_project.lock()) project = **open;
      const session::CameraBubble saved =
          camera::saved_camera_bubble(session, display, window, project).bubble;
      bubble = StillBubble{saved.x,     saved.y,      saved.size,   saved.display_id,
                                    saved.shape, saved.mirror, saved.border, saved.hidden};
    }
  }

  const session::PreviewPresentation shown = session.preview.presentation_now();
  const fs::path root = kestro::sys::settings_home();
  // When the UI has set no presentation, the watch-file fit decides, and only with the bubble off.
  // For example, set=false with fit "stretch" stretches. When a presentation is set, both studio
  // and stretch must be true.
  const bool stretched = shown.set ? (shown.studio && shown.stretch) : (!bubble_on && fit == "stretch");
  if (stretched) return compose_preview_still_stretched(screen, camera, bubble, root);

  bool fill = false;
  // Fill is always false while the bubble is on.
  if (!bubble_on) fill = shown.set ? (shown.studio && shown.fill) : fit == "fill";
  // Any crop value other than left or top maps to "center".
  const std::string_view crop = shown.crop == session::CROP_LEFT  ? "left"
                                : shown.crop == session::CROP_TOP ? "top"
                                                                  : "center";
  const std::string_view aspect = shown.vertical ? "9:16" : "16:9";
  return compose_preview_still_framed(screen, camera, bubble, fill, crop, aspect, root);
}

std::expected<std::string, std::string> save_preview_still(AppSession& session) {
  const fs::path root = kestro::sys::settings_home();
  const auto watch = read_preview_watch(root);
  // An unreadable watch file gives an empty fit, which matches neither "stretch" nor "fill", so
  // the still is framed to fit.
  const std::string fit = watch ? watch->fit : std::string();
  const std::uint64_t stamp = kestro::sys::unix_millis_or_zero();

  auto still = preview_snapshot_still(session, fit);
  if (!still) {
    // The failure is still recorded, with no picture and the still's sentence as the note. If that
    // write fails, its error is returned instead of the still's.
    if (auto written = write_preview_snapshot_with_note(root, stamp, std::nullopt, still.error());
        !written) {
      return std::unexpected(std::move(written.error()));
    }
    return std::unexpected(std::move(still.error()));
  }
  if (auto written = write_preview_snapshot(root, stamp, *still); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The record is written first, so an attempt with no picture is still recorded before the
  // refusal.
  if (!*still || (*still)->empty()) return preview_refusal(PreviewError::NoPictureYet);
  return app::path_text(preview_snapshot_jpeg_path(root));
}

std::expected<void, std::string> copy_still_image(std::string_view path) {
  return copy_preview_still_image(kestro::sys::settings_home(), kestro::json::trim(path));
}

std::expected<void, std::string> reveal_still(std::string_view path) {
  return reveal_preview_still(kestro::sys::settings_home(), kestro::json::trim(path));
}

}  // namespace kestrova::preview
