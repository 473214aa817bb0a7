#pragma once
// The studio's commands on the timeline of the open project: reading it, putting click zooms on its markers
// and working on its motion plan ("timeline.json" and "motion.json" of the project folder).
//
// Threads: the command thread. The open-project lock is held only while the folder is copied; the files are
// read, changed and written without a lock, so the last writer wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/motion/motion.hpp"

namespace kestrova::timeline {

struct StudioTimeline {
  std::filesystem::path folder;
  kestro::project::Timeline timeline;
};

// The open project's folder and its timeline. Errors: the poisoned lock's sentence,
// StudioError::NoOpenProject, the project store's text for a "timeline.json" that does not read ("io: …",
// "json: …").
std::expected<StudioTimeline, std::string> open_studio_timeline(AppSession& session);

// Saves the timeline, brings "motion.json" in step with its events and answers the events' view. A failed
// save answers the store's text (nothing written); a failed motion write answers its text after the
// timeline was saved.
std::expected<kestro::json::Value, std::string> store_studio_events(
    const std::filesystem::path& folder, const kestro::project::Timeline& timeline);

// The open project's timeline; none without an open project or when its file does not read.
std::expected<std::optional<kestro::project::Timeline>, std::string> studio_timeline(AppSession& session);

// The zoom commands: each changes the markers' zooms, stores both files and answers every event.
std::expected<kestro::json::Value, std::string> studio_suggest_zooms(AppSession& session,
                                                                     std::string_view preset);
std::expected<kestro::json::Value, std::string> studio_set_zoom(AppSession& session,
                                                                std::vector<std::string> ids, bool enabled);
std::expected<kestro::json::Value, std::string> studio_zoom_kind(AppSession& session, std::string_view kind);
std::expected<kestro::json::Value, std::string> studio_set_zoom_length(AppSession& session,
                                                                       std::string_view id,
                                                                       std::uint64_t duration_ms,
                                                                       std::string_view easing);
std::expected<kestro::json::Value, std::string> studio_set_selection_zoom_length(AppSession& session,
                                                                                 std::vector<std::string> ids,
                                                                                 std::uint64_t duration_ms,
                                                                                 std::string_view easing);

// The project's motion plan brought in step with its events (and written), in its value form.
std::expected<kestro::json::Value, std::string> studio_motion_spec(AppSession& session);
// Places a preset at a marker; writes "timeline.json", then "motion.json"; answers the events' view. A
// refused preset or marker writes neither file.
std::expected<kestro::json::Value, std::string> studio_motion_apply(AppSession& session,
                                                                    std::string_view preset,
                                                                    std::string_view id);
// Renders the plan's contact sheet for one format into the "contact-sheet" folder and answers its frames;
// sizes below 3 become 2. "motion.json" is only read.
std::expected<kestro::json::Value, std::string> studio_motion_contact(AppSession& session,
                                                                      std::string_view format,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height);

// The plan of "motion.json" in the folder, or the one derived from the events when that file does not read.
kestro::project::MotionSpec studio_motion_plan(const std::filesystem::path& folder,
                                               const std::vector<kestro::project::ClickEvent>& events);

}  // namespace kestrova::timeline
