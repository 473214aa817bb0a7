#include "preview/preview_commands.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/storage.hpp"
#include "camera/take_bubble.hpp"
#include "iso/iso_commands.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/protocol/names.hpp"
#include "kestro/sys/worker_pool.hpp"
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

// Ends the running preview; with `owe`, a preview that was running is owed for the picture's return before
// the slot is let go. Nothing on a poisoned slot.
void end_preview(AppSession& session, bool owe = false) {
  {
    auto slot = session.preview.live.lock();
    if (!slot) return;
    std::shared_ptr<LivePreview> running = std::exchange(**slot, nullptr);
    if (running && owe) session.preview.sight.lock_ignoring_poison()->owed = true;
    // Stopped while the slot stays locked: a frame poll waits for the end instead of reading a dying preview.
    if (running) running->stop();
  }
  finish_ending_preview(session);
}

// Makes the preview follow the sight as it stands now. Out of sight a running preview ends and is owed (not a
// Wayland screen preview); in sight an owed preview starts.
void settle_sight(AppSession& session) {
  pace_sound_sink(session);
  bool hidden = false;
  bool owed = false;
  {
    auto sight = session.preview.sight.lock_ignoring_poison();
    hidden = sight->hidden();
    if (!hidden) owed = std::exchange(sight->owed, false);
  }
  if (hidden) {
    if (!holds_portal_grant(session)) end_preview(session, true);
    return;
  }
  if (!owed) return;
  if (auto restarted = restart_preview(session); !restarted) {
    SPDLOG_DEBUG("preview not restarted: {}", restarted.error());
  }
}

// The settling job: looks at the sight until no change came while it looked.
void settle_noted_sight(AppSession& session) {
  session::SightSettling& settling = session.preview.settling;
  for (;;) {
    {
      std::lock_guard lock(settling.mutex);
      if (!settling.due) {
        settling.running = false;
        settling.idle.notify_all();
        return;
      }
      settling.due = false;
    }
    try {
      settle_sight(session);
    } catch (const std::exception& e) {
      SPDLOG_WARN("the preview did not follow its sight: {}", e.what());
    }
  }
}

// Has the preview follow the sight soon: by the job that runs, or by a new one.
void settle_sight_soon(AppSession& session) {
  session::SightSettling& settling = session.preview.settling;
  {
    std::lock_guard lock(settling.mutex);
    settling.due = true;
    if (std::exchange(settling.running, true)) return;
  }
  std::weak_ptr<AppSession> owner = session.weak_from_this();
  if (owner.expired()) {
    settle_noted_sight(session);
    return;
  }
  kestro::sys::blocking_pool().post([owner = std::move(owner)] {
    if (const std::shared_ptr<AppSession> held = owner.lock()) settle_noted_sight(*held);
  });
}

// Whether a picture is on its way to the page that shows the Studio (see `set_preview_seen`). The slot is
// only tried: a stop holds it while its child ends.
bool picture_on_its_way(AppSession& session) {
  {
    auto sight = session.preview.sight.lock_ignoring_poison();
    if (sight->hidden()) return false;
    if (sight->owed) return true;
  }
  {
    std::lock_guard lock(session.preview.settling.mutex);
    if (session.preview.settling.running) return true;
  }
  auto slot = session.preview.live.try_lock();
  if (!slot) return !slot.error().poisoned();
  return **slot != nullptr;
}

}  // namespace

void stop_preview(AppSession& session) {
  end_preview(session);
  // Forgotten once the slot is empty: a preview that the sight's settling ended and owed before is forgotten
  // too.
  forget_owed(session);
}

void stop_preview_soon(AppSession& session) {
  std::shared_ptr<LivePreview> running;
  {
    auto slot = session.preview.live.lock();
    if (!slot) {
      forget_owed(session);
      return;
    }
    running = std::exchange(**slot, nullptr);
  }
  forget_owed(session);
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
  end_preview(session);
  const bool grant = holds_portal_grant(session);
  if (!grant && owe_while_hidden(session)) return {};
  auto fresh = std::make_shared<LivePreview>(
      kestro::capture::start_live_preview_at(std::move(request), session.preview.edge.load()));
  {
    auto slot = session.preview.live.lock();
    if (!slot) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));  // `fresh` stops as it goes
    // A quick take that claimed the studio meanwhile has stopped the preview already, or stops the one stored
    // here after its claim: the slot is looked at and changed in one step.
    bool claimed = false;
    if (auto state = session.state.lock()) claimed = session.recording.busy();
    if (claimed) return {};  // `fresh` stops as it goes
    std::shared_ptr<LivePreview> older = std::exchange(**slot, std::move(fresh));
    if (older) older->stop();  // stored by a concurrent restart meanwhile
  }
  // The picture went out of sight while the preview started: the sight's settling stops it and owes it.
  if (!grant && session.preview.sight.lock_ignoring_poison()->hidden()) settle_sight_soon(session);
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
  bool changed = false;
  {
    auto sight = session.preview.sight.lock_ignoring_poison();
    bool& away = viewer == PreviewViewer::Page ? sight->page_away : sight->window_away;
    changed = away == shown;
    away = !shown;
  }
  if (changed) settle_sight_soon(session);
}

void wait_for_preview_sight(AppSession& session) {
  session::SightSettling& settling = session.preview.settling;
  std::unique_lock lock(settling.mutex);
  settling.idle.wait(lock, [&] { return !settling.running; });
}

bool set_preview_seen(AppSession& session, bool seen) {
  note_preview_sight(session, PreviewViewer::Page, seen);
  return seen && picture_on_its_way(session);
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
