#pragma once
// What going live keeps in the session between its commands. The session holds one; see app/lock_order.hpp.

#include <memory>
#include <optional>

#include "app/lifecycle_slot.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/sys/guarded.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::session {

// A stream's stop token, which ends it once cancelled; none in a slot that holds no stream.
using StreamStop = std::optional<kestro::sys::CancelToken>;

// The live stream's slot; its payload is the stream's stop token, brought by the start's claim.
using StreamSlot = app::LifecycleSlot<StreamStop>;

// The stream's state event: its end, seen by its monitor after the publisher has ended ("stopped", or
// "failed: " and the runner's error).
inline constexpr app::StateEvent STREAM_STATE{"stream-state"};

struct StreamingState {
  // The live stream: idle; starting (a start's checks claimed it with the stream's stop token, its publisher
  // is not live yet); running (holds the token); stopping (the stop has cancelled the token, the publisher
  // has not ended yet). The monitor of the stream frees it once its publisher has ended.
  kestro::sys::Guarded<StreamSlot> live_stream;
  // The figures of the running stream, or of the last one: written by its publisher, read by "stream_stats".
  const std::shared_ptr<kestro::capture::publish::LiveFigures> figures =
      std::make_shared<kestro::capture::publish::LiveFigures>();
};

// A stream holds the studio in every phase but idle: from a start's claim until its publisher has ended (or
// its start gave up), so nothing else takes the capture devices while the stream's tools may still hold them.
inline bool stream_runs(const StreamSlot& slot) {
  return slot.phase() != app::SlotPhase::Idle;
}

}  // namespace kestrova::session
