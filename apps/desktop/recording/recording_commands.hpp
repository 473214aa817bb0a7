#pragma once
// The quick recording: one take of the current studio set-up into "take-{ms}.mp4" (".mov" for HEVC) in the
// recording folder. `do_start` builds the capture request, starts the live take and answers once
// frames arrive; it stops the live preview before the take's capture starts (an X11 screen preview is told to
// stop and left to end beside the take's start, without waiting for its thread). `do_stop` ends the take,
// indexes it in the library and restarts the preview. Both also serve the record shortcut.
//
// The take slot (app/lifecycle_slot.hpp) is the one truth that a take is starting, running or stopping
// (`RecordingState::busy()`): it goes idle -> starting with the claim, before the start starts anything,
// starting -> running when the start stores its take, running -> stopping -> idle with the stop; a failed
// start gives its claim up, and a stop of a start still waiting sends it from starting back to idle. Every
// start and every stop moves the slot's generation on; a start that finds it moved while it waited for the
// first frame gives its fresh take up (stops and indexes it) and answers "stopped". A start while the slot is
// not idle answers "already recording".
//
// Crash recovery: a take that started is noted in the recording folder's catalog as a recovery offer (kind
// "recording"); the stop closes the offer once the take is indexed.
//
// Threads: the commands run on the command thread, the shortcut's start and stop on its own thread, so a stop
// can arrive while a start waits. As app/lock_order.hpp lists, the live-stream lock is taken before the
// session state's, both only in the start's guards, and the claim takes the take slot's lock under both;
// elsewhere the slot's lock is held alone. No lock is held while the start waits for the first frame (up to
// 20 s), while the take is stopped, or while the preview stops or restarts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"

namespace kestrova::recording {

inline constexpr std::string_view ANSWER_RECORDING = "recording";
inline constexpr std::string_view ANSWER_ALREADY_RECORDING = "already recording";
inline constexpr std::string_view ANSWER_STOPPED = "stopped";
inline constexpr std::string_view ANSWER_IDLE = "idle";

// Starts a quick take; `layout` (when not blank) is recorded instead of the studio's layout, for this take
// only. Answers "recording", "already recording" (nothing done), or "stopped" (a stop came in while it
// started: the fresh take was ended and indexed, and the preview restarted). Errors: the missing-folder
// sentence, RecordingError::LiveStreamRuns, the poisoned-lock sentence, and, after the start has been undone
// (camera bubble closed, the slot's claim given up, preview restarted), the failed step's text: the folder's,
// the clock's, the capture request's, or the capture's ("capture did not start", ...). A take slot found
// poisoned once the take runs is undone the same way, after the take was ended, joined and indexed.
std::expected<std::string, std::string> do_start(AppSession& session, std::optional<std::string_view> layout);

// Stops the running take: answers "stopped" once it is indexed, or "idle" when none runs (the preview is then
// left alone). The preview is restarted either way after a take. Errors: the poisoned-lock sentence, the
// capture's or the indexing's text.
std::expected<std::string, std::string> do_stop(AppSession& session);

// Undoes a start that failed after it took `generation`: closes the take's camera bubble, gives the slot up
// unless a newer start or a stop owns it, restarts the preview; answers `message` as the error.
std::expected<std::string, std::string> fail_start(AppSession& session, std::uint64_t generation,
                                                   std::string message);

// Whether a stopped take's file can be played (its length can be read): nothing, or the capture-failed
// sentence that names the file, which is kept as it is.
std::expected<void, std::string> check_take_media(const std::string& take_path);

// "start_recording": the output settings, then do_start. `quick` has no effect.
std::expected<std::string, std::string> start_recording(AppSession& session, std::optional<bool> quick,
                                                        std::optional<std::string> layout,
                                                        std::optional<std::uint32_t> long_edge,
                                                        std::optional<std::uint32_t> fps,
                                                        std::optional<bool> high_quality);

// "stop_recording": do_stop.
std::expected<std::string, std::string> stop_recording(AppSession& session);

// "set_output_settings": the output settings, then the studio picture is saved (also when none was given).
std::expected<void, std::string> set_output_settings(AppSession& session,
                                                     std::optional<std::uint32_t> long_edge,
                                                     std::optional<std::uint32_t> fps,
                                                     std::optional<bool> high_quality);

}  // namespace kestrova::recording
