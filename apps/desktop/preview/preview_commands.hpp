#pragma once
// The shell side of the live preview: `restart_preview`, the one way the preview is (re)started for the
// current studio set-up, its companion `stop_preview`, and the commands the UI drives the preview with.
//
// The preview slot of the session holds the running LivePreview; a preview taken out of the slot is stopped
// (its child killed and its threads joined) while the slot stays locked, so a concurrent `preview_frame`
// waits for the stop. Lock order (app/lock_order.hpp): the preview slot before the session state. `restart_preview` never holds
// two locks at once.
//
// Threads: the commands run on the command thread; `restart_preview` and `stop_preview` may run on any thread
// (the end of a live stream calls them from its runner).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "session/preview_frame.hpp"
#include "sources/sources.hpp"

namespace kestrova::preview {

inline constexpr std::string_view PREVIEW_REQUEST_FILE_NAME = "preview.mp4";

// Stops any preview and starts one for the current studio set-up, unless a quick take starts or runs (one
// that claims the studio before the new preview is stored finds none), or the session is Wayland with the
// screen shown and no share asked for (then only the stop), or nothing shows the picture (then the set-up is
// settled and the preview owed, see `note_preview_sight`; a preview stored as the picture went out of sight
// is left to the sight's settling, which stops it and owes it). On the way it settles the studio's display
// (session state and `studio-live.json`). Errors: the request builder's sentence (the old preview then keeps
// running), or the poisoned-lock sentence. Whatever it does with the preview, it first has the default sound
// sink paced, or no longer, as the set-up's system sound and the picture's sight ask
// (`note_preview_sight`).
std::expected<void, std::string> restart_preview(AppSession& session);

// Takes the preview out of its slot and stops it; nothing on a poisoned slot. A preview left ending by
// `stop_preview_soon` is waited for too. No preview is owed afterwards (`note_preview_sight`).
void stop_preview(AppSession& session);

// Takes the preview out of its slot and tells it to stop without waiting for it: its child is killed at once
// by its own thread, which the next stop or restart waits for (the session's end at the latest).
void stop_preview_soon(AppSession& session);

// "preview_frame": the newest frame when newer than `seen`, or the preview's state; null without a preview
// (or on a poisoned slot) unless the Wayland share note applies. With `picture` false the reply tells the
// newest frame's generation but leaves its JPEG out (a window that paints the picture itself asks so).
std::optional<session::PreviewFrameDto> preview_frame(AppSession& session, std::uint64_t seen,
                                                      std::optional<bool> picture = std::nullopt);

// The newest frame of the running preview and its generation when newer than `seen`; none without one.
std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> latest_preview_picture(AppSession& session,
                                                                                         std::uint64_t seen);

// Who can keep the preview's picture out of sight: the page (another screen shown, or the page hidden) and the
// window (minimised or hidden).
enum class PreviewViewer { Page, Window };

// Notes whether `viewer` shows the preview's picture and returns at once: the preview follows on the blocking
// pool, one job at a time, as the sight stands when the job looks (a burst of changes costs one stop and one
// start at most, and the preview ends as the last change asks). When the picture is out of sight the running
// preview ends and is owed; when it is shown again an owed preview is restarted (`restart_preview`). A
// preview stopped for any other reason (`stop_preview`: a take, a live stream, an outside stop) is not owed.
// A Wayland screen preview keeps running out of sight: a new one would have the user pick the screen again.
// While the picture is out of sight `restart_preview` settles the set-up as always but starts no preview, and
// owes one. While the picture is shown and the set-up records the system sound, a null sound sink is kept
// paced by a record stream of its monitor (kestro::capture::SinkPacer), so that a take's sound starts at
// once; the stream ends when the picture goes out of sight or the system sound is turned off, and goes on
// through a take. A session that no shared owner holds follows on the caller's thread.
void note_preview_sight(AppSession& session, PreviewViewer viewer, bool shown);

// Waits until the preview follows every sight change noted so far.
void wait_for_preview_sight(AppSession& session);

// "set_preview_seen": whether the page shows the preview's picture (the Studio screen, the page visible).
// Answers whether a picture is on its way to it: the picture is shown and a preview runs or is owed, or its
// sight's settling, a stop or a start is under way (a later call answers surely then).
bool set_preview_seen(AppSession& session, bool seen);

// "restart_preview_now": the user asked for the preview (on Wayland: to share the screen).
std::expected<void, std::string> restart_preview_now(AppSession& session);

// "cancel_preview": stops the preview and gives it back to the studio (the holder write's error is dropped).
void cancel_preview(AppSession& session);

// "take_over_preview": gives the preview back to the studio without touching it; the holder write's error.
std::expected<void, std::string> take_over_preview();

// "set_preview_presentation": stores the presentation flags and remembers fit, crop and aspect in the status
// file of the external preview control (its error is dropped).
void set_preview_presentation(AppSession& session, std::string_view fit, bool studio,
                              std::optional<std::string_view> crop, std::optional<std::string_view> aspect);

// "set_preview_bubble": stores the flag; the poisoned-lock sentence when the preview slot is poisoned.
std::expected<void, std::string> set_preview_bubble(AppSession& session, bool enabled);

// "set_preview_long_edge": the edge the preview runs at (it never changes).
std::uint32_t set_preview_long_edge(AppSession& session, std::uint32_t css_width, std::uint32_t css_height,
                                    double scale, std::uint32_t source_width, std::uint32_t source_height);

// The facts the external preview reports for a scene: for "camera" the camera's label ("Camera" when blank)
// without size or display; for any other scene the screen's facts unchanged.
sources::ScreenFacts preview_facts_for_scene(kestro::protocol::CaptureScene scene, sources::ScreenFacts facts,
                                             std::optional<std::string_view> camera_label);

}  // namespace kestrova::preview
