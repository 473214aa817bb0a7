#pragma once

// Clicks and key markers of a take and the zooms attached to them: the view the UI receives and the lenient
// reader of what it sends back, the take's timeline side file that stores them, the sampler that turns
// button presses into clicks, the ffmpeg zoom filter that renders the zooms, and the edits of the zooms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/project/model/click_event.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestro::project {

// ---------------------------------------------------------------------------------------------
// The event view for the UI and its lenient reader.

// One event as the UI sees it: an object with sorted keys "button", "display_id", "id", "key" (null when
// none), "kind", "time_ms", "x", "y", "zoom_applied", and with a zoom also "duration_ms", "easing" and
// "magnitude" (widened to double: 0.7 is sent as 0.699999988079071).
kestro::json::Value event_value(const ClickEvent& event);
// The views of a list of events, in list order.
kestro::json::Value events_value(const std::vector<ClickEvent>& events);

// Reads one event from its view (or its stored form). Only "id", "time_ms", "x" and "y" are required; other
// missing or mistyped keys take defaults. Errors: "a click needs an id", "{id} needs time_ms",
// "a click needs x" / "a click needs y", the JSON reader's message for a bad "zoom" object, and
// "magnitude has to be a number" for a flat magnitude beyond the f32 range.
std::expected<ClickEvent, std::string> click_from_value(const kestro::json::Value& value);
// Reads the array of views the UI sends back; the first bad element's error ends it ("events have to be a
// list" when the value is no array).
std::expected<std::vector<ClickEvent>, std::string> events_from_view(const kestro::json::Value& value);

// ---------------------------------------------------------------------------------------------
// The take's timeline side file ("{stem}.timeline.json", take_timeline_path).

// The side file's timeline; none when it is missing, unreadable or not a valid timeline.
std::optional<Timeline> load_take_timeline(const std::filesystem::path& take);
// Writes the whole timeline to the side file (atomically), creating the take's folder when it is missing. A
// side file there that cannot be read (other than missing) stops the write with its error; one that is no
// valid timeline is first kept as "{side file}.bad". Errors: the system's text ("… (os error N)") or the
// writer's.
std::expected<void, std::string> write_take_timeline(const std::filesystem::path& take, const Timeline& timeline);
// Makes the side file's event list equal to `events`, keeping the rest of the timeline. With no side file a
// quick timeline of the take (duration 0, the unavailable transcript) is started. A side file that cannot be read for any
// reason but its absence is answered with the system's text and nothing is written; one that reads but holds
// no valid timeline is kept as "{side file}.bad" before the fresh timeline replaces it.
std::expected<void, std::string> replace_take_events(const std::filesystem::path& take,
                                                     const std::vector<ClickEvent>& events);
// replace_take_events, except that an empty list touches nothing (a take without clicks gets no side file).
std::expected<void, std::string> remember_take_events(const std::filesystem::path& take,
                                                      const std::vector<ClickEvent>& events);

// ---------------------------------------------------------------------------------------------
// The click sampler.

// Turns the button presses, pointer samples and releases of one take into click events: "single", "double"
// (released within 400 ms of the same button's last click, inclusive, and less than 25 pixels from it on
// either axis) and "drag_end" (a press that moved, recorded at its release). Events are named "click-1",
// "click-2", … in the order they complete; a click is stamped with its press time, a drag with its release.
// Owned by one thread; not shared.
class ClickSampler {
 public:
  static constexpr std::uint64_t DOUBLE_CLICK_MS = 400;
  static constexpr std::int64_t DOUBLE_CLICK_PX = 25;

  // A button went down. Slots other than 0, 1 and 2 are ignored.
  void press(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y, std::uint32_t display_id);
  // The pointer's latest state while the button is down; `moved` marks the press as a drag (the event source
  // decides how far the pointer has to travel). Nothing happens when the button is not down.
  void sample(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y, std::uint32_t display_id,
              bool moved);
  // A button went up: completes its press. A release without a press makes nothing and uses no number.
  void release(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y, std::uint32_t display_id);
  // Releases every button still down at its latest sample (slots 0, 1, 2 in that order) and hands over the
  // events, in completion order.
  std::vector<ClickEvent> finish() &&;

 private:
  struct Slot {
    std::optional<std::uint64_t> last_click_ms;
    std::int32_t last_click_x = 0;
    std::int32_t last_click_y = 0;
    std::uint64_t press_ms = 0;
    std::uint64_t sample_ms = 0;
    std::uint32_t sample_display = 0;
    std::int32_t sample_x = 0;
    std::int32_t sample_y = 0;
    bool pressed = false;
    bool moved = false;
  };
  std::array<Slot, 3> slots_{};
  std::vector<ClickEvent> events_;
  std::uint64_t next_id_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Rendering the zooms of a range as one ffmpeg zoompan filter.

// A number as written into the filter expressions: three decimals at most (ties to the even digit), no
// trailing zeros or point; 1 → "1", 0.0625 → "0.062", 0.0004 → "0".
std::string fmt_seconds(double value);
// The expression of the largest item: "max(a,max(b,c))". The list must not be empty.
std::string nested(const std::vector<std::string>& items);
// The event's zoom amount, 0..1, as an expression of the filter's `time` (0 at start_ms); "0" without a zoom.
std::string amount_expr(const ClickEvent& event, std::uint64_t start_ms);
// The coordinate of the event whose amount is largest at the current time (ties to the earlier event). Both
// lists are equally long and not empty.
std::string pick_center(const std::vector<std::string>& amounts, const std::vector<std::string>& coordinates);
// The zoompan filter for the range [start_ms, end_ms) of a take whose frames are width × height, or none
// when no zoom meets the range (or the frame is smaller than 2 × 2). An fps that is not finite or below 1
// is taken as 30. The text is one argument for ffmpeg; it grows with the square of the zooms in the range,
// so a long one belongs in a filter script file.
std::optional<std::string> zoom_filter(std::uint32_t width, std::uint32_t height,
                                       const std::vector<ClickEvent>& events, std::uint64_t start_ms, double fps,
                                       std::uint64_t end_ms);
// Puts zooms on clicks chosen by exactly one of: a kind ("single"/"click", "double"/"double-click"/
// "double_click", "drag"/"drag_end"/"drag_start": every matching event without a zoom gets the default
// zoom), ids (set_selection_zoom on), a preset (suggest_zooms). Errors: "use one of --ids, --preset, or
// --kind", "kind is single, double, or drag", "no {class} clicks on this take", or those of the operation.
std::expected<void, std::string> zoom_clicks(std::vector<ClickEvent>& events, const std::vector<std::string>& ids,
                                             std::optional<std::string_view> preset,
                                             std::optional<std::string_view> kind);

// ---------------------------------------------------------------------------------------------
// Editing zooms. The operations change only the `zoom` of markers, in place; on an error the caller drops
// the list. Ids given by the caller are trimmed; a marker of kind "key" is a key marker.

inline constexpr std::uint64_t MARKER_WINDOW_MS = 500;
inline constexpr std::uint64_t DEFAULT_ZOOM_MS = 800;
inline constexpr std::uint64_t MIN_ZOOM_MS = 80;
inline constexpr std::uint64_t MAX_ZOOM_MS = 8000;
inline constexpr float DEFAULT_ZOOM_MAGNITUDE = 1.0f;
inline constexpr float MIN_ZOOM_MAGNITUDE = 0.05f;
inline constexpr std::string_view DEFAULT_EASING = "ease-in-out";

// The default zoom: 1.0, 800 ms, "ease-in-out".
ZoomEdit default_zoom();

// The marker named by a non-blank id (the time is then not looked at), else the non-key marker nearest to
// the time within 500 ms inclusive (ties to the earlier in the list). Errors: "no click named {id}",
// "no click within 500 ms of {t}", "name the click with an id or a time".
std::expected<std::size_t, std::string> marker_index(const std::vector<ClickEvent>& markers,
                                                     std::optional<std::string_view> id,
                                                     std::optional<std::uint64_t> time_ms);
// The non-key marker nearest to the moment, with no distance limit: smallest distance, then earlier time,
// then smaller id (bytes), then earlier in the list. None when there is no non-key marker.
std::optional<std::size_t> nearest_click_index(const std::vector<ClickEvent>& markers, std::uint64_t time_ms);
// "linear", "ease-in", "ease-out" or "ease-in-out" from a loosely written name (case, "_" for "-", the
// forms without dashes; blank gives "ease-in-out"). Error: "unknown easing {}. Use linear, ease-in,
// ease-out, or ease-in-out.".
std::expected<std::string, std::string> normalize_easing(std::string_view easing);

// Attaches or replaces one marker's zoom: magnitude 1.0 when none (clamped to 0.05..1; not finite: "magnitude
// has to be a number"), duration 800 when none (clamped to 80..8000), easing normalised. A key marker: "a key
// marker cannot zoom".
std::expected<void, std::string> apply_zoom_edit(std::vector<ClickEvent>& markers, std::optional<std::string_view> id,
                                                 std::optional<std::uint64_t> time_ms, std::optional<float> magnitude,
                                                 std::optional<std::uint64_t> duration_ms,
                                                 std::optional<std::string_view> easing);
// Takes one marker's zoom away (none to take is fine).
std::expected<void, std::string> remove_zoom_edit(std::vector<ClickEvent>& markers, std::optional<std::string_view> id,
                                                  std::optional<std::uint64_t> time_ms);
// Gives each named marker the default zoom (keeping a zoom it has) or takes its zoom away, in the ids'
// order; the first failing id ends it with the markers before it already changed. Errors: "select at least
// one marker", those of marker_index, "a key marker cannot zoom".
std::expected<void, std::string> set_selection_zoom(std::vector<ClickEvent>& markers,
                                                    const std::vector<std::string>& ids, bool enabled);
// Sets one marker's zoom length (clamped to 80..8000) and easing, keeping its magnitude (1.0 when it had no
// zoom); the marker's kind is not looked at.
std::expected<void, std::string> set_marker_zoom_length(std::vector<ClickEvent>& markers, std::string_view id,
                                                        std::uint64_t duration_ms, std::string_view easing);
// The same for a selection, all or nothing: every id is checked before any marker changes.
std::expected<void, std::string> set_selection_zoom_length(std::vector<ClickEvent>& markers,
                                                           const std::vector<std::string>& ids,
                                                           std::uint64_t duration_ms, std::string_view easing);
// Replaces the zoom set by a preset: "tutorial" zooms "single" and "double", "demo" also "drag_start",
// "talking head" (or "talking_head", "talking-head") none; every other marker loses its zoom, a chosen one
// keeps a zoom it has. Error: "preset is tutorial, demo, or talking head".
std::expected<void, std::string> suggest_zooms(std::vector<ClickEvent>& markers, std::string_view preset);

// Whether the marker's zoom meets [start_ms, end_ms): its span runs from time − duration/2 (not below 0) to
// time + max(duration/2, 1) (not beyond the largest u64), end exclusive. False without a zoom.
bool zoom_overlaps(const ClickEvent& marker, std::uint64_t start_ms, std::uint64_t end_ms);
// How far a zoom of that length and easing, centred on time_ms, is in at at_ms: 0..1.
float zoom_envelope(std::string_view easing, std::uint64_t at_ms, std::uint64_t time_ms, std::uint64_t duration_ms);

}  // namespace kestro::project
