/*
 * Turns a take's clip list into a rendered "-export.mp4" beside the take, in two ways. export_take
 * checks the front end's clips against the take's measured length, renders them through
 * export_sequence, then stores them in the timeline side file under the take's gate. export_editor
 * reads the clips from the editor document and refuses hidden video tracks and edits the render
 * would lose; it renders without writing the side file. Both paths pass the side file's click
 * events to render_clips, or an empty list when there is no readable timeline.
 */
#include "editor/take_export.hpp"

#include "editor/clip_render.hpp"

#include <mutex>

#include "editor/editor_commands.hpp"
#include "editor/editor_errors.hpp"
#include "editor/take_motion.hpp"
#include "editor/take_review.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/editor/editor.hpp"
#include "library/media.hpp"
#include "library/take_files.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
namespace project = kestro::project;

// Keeps the front end's order; each ClipArg maps to one TimelineClip with its id and times
// unchanged.
std::vector<project::TimelineClip> timeline_clips(const std::vector<ClipArg>& clips) {
  std::vector<project::TimelineClip> out;
  out.reserve(clips.size());
  for (const auto& clip : clips) out.push_back(clip.clip());
  return out;
}

fs::path export_path(const fs::path& take) {
  return project::take_side_path(take, "-export.mp4");
}

std::expected<void, std::string> export_sequence(const fs::path& take,
                                                 const std::vector<project::TimelineClip>& clips,
                                                 const fs::path& output) {
  auto timeline = project::load_take_timeline(take);
  // A named local, so the conditional below can bind an empty list that lives until render_clips
  // returns.
  const std::vector<project::ClickEvent> none;
  return render_clips(take, clips, timeline ? timeline->events : none, output);
}

namespace fs = std::filesystem;
namespace project = kestro::project;

std::expected<std::string, std::string> export_take(std::string_view path, const std::vector<ClipArg>& clip_args) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path take(path);
  if (!is_take_file(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  // A length that cannot be read becomes 0, and validate_clips judges the clips against that 0.
  const std::uint64_t duration = library::media_duration_ms(take).value_or(0);
  const std::vector<project::TimelineClip> clips = timeline_clips(clip_args);
  if (auto valid = project::validate_clips(clips, duration); !valid) return std::unexpected(valid.error());
  const fs::path output = export_path(take);
  // The render comes before storing, so a failed render leaves the side file as it was.
  if (auto rendered = export_sequence(take, clips, output); !rendered) return std::unexpected(rendered.error());
  {
    // The gate is taken only after the render, from the side file's read to its write, so a clip
    // list or events stored meanwhile on another thread are not overwritten with a stale copy.
    const auto gate = project::take_gate(take);
    std::lock_guard lock(*gate);
    project::Timeline timeline = timeline_for_edit(take, duration);
    // The stored list follows the export only when apply_clips accepts it; a failed write is
    // dropped and the export's path is still answered.
    if (project::apply_clips(timeline, clips)) (void)write_sidecar(take, timeline);
  }
  return output.string();
}

std::expected<std::string, std::string> export_editor(std::string_view path) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path take(path);
  if (!is_take_file(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  auto view = editor_view(take, "get", std::nullopt);
  if (!view) return std::unexpected(view.error());
  if (const auto* tracks = (*view)["tracks"].if_array()) {
    for (const auto& track : *tracks) {
      if (track["kind"] == kestro::json::Value("video") && track["hidden"] == kestro::json::Value(true)) {
        return editor_refusal(EditorError::HiddenVideoTrack);
      }
    }
  }
  const std::uint64_t duration = library::media_duration_ms(take).value_or(0);
  // Checked before the clips are read, so nothing is rendered while the editor document holds
  // changes the render would lose.
  if (auto unburned = project::unburned_edit(take, duration); !unburned) return std::unexpected(unburned.error());
  auto clips = kestro::json::from_value<std::vector<project::TimelineClip>>((*view)["clips"]);
  if (!clips) return std::unexpected(clips.error().to_string());
  if (auto valid = project::validate_clips(*clips, duration); !valid) return std::unexpected(valid.error());
  const fs::path output = export_path(take);
  auto timeline = project::load_take_timeline(take);
  const std::vector<project::ClickEvent> none;
  if (auto rendered = render_clips(take, *clips, timeline ? timeline->events : none, output); !rendered) {
    return std::unexpected(rendered.error());
  }
  return output.string();
}

}  // namespace kestrova::editor

