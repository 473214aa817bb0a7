#pragma once
// The studio's commands on the media of the open project's separate screen and camera tracks: the screen's
// frame size, a poster still of the screen at a bubble segment's start, and the camera mix export.
//
// Threads: the command thread; the poster and the mix block it until their ffmpeg ends. The open-project lock
// is held only while the folder is copied.

#include <expected>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::timeline {

// {"height": h, "width": w} of the screen track's video.
std::expected<kestro::json::Value, std::string> studio_screen_frame(AppSession& session);

// Grabs the screen at the start of the segment into "posters/{file-safe id}-{start_ms}.jpg" of the project
// folder and answers the JPEG as Base64.
std::expected<std::string, std::string> studio_span_poster(AppSession& session, std::string_view id);

// Renders "bubble-mix.mp4" in the project folder (with its own empty motion plan beside it) and answers its
// path. "motion.json" is read, never written.
std::expected<std::string, std::string> studio_export_mix(AppSession& session);

// Each ASCII letter and digit of the id as it is, every other character (of any length in UTF-8) one "-".
std::string file_safe_id(std::string_view id);

}  // namespace kestrova::timeline
