#pragma once
// The source picker's commands: the list of capturable sources with the user's nicknames and pins, a window's
// thumbnail, and the choice of what a capture shows (one display, one window, or "any": the automatic
// display).
//
// Threads: the commands run on the command thread; apply_set_source also on the external preview control's
// command. The session state's lock is held only while the choice is written; the catalog is read before it
// and the camera bubble, the saved picture and the preview restart come after it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "sources/sources.hpp"

namespace kestrova::picker {

// "list_sources": the capture layer's sources, pinned ones first within their kind, with nicknames and pin
// marks; records the automatic display for the preview. `include_private` (absent: false) asks for private
// windows too; the Linux capture layer lists no windows and ignores it. Errors: the listing's text.
std::expected<sources::SourceListDto, std::string> list_sources(AppSession& session,
                                                                std::optional<bool> include_private);

// "window_thumbnail": the window's picture as a JPEG data URL; on Linux always the capture layer's refusal
// ("unsupported: Window thumbnails need macOS.").
std::expected<std::string, std::string> window_thumbnail(std::uint32_t id);

// "set_source" and the external preview control's switch: kind "any", "window" or "display" exactly.
// Refusals, with nothing changed: SourceLocked while a recording runs; ScreenTurnedOff for a display left
// out of the catalog's display list (when that list names any display); the poisoned-lock sentence; "unknown
// source kind:
// {}". Otherwise the choice is stored, the live camera bubble follows a display (or ends for a window or
// "any"), the studio picture is saved and the preview's restart answers.
std::expected<void, std::string> apply_set_source(AppSession& session, std::string_view kind,
                                                  std::uint32_t id);

// "set_window_name", "set_display_name", "set_source_pin": the nickname and pin files of the per-user
// settings folder (see sources/names.hpp).
std::expected<void, std::string> set_window_name(std::uint32_t id, std::string_view name);
std::expected<void, std::string> set_display_name(std::uint32_t id, std::string_view name);
std::expected<bool, std::string> set_source_pin(std::string_view kind, std::uint32_t id, bool on);

}  // namespace kestrova::picker
