/*
 * Keeps a take's click events, their zooms and its motion side file in step. The changing commands
 * (edit_take_zoom, save_take_events) check that the take is on disk and take the take's gate.
 * Under that one lock they change the timeline side file's events and only then re-project an
 * existing motion side file through sync_take_motion. take_spec chooses the motion that applies
 * without writing anything. synced_take_motion and show_take_motion prefer the saved, re-projected
 * motion file and fall back to take_spec.
 */
#include "editor/take_motion.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "editor/editor_errors.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
namespace project = kestro::project;

namespace {

// The error_code overload answers false when the check itself fails, instead of throwing.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::expected<project::MotionSpec, std::string> unexpected_text(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

bool take_on_disk(const fs::path& take) {
  std::error_code ec;
  return fs::is_regular_file(take, ec);
}

kestro::json::Value take_events(const fs::path& take) {
  auto timeline = project::load_take_timeline(take);
  // No readable timeline gives the same empty view as a timeline with no events.
  if (!timeline) return project::events_value({});
  return project::events_value(timeline->events);
}

std::expected<kestro::json::Value, std::string> edit_take_zoom(const fs::path& take, std::string_view mode,
                                                               std::optional<std::string_view> id,
                                                               std::optional<std::uint64_t> time_ms,
                                                               std::optional<float> magnitude,
                                                               std::optional<std::uint64_t> duration_ms,
                                                               std::optional<std::string_view> easing) {
  if (!take_on_disk(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  const auto gate = project::take_gate(take);
  std::lock_guard lock(*gate);
  auto timeline = project::load_take_timeline(take);
  // A missing timeline and one with zero events are both refused, so zooms are only edited on
  // recorded clicks.
  if (!timeline || timeline->events.empty()) return editor_refusal(EditorError::NoRecordedClicks);
  // The edits change nothing when they fail, so the list is edited in place.
  std::vector<project::ClickEvent>& events = timeline->events;
  std::expected<void, std::string> edited;
  if (mode == "apply") {
    edited = project::apply_zoom_edit(events, id, time_ms, magnitude, duration_ms, easing);
  } else if (mode == "remove") {
    edited = project::remove_zoom_edit(events, id, time_ms);
  } else {
    return editor_refusal(EditorError::UnknownZoomEdit, mode);
  }
  if (!edited) return std::unexpected(edited.error());
  // The timeline is written before the motion file; if the sync below fails, the changed events
  // are already on disk.
  if (auto written = project::write_take_timeline(take, *timeline); !written) {
    return std::unexpected(written.error());
  }
  if (auto synced = sync_take_motion(take, events); !synced) return std::unexpected(synced.error());
  return project::events_value(events);
}

std::expected<kestro::json::Value, std::string> save_take_events(const fs::path& take,
                                                                 const std::vector<project::ClickEvent>& events) {
  if (!take_on_disk(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  const auto gate = project::take_gate(take);
  std::lock_guard lock(*gate);
  // replace_take_events writes the side file itself; the motion file is synced only after it
  // succeeds.
  if (auto replaced = project::replace_take_events(take, events); !replaced) {
    return std::unexpected(replaced.error());
  }
  if (auto synced = sync_take_motion(take, events); !synced) return std::unexpected(synced.error());
  return project::events_value(events);
}

std::expected<void, std::string> sync_take_motion(const fs::path& take,
                                                  const std::vector<project::ClickEvent>& events) {
  const fs::path motion = project::take_motion_path(take);
  // A missing motion file counts as success with nothing written, so the file is never created
  // here.
  if (!present(motion)) return {};
  auto synced = project::sync_motion_file(motion, events);
  if (!synced) return std::unexpected(synced.error());
  return {};
}

std::expected<project::MotionSpec, std::string> synced_take_motion(const fs::path& take,
                                                                   const std::vector<project::ClickEvent>& events) {
  const fs::path motion = project::take_motion_path(take);
  // Without the file nothing is saved, and the spec comes from take_spec's fallbacks.
  if (!present(motion)) return take_spec(take, events);
  auto synced = project::sync_motion_file(motion, events);
  if (!synced) return unexpected_text(synced.error());
  return std::move(*synced);
}

std::expected<kestro::json::Value, std::string> show_take_motion(const fs::path& take) {
  if (!take_on_disk(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  // Declared outside the block so the lock is released before the spec is turned into JSON.
  std::expected<project::MotionSpec, std::string> spec;
  {
    // The sync may rewrite the motion side file: one writer of the take's side files at a time.
    const auto gate = project::take_gate(take);
    std::lock_guard lock(*gate);
    auto timeline = project::load_take_timeline(take);
    // Unlike edit_take_zoom, a timeline with zero events passes here, and its motion is still
    // shown.
    if (!timeline) return editor_refusal(EditorError::NoRecordedClicks);
    spec = synced_take_motion(take, timeline->events);
  }
  if (!spec) return std::unexpected(spec.error());
  return kestro::json::to_value(*spec);
}

project::MotionSpec take_spec(const fs::path& take, const std::vector<project::ClickEvent>& events) {
  const fs::path own = project::take_motion_path(take);
  // An own file that does not load falls back to deriving from the events, without trying the
  // shared file.
  if (present(own)) {
    auto spec = project::load_motion(own);
    if (!spec) return project::derive_motion(events);
    project::project_events(*spec, events);
    return std::move(*spec);
  }
  // The mix skips the folder's shared motion file and is always derived from its events.
  if (take.stem() == BUBBLE_MIX_STEM) return project::derive_motion(events);
  // The shared file sits in the take's own folder under PROJECT_MOTION_FILE's name.
  const fs::path shared = take.parent_path() / project::PROJECT_MOTION_FILE;
  if (present(shared)) {
    auto spec = project::load_motion(shared);
    if (!spec) return project::derive_motion(events);
    project::project_events(*spec, events);
    return std::move(*spec);
  }
  return project::derive_motion(events);
}

}  // namespace kestrova::editor
