/*
 * Implements the camera commands on an AppSession. The camera choice and the scene live in the
 * session state behind its lock. The live preview sits in a separately locked slot. Bubble and
 * layout positions live in settings files under the settings home. Commands that change the camera
 * refuse first while source_locked reports true. They then update state inside a scoped lock and
 * only after it is released persist and start or restart the preview, so preview calls never run
 * under the state lock. Failures come back as the lock's, preview's or storage's sentence.
 */
#include "camera/camera_commands.hpp"

#include <utility>

#include "app/storage.hpp"
#include "camera/camera_errors.hpp"
#include "camera/layout_book.hpp"
#include "camera/live_bubble.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/sys/guarded.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/studio_services.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::camera {

namespace overlay = kestro::capture::overlay;
using kestro::protocol::CaptureScene;

namespace {

bool preview_runs(AppSession& session) {
  // A failed slot lock counts the same as an empty slot: no preview running.
  auto slot = session.preview.live.lock();
  return slot && **slot != nullptr;
}

CameraBubbleDto dto_of(const session::CameraBubble& bubble) {
  return {bubble.shape, bubble.x,      bubble.y,      bubble.size,
          bubble.display_id, bubble.mirror, bubble.border, bubble.hidden};
}

// Starts the preview when none runs; the preview's sentence when that fails.
std::expected<void, std::string> ensure_preview(AppSession& session) {
  // An already running preview is left alone, so this never restarts it.
  if (preview_runs(session)) return {};
  return session.services.studio.restart_preview(session);
}

}  // namespace

std::expected<std::optional<std::uint32_t>, std::string> selected_camera(AppSession& session) {
  auto state = session::lock_field(session.state);
  if (!state) return std::unexpected(std::move(state.error()));
  // A failed state lock gives its error text; otherwise the index, empty while no camera has been
  // chosen.
  return (**state).camera_index;
}

std::expected<std::uint32_t, std::string> pin_camera(AppSession& session, std::uint32_t index) {
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(std::move(state.error()));
    session::SessionState& s = **state;
    // Pinning only fills an empty choice: with index 2 already chosen, pin_camera(5) returns 2 and
    // saves nothing.
    if (s.camera_index) return *s.camera_index;
    s.camera_index = index;
  }
  (void)app::remember_camera(kestro::sys::settings_home(), index);
  return index;
}

std::expected<std::string, std::string> set_camera(AppSession& session, std::optional<std::uint32_t> index) {
  // The refusal comes before any state is touched, so a locked source keeps its camera and scene
  // unchanged.
  if (source_locked(session)) return camera_refusal(CameraError::StopRecordingFirst);
  kestro::protocol::Named<CaptureScene> scene;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(std::move(state.error()));
    // select_camera settles the resulting scene; the lock ends with this block, so the preview
    // calls below run without it.
    scene = studio::select_camera(**state, index);
  }
  (void)app::remember_camera(kestro::sys::settings_home(), index);
  studio::persist_studio_picture(session);
  std::expected<void, std::string> started;
  // ScreenAndCamera keeps the overlay and only starts an idle preview. Camera alone closes the
  // overlay and always restarts the preview, even a running one. Any other scene closes the
  // overlay and starts an idle preview.
  if (scene.value == CaptureScene::ScreenAndCamera) {
    started = ensure_preview(session);
  } else if (scene.value == CaptureScene::Camera) {
    (void)overlay::close_camera_overlay(0);
    started = session.services.studio.restart_preview(session);
  } else {
    (void)overlay::close_camera_overlay(0);
    started = ensure_preview(session);
  }
  if (!started) return std::unexpected(std::move(started.error()));
  return scene.text;
}

std::expected<std::string, std::string> set_camera_enabled(AppSession& session, bool enabled) {
  if (source_locked(session)) return camera_refusal(CameraError::StopRecordingFirst);
  kestro::protocol::Named<CaptureScene> scene;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(std::move(state.error()));
    session::SessionState& s = **state;
    // Only Screen and ScreenAndCamera swap into each other; a Camera scene stays Camera whether
    // enabling or disabling.
    if (enabled && s.scene.value == CaptureScene::Screen) s.scene = named(CaptureScene::ScreenAndCamera);
    if (!enabled && s.scene.value == CaptureScene::ScreenAndCamera) s.scene = named(CaptureScene::Screen);
    scene = s.scene;
  }
  studio::persist_studio_picture(session);
  // The overlay is closed whenever the resulting scene is not ScreenAndCamera, including when
  // enabling leaves a Camera scene.
  if (scene.value != CaptureScene::ScreenAndCamera) (void)overlay::close_camera_overlay(0);
  // Disabling never starts a preview; enabling starts one only when none runs.
  if (enabled) {
    if (auto started = ensure_preview(session); !started) return std::unexpected(std::move(started.error()));
  }
  return scene.text;
}

std::optional<session::PreviewFrameDto> camera_bubble_frame(AppSession& session, std::uint64_t seen) {
  auto slot = session.preview.live.lock();
  if (!slot || !**slot) return std::nullopt;
  // The pair holds a generation newer than seen and its JPEG bytes.
  auto picture = (**slot)->latest_camera_jpeg_since(seen);
  // An empty picture counts as no new frame, the same as no picture at all.
  if (!picture || picture->second.empty()) return std::nullopt;
  session::PreviewFrameDto dto;
  dto.generation = picture->first;
  // The JPEG bytes are base64-encoded so they fit in the text reply.
  dto.jpeg = kestro::net::base64_encode(picture->second);
  return dto;
}

void sync_camera_overlay() {
  overlay::sync_camera_overlay();
}

CameraBubbleDto camera_bubble(std::optional<std::uint32_t> display_id) {
  // A missing display id reads display 1; the pair's second member is dropped.
  return dto_of(read_camera_bubble(kestro::sys::settings_home(), display_id.value_or(1)).first);
}

std::expected<CameraBubbleDto, std::string> set_camera_bubble(CameraBubbleDto bubble) {
  // Each optional is copied as given, so a key the page left out stays empty in the patch.
  CameraBubblePatch patch;
  patch.display_id = bubble.display_id;
  patch.shape = std::move(bubble.shape);
  patch.x = bubble.x;
  patch.y = bubble.y;
  patch.size = bubble.size;
  patch.mirror = bubble.mirror;
  patch.border = bubble.border;
  patch.hidden = bubble.hidden;
  auto stored = update_camera_bubble(kestro::sys::settings_home(), patch);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The reply is the bubble as stored, not the argument, so it shows what update_camera_bubble
  // kept.
  return dto_of(*stored);
}

std::vector<LayoutBubbleSlotDto> layout_bubble_slots(std::optional<std::uint32_t> display_id) {
  std::vector<LayoutBubbleSlotDto> out;
  // A missing display id means display 1; each slot's layout is moved out of the temporary list
  // and its display_id is dropped.
  for (LayoutBubbleSlot& slot : camera::layout_bubble_slots(kestro::sys::settings_home(), display_id.value_or(1))) {
    out.push_back({std::move(slot.layout), slot.x, slot.y});
  }
  return out;
}

std::expected<void, std::string> store_layout_bubble(std::uint32_t display_id, std::string layout, double x,
                                                     double y) {
  return save_layout_bubble(kestro::sys::settings_home(), display_id, layout, x, y);
}

bool remember_bubble_layouts() {
  return camera::remember_bubble_layouts(kestro::sys::settings_home());
}

std::expected<void, std::string> set_remember_bubble_layouts(bool on, std::uint32_t display_id,
                                                             std::string layout, double x, double y) {
  return camera::set_remember_bubble_layouts(kestro::sys::settings_home(), on, display_id, layout, x, y);
}

}  // namespace kestrova::camera
