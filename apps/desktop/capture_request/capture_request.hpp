#pragma once
// The record request of a take built from the studio set-up, for the quick take and the live stream alike:
// the output settings a start is given, then the request itself (which display it records, kept in step with
// the screens really attached, the catalog's mix and camera roles, the saved camera bubble and the open
// project's face).
//
// Threads: the command thread, the record shortcut's thread and a live stream's start. Each session lock is
// held only for one copy or change and released before any listing, file or camera bubble work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestrova::capture_request {

// Stores the given output settings in the session state: a long edge other than 1280, 1920, 2560 or 3840
// becomes 1920; fps below 45 becomes 30, from 45 up 60. With none given nothing is locked. Errors: the
// poisoned-lock sentence.
std::expected<void, std::string> apply_output_settings(AppSession& session,
                                                       std::optional<std::uint32_t> long_edge,
                                                       std::optional<std::uint32_t> fps,
                                                       std::optional<bool> high_quality);

// The record request of one quick take to `output` from the current studio set-up, with `layout` (when not
// blank) recorded instead of the studio's layout. On the way: a newer saved default layout is adopted, a
// chosen window that is no longer listed is dropped, the display is chosen against the attached screens, the
// catalog's audio mix, camera roles and display list are applied, the saved camera bubble is stamped in, the
// take's camera bubble is armed, and `studio-live.json` is rewritten with the recorded display. Errors: the
// poisoned-lock sentence, "unknown scene: {}", "unknown layout: {}", the camera bubble's refusal (then
// nothing is saved).
std::expected<kestro::protocol::RecordRequest, std::string> studio_capture_request(
    AppSession& session, const std::filesystem::path& output, std::optional<std::string_view> layout);

}  // namespace kestrova::capture_request
