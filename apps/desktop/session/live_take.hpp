#pragma once
// The live take: one quick recording run as live work (kestro::sys::LiveRun) on a thread of its own. The
// start answers once the capture engine signals that frames are arriving; the stop cancels the take's token,
// joins its thread, closes the camera overlay and enters the take into the library.
//
// Threads: start_live_take_from and stop_live_take run on the caller's thread (the command thread) and block:
// the start for at most its deadline plus the time the engine needs to end once told to stop, the stop until
// the engine has ended. The take's thread runs TakeEngine::record. The two threads share only the stop token
// and the ready signal; the request is copied for the take's thread and its result comes back through the
// join.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/live_run.hpp"

namespace kestrova::session {

// The capture engine's record entry, as the take uses it.
class TakeEngine {
 public:
  virtual ~TakeEngine() = default;
  // Records on the calling thread until the capture ends: by itself, or soon after `stop` is cancelled; sets
  // `ready` once the first frame has arrived. A request with fps 0 is refused with "frames per second must be
  // at least 1".
  virtual std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> record(
      const kestro::protocol::RecordRequest& request, const kestro::sys::CancelToken& stop,
      const kestro::sys::ReadySignal& ready) = 0;
};

// A take's end: a report, or the engine's error as text.
using TakeOutcome = std::expected<kestro::protocol::RecordReport, std::string>;
// The take's thread; its outcome is none when the engine ended by an exception.
using TakeRun = kestro::sys::LiveRun<TakeOutcome>;

// The running quick recording. Move-only; dropped while its thread runs, it cancels the take's token and
// joins (a take never runs on detached).
class LiveTake {
 public:
  kestro::protocol::RecordRequest request;  // what is recorded (the take's thread records its own copy)
  std::optional<TakeRun> run;               // emptied when joined
};

// How long the start waits for the first frame.
struct StartWait {
  std::chrono::milliseconds deadline{20000};
};

// Creates the output's parent folder, starts the take and waits until the engine signals frames. Errors:
// the folder's error text, "could not start the recording thread: {}", the engine's error text, "recording
// thread panicked", "capture ended before it was ready", "capture did not start" (the take stopped and
// joined first).
std::expected<LiveTake, std::string> start_live_take_from(kestro::protocol::RecordRequest request,
                                                          std::shared_ptr<TakeEngine> engine,
                                                          StartWait wait = {});

// A length in seconds as whole milliseconds: rounded half away from zero, saturating; NaN and negatives give
// 0.
std::uint64_t take_length_ms(double seconds);

// Cancels the take's token, joins its thread and closes the camera overlay with the take's length in
// milliseconds (0 when the take failed; the overlay is closed either way). Answers the report or the take's
// error text ("recording thread panicked" when the engine ended by an exception); "recording thread is
// already joined" when the take has no thread (nothing else is done then).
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

// end_live_take, then, when the take ended with a report, the file checked and the take indexed in the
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
