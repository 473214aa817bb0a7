// The lifecycle slot's transition function: every phase against every step.

#include "app/lifecycle_slot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

using Slot = LifecycleSlot<std::unique_ptr<std::string>>;

// A slot brought to `phase` through the steps themselves, with generation 1 for a start in flight.
Slot slot_in(SlotPhase phase) {
  Slot slot;
  if (phase == SlotPhase::Idle) return slot;
  EXPECT_EQ(slot.step(SlotStep::Start).answer, SlotAnswer::Moved);
  if (phase == SlotPhase::Starting) return slot;
  EXPECT_EQ(slot.step(SlotStep::Started, 1, std::make_unique<std::string>("take")).answer, SlotAnswer::Moved);
  if (phase == SlotPhase::Running) return slot;
  EXPECT_NE(slot.step(SlotStep::Stop).payload, nullptr);
  return slot;  // Stopping, generation 2
}

TEST(LifecycleSlot, EveryPhaseAgainstEveryStep) {
  using enum SlotPhase;
  using enum SlotStep;
  using enum SlotAnswer;
  struct Case {
    SlotPhase from;
    SlotStep step;
    std::uint64_t named;  // the generation a Started or GiveUp names
    SlotAnswer answer;
    SlotPhase to;
    std::uint64_t generation;  // after the step
    bool handed_out;           // a payload comes back in the answer
    bool holds;                // the slot holds a payload afterwards
  };
  const std::vector<Case> cases = {
      // from Idle (generation 0)
      {Idle, Start, 0, Moved, Starting, 1, false, false},
      {Idle, Started, 0, Stale, Idle, 0, true, false},
      {Idle, GiveUp, 0, Stale, Idle, 0, false, false},
      {Idle, Stop, 0, Refused, Idle, 0, false, false},
      {Idle, Stopped, 0, Refused, Idle, 0, false, false},
      // from Starting (generation 1)
      {Starting, Start, 0, Refused, Starting, 1, false, false},
      {Starting, Started, 1, Moved, Running, 1, false, true},
      {Starting, Started, 0, Stale, Starting, 1, true, false},
      {Starting, Started, 2, Stale, Starting, 1, true, false},
      {Starting, GiveUp, 1, Moved, Idle, 1, false, false},
      {Starting, GiveUp, 0, Stale, Starting, 1, false, false},
      {Starting, Stop, 0, Moved, Idle, 2, false, false},
      {Starting, Stopped, 0, Refused, Starting, 1, false, false},
      // from Running (generation 1)
      {Running, Start, 0, Refused, Running, 1, false, true},
      {Running, Started, 1, Stale, Running, 1, true, true},
      {Running, GiveUp, 1, Stale, Running, 1, false, true},
      {Running, Stop, 0, Moved, Stopping, 2, true, false},
      {Running, Stopped, 0, Refused, Running, 1, false, true},
      // from Stopping (generation 2)
      {Stopping, Start, 0, Refused, Stopping, 2, false, false},
      {Stopping, Started, 2, Stale, Stopping, 2, true, false},
      {Stopping, GiveUp, 2, Stale, Stopping, 2, false, false},
      {Stopping, Stop, 0, Refused, Stopping, 2, false, false},
      {Stopping, Stopped, 0, Moved, Idle, 2, false, false},
  };
  const auto label = [](const Case& c) {
    return std::string(slot_phase_name(c.from)) + " step " + std::to_string(static_cast<int>(c.step)) +
           " naming " + std::to_string(c.named);
  };
  for (const Case& c : cases) {
    Slot slot = slot_in(c.from);
    const bool gives = c.step == Started;
    auto change = slot.step(c.step, c.named, gives ? std::make_unique<std::string>("fresh") : nullptr);
    EXPECT_EQ(change.answer, c.answer) << label(c);
    EXPECT_EQ(slot.phase(), c.to) << label(c);
    EXPECT_EQ(slot.generation(), c.generation) << label(c);
    EXPECT_EQ(change.generation, c.generation) << label(c);
    EXPECT_EQ(change.payload != nullptr, c.handed_out) << label(c);
    EXPECT_EQ(slot.payload() != nullptr, c.holds) << label(c);
    if (change.payload) {
      // A stop hands out the running payload; a refused Started gives its own back.
      EXPECT_EQ(*change.payload, gives ? "fresh" : "take") << label(c);
    }
    if (slot.payload()) {
      EXPECT_EQ(*slot.payload(), c.from == Running ? "take" : "fresh") << label(c);
    }
  }
}

// The quick take's races, step by step: a stop while a start waits, then a newer start that runs while the
// first one's late Started comes in.
TEST(LifecycleSlot, AStopAndANewerStartMakeTheWaitingStartStale) {
  Slot slot;
  const auto first = slot.step(SlotStep::Start);
  ASSERT_EQ(first.answer, SlotAnswer::Moved);
  ASSERT_EQ(slot.step(SlotStep::Stop).answer, SlotAnswer::Moved);  // no payload yet: back to idle
  const auto second = slot.step(SlotStep::Start);
  ASSERT_EQ(second.answer, SlotAnswer::Moved);
  EXPECT_EQ(second.generation, first.generation + 2);

  // The first start's late steps change nothing.
  auto late = slot.step(SlotStep::Started, first.generation, std::make_unique<std::string>("late"));
  EXPECT_EQ(late.answer, SlotAnswer::Stale);
  ASSERT_NE(late.payload, nullptr);
  EXPECT_EQ(*late.payload, "late");
  EXPECT_EQ(slot.step(SlotStep::GiveUp, first.generation).answer, SlotAnswer::Stale);
  EXPECT_EQ(slot.phase(), SlotPhase::Starting);

  EXPECT_EQ(slot.step(SlotStep::Started, second.generation, std::make_unique<std::string>("kept")).answer,
            SlotAnswer::Moved);
  auto stopped = slot.step(SlotStep::Stop);
  ASSERT_NE(stopped.payload, nullptr);
  EXPECT_EQ(*stopped.payload, "kept");
  EXPECT_EQ(slot.step(SlotStep::Start).answer, SlotAnswer::Refused);  // still stopping
  EXPECT_EQ(slot.step(SlotStep::Stopped).answer, SlotAnswer::Moved);
  EXPECT_EQ(slot.step(SlotStep::Start).answer, SlotAnswer::Moved);
}

}  // namespace
}  // namespace kestrova::app
