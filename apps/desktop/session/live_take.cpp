/*
 * Runs one quick take's engine on a thread of its own and ends it. The start makes the output's
 * parent folder, launches a TakeRun whose lambda owns the engine and its own copy of the request,
 * then waits up to the deadline for the ready signal. A run that misses the deadline is cancelled
 * and joined before the refusal; one that ends early is joined so its own error can be answered.
 * The end cancels and joins, turns the report's seconds into milliseconds for the camera overlay
 * and answers the outcome.
 */
#include "session/live_take.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "kestro/sys/file.hpp"
#include "session/recording_errors.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;

namespace {

// The report, or the take's error text ("recording thread panicked" when the engine ended by an exception).
TakeOutcome outcome_of(TakeRun::Outcome outcome) {
  // An empty outcome means the engine left by an exception, so there is neither a report nor an
  // error text to pass on.
  if (!outcome) return recording_refusal(RecordingError::ThreadPanicked);
  return std::move(*outcome);
}

}  // namespace

std::expected<LiveTake, std::string> start_live_take_from(RecordRequest request,
                                                          std::shared_ptr<TakeEngine> engine,
                                                          StartWait wait) {
  // An output with no folder part, such as "take.mp4", has an empty parent, so nothing is created.
  const fs::path parent = fs::path(request.output).parent_path();
  if (!parent.empty()) {
    if (auto made = kestro::sys::create_dirs(parent, 0777); !made) {
      return std::unexpected(kestro::sys::error_text(made.error()));
    }
  }

  // The request stays in the take for the stop's scene name; the lambda below captures a copy, so
  // the two threads never share it.
  LiveTake take{std::move(request), std::nullopt};
  auto run = TakeRun::start(
      [engine = std::move(engine), request = take.request](
          const kestro::sys::CancelToken& stop, const kestro::sys::ReadySignal& ready) -> TakeOutcome {
        auto report = engine->record(request, stop, ready);
        // The engine's error is turned into text so that every outcome, the join's included,
        // carries a string error.
        if (!report) return std::unexpected(report.error().to_string());
        return std::move(*report);
      });
  if (!run) return recording_refusal(RecordingError::ThreadDidNotStart, kestro::sys::error_text(run.error()));

  // Only Ready keeps the run; every other case answers an error after the thread has been joined,
  // so no refusal leaves a thread running.
  switch (run->wait_ready(wait.deadline)) {
    case kestro::sys::LiveWait::Ready:
      take.run.emplace(std::move(*run));
      return take;
    case kestro::sys::LiveWait::Deadline:
      run->cancel();
      run->join();
      return recording_refusal(RecordingError::CaptureDidNotStart);
    case kestro::sys::LiveWait::Ended:
    case kestro::sys::LiveWait::Cancelled:
      break;
  }
  // The engine's own error wins; a report that arrived before ready still counts as ended before
  // ready.
  auto outcome = outcome_of(run->join());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return recording_refusal(RecordingError::EndedBeforeReady);
}

std::uint64_t take_length_ms(double seconds) {
  // Example: 1.2345 s gives 1234.5, which rounds to 1235 ms; -0.0004 s rounds to -0 and falls to 0
  // below.
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  // NaN fails every comparison, so it needs its own test before the cast.
  if (std::isnan(ms) || ms <= 0.0) return 0;
  // 2^64 is exactly representable; anything from there up saturates.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::expected<RecordReport, std::string> end_live_take(
    LiveTake take, const std::function<void(std::uint64_t length_ms)>& close_camera_overlay) {
  if (!take.run) return recording_refusal(RecordingError::ThreadAlreadyJoined);
  take.run->cancel();
  auto outcome = outcome_of(take.run->join());
  take.run.reset();
  // A failed take gives 0, which the overlay reads as "use the time you measured".
  const std::uint64_t length_ms = outcome ? take_length_ms(outcome->seconds) : 0;
  if (close_camera_overlay) close_camera_overlay(length_ms);
  return outcome;
}

}  // namespace kestrova::session
