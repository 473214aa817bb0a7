#pragma once
// What the quick take keeps in the session between its commands. The session holds one; see
// app/lock_order.hpp for how its lock stands to the others.

#include <memory>

#include "app/lifecycle_slot.hpp"
#include "kestro/sys/guarded.hpp"
#include "session/live_take.hpp"

namespace kestrova::session {

using TakeSlot = app::LifecycleSlot<std::unique_ptr<LiveTake>>;

// The quick take's state event: a toggle by the global shortcut, which no command waits for, is told by it.
inline constexpr app::StateEvent TAKE_STATE{"recording-state"};

struct RecordingState {
  // The quick take's slot: its phase (idle, starting, running, stopping), the generation each start and stop
  // moves on, and the running take, stored by a start that is still current and handed out by the stop.
  kestro::sys::Guarded<TakeSlot> live_take;

  // The studio is busy with a quick take while its slot is not idle: from a start's claim until its stop has
  // ended the take or its start gave up. There is no flag of its own to fall out of step with the slot. Read
  // on a poisoned slot too, as the claim is made on one.
  bool busy() { return live_take.lock_ignoring_poison()->phase() != app::SlotPhase::Idle; }
};

}  // namespace kestrova::session
