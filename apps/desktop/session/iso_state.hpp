#pragma once
// What the iso sessions keep in the session between their commands. The session holds one;
// see app/lock_order.hpp.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/lifecycle_slot.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestro::capture {
class IsoSession;  // the running iso session: its folder, planned tracks and click watch
}  // namespace kestro::capture

namespace kestrova::session {

// The iso session has no state event: every change of its slot is made by a command and told by that
// command's answer.
using IsoSlot = app::LifecycleSlot<std::shared_ptr<kestro::capture::IsoSession>>;

struct IsoState {
  // The iso session: idle; starting (a start claimed it and is opening the session and its project);
  // running (holds the session); stopping (the stop has taken the session out and is writing the project's
  // timeline). A start is refused in every phase but idle and a stop in every phase but running, so one start
  // or stop runs at a time.
  kestro::sys::Guarded<IsoSlot> slot;
  // The folder of the project that the last iso start created; replaced by the next start, never
  // cleared.
  kestro::sys::Guarded<std::optional<std::filesystem::path>> open_project;
};

// A iso session is held (records) while its slot runs; its start and its stop do not hold it.
inline bool iso_held(const IsoSlot& slot) {
  return slot.payload() != nullptr;
}

}  // namespace kestrova::session
