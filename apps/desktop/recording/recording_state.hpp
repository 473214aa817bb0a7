#pragma once
// What the quick take keeps in the session between its commands. The session holds one; see app/lock_order.hpp
// for how its lock stands to the others.

#include <memory>

#include "app/lifecycle_slot.hpp"
#include "kestro/sys/guarded.hpp"
#include "recording/live_take.hpp"

namespace kestrova::recording {

using TakeSlot = app::LifecycleSlot<std::unique_ptr<LiveTake>>;

struct RecordingState {
  // The quick take's slot: its phase (idle, starting, running, stopping), the generation each start and stop
  // moves on, and the running take, stored by a start that is still current and handed out by the stop.
  kestro::sys::Guarded<TakeSlot> live_take;
};

}  // namespace kestrova::recording
