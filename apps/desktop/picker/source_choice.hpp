#pragma once
// The session's source choice held against the sources listed now: the display a take records when none is
// chosen, a chosen window that has closed, and the screens attached when a saved display is restored.
//
// Threads: any that holds the session. The state lock is held only to read or clear the window choice; no
// lock is held while the sources are listed (through the session's capture services).

#include <cstdint>
#include <optional>
#include <vector>

#include "app/session_fwd.hpp"

namespace kestrova::picker {

// The screens attached now: the listed displays' ids other than 0, in list order, and the automatic display
// when it is one of them.
struct AttachedDisplays {
  std::vector<std::uint32_t> ids;
  std::optional<std::uint32_t> automatic;
  bool operator==(const AttachedDisplays&) const = default;
};

// The automatic display of a fresh listing when it is not 0; none otherwise (a failed listing included).
std::optional<std::uint32_t> recorded_display_id(AppSession& session);

// Drops the session's window choice when the window is no longer listed; answers whether it did. A window
// chosen meanwhile is kept; a poisoned lock or a failed listing answers false.
bool release_closed_window(AppSession& session);

// The attached screens, looked up only when no window (none or 0) is chosen and a display or a bubble display
// (not 0) is; none otherwise or when the listing fails.
std::optional<AttachedDisplays> attached_for_restored_display(AppSession& session,
                                                              std::optional<std::uint32_t> display_id,
                                                              std::optional<std::uint32_t> window_id,
                                                              std::optional<std::uint32_t> bubble_display);

}  // namespace kestrova::picker
