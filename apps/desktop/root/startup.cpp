#include "root/startup.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

#include "app/app_window.hpp"
#include "app/storage.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/json/text.hpp"
#include "session/live_take.hpp"
#include "session/session_state.hpp"
#include "streaming/stream_commands.hpp"

namespace kestrova::root {

std::unique_ptr<session::AppSession> prepare_session() {
  const std::filesystem::path home = kestro::sys::settings_home();
  (void)app::write_app_window(home, false, "");
  (void)app::ensure_default_folder(home);
  (void)kestro::capture::remove_stale_stream_folders();
  std::filesystem::path library = app::library_root();

  session::SessionState state;
  const app::StorageSettings settings = app::load_settings(home);
  state.camera_overlay = settings.camera_overlay;
  state.camera_index = settings.camera_index;

  std::optional<std::uint64_t> layout_seen;
  if (auto picture = session::load_studio_picture(library)) {
    session::adopt_studio_picture(state, *picture);
    const std::uint64_t revision = app::saved_layout_revision(home);
    if (!kestro::json::trim(picture->layout).empty()) layout_seen = revision;
  }
  return std::make_unique<session::AppSession>(std::move(state), std::move(library), layout_seen);
}

void stop_live_work(session::AppSession& session) {
  {
    // A running stream's token is cancelled and the slot left to its monitor, which frees it and closes the
    // camera bubble once the publisher has ended; a start still waiting for its live signal loses its claim
    // and the cancel ends its wait.
    auto stream = session.streaming.live_stream.lock_ignoring_poison();
    if (stream->phase() == app::SlotPhase::Running) {
      if (stream->payload()) stream->payload()->cancel();
    } else if (stream->phase() == app::SlotPhase::Starting) {
      if (auto stopped = stream->step(app::SlotStep::Stop); stopped.payload) stopped.payload->cancel();
    }
  }
  // The stream's runner stops its ffmpeg on the token; its monitor reaps it.
  if (!streaming::wait_for_streams_to_end(std::chrono::seconds(10))) {
    spdlog::warn("the live stream did not end in time");
  }
  std::unique_ptr<session::LiveTake> take;
  {
    // Only a running take is stopped here; a start still waiting for its first frame is left to store its
    // take, which the session's end stops.
    auto slot = session.recording.live_take.lock_ignoring_poison();
    if (slot->phase() == app::SlotPhase::Running) take = slot->step(app::SlotStep::Stop).payload;
  }
  if (take) {
    take.reset();  // cancels the take's token and joins its thread once the capture has ended
    session.recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stopped);
  }
  std::shared_ptr<kestro::capture::LivePreview> preview;
  {
    auto slot = session.preview.live.lock_ignoring_poison();
    preview = std::move(*slot);
  }
  preview.reset();
  std::shared_ptr<kestro::capture::IsoSession> iso;
  {
    // As with the take, only a running session is stopped here.
    auto slot = session.iso.slot.lock_ignoring_poison();
    if (slot->phase() == app::SlotPhase::Running) iso = slot->step(app::SlotStep::Stop).payload;
  }
  if (iso) {
    iso.reset();
    session.iso.slot.lock_ignoring_poison()->step(app::SlotStep::Stopped);
  }
}

std::expected<void, std::string> app_window_rendered(bool rendered, std::string_view reason) {
  return app::write_app_window(kestro::sys::settings_home(), rendered, reason);
}

std::optional<app::UiBuildError> ui_build_error() {
  return app::read_ui_build_error(kestro::sys::settings_home());
}

void keep_frame_memory() {
  constexpr int MMAP_THRESHOLD = 16 << 20;
  constexpr int TRIM_THRESHOLD = 64 << 20;
  if (mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) != 1 || mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) != 1) {
    spdlog::warn("the allocator kept its default thresholds");
  }
}

}  // namespace kestrova::root
