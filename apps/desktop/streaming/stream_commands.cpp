#include "streaming/stream_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/quit.hpp"
#include "capture_request/capture_request.hpp"
#include "ipc/events.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "preview/preview_commands.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "streaming/streaming_errors.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::streaming {

namespace {

using kestro::capture::publish::redact_stream_secrets;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWaitTick{20};

// One message from the publisher thread: success or the runner's error text; `closed` once the thread is done
// with it (also when it ended without a message).
struct Channel {
  std::mutex mutex;
  bool sent = false;
  bool closed = false;
  std::expected<void, std::string> message;

  enum class Look { Nothing, Success, Error, Closed };
  Look look(std::string& error) {
    std::lock_guard lock(mutex);
    if (sent) {
      if (message) return Look::Success;
      error = message.error();
      return Look::Error;
    }
    return closed ? Look::Closed : Look::Nothing;
  }
};

void restart_live_preview(AppSession& session) {
  if (auto restarted = session.services.studio.restart_preview(session); !restarted) {
    SPDLOG_WARN("the live preview did not restart: {}", restarted.error());
  }
}

// The checks of a start under the stream slot's lock, then the state's, then the iso session's.
// With `claim`, the slot moves to starting when they pass, and the answer is the start's generation.
std::expected<std::uint64_t, std::string> check_and_claim(AppSession& session, bool claim) {
  auto slot = session::lock_field(session.streaming.live_stream);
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
  return (*slot)->step(app::SlotStep::Start).generation;
}

// True while the slot is still the start's own claim of `generation`: a stop that came meanwhile moved the
// generation on. A poisoned slot counts as still claimed.
bool still_claimed(AppSession& session, std::uint64_t generation) {
  auto slot = session.streaming.live_stream.lock();
  return !slot || (*slot)->generation() == generation;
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
      session.services.capture.close_camera_overlay(0);
      live.step(app::SlotStep::GiveUp, generation);
      return;
    case app::SlotPhase::Running:
      if (live.generation() != generation) return;
      session.services.capture.close_camera_overlay(0);
      live.step(app::SlotStep::Stop);
      live.step(app::SlotStep::Stopped);
      return;
    case app::SlotPhase::Stopping:
      if (live.generation() == generation + 1) live.step(app::SlotStep::Stopped);
      return;
    case app::SlotPhase::Idle:
      return;
  }
}

// After a failed or abandoned start: sets the stream's stop flag and frees the slot if it is still its own.
void release_stream(AppSession& session, const session::StreamFlag& stop, std::uint64_t generation) {
  stop->store(true);
  free_own_slot(session, generation);
}

// The monitors still running, so that the program's end can wait for its streams to end.
struct Monitors {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void done() {
    {
      std::lock_guard lock(mutex);
      --running;
    }
    ended.notify_all();
  }
};

Monitors& monitors() {
  static Monitors* all = new Monitors();  // monitors are detached: never destroyed under them at exit
  return *all;
}

void run_monitor(const std::weak_ptr<AppSession>& owner, const std::shared_ptr<std::thread>& publisher,
                 const std::shared_ptr<Channel>& channel, std::uint64_t generation) {
  publisher->join();
  std::string error;
  const bool failed = channel->look(error) == Channel::Look::Error;
  if (std::shared_ptr<AppSession> session = owner.lock()) {
    free_own_slot(*session, generation);
    // A program on its way out starts no preview again.
    if (!app::quitting()) restart_live_preview(*session);
  }
  const std::expected<std::string, std::string> end =
      failed ? std::expected<std::string, std::string>(std::unexpect, "failed: " + redact_stream_secrets(error))
             : std::string("stopped");
  SPDLOG_INFO("live stream ended state=\"{}\"", end ? *end : end.error());
  ipc::announce(session::STREAM_STATE, end);
  monitors().done();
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

  if (auto checked = check_and_claim(session, false); !checked) return std::unexpected(checked.error());
  studio::adopt_saved_layout(session);
  const auto claimed = check_and_claim(session, true);
  if (!claimed) return std::unexpected(claimed.error());
  const std::uint64_t generation = *claimed;
  auto stop = std::make_shared<std::atomic<bool>>(false);

  preview::stop_preview(session);
  auto request =
      capture_request::studio_capture_request(session, library_of(session) / "live.mp4", std::nullopt);
  if (!request) {
    release_stream(session, stop, generation);
    session.services.capture.close_camera_overlay(0);
    restart_live_preview(session);
    return std::unexpected(request.error());
  }

  auto live = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<Channel>();
  const auto publish = session.services.stream.publish;
  // Shared so that the publisher stays joinable here when the monitor thread cannot be made.
  auto publisher = std::make_shared<std::thread>();
  try {
    *publisher = std::thread([channel, publish, full = std::move(*address), request = std::move(*request), stop,
                             live] {
      std::expected<void, std::string> result;
      try {
        if (auto ran = publish(full, request, stop, live); !ran) result = std::unexpected(ran.error().to_string());
        std::lock_guard lock(channel->mutex);
        channel->message = std::move(result);
        channel->sent = true;
      } catch (const std::exception& e) {
        SPDLOG_ERROR("the stream publisher failed: {}", redact_stream_secrets(e.what()));
      }
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    });
  } catch (const std::system_error& e) {
    release_stream(session, stop, generation);
    restart_live_preview(session);
    return streaming_refusal(StreamingError::PublisherNotStarted, e.what());
  }

  const auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
    release_stream(session, stop, generation);
    publisher->join();
    restart_live_preview(session);
    return std::unexpected(std::move(text));
  };
  const auto deadline = Clock::now() + session.services.stream.start_deadline;
  while (!live->load()) {
    std::string error;
    switch (channel->look(error)) {
      case Channel::Look::Success:
        return fail(streaming_error(StreamingError::EndedBeforeLive));
      case Channel::Look::Error:
        return fail(redact_stream_secrets(error));
      case Channel::Look::Closed:
        return fail(streaming_error(StreamingError::PublisherStoppedEarly));
      case Channel::Look::Nothing:
        break;
    }
    if (Clock::now() >= deadline) return fail(streaming_error(StreamingError::DidNotStart));
    // A stop while the stream starts frees the claim; the publisher is stopped here, as the slot holds no
    // flag to hand out yet.
    if (!still_claimed(session, generation)) stop->store(true);
    std::this_thread::sleep_for(kWaitTick);
  }
  {
    // A stop that came after the last look finds the start's Started stale: the flag comes back to be set.
    auto slot = session.streaming.live_stream.lock_ignoring_poison();
    if (auto started = slot->step(app::SlotStep::Started, generation, stop); started.answer != app::SlotAnswer::Moved) {
      started.payload->store(true);
    }
  }

  monitors().add();
  try {
    std::thread([owner = session.weak_from_this(), publisher, channel, generation] {
      run_monitor(owner, publisher, channel, generation);
    }).detach();
  } catch (const std::system_error& e) {
    monitors().done();
    return fail(streaming_error(StreamingError::MonitorNotStarted, e.what()));
  }
  return std::string("started");
}

bool wait_for_streams_to_end(std::chrono::milliseconds limit) {
  Monitors& all = monitors();
  std::unique_lock lock(all.mutex);
  return all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
}

std::expected<std::string, std::string> stop_stream(AppSession& session) {
  auto slot = session::lock_field(session.streaming.live_stream);
  if (!slot) return std::unexpected(slot.error());
  // A running stream hands out its stop flag and stays stopping until its monitor has seen the publisher
  // end; a start still waiting for the live flag loses its claim and stops its publisher itself.
  if (auto stopped = (*slot)->step(app::SlotStep::Stop); stopped.answer == app::SlotAnswer::Moved) {
    if (stopped.payload) stopped.payload->store(true);
    session.services.capture.close_camera_overlay(0);
  }
  return std::string("stopped");
}

StreamStats stream_stats() {
  const auto s = kestro::capture::publish::live_publish_stats();
  return StreamStats{s.reconnecting, s.retries, s.bitrate_kbps, s.dropped_frames};
}

}  // namespace kestrova::streaming
