/*
 * Each command copies the open project's folder under the lock, loads its timeline, changes the
 * click events and then writes "timeline.json" and "motion.json". Only the lock step runs under a
 * lock, so the file work happens unlocked. The five zoom commands share change_zooms, which
 * returns before anything is stored when the change fails. The motion commands take their plan
 * from "motion.json", or derive it from the events when that file does not read. studio_timeline
 * answers none where open_studio_timeline refuses, and both treat a poisoned lock as an error.
 */
#include "timeline/project_timeline.hpp"

#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "session/session.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::timeline {

namespace fs = std::filesystem;
using kestro::json::Value;
using kestro::project::ClickEvent;
using kestro::project::MotionSpec;
using kestro::project::Timeline;

namespace {

using Events = std::vector<ClickEvent>;

fs::path motion_file(const fs::path& folder) {
  return folder / kestro::project::PROJECT_MOTION_FILE;
}

// The common road of the zoom commands: open, change the events (an error writes nothing), store.
template <class Change>
std::expected<Value, std::string> change_zooms(AppSession& session, Change&& change) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  // The change must return an expected whose error converts to std::string. Its value is thrown
  // away, and the answer comes from store_studio_events after both files are written.
  if (auto changed = change(open->timeline.events); !changed) return std::unexpected(changed.error());
  return store_studio_events(open->folder, open->timeline);
}

// Strips the six ASCII whitespace characters from both ends, so " click\n" becomes "click" and an
// empty or all-space text gives "". Once a first non-space is found, find_last_not_of cannot be
// npos, so the length is at least 1.
std::string trimmed(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(SPACE) - first + 1));
}

// The open project's folder, copied out of its slot; none when no project is open.
std::expected<std::optional<fs::path>, std::string> open_folder(AppSession& session) {
  // The guard ends when this function returns, so the later loads and saves of the callers run
  // without the lock.
  auto open = session::lock_field(session.iso.open_project);
  if (!open) return std::unexpected(open.error());
  return **open;
}

}  // namespace

std::expected<StudioTimeline, std::string> open_studio_timeline(AppSession& session) {
  auto folder = open_folder(session);
  if (!folder) return std::unexpected(folder.error());
  // With no project open this is a refusal, while studio_timeline answers none for the same case.
  if (!*folder) return studio::studio_refusal(studio::StudioError::NoOpenProject);
  auto timeline = kestro::project::load_timeline(**folder);
  // The store's error is an object turned into text here, while the motion helpers below already
  // give text.
  if (!timeline) return std::unexpected(timeline.error().to_string());
  return StudioTimeline{std::move(**folder), std::move(*timeline)};
}

std::expected<Value, std::string> store_studio_events(const fs::path& folder, const Timeline& timeline) {
  if (auto saved = kestro::project::save_timeline(folder, timeline); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  // The motion sync works from the events that were just saved, so a failure here leaves
  // "timeline.json" already written.
  if (auto synced = kestro::project::sync_motion_file(motion_file(folder), timeline.events); !synced) {
    return std::unexpected(synced.error());
  }
  return kestro::project::events_value(timeline.events);
}

std::expected<std::optional<Timeline>, std::string> studio_timeline(AppSession& session) {
  auto folder = open_folder(session);
  if (!folder) return std::unexpected(folder.error());
  // Both a closed project and a "timeline.json" that does not load end up as none, so callers
  // cannot tell them apart. Only a poisoned lock is an error.
  if (!*folder) return std::optional<Timeline>();
  auto timeline = kestro::project::load_timeline(**folder);
  if (!timeline) return std::optional<Timeline>();
  return std::optional<Timeline>(std::move(*timeline));
}

std::expected<Value, std::string> studio_suggest_zooms(AppSession& session, std::string_view preset) {
  return change_zooms(session,
                      [&](Events& events) { return kestro::project::suggest_zooms(events, preset); });
}

std::expected<Value, std::string> studio_set_zoom(AppSession& session, std::vector<std::string> ids,
                                                  bool enabled) {
  return change_zooms(
      session, [&](Events& events) { return kestro::project::set_selection_zoom(events, ids, enabled); });
}

std::expected<Value, std::string> studio_zoom_kind(AppSession& session, std::string_view kind) {
  // The trimmed kind lives in word, which outlives the lambda because change_zooms calls it before
  // returning. The string_view passed below points into it.
  const std::string word = trimmed(kind);
  return change_zooms(session, [&](Events& events) {
    return kestro::project::zoom_clicks(events, {}, std::nullopt, std::string_view(word));
  });
}

std::expected<Value, std::string> studio_set_zoom_length(AppSession& session, std::string_view id,
                                                         std::uint64_t duration_ms, std::string_view easing) {
  return change_zooms(session, [&](Events& events) {
    return kestro::project::set_marker_zoom_length(events, id, duration_ms, easing);
  });
}

std::expected<Value, std::string> studio_set_selection_zoom_length(AppSession& session,
                                                                   std::vector<std::string> ids,
                                                                   std::uint64_t duration_ms,
                                                                   std::string_view easing) {
  return change_zooms(session, [&](Events& events) {
    return kestro::project::set_selection_zoom_length(events, ids, duration_ms, easing);
  });
}

MotionSpec studio_motion_plan(const fs::path& folder, const Events& events) {
  // Any failure to load falls back to the derived plan. That plan is not written here, so each
  // caller decides whether it reaches the disk.
  if (auto plan = kestro::project::load_motion(motion_file(folder))) return std::move(*plan);
  return kestro::project::derive_motion(events);
}

std::expected<Value, std::string> studio_motion_spec(AppSession& session) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  // Writes "motion.json" only, never "timeline.json", and answers the plan as it was synced.
  auto plan = kestro::project::sync_motion_file(motion_file(open->folder), open->timeline.events);
  if (!plan) return std::unexpected(plan.error());
  return kestro::json::to_value(*plan);
}

std::expected<Value, std::string> studio_motion_apply(AppSession& session, std::string_view preset,
                                                      std::string_view id) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  Events& events = open->timeline.events;
  // The plan is fetched before the preset runs, so apply_motion_preset edits the events and this
  // plan together in place.
  MotionSpec plan = studio_motion_plan(open->folder, events);
  if (auto applied = kestro::project::apply_motion_preset(events, plan, preset, id); !applied) {
    return std::unexpected(applied.error());
  }
  if (auto saved = kestro::project::save_timeline(open->folder, open->timeline); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  // The edited plan is saved as it stands rather than re-synced from the events. A failure here
  // comes after "timeline.json" was already written.
  if (auto saved = kestro::project::save_motion(motion_file(open->folder), plan); !saved) {
    return std::unexpected(saved.error());
  }
  return kestro::project::events_value(events);
}

std::expected<Value, std::string> studio_motion_contact(AppSession& session, std::string_view format,
                                                        std::uint32_t width, std::uint32_t height) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  const Events& events = open->timeline.events;
  const MotionSpec plan = studio_motion_plan(open->folder, events);
  // 0, 1 and 2 all give 2, and 3 or more pass unchanged: width 1 gives 2, width 3 gives 3.
  const std::uint32_t w = width >= 3 ? width : 2;
  const std::uint32_t h = height >= 3 ? height : 2;
  auto frames = kestro::project::contact_sheet(events, plan, format, w, h);
  if (!frames) return std::unexpected(frames.error());
  // Only the "contact-sheet" subfolder is written, so a plan derived from the events is never
  // saved by this command.
  if (auto written = kestro::project::write_contact_sheet(open->folder / "contact-sheet", *frames, w, h);
      !written) {
    return std::unexpected(written.error());
  }
  return kestro::json::to_value(*frames);
}

}  // namespace kestrova::timeline
