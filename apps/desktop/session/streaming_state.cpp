/*
 * Locks the stream's slot for a start; a slot found stopping is first waited on, with its lock
 * released, until it leaves stopping or let_go_by passes.
 */
#include "session/streaming_state.hpp"

#include <utility>

namespace kestrova::session {

std::expected<kestro::sys::Guarded<StreamSlot>::Locked, std::string> lock_stream_slot_for_start(
    StreamingState& streaming) {
  auto slot = streaming.live_stream.lock();
  if (!slot) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));
  if ((*slot)->phase() == app::SlotPhase::Stopping) {
    const auto until = (*slot)->let_go_by;
    (void)streaming.live_stream.wait_until(*slot, streaming.slot_freed, until, [](const StreamSlot& held) {
      return held.phase() != app::SlotPhase::Stopping;
    });
    // A lock poisoned during the wait is reported rather than handing back the slot.
    if (streaming.live_stream.is_poisoned()) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));
  }
  return std::move(*slot);
}

}  // namespace kestrova::session
