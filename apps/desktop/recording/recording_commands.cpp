#include "recording/recording_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/storage.hpp"
#include "capture_request/capture_request.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/file.hpp"
#include "library/media.hpp"
#include "picker/permission_commands.hpp"
#include "preview/preview_commands.hpp"
#include "recording/capture_commands.hpp"
#include "session/capture_services.hpp"
#include "session/live_take.hpp"
#include "session/recording_errors.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::recording {

namespace fs = std::filesystem;
namespace json = kestro::json;

std::expected<void, std::string> check_take_media(const std::string& take_path) {
  if (library::media_duration_ms(fs::path(take_path))) return {};
  return std::unexpected(library::unplayable_take_sentence(fs::path(take_path)));
}

namespace {

std::string poisoned() {
  return std::string(kestro::sys::POISONED_LOCK);
}

void restart_live_preview(AppSession& session) {
  if (auto restarted = session.services.studio.restart_preview(session); !restarted) {
    SPDLOG_WARN("the live preview did not restart: {}", restarted.error());
  }
}

// Ends a take and enters it into the library: the capture is told to stop, the worker joined, the camera
// bubble closed with the take's length, and the file, when it can be played, indexed.
std::expected<session::IndexedTake, std::string> stop_take(AppSession& session, session::LiveTake take,
                                                           const fs::path& library) {
  const session::CaptureServices& services = session.services.capture;
  const auto close_camera_overlay = [&session](std::uint64_t length_ms) {
    session.services.capture.close_camera_overlay(session, length_ms);
  };
  const session::TakeFinish<session::IndexedTake> finish{close_camera_overlay, services.index_recording,
                                                         check_take_media};
  return session::stop_live_take(std::move(take), library, finish);
}

void catalog_action(const fs::path& folder, std::string_view action, json::Value payload) {
  if (auto done = kestro::project::studio_dispatch(folder, action, payload); !done) {
    SPDLOG_DEBUG("catalog action {} failed: {}", action, done.error());
  }
}

// The start's guard: refuses while a live stream runs (a stream that a stop has ended is waited for until it
// lets go, up to the stop's deadline), and finds a take already starting, running or stopping. With `claim`,
// and only when the guard lets the start through, it also claims the studio for this start under the same
// locks: the take slot moves from idle to starting (the studio is busy from here) and the start keeps the
// slot's generation.
struct Claim {
  bool already = false;
  std::uint64_t generation = 0;
  bool hevc = false;
};

std::expected<Claim, std::string> guard_start(AppSession& session, bool claim) {
  auto stream = session::lock_stream_slot_for_start(session.streaming);
  if (!stream) return std::unexpected(stream.error());
  if (session::stream_runs(**stream))
    return session::recording_refusal(session::RecordingError::LiveStreamRuns);
  auto state = session::lock_field(session.state);
  if (!state) return std::unexpected(state.error());
  Claim result;
  // The slot's lock is taken under `state` (app/lock_order.hpp). The claim is made on a poisoned slot too:
  // the mark refuses the start only where the take would be stored.
  auto slot = session.recording.live_take.lock_ignoring_poison();
  if (slot->phase() != app::SlotPhase::Idle) {
    result.already = true;  // a take starts or runs, or a stop is still ending the last one
    return result;
  }
  if (claim) {
    const auto start = slot->step(app::SlotStep::Start);
    result.hevc = (**state).codec.value == kestro::protocol::VideoCodec::Hevc;
    result.generation = start.generation;
  }
  return result;  // the slot's and the state's locks are released before the live-stream lock
}

// True when the studio's preview is a grab of an X11 screen, which may still be ending while the take's
// capture starts.
bool preview_may_end_beside_take(AppSession& session) {
  if (picker::session_is_wayland()) return false;
  auto state = session.state.lock();
  return state && (*state)->scene.value != kestro::protocol::CaptureScene::Camera;
}

}  // namespace

std::expected<std::string, std::string> fail_start(AppSession& session, std::uint64_t generation,
                                                   std::string message) {
  session.services.capture.close_camera_overlay(session, 0);
  // A newer start or a stop that moved the generation on owns the slot now: the give-up is stale then.
  session.recording.live_take.lock_ignoring_poison()->step(app::SlotStep::GiveUp, generation);
  restart_live_preview(session);
  SPDLOG_INFO("quick take did not start: {}", message);
  return std::unexpected(std::move(message));
}

std::expected<std::string, std::string> do_start(AppSession& session,
                                                 std::optional<std::string_view> layout) {
  (void)app::ensure_default_folder(kestro::sys::settings_home());
  if (auto warning = app::folder_warning(library_of(session))) return std::unexpected(std::move(*warning));

  auto first = guard_start(session, false);
  if (!first) return std::unexpected(std::move(first.error()));
  if (first->already) return std::string(ANSWER_ALREADY_RECORDING);

  studio::adopt_saved_layout(session);

  auto claimed = guard_start(session, true);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (claimed->already) return std::string(ANSWER_ALREADY_RECORDING);
  const std::uint64_t generation = claimed->generation;

  // The preview ends before the take's capture starts: a screen grab running beside the take's start slows
  // its first frame on a busy machine. An X11 screen preview is only told to stop: its ffmpeg ends at the
  // preview thread's next look, while the take's ffmpeg is still starting, and its thread is waited for
  // later, not on the way to the answer. A camera preview holds its device and a Wayland preview its own
  // screen share, so those are waited for before the take opens them.
  if (preview_may_end_beside_take(session)) {
    preview::stop_preview_soon(session);
  } else {
    preview::stop_preview(session);
  }

  const fs::path folder = library_of(session);
  if (auto made = kestro::sys::create_dirs(folder, 0777); !made) {
    return fail_start(session, generation, kestro::sys::error_text(made.error()));
  }
  const auto millis = kestro::sys::unix_millis();
  if (!millis) return fail_start(session, generation, std::string(kestro::sys::CLOCK_BEFORE_EPOCH));
  const fs::path take_path = folder / fmt::format("take-{}.{}", *millis, claimed->hevc ? "mov" : "mp4");

  auto request = capture_request::studio_capture_request(session, take_path, layout);
  if (!request) return fail_start(session, generation, std::move(request.error()));

  const session::CaptureServices& services = session.services.capture;
  auto take =
      session::start_live_take_from(std::move(*request), services.take_engine(session), session::StartWait{});
  if (!take) return fail_start(session, generation, std::move(take.error()));
  // The take's first frame is in: the live bubble's moves count from here.
  (void)session.bubble->mark_take_started();
  const std::string path = take->request.output;

  std::unique_ptr<session::LiveTake> given_up;
  {
    auto slot = session::lock_field(session.recording.live_take);
    if (!slot) {
      // The take is running already: it is stopped, joined and indexed here rather than left to record
      // unattended, and the start is undone.
      (void)stop_take(session, std::move(*take), folder);
      return fail_start(session, generation, poisoned());
    }
    auto stored = (**slot).step(app::SlotStep::Started, generation,
                                std::make_unique<session::LiveTake>(std::move(*take)));
    if (stored.answer == app::SlotAnswer::Moved) {
      catalog_action(folder, "note_recovery", json::Value::object({{"kind", "recording"}, {"path", path}}));
      SPDLOG_INFO("quick take recording to {}", path);
      return std::string(ANSWER_RECORDING);
    }
    given_up = std::move(stored.payload);
  }
  // A stop, or a newer start, came in while this start waited for the first frame: the take is given up
  // (ended and indexed). The stop that moved the generation on has put the slot back to idle already; its
  // "idle" answer left the preview alone, so it is restarted here (a newer start still in flight keeps it
  // stopped).
  SPDLOG_INFO("quick take stopped while it started: {}", path);
  (void)stop_take(session, std::move(*given_up), folder);
  restart_live_preview(session);
  return std::string(ANSWER_STOPPED);
}

std::expected<std::string, std::string> do_stop(AppSession& session) {
  std::unique_ptr<session::LiveTake> take;
  {
    // Starting: the slot goes back to idle and a start still waiting gives its take up. Running: the take
    // is handed out and the slot stays stopping until it has ended.
    auto slot = session::lock_field(session.recording.live_take);
    if (!slot) return std::unexpected(slot.error());
    take = (**slot).step(app::SlotStep::Stop).payload;
  }
  if (!take) return std::string(ANSWER_IDLE);
  const fs::path library = library_of(session);
  auto indexed = stop_take(session, std::move(*take), library);
  if (indexed) {
    catalog_action(library, "finish_recovery", json::Value::object({{"path", indexed->path}}));
    SPDLOG_INFO("quick take stopped: {}", indexed->path);
  } else {
    SPDLOG_WARN("quick take ended with an error: {}", indexed.error());
  }
  // Idle again (the studio is free) before the preview restarts, so the restart finds no take.
  session.recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stopped);
  restart_live_preview(session);
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return std::string(ANSWER_STOPPED);
}

std::expected<std::string, std::string> start_recording(AppSession& session, std::optional<bool> /*quick*/,
                                                        std::optional<std::string> layout,
                                                        std::optional<std::uint32_t> long_edge,
                                                        std::optional<std::uint32_t> fps,
                                                        std::optional<bool> high_quality) {
  if (auto applied = capture_request::apply_output_settings(session, long_edge, fps, high_quality);
      !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (layout) return do_start(session, std::string_view(*layout));
  return do_start(session, std::nullopt);
}

std::expected<std::string, std::string> stop_recording(AppSession& session) {
  return do_stop(session);
}

std::expected<void, std::string> set_output_settings(AppSession& session,
                                                     std::optional<std::uint32_t> long_edge,
                                                     std::optional<std::uint32_t> fps,
                                                     std::optional<bool> high_quality) {
  if (auto applied = capture_request::apply_output_settings(session, long_edge, fps, high_quality); !applied)
    return applied;
  studio::persist_studio_picture(session);
  return {};
}

}  // namespace kestrova::recording
