// The stream slot as a start's checks lock it: a stopped stream that has not let go yet is waited for, up to
// its stop's deadline; every other phase is answered at once.

#include "session/streaming_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kestrova::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The slot in `phase`; stopping with `let_go_by`.
void put(StreamingState& streaming, app::SlotPhase phase, Clock::time_point let_go_by = {}) {
  auto slot = streaming.live_stream.lock_ignoring_poison();
  *slot = StreamSlot{};
  if (phase == app::SlotPhase::Idle) return;
  const auto start = slot->step(app::SlotStep::Start, 0, StreamStop(kestro::sys::CancelToken()));
  if (phase == app::SlotPhase::Starting) return;
  slot->step(app::SlotStep::Started, start.generation, StreamStop(kestro::sys::CancelToken()));
  if (phase == app::SlotPhase::Running) return;
  slot->step(app::SlotStep::Stop);
  slot->let_go_by = let_go_by;
}

TEST(StreamSlotForStart, AStoppedStreamIsWaitedForUntilItLetsGoOrItsDeadline) {
  struct Case {
    const char* name;
    app::SlotPhase phase;
    Clock::duration deadline_in;  // for a stopping slot: its let_go_by from now
    bool let_go;                  // another thread frees the stopping slot
    app::SlotPhase seen;          // the phase the checks see
  };
  const Case cases[] = {
      {"idle", app::SlotPhase::Idle, 0s, false, app::SlotPhase::Idle},
      {"starting: a start in flight is not waited for", app::SlotPhase::Starting, 0s, false,
       app::SlotPhase::Starting},
      {"running: not waited for", app::SlotPhase::Running, 0s, false, app::SlotPhase::Running},
      {"stopping, let go before the deadline", app::SlotPhase::Stopping, 60s, true, app::SlotPhase::Idle},
      {"stopping past its deadline", app::SlotPhase::Stopping, -1s, false, app::SlotPhase::Stopping},
      {"stopping, not let go by the deadline", app::SlotPhase::Stopping, 50ms, false,
       app::SlotPhase::Stopping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingState streaming;
    put(streaming, c.phase, Clock::now() + c.deadline_in);
    std::thread monitor;
    if (c.let_go) {
      monitor = std::thread([&streaming] {
        streaming.live_stream.lock_ignoring_poison()->step(app::SlotStep::Stopped);
        streaming.slot_freed.notify_all();
      });
    }
    {
      auto slot = lock_stream_slot_for_start(streaming);
      ASSERT_TRUE(slot.has_value()) << slot.error();
      EXPECT_EQ((*slot)->phase(), c.seen);
    }
    if (monitor.joinable()) monitor.join();
  }
}

TEST(StreamSlotForStart, APoisonedSlotIsAnsweredWithTheSentence) {
  StreamingState streaming;
  try {
    auto held = streaming.live_stream.lock_ignoring_poison();
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const auto slot = lock_stream_slot_for_start(streaming);
  ASSERT_FALSE(slot.has_value());
  EXPECT_EQ(slot.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace kestrova::session
