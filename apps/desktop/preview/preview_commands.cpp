#include "preview/preview_commands.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <utility>

#include "app/storage.hpp"
#include "camera/take_bubble.hpp"
#include "iso/iso_commands.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/protocol/names.hpp"
#include "picker/permission_commands.hpp"
#include "picker/source_choice.hpp"
#include "preview/preview_control.hpp"
#include "preview/preview_errors.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "sources/names.hpp"
#include "sources/sources.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::preview {

using kestro::protocol::id_or_none;
namespace fs = std::filesystem;
using kestro::capture::LivePreview;
using kestro::protocol::CaptureScene;

namespace {

// The studio's scene; "screen" when the state lock is poisoned.
CaptureScene current_scene(AppSession& session) {
  auto state = session.state.lock();
  return state ? (*state)->scene.value.value_or(CaptureScene::Screen) : CaptureScene::Screen;
}

// On Wayland the screen is previewed only once the user (or an outside client) asked to share it.
bool waits_for_share(AppSession& session, CaptureScene scene) {
  return picker::session_is_wayland() && !session.preview.wanted.load() && scene != CaptureScene::Camera;
}

// A Wayland screen preview runs on a stream the user granted through the portal; a new one would ask the user
// to pick the screen again, so such a preview keeps running while nothing shows it.
bool holds_portal_grant(AppSession& session) {
  return picker::session_is_wayland() && current_scene(session) != CaptureScene::Camera;
}

// While the picture is out of sight, notes that a preview is owed for when it is shown and answers true;
// answers false when the picture is shown.
bool owe_while_hidden(AppSession& session) {
  auto sight = session.preview.sight.lock_ignoring_poison();
  if (!sight->hidden()) return false;
  sight->owed = true;
  return true;
}

// The default sound sink is paced while the Studio is shown and its takes record the system sound, so that a
// take's recorder of the sink's monitor gets its first sound at once (kestro::capture::SinkPacer). The sound
// server is asked once each time that begins; the pacing stream is started again should it have ended.
void pace_sound_sink(AppSession& session) {
  bool wanted = !session.preview.sight.lock_ignoring_poison()->hidden();
  if (wanted) {
    auto state = session.state.lock();
    wanted = state && (*state)->system_audio;
  }
  auto pace = session.preview.sound_pace.lock_ignoring_poison();
  if (!wanted) {
    *pace = session::SoundPace{};
    return;
  }
  if (pace->asked && (!pace->pacer || pace->pacer->running())) return;
  pace->asked = true;
  pace->pacer = kestro::capture::SinkPacer::start_for_default_sink();
}

void forget_owed(AppSession& session) {
  session.preview.sight.lock_ignoring_poison()->owed = false;
}

// Waits for a preview left ending by stop_preview_soon.
void finish_ending_preview(AppSession& session) {
  std::shared_ptr<LivePreview> ending;
  if (auto parked = session.preview.ending.lock()) ending = std::exchange(**parked, nullptr);
  if (ending) ending->stop();
}

// Ends the running preview; answers whether one was running. Nothing on a poisoned slot.
bool end_preview(AppSession& session) {
  bool ended = false;
  {
    auto slot = session.preview.live.lock();
    if (!slot) return false;
    std::shared_ptr<LivePreview> running = std::exchange(**slot, nullptr);
    // Stopped while the slot stays locked: a frame poll waits for the end instead of reading a dying preview.
    if (running) {
      running->stop();
      ended = true;
    }
  }
  finish_ending_preview(session);
  return ended;
}

}  // namespace

void stop_preview(AppSession& session) {
  forget_owed(session);
  (void)end_preview(session);
}

void stop_preview_soon(AppSession& session) {
  forget_owed(session);
  std::shared_ptr<LivePreview> running;
  {
    auto slot = session.preview.live.lock();
    if (!slot) return;
    running = std::exchange(**slot, nullptr);
  }
  if (!running) return;
  running->request_stop();
  std::shared_ptr<LivePreview> older;
  if (auto parked = session.preview.ending.lock()) {
    older = std::exchange(**parked, std::move(running));
  } else {
    older = std::move(running);  // a poisoned slot: waited for here
  }
  if (older) older->stop();
}

std::expected<void, std::string> restart_preview(AppSession& session) {
  // The sound sink's pace follows the set-up's system sound (a take's too, which the preview leaves alone).
  pace_sound_sink(session);

  // 1. A source an outside client named, or a start notice, belonged to the preview being replaced.
  clear_pending_preview(session);

  // 2. No preview while a quick take starts or runs.
  bool recording = false;
  if (auto state = session.state.lock()) recording = session.recording.busy();
  if (recording) {
    stop_preview(session);
    return {};
  }

  // 3-4. The scene; on Wayland no screen preview until a share was asked for.
  const CaptureScene scene = current_scene(session);
  if (waits_for_share(session, scene)) {
    stop_preview(session);
    return {};
  }

  // 5. Settle the layout and a window choice that no longer exists.
  studio::adopt_saved_layout(session);
  (void)picker::release_closed_window(session);

  // 6. The set-up's displays and the bubble's display from the catalog (none when it does not read).
  const fs::path library = library_of(session);
  std::vector<std::uint32_t> displays;
  std::optional<std::uint32_t> bubble_display;
  if (auto catalog = kestro::project::load_catalog(library)) {
    displays = catalog->settings.displays;
    bubble_display = catalog->settings.bubble_display;
  }

  // 7. The chosen display and window, and the displays attached now.
  std::optional<std::uint32_t> chosen_display;
  std::optional<std::uint32_t> chosen_window;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    chosen_display = (*state)->display_id;
    chosen_window = (*state)->window_id;
  }
  const auto attached =
      picker::attached_for_restored_display(session, chosen_display, chosen_window, bubble_display);

  // 8-9. The request of the current picture.
  session::StudioPicture picture;
  {
    auto state = session::lock_field(session.state);
    if (!state) return std::unexpected(state.error());
    picture = session::StudioPicture::from_session(**state, bubble_display);
  }
  auto built = studio::studio_picture_request(fs::path(PREVIEW_REQUEST_FILE_NAME), picture, std::nullopt);
  if (!built) return std::unexpected(std::move(built.error()));
  kestro::protocol::RecordRequest& request = *built;

  // 10-13. The display the preview shows.
  const bool no_window = !id_or_none(request.window_id);
  if (no_window && !id_or_none(request.display_id)) {
    request.display_id = studio::studio_display_id(std::nullopt, std::nullopt, std::nullopt, displays);
  }
  if (!id_or_none(request.display_id)) {
    const auto facts =
        camera::saved_camera_bubble(session, request.display_id, request.window_id, std::nullopt).facts;
    if (id_or_none(facts.display_id)) request.display_id = facts.display_id;
  }
  if (attached && no_window) {
    request.display_id = studio::display_on_attached_screens(request.display_id, bubble_display, displays,
                                                              attached->ids, attached->automatic);
  }
  studio::keep_studio_display(request, displays);

  // 14-15. The studio keeps that display, in memory and in the saved picture.
  if (no_window) {
    if (auto state = session.state.lock()) (*state)->display_id = request.display_id;
  }
  picture.display_id = id_or_none(request.display_id) ? request.display_id : std::nullopt;
  if (auto saved = session::save_studio_picture(library, picture); !saved) {
    SPDLOG_DEBUG("studio picture not saved: {}", saved.error());
  }

  // 16-17. The project's face; a live camera bubble of a take is over.
  iso::attach_saved_face(session, request);
  session.services.capture.close_camera_overlay(session, 0);

  // 18-20. Replace the preview; while nothing shows its picture, a new one is only owed.
  (void)end_preview(session);
  if (!holds_portal_grant(session) && owe_while_hidden(session)) return {};
  auto fresh = std::make_shared<LivePreview>(
      kestro::capture::start_live_preview_at(std::move(request), session.preview.edge.load()));
  auto slot = session.preview.live.lock();
  if (!slot) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));  // `fresh` stops as it goes
  std::shared_ptr<LivePreview> older = std::exchange(**slot, std::move(fresh));
  if (older) older->stop();  // stored by a concurrent restart meanwhile
  return {};
}

std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> latest_preview_picture(AppSession& session,
                                                                                         std::uint64_t seen) {
  auto slot = session.preview.live.lock();
  if (!slot || !**slot) return std::nullopt;
  return (**slot)->latest_jpeg_since(seen);
}

std::optional<session::PreviewFrameDto> preview_frame(AppSession& session, std::uint64_t seen,
                                                      std::optional<bool> picture) {
  auto slot = session.preview.live.lock();
  if (!slot) return std::nullopt;
  const std::shared_ptr<LivePreview>& preview = **slot;
  if (!preview) {
    if (!waits_for_share(session, current_scene(session))) return std::nullopt;
    session::PreviewFrameDto dto;
    dto.note = preview_error(PreviewError::ShareToPreview);
    dto.needs_share = true;
    return dto;
  }

  session::PreviewFrameDto dto;
  dto.shared_source = preview->preview_shared();
  if (auto state = session.state.lock()) {
    const session::SessionState& s = **state;
    if (s.scene.value != CaptureScene::Camera && !id_or_none(s.window_id)) {
      const std::uint32_t display =
          id_or_none(s.display_id) ? *s.display_id : session.screens.last_auto_display.load();
      if (display != 0) {
        if (auto alias = sources::display_alias(kestro::sys::settings_home(), display))
          dto.shared_source = *alias;
      }
    }
  }

  if (preview->reports_unavailable()) {
    dto.unavailable = true;
    dto.note = preview->preview_note();
    return dto;
  }
  if (auto frame = preview->latest_jpeg_since(seen)) {
    dto.generation = frame->first;
    if (picture.value_or(true)) dto.jpeg = kestro::net::base64_encode(frame->second);
    return dto;
  }
  if (auto note = preview->preview_note()) {
    dto.waiting = true;
    dto.note = std::move(note);
    return dto;
  }
  dto.generation = seen;
  return dto;
}

void note_preview_sight(AppSession& session, PreviewViewer viewer, bool shown) {
  bool hides = false;
  bool resumes = false;
  {
    auto sight = session.preview.sight.lock_ignoring_poison();
    const bool was_hidden = sight->hidden();
    (viewer == PreviewViewer::Page ? sight->page_away : sight->window_away) = !shown;
    hides = !was_hidden && sight->hidden();
    resumes = was_hidden && !sight->hidden() && std::exchange(sight->owed, false);
  }
  pace_sound_sink(session);
  if (resumes) {
    if (auto restarted = restart_preview(session); !restarted) {
      SPDLOG_DEBUG("preview not restarted: {}", restarted.error());
    }
    return;
  }
  if (!hides || holds_portal_grant(session) || !end_preview(session)) return;
  // Shown again while the preview ended: nothing took the owed start, so it starts here.
  if (!owe_while_hidden(session)) (void)restart_preview(session);
}

void set_preview_seen(AppSession& session, bool seen) {
  note_preview_sight(session, PreviewViewer::Page, seen);
}

std::expected<void, std::string> restart_preview_now(AppSession& session) {
  session.preview.wanted.store(true);
  return restart_preview(session);
}

void cancel_preview(AppSession& session) {
  stop_preview(session);
  if (auto written = write_preview_holder(kestro::sys::settings_home(), "studio"); !written) {
    SPDLOG_DEBUG("preview holder not written: {}", written.error());
  }
}

std::expected<void, std::string> take_over_preview() {
  return write_preview_holder(kestro::sys::settings_home(), "studio");
}

void set_preview_presentation(AppSession& session, std::string_view fit, bool studio,
                              std::optional<std::string_view> crop, std::optional<std::string_view> aspect) {
  session::PreviewPresentation shown;
  shown.fill = fit == "fill";
  shown.stretch = fit == "stretch";
  shown.studio = studio;
  if (crop == "left") {
    shown.crop = session::CROP_LEFT;
  } else if (crop == "top") {
    shown.crop = session::CROP_TOP;
  }
  shown.vertical = aspect == "9:16";
  shown.set = true;
  *session.preview.presentation.lock_ignoring_poison() = shown;
  const std::string_view shown_fit = studio ? fit : std::string_view("fit");
  if (auto written = remember_preview_presentation(kestro::sys::settings_home(), shown_fit,
                                                            crop.value_or("center"), aspect.value_or("16:9"));
      !written) {
    SPDLOG_DEBUG("preview presentation not remembered: {}", written.error());
  }
}

std::expected<void, std::string> set_preview_bubble(AppSession& session, bool enabled) {
  session.preview.bubble.store(enabled);
  if (!session.preview.live.lock()) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));
  return {};
}

std::uint32_t set_preview_long_edge(AppSession& session, std::uint32_t, std::uint32_t, double, std::uint32_t,
                                    std::uint32_t) {
  // The panel's size does not change the preview: it keeps the edge it was started with.
  return session.preview.edge.load();
}

sources::ScreenFacts preview_facts_for_scene(CaptureScene scene, sources::ScreenFacts facts,
                                             std::optional<std::string_view> camera_label) {
  if (scene != CaptureScene::Camera) return facts;
  sources::ScreenFacts camera;
  const std::string_view label = camera_label ? kestro::json::trim(*camera_label) : std::string_view();
  camera.label = label.empty() ? std::string("Camera") : std::string(label);
  return camera;
}

}  // namespace kestrova::preview
