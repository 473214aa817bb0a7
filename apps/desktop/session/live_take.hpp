#pragma once
// The live-take worker: one quick recording on a thread of its own. The start answers once the capture engine
// reports that frames are arriving; the stop sets the stop flag, joins the worker, closes the camera overlay
// and enters the take into the library.
//
// Threads: start_live_take_from and stop_live_take run on the caller's thread (the command thread) and block:
// the start for at most its deadline plus the time the engine needs to end once told to stop, the stop until
// the engine has ended. The worker runs TakeEngine::arm_ready_flag and then TakeEngine::record. The two
// threads share only the stop and ready flags; the request is copied for the worker and its result comes back
// through the join.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kestro/protocol/protocol.hpp"

namespace kestrova::session {

using Flag = std::shared_ptr<std::atomic<bool>>;

// The capture engine's record entry, as the worker uses it. Both calls run on the worker thread, in this
// order.
class TakeEngine {
 public:
  virtual ~TakeEngine() = default;
  // Keeps the take's ready flag where the capture that follows on this same thread sets it once the first
  // frame has arrived.
  virtual void arm_ready_flag(Flag ready) = 0;
  // Records on the calling thread until the capture ends: by itself, or soon after `stop` is set. A request
  // with fps 0 is refused with "frames per second must be at least 1".
  virtual std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> record(
      const kestro::protocol::RecordRequest& request, Flag stop) = 0;
};

// The worker thread with the slot for its result. Dropped while the thread runs, it sets the stop flag and
// joins.
class TakeWorker {
 public:
  // A report, or the engine's error as text ("recording thread panicked" when the worker ended by an
  // exception).
  using Outcome = std::expected<kestro::protocol::RecordReport, std::string>;

  // Starts the thread running `body`. Error: "could not start the recording thread: {}".
  static std::expected<TakeWorker, std::string> start(std::function<Outcome()> body, Flag stop);

  TakeWorker(TakeWorker&&) noexcept = default;
  TakeWorker& operator=(TakeWorker&& other) noexcept;
  TakeWorker(const TakeWorker&) = delete;
  TakeWorker& operator=(const TakeWorker&) = delete;
  ~TakeWorker();

  // Whether the body has returned (the thread may still be finishing).
  bool finished() const;
  // Waits for the thread and answers its outcome. Once only: the worker is empty afterwards.
  Outcome join();

 private:
  struct State {
    std::atomic<bool> done{false};
    std::optional<Outcome> outcome;
  };
  TakeWorker(std::thread thread, std::shared_ptr<State> state, Flag stop);
  void stop_and_join() noexcept;

  std::thread thread_;
  std::shared_ptr<State> state_;
  Flag stop_;
};

// The running quick recording. Move-only; dropped while its worker runs, it stops the capture and joins the
// worker (a take never runs on detached).
class LiveTake {
 public:
  kestro::protocol::RecordRequest request;  // what is recorded (the worker records its own copy)
  Flag stop;                                // set to ask the capture to end
  Flag ready;                               // set by the engine once frames are arriving
  std::optional<TakeWorker> worker;         // emptied when joined
};

// How often the start looks at the flags, and how long it waits for the first frame. Looking is one
// atomic load, so the tick is short: the start's answer is late by up to a tick.
struct StartWait {
  std::chrono::milliseconds tick{1};
  std::chrono::milliseconds deadline{20000};
};

// Creates the output's parent folder, starts the worker and waits until the engine reports frames. Errors:
// the folder's error text, "could not start the recording thread: {}", the engine's error text, "recording
// thread panicked", "capture ended before it was ready", "capture did not start" (the worker stopped and
// joined first).
std::expected<LiveTake, std::string> start_live_take_from(kestro::protocol::RecordRequest request,
                                                          std::shared_ptr<TakeEngine> engine,
                                                          StartWait wait = {});

// A length in seconds as whole milliseconds: rounded half away from zero, saturating; NaN and negatives give
// 0.
std::uint64_t take_length_ms(double seconds);

// Sets the stop flag, joins the worker and closes the camera overlay with the take's length in milliseconds
// (0 when the worker failed; the overlay is closed either way). Answers the report or the worker's error
// text; "recording thread is already joined" when the take has no worker (nothing else is done then).
std::expected<kestro::protocol::RecordReport, std::string> end_live_take(
    LiveTake take, const std::function<void(std::uint64_t length_ms)>& close_camera_overlay);

// What the stop hands a finished take to.
template <class Entry>
struct TakeFinish {
  // Ends the take's live camera overlay (0: the overlay uses the time it measured).
  std::function<void(std::uint64_t length_ms)> close_camera_overlay;
  // Enters the recorded file into the library: (library folder, take path, scene name) -> the take's record.
  std::function<std::expected<Entry, std::string>(const std::filesystem::path&, const std::string&,
                                                  std::string_view)>
      index_recording;
  // Whether the recorded file can be played: nothing, or the sentence that the stop answers instead of
  // indexing it (the file stays where it is). Without it every recorded file is indexed.
  std::function<std::expected<void, std::string>(const std::string& take_path)> check_media;
};

// end_live_take, then, when the worker ended with a report, the file checked and the take indexed in the
// library folder under the scene name of its request; answers the index's result, or the check's sentence for
// a file that cannot be played (nothing is indexed then).
template <class Entry>
std::expected<Entry, std::string> stop_live_take(LiveTake take, const std::filesystem::path& library,
                                                 const TakeFinish<Entry>& finish) {
  const std::string_view scene = kestro::protocol::scene_name(take.request.scene);
  auto report = end_live_take(std::move(take), finish.close_camera_overlay);
  if (!report) return std::unexpected(std::move(report.error()));
  if (finish.check_media) {
    if (auto playable = finish.check_media(report->output); !playable) {
      return std::unexpected(std::move(playable.error()));
    }
  }
  return finish.index_recording(library, report->output, scene);
}

}  // namespace kestrova::session
