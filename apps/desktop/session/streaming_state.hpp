#pragma once
// What going live keeps in the session between its commands. The session holds one; see app/lock_order.hpp.

#include <atomic>
#include <memory>

#include "app/lifecycle_slot.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestrova::session {

// A stream's stop flag (set to end it) or its live flag (set by the runner once the stream is up).
using StreamFlag = std::shared_ptr<std::atomic<bool>>;

// The live stream's slot; its running payload is the stream's stop flag.
using StreamSlot = app::LifecycleSlot<StreamFlag>;

// The stream's state event: its end, seen by its monitor after the publisher has ended ("stopped", or
// "failed: " and the runner's error).
inline constexpr app::StateEvent STREAM_STATE{"stream-state"};

struct StreamingState {
  // The live stream: idle; starting (a start's checks claimed it, its publisher is not live yet); running
  // (holds the stream's stop flag); stopping (the stop has set the flag, the publisher has not ended yet).
  // The monitor of the stream frees it once its publisher has ended.
  kestro::sys::Guarded<StreamSlot> live_stream;
};

// A stream holds the studio in every phase but idle: from a start's claim until its publisher has ended (or
// its start gave up), so nothing else takes the capture devices while the stream's tools may still hold them.
inline bool stream_runs(const StreamSlot& slot) {
  return slot.phase() != app::SlotPhase::Idle;
}

}  // namespace kestrova::session
