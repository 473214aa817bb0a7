#pragma once
// What going live keeps in the session between its commands. The session holds one; see app/lock_order.hpp.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/lifecycle_slot.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/sys/guarded.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::session {

// A stream's stop token, which ends it once cancelled; none in a slot that holds no stream.
using StreamStop = std::optional<kestro::sys::CancelToken>;

// The live stream's slot; its payload is the stream's stop token, brought by the start's claim.
struct StreamSlot : app::LifecycleSlot<StreamStop> {
  // While stopping: when the stopped stream is to have let go at the latest (the stop's instant and the time
  // a stopped runner may take to end). A start that finds the slot stopping waits for it until then.
  std::chrono::steady_clock::time_point let_go_by{};
};

// The stream's state event: its end, seen by its monitor after the publisher has ended ("stopped", or
// "failed: " and the runner's error).
inline constexpr app::StateEvent STREAM_STATE{"stream-state"};

struct StreamingState {
  // The live stream: idle; starting (a start's checks claimed it with the stream's stop token, its publisher
  // is not live yet); running (holds the token); stopping (the stop has cancelled the token; the publisher
  // has not ended yet, or its monitor is still giving the studio back). The monitor of the stream frees it
  // once its publisher has ended and the preview is back.
  kestro::sys::Guarded<StreamSlot> live_stream;
  // Notified each time the stream's slot leaves stopping; a start waits on it, with the slot's lock, for a
  // stopped stream to let go.
  std::condition_variable slot_freed;
  // The figures of the running stream, or of the last one: written by its publisher, read by "stream_stats".
  const std::shared_ptr<kestro::capture::publish::LiveFigures> figures =
      std::make_shared<kestro::capture::publish::LiveFigures>();
};

// A stream holds the studio in every phase but idle: from a start's claim until its publisher has ended and
// its monitor has given the studio back (or its start gave up), so nothing else takes the capture devices
// while the stream's tools may still hold them.
inline bool stream_runs(const StreamSlot& slot) {
  return slot.phase() != app::SlotPhase::Idle;
}

// The stream's slot locked for a start's checks (it is the first lock a start takes). A stream that a stop
// has ended but that has not let go yet (stopping) is waited for, the lock given up meanwhile, until it lets
// go or the stop's `let_go_by` has passed; the checks then see whatever the slot holds, so a stream still not
// gone by then is refused as running. Error: the poisoned lock's sentence.
std::expected<kestro::sys::Guarded<StreamSlot>::Locked, std::string> lock_stream_slot_for_start(
    StreamingState& streaming);

}  // namespace kestrova::session
