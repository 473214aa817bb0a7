#pragma once
// What the per-source (project) sessions keep in the session between their commands. The session holds one;
// see app/lock_order.hpp for `iso_gate`, which is taken before any other lock of the session.

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "kestro/sys/guarded.hpp"

namespace kestro::capture {
class IsoSession;  // the running per-source session: its folder, planned tracks and click watch
}  // namespace kestro::capture

namespace kestrova::projects {

struct ProjectsState {
  // Serialises the start and the stop of a per-source session; taken before any other lock of the session.
  kestro::sys::Guarded<std::monostate> iso_gate;
  // The running per-source session, if any.
  kestro::sys::Guarded<std::shared_ptr<kestro::capture::IsoSession>> iso;
  // The folder of the project that the last per-source start created; replaced by the next start, never
  // cleared.
  kestro::sys::Guarded<std::optional<std::filesystem::path>> open_project;
};

}  // namespace kestrova::projects
