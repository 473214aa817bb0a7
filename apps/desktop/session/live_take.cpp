#include "session/live_take.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "kestro/sys/file.hpp"
#include "session/recording_errors.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;

TakeWorker::TakeWorker(std::thread thread, std::shared_ptr<State> state, Flag stop)
    : thread_(std::move(thread)), state_(std::move(state)), stop_(std::move(stop)) {}

std::expected<TakeWorker, std::string> TakeWorker::start(std::function<Outcome()> body, Flag stop) {
  auto state = std::make_shared<State>();
  try {
    std::thread thread([state, body = std::move(body)]() noexcept {
      try {
        state->outcome = body();
      } catch (...) {
        state->outcome = recording_refusal(RecordingError::ThreadPanicked);
      }
      state->done.store(true, std::memory_order_release);
    });
    return TakeWorker(std::move(thread), std::move(state), std::move(stop));
  } catch (const std::system_error& e) {
    return recording_refusal(RecordingError::ThreadDidNotStart, kestro::sys::error_text(e.code()));
  }
}

TakeWorker& TakeWorker::operator=(TakeWorker&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

TakeWorker::~TakeWorker() {
  stop_and_join();
}

void TakeWorker::stop_and_join() noexcept {
  if (!thread_.joinable()) return;
  if (stop_) stop_->store(true);
  thread_.join();
}

bool TakeWorker::finished() const {
  return state_ && state_->done.load(std::memory_order_acquire);
}

TakeWorker::Outcome TakeWorker::join() {
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<State> state = std::exchange(state_, nullptr);
  if (!state || !state->outcome) return recording_refusal(RecordingError::ThreadPanicked);
  return std::move(*state->outcome);
}

std::expected<LiveTake, std::string> start_live_take_from(RecordRequest request,
                                                          std::shared_ptr<TakeEngine> engine,
                                                          StartWait wait) {
  const fs::path parent = fs::path(request.output).parent_path();
  if (!parent.empty()) {
    if (auto made = kestro::sys::create_dirs(parent, 0777); !made) {
      return std::unexpected(kestro::sys::error_text(made.error()));
    }
  }

  LiveTake take{std::move(request), std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<bool>>(false), std::nullopt};
  auto worker = TakeWorker::start(
      [engine = std::move(engine), request = take.request, stop = take.stop,
       ready = take.ready]() mutable -> TakeWorker::Outcome {
        engine->arm_ready_flag(ready);
        auto report = engine->record(request, stop);
        if (!report) return std::unexpected(report.error().to_string());
        return std::move(*report);
      },
      take.stop);
  if (!worker) return std::unexpected(std::move(worker.error()));
  take.worker.emplace(std::move(*worker));
  const auto deadline = std::chrono::steady_clock::now() + wait.deadline;

  while (true) {
    if (take.ready->load()) return take;
    if (take.worker->finished()) {
      auto outcome = take.worker->join();
      take.worker.reset();
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      return recording_refusal(RecordingError::EndedBeforeReady);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      take.stop->store(true);
      take.worker->join();
      take.worker.reset();
      return recording_refusal(RecordingError::CaptureDidNotStart);
    }
    std::this_thread::sleep_for(wait.tick);
  }
}

std::uint64_t take_length_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms) || ms <= 0.0) return 0;
  // 2^64 is exactly representable; anything from there up saturates.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::expected<RecordReport, std::string> end_live_take(
    LiveTake take, const std::function<void(std::uint64_t length_ms)>& close_camera_overlay) {
  if (take.stop) take.stop->store(true);
  if (!take.worker) return recording_refusal(RecordingError::ThreadAlreadyJoined);
  auto outcome = take.worker->join();
  take.worker.reset();
  const std::uint64_t length_ms = outcome ? take_length_ms(outcome->seconds) : 0;
  if (close_camera_overlay) close_camera_overlay(length_ms);
  return outcome;
}

}  // namespace kestrova::session
