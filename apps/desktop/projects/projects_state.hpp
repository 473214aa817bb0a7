#pragma once
// What the per-source (project) sessions keep in the session between their commands. The session holds one;
// see app/lock_order.hpp.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/lifecycle_slot.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestro::capture {
class IsoSession;  // the running per-source session: its folder, planned tracks and click watch
}  // namespace kestro::capture

namespace kestrova::projects {

// The per-source session has no state event: every change of its slot is made by a command and told by that
// command's answer.
using IsoSlot = app::LifecycleSlot<std::shared_ptr<kestro::capture::IsoSession>>;

struct ProjectsState {
  // The per-source session: idle; starting (a start claimed it and is opening the session and its project);
  // running (holds the session); stopping (the stop has taken the session out and is writing the project's
  // timeline). A start is refused in every phase but idle and a stop in every phase but running, so one start
  // or stop runs at a time.
  kestro::sys::Guarded<IsoSlot> iso;
  // The folder of the project that the last per-source start created; replaced by the next start, never
  // cleared.
  kestro::sys::Guarded<std::optional<std::filesystem::path>> open_project;
};

// A per-source session is held (records) while its slot runs; its start and its stop do not hold it.
inline bool iso_held(const IsoSlot& slot) { return slot.payload() != nullptr; }

}  // namespace kestrova::projects
