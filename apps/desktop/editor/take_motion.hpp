#pragma once
// A take's click events and the motion that follows them: the event list kept in the take's timeline side file
// ("{stem}.timeline.json"), the zooms put on its clicks, and the take's motion side file ("{stem}.motion.json"),
// which is kept in step with the events when it exists and never created here.
//
// Threads: the command thread (the click commands) and the export code (take_spec). The changing operations
// hold the take's editor lock (kestro::project::take_gate) from their read of the timeline to their last
// write, so a clip list or a transcript stored on another thread between them is never lost.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/project/model/click_event.hpp"
#include "kestro/project/motion/motion.hpp"

namespace kestrova::editor {

// The stem of the camera-and-screen mix written into a project folder: it never takes the project's motion.
inline constexpr std::string_view BUBBLE_MIX_STEM = "bubble-mix";

// The event view of the take's recorded events; an empty array without a readable timeline.
kestro::json::Value take_events(const std::filesystem::path& take);

// Applies ("apply") or removes ("remove") one click's zoom, writes the timeline, re-projects an existing motion
// side file, and answers the event view of the changed list. Errors: "that take is not on disk", "this take has
// no recorded clicks", "unknown zoom edit {mode}. Use apply or remove.", the zoom edit's sentences, the writers'
// texts (a motion file that cannot be rewritten is reported with the timeline already written).
std::expected<kestro::json::Value, std::string> edit_take_zoom(const std::filesystem::path& take,
                                                               std::string_view mode,
                                                               std::optional<std::string_view> id,
                                                               std::optional<std::uint64_t> time_ms,
                                                               std::optional<float> magnitude,
                                                               std::optional<std::uint64_t> duration_ms,
                                                               std::optional<std::string_view> easing);

// Makes the timeline's events exactly `events` (a timeline is started when the take has none), re-projects an
// existing motion side file and answers the event view of the list.
std::expected<kestro::json::Value, std::string> save_take_events(const std::filesystem::path& take,
                                                                 const std::vector<kestro::project::ClickEvent>& events);

// The motion specification of the take as a JSON object, an existing motion side file re-projected and saved
// first. Errors: "that take is not on disk", "this take has no recorded clicks" (no readable timeline).
std::expected<kestro::json::Value, std::string> show_take_motion(const std::filesystem::path& take);

// Re-projects the events into the take's motion side file when it exists; writes nothing otherwise.
std::expected<void, std::string> sync_take_motion(const std::filesystem::path& take,
                                                  const std::vector<kestro::project::ClickEvent>& events);

// The re-projected and saved motion side file when it exists, else take_spec (nothing written).
std::expected<kestro::project::MotionSpec, std::string> synced_take_motion(
    const std::filesystem::path& take, const std::vector<kestro::project::ClickEvent>& events);

// The motion specification that applies to the take, in this order: its own motion side file (re-projected;
// derived from the events when it does not read, without looking further), derived for a "bubble-mix" take,
// the take folder's "motion.json" (re-projected; derived when it does not read), else derived. Writes nothing.
kestro::project::MotionSpec take_spec(const std::filesystem::path& take,
                                      const std::vector<kestro::project::ClickEvent>& events);

// True when the path names an existing regular file (links followed).
bool take_on_disk(const std::filesystem::path& take);

}  // namespace kestrova::editor
