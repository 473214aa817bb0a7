#pragma once
// The studio's commands on the camera bubble segments of the open project's timeline. Each refuses a
// timeline whose screen and camera are not separate tracks, changes the segments in memory and writes
// "timeline.json" back whole; a refusal writes nothing. "motion.json" is never touched.
//
// Threads: the command thread; the open-project lock only while the folder is copied.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestrova::timeline {

// Saves the timeline and answers its segments' value; the store's text when the save fails.
std::expected<kestro::json::Value, std::string> store_studio_bubbles(
    const std::filesystem::path& folder, const kestro::project::Timeline& timeline);

// Places a first segment like the project's camera bubble when there is none (seed_separated_bubble); a
// timeline that has segments is saved again as it is. "could not place a bubble on this timeline" when
// seeding leaves no segment.
std::expected<kestro::json::Value, std::string> studio_seed_bubble(AppSession& session);
std::expected<kestro::json::Value, std::string> studio_set_bubble(AppSession& session, std::string_view id,
                                                                  double x, double y, double size,
                                                                  std::string_view shape);
// {"bubbles": the segments, "created": the new segment's id}.
std::expected<kestro::json::Value, std::string> studio_split_bubble(AppSession& session, std::string_view id);
std::expected<kestro::json::Value, std::string> studio_reset_bubble(AppSession& session, std::string_view id);
std::expected<kestro::json::Value, std::string> studio_apply_bubble(AppSession& session, std::string_view id);

}  // namespace kestrova::timeline
