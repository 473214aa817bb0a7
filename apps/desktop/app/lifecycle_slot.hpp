#pragma once
// A slot for one piece of live work (the quick take, the live stream and the iso session; exports have
// the same shape): its phase, the generation that tells one start from the next, and the running payload,
// changed only by `step`, which answers what it did. The slot does no locking of its own: the owner keeps it
// behind a kestro::sys::Guarded and calls `step` with the lock held.
//
//   phase     Start(p)         Started(g, p)         GiveUp(g)          Stop                   Stopped
//   Idle      Starting, gen+1  Stale (p back)        Stale              Refused                Refused
//             (holds p)
//   Starting  Refused (p back) Running if g == gen   Idle if g == gen   Idle, gen+1,           Refused
//                              (holds p), else Stale else Stale         payload handed out
//   Running   Refused (p back) Stale (p back)        Stale              Stopping, gen+1,       Refused
//                                                                       payload handed out
//   Stopping  Refused (p back) Stale (p back)        Stale              Refused                Idle
//
// A start takes its generation from the Start step and names it in Started or GiveUp; a stop moves the
// generation on, so a start that was still waiting finds its Started stale and gives its payload up itself.
// A start may bring to Start what a stop needs to end it while it still waits (the live stream's stop token):
// a Stop while starting hands it out.

#include <cstdint>
#include <string_view>
#include <utility>

namespace kestrova::app {

enum class SlotPhase : std::uint8_t { Idle, Starting, Running, Stopping };
enum class SlotStep : std::uint8_t { Start, Started, GiveUp, Stop, Stopped };

// What a step did: Moved (the phase changed as the table says), Refused (the step does not apply to the
// phase; nothing changed), Stale (a start's step named a generation that is no longer the slot's, or came in
// another phase than Starting; nothing changed).
enum class SlotAnswer : std::uint8_t { Moved, Refused, Stale };

constexpr std::string_view slot_phase_name(SlotPhase phase) {
  switch (phase) {
    case SlotPhase::Idle: return "idle";
    case SlotPhase::Starting: return "starting";
    case SlotPhase::Running: return "running";
    case SlotPhase::Stopping: return "stopping";
  }
  return "?";
}

// How a slot's phase change reaches the front end. A change a command made is told by that command's answer
// (the outcome's sentence, or the failed step's). A change no command waits for (the global shortcut's
// toggle of the quick take, a stream's end seen by its monitor) is told by the owner's state event, with the
// same sentence as its one JSON string; `ipc::announce` (ipc/events.hpp) sends it. An owner whose every
// change is a command's has no state event.
struct StateEvent {
  std::string_view name;
};

template <class T>
struct SlotChange {
  SlotAnswer answer = SlotAnswer::Refused;
  // The slot's generation after the step; for a Start that moved, the start's own generation.
  std::uint64_t generation = 0;
  // Handed out: the running payload on a Stop that moved, the given payload back on a Started that did not.
  T payload{};
};

template <class T>
class LifecycleSlot {
 public:
  SlotPhase phase() const { return phase_; }
  std::uint64_t generation() const { return generation_; }
  // The payload while Running, or while Starting what the Start brought; empty in the other phases.
  const T& payload() const { return payload_; }

  // The one transition function. `generation` is read by Started and GiveUp, `payload` by Start and Started.
  SlotChange<T> step(SlotStep step, std::uint64_t generation = 0, T payload = T{}) {
    SlotChange<T> change;
    change.answer = SlotAnswer::Refused;
    switch (step) {
      case SlotStep::Start:
        if (phase_ == SlotPhase::Idle) {
          phase_ = SlotPhase::Starting;
          ++generation_;
          payload_ = std::move(payload);
          change.answer = SlotAnswer::Moved;
        } else {
          change.payload = std::move(payload);
        }
        break;
      case SlotStep::Started:
        if (phase_ == SlotPhase::Starting && generation == generation_) {
          phase_ = SlotPhase::Running;
          payload_ = std::move(payload);
          change.answer = SlotAnswer::Moved;
        } else {
          change.answer = SlotAnswer::Stale;
          change.payload = std::move(payload);
        }
        break;
      case SlotStep::GiveUp:
        if (phase_ == SlotPhase::Starting && generation == generation_) {
          phase_ = SlotPhase::Idle;
          payload_ = T{};
          change.answer = SlotAnswer::Moved;
        } else {
          change.answer = SlotAnswer::Stale;
        }
        break;
      case SlotStep::Stop:
        if (phase_ == SlotPhase::Starting) {
          phase_ = SlotPhase::Idle;
          ++generation_;
          change.payload = std::exchange(payload_, T{});
          change.answer = SlotAnswer::Moved;
        } else if (phase_ == SlotPhase::Running) {
          phase_ = SlotPhase::Stopping;
          ++generation_;
          change.payload = std::exchange(payload_, T{});
          change.answer = SlotAnswer::Moved;
        }
        break;
      case SlotStep::Stopped:
        if (phase_ == SlotPhase::Stopping) {
          phase_ = SlotPhase::Idle;
          change.answer = SlotAnswer::Moved;
        }
        break;
    }
    change.generation = generation_;
    return change;
  }

 private:
  SlotPhase phase_ = SlotPhase::Idle;
  std::uint64_t generation_ = 0;
  T payload_{};
};

}  // namespace kestrova::app
