#include "streaming/stream_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <utility>

#include "app/quit.hpp"
#include "capture_request/capture_request.hpp"
#include "ipc/events.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/live_run.hpp"
#include "preview/preview_commands.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "streaming/streaming_errors.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::streaming {

namespace {

using kestro::capture::publish::redact_stream_secrets;

// The publisher's end: nothing after a stop, or the runner's error text; none when it ended by an exception.
using PublishOutcome = std::expected<void, std::string>;
using PublishRun = kestro::sys::LiveRun<PublishOutcome>;

void restart_live_preview(AppSession& session) {
  if (auto restarted = session.services.studio.restart_preview(session); !restarted) {
    SPDLOG_WARN("the live preview did not restart: {}", restarted.error());
  }
}

// The checks of a start under the stream slot's lock, then the state's, then the iso session's.
// With a `claim`, the slot moves to starting with the stream's stop token when they pass, and the answer is
// the start's generation.
// A stream that a stop has ended but that has not let go yet is waited for first, until the stop's deadline.
std::expected<std::uint64_t, std::string> check_and_claim(
    AppSession& session, const std::optional<kestro::sys::CancelToken>& claim) {
  auto slot = session::lock_stream_slot_for_start(session.streaming);
  if (!slot) return std::unexpected(slot.error());
  auto state = session::lock_field(session.state);
  if (!state) return std::unexpected(state.error());
  bool busy = session.recording.busy();
  if (!busy) {
    if (auto iso = session.iso.slot.lock()) busy = session::iso_held(**iso);
  }
  if (busy) return streaming_refusal(StreamingError::RecordingRuns);
  if (session::stream_runs(**slot)) return streaming_refusal(StreamingError::StreamRuns);
  if (!claim) return 0;
  return (*slot)->step(app::SlotStep::Start, 0, claim).generation;
}

// Frees the slot of the stream whose start took `generation`, from whichever step of its end the slot last
// saw: a claim still starting is given up, a running stream is stopped and freed (both close the camera
// bubble under the slot's lock, as the stream still held the studio), a stream the stop has ended (stopping,
// one generation on) is freed. A slot that a newer start has claimed since is left alone.
void free_own_slot(AppSession& session, std::uint64_t generation) {
  auto slot = session.streaming.live_stream.lock_ignoring_poison();
  session::StreamSlot& live = *slot;
  switch (live.phase()) {
    case app::SlotPhase::Starting:
      if (live.generation() != generation) return;
      session.services.capture.close_camera_overlay(session, 0);
      live.step(app::SlotStep::GiveUp, generation);
      return;
    case app::SlotPhase::Running:
      if (live.generation() != generation) return;
      session.services.capture.close_camera_overlay(session, 0);
      live.step(app::SlotStep::Stop);
      live.step(app::SlotStep::Stopped);
      session.streaming.slot_freed.notify_all();
      return;
    case app::SlotPhase::Stopping:
      if (live.generation() != generation + 1) return;
      live.step(app::SlotStep::Stopped);
      session.streaming.slot_freed.notify_all();
      return;
    case app::SlotPhase::Idle:
      return;
  }
}

// How the slot stands to the stream whose start took `generation` once its publisher has ended.
enum class EndHold {
  Own,    // the stream's, stopping: the monitor frees it once the studio is given back
  Free,   // idle: a stop came while the stream still started, and nothing has claimed it since
  Newer,  // a newer start's or stream's, which holds the studio now
};

// The monitor's first step at the stream's end: a stream that ended by itself while running is stopped here
// (the camera bubble closed under the slot's lock, as the stream still held the studio); one the stop has
// ended is found stopping already. Its slot stays stopping until report_end frees it, so that no start goes
// ahead while the monitor still gives the studio back.
EndHold hold_for_end(AppSession& session, std::uint64_t generation) {
  auto slot = session.streaming.live_stream.lock_ignoring_poison();
  session::StreamSlot& live = *slot;
  switch (live.phase()) {
    case app::SlotPhase::Running:
      if (live.generation() != generation) return EndHold::Newer;
      session.services.capture.close_camera_overlay(session, 0);
      live.step(app::SlotStep::Stop);
      live.let_go_by = std::chrono::steady_clock::now() + session.services.stream.stop_deadline;
      return EndHold::Own;
    case app::SlotPhase::Stopping:
      return live.generation() == generation + 1 ? EndHold::Own : EndHold::Newer;
    case app::SlotPhase::Starting:
      return EndHold::Newer;  // the stream's own claim ended with its Started
    case app::SlotPhase::Idle:
      return EndHold::Free;
  }
  return EndHold::Newer;
}

// After a failed or abandoned start: cancels the stream's token and frees the slot if it is still its own.
void release_stream(AppSession& session, const kestro::sys::CancelToken& stop, std::uint64_t generation) {
  stop.cancel();
  free_own_slot(session, generation);
}

// The stream's end, seen by its monitor once the publisher has ended: the preview restarted (which also
// closes a camera bubble left open) while the slot is still the stream's, then the slot freed and
// "stream-state" sent. A start that waits for the slot therefore goes ahead only after the preview restart
// and the bubble's close, which cannot undo its own, and answers after the event, which cannot end the new
// stream's live state in the page. A newer stream that holds the studio already keeps its preview and bubble.
void report_end(const std::weak_ptr<AppSession>& owner, const PublishRun::Outcome& outcome,
                std::uint64_t generation) {
  const bool failed = outcome && !*outcome;
  const std::expected<std::string, std::string> end =
      failed ? std::expected<std::string, std::string>(std::unexpect,
                                                       "failed: " + redact_stream_secrets(outcome->error()))
             : std::string("stopped");
  const auto tell = [&end] {
    SPDLOG_INFO("live stream ended state=\"{}\"", end ? *end : end.error());
    ipc::announce(session::STREAM_STATE, end);
  };
  std::shared_ptr<AppSession> session = owner.lock();
  if (!session) {
    tell();
    return;
  }
  const EndHold hold = hold_for_end(*session, generation);
  // A program on its way out starts no preview again.
  if (hold != EndHold::Newer && !app::quitting()) restart_live_preview(*session);
  {
    auto slot = session->streaming.live_stream.lock_ignoring_poison();
    // Nothing else moves a stopping slot on, so an own slot is still stopping here. The event is handed to
    // the sink (which never blocks) before the slot is free: a start waiting for it answers after the event.
    if (hold == EndHold::Own) slot->step(app::SlotStep::Stopped);
    tell();
  }
  session->streaming.slot_freed.notify_all();
}

}  // namespace

std::expected<std::string, std::string> start_stream(AppSession& session, std::string_view url,
                                                     std::optional<std::uint32_t> long_edge,
                                                     std::optional<std::uint32_t> fps,
                                                     std::optional<bool> high_quality) {
  if (auto applied = capture_request::apply_output_settings(session, long_edge, fps, high_quality);
      !applied) {
    return std::unexpected(applied.error());
  }
  const std::string_view trimmed = kestro::json::trim(url);
  if (trimmed.empty()) return streaming_refusal(StreamingError::UrlRequired);
  const auto key = kestro::sys::env_var("KESTROVA_STREAM_KEY");
  const bool key_text = key && kestro::json::is_valid_utf8(*key);
  auto address = kestro::capture::publish::append_stream_key(
      trimmed, key_text ? std::optional<std::string_view>(*key) : std::nullopt);
  if (!address) return std::unexpected(address.error());

  if (auto checked = check_and_claim(session, std::nullopt); !checked)
    return std::unexpected(checked.error());
  studio::adopt_saved_layout(session);
  // A stop while the stream starts takes this token out of the slot and cancels it, which stops the
  // publisher.
  const kestro::sys::CancelToken stop;
  const auto claimed = check_and_claim(session, stop);
  if (!claimed) return std::unexpected(claimed.error());
  const std::uint64_t generation = *claimed;

  preview::stop_preview(session);
  auto request =
      capture_request::studio_capture_request(session, library_of(session) / "live.mp4", std::nullopt);
  if (!request) {
    release_stream(session, stop, generation);
    session.services.capture.close_camera_overlay(session, 0);
    restart_live_preview(session);
    return std::unexpected(request.error());
  }

  auto run = PublishRun::start(
      [publish = session.services.stream.publish, figures = session.streaming.figures,
       bubble = std::shared_ptr<const kestro::capture::overlay::LiveBubble>(session.bubble),
       full = std::move(*address), request = std::move(*request)](
          const kestro::sys::CancelToken& token, const kestro::sys::ReadySignal& live) -> PublishOutcome {
        try {
          if (auto ran = publish(full, request, token, live, *figures, bubble); !ran) {
            return std::unexpected(ran.error().to_string());
          }
          return {};
        } catch (const std::exception& e) {
          SPDLOG_ERROR("the stream publisher failed: {}", redact_stream_secrets(e.what()));
          throw;
        }
      },
      stop);
  if (!run) {
    release_stream(session, stop, generation);
    restart_live_preview(session);
    return streaming_refusal(StreamingError::PublisherNotStarted, std::system_error(run.error()).what());
  }

  const auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
    release_stream(session, stop, generation);
    run->join();
    restart_live_preview(session);
    return std::unexpected(std::move(text));
  };
  // A stop during the wait cancels the token, which reaches the publisher: it ends, or goes live all the
  // same, and the wait answers that.
  switch (run->wait_ready(session.services.stream.start_deadline, kestro::sys::CancelEndsWait::No)) {
    case kestro::sys::LiveWait::Ready:
      break;
    case kestro::sys::LiveWait::Deadline:
    case kestro::sys::LiveWait::Cancelled:
      return fail(streaming_error(StreamingError::DidNotStart));
    case kestro::sys::LiveWait::Ended: {
      const PublishRun::Outcome outcome = run->join();  // the publisher has returned
      if (!outcome) return fail(streaming_error(StreamingError::PublisherStoppedEarly));
      if (*outcome) return fail(streaming_error(StreamingError::EndedBeforeLive));
      return fail(redact_stream_secrets(outcome->error()));
    }
  }
  {
    // A stop that came after the wait finds the start's Started stale: the token comes back to be cancelled.
    auto slot = session.streaming.live_stream.lock_ignoring_poison();
    if (auto started = slot->step(app::SlotStep::Started, generation, stop); started.answer != app::SlotAnswer::Moved) {
      started.payload->cancel();
    }
  }

  if (auto monitored = std::move(*run).monitor(
          [owner = session.weak_from_this(), generation](PublishRun::Outcome outcome) {
            report_end(owner, outcome, generation);
          });
      !monitored) {
    return fail(
        streaming_error(StreamingError::MonitorNotStarted, std::system_error(monitored.error()).what()));
  }
  return std::string("started");
}

bool wait_for_streams_to_end(std::chrono::milliseconds limit) {
  return kestro::sys::wait_for_live_monitors(limit);
}

std::expected<std::string, std::string> stop_stream(AppSession& session) {
  auto slot = session::lock_field(session.streaming.live_stream);
  if (!slot) return std::unexpected(slot.error());
  // A running stream hands out its stop token and stays stopping until its monitor has seen the publisher
  // end; a start still waiting for the live signal loses its claim, and the cancel ends its wait.
  if (auto stopped = (*slot)->step(app::SlotStep::Stop); stopped.answer == app::SlotAnswer::Moved) {
    if ((*slot)->phase() == app::SlotPhase::Stopping) {
      (*slot)->let_go_by = std::chrono::steady_clock::now() + session.services.stream.stop_deadline;
    }
    if (stopped.payload) stopped.payload->cancel();
    session.services.capture.close_camera_overlay(session, 0);
    SPDLOG_INFO("live stream stopping phase={}", app::slot_phase_name((*slot)->phase()));
  }
  return std::string("stopped");
}

StreamStats stream_stats(AppSession& session) {
  const auto s = session.streaming.figures->stats();
  return StreamStats{s.reconnecting, s.retries, s.bitrate_kbps, s.dropped_frames};
}

}  // namespace kestrova::streaming
