#pragma once
// What the quick take keeps in the session between its commands. The session holds one; see app/lock_order.hpp
// for how its lock stands to the others.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kestro/sys/guarded.hpp"
#include "recording/live_take.hpp"

namespace kestrova::shell {

struct RecordingState {
  // The running quick recording, if any: stored by the start, taken out by the stop.
  kestro::sys::Guarded<std::unique_ptr<desktop::LiveTake>> live_take;
  // Counts quick-recording starts and stops; changed only with fetch_add. A start keeps its take only while
  // the counter still holds the number it took; a stop moves the counter on before it takes the take out.
  std::atomic<std::uint64_t> start_generation{0};
};

}  // namespace kestrova::shell
