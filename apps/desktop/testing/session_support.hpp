#pragma once
// A fresh session for one test: what start-up would build with nothing saved, the given library folder, and
// nothing running. Each test makes its own and dispatches against it; dropping it stops what it still holds
// (its preview, its quick recording).

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "session/session.hpp"
#include "session/session_state.hpp"

namespace kestrova::testing {

// Puts `payload` into `slot` as running work (a start's claim and its Started at once); an empty payload
// leaves the slot idle. For tests that need a stream or a iso session held without starting one.
template <class T>
void hold_in_slot(app::LifecycleSlot<T>& slot, T payload) {
  slot = app::LifecycleSlot<T>{};
  if (!payload) return;
  const auto start = slot.step(app::SlotStep::Start);
  slot.step(app::SlotStep::Started, start.generation, std::move(payload));
}

inline std::shared_ptr<AppSession> fresh_session(std::filesystem::path library = "/nonexistent") {
  return std::make_shared<AppSession>(session::SessionState{}, std::move(library), std::nullopt);
}

}  // namespace kestrova::testing
