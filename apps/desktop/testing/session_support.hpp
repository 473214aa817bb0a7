#pragma once
// A fresh session for one test: what start-up would build with nothing saved, the given library folder, and
// nothing running. Each test makes its own and dispatches against it; dropping it stops what it still holds
// (its preview, its quick recording).

#include <filesystem>
#include <memory>
#include <optional>

#include "app/session.hpp"
#include "studio/session_state.hpp"

namespace kestrova::testing {

inline std::shared_ptr<AppSession> fresh_session(std::filesystem::path library = "/nonexistent") {
  return std::make_shared<AppSession>(studio::SessionState{}, std::move(library), std::nullopt);
}

}  // namespace kestrova::testing
