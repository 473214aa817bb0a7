#pragma once
// The saved camera bubble of the source a take or the live preview shows, found from the session's source
// choice: the screen facts come from the session's source listing, the bubble from the studio's saved bubbles
// (or the open project's camera region).
//
// Threads: any that holds the session; no session lock is taken.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/session_fwd.hpp"
#include "session/camera_bubble.hpp"
#include "sources/sources.hpp"

namespace kestrova::camera {

// The saved camera bubble of the source a take shows, with that source's screen facts (label, size, display).
struct SavedTakeBubble {
  sources::ScreenFacts facts;
  session::CameraBubble bubble;
};

// The saved bubble for a display and window choice: the chosen display's, else the shown screen's display's,
// else display 1's; with a project folder, the project's camera region in place of its position, size and
// shape. Reads the sources and the saved bubble through the session's services.
SavedTakeBubble saved_camera_bubble(AppSession& session, std::optional<std::uint32_t> display,
                                    std::optional<std::uint32_t> window,
                                    const std::optional<std::filesystem::path>& project);

}  // namespace kestrova::camera
