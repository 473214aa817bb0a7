#include "editor/take_export.hpp"

#include "editor/clip_render.hpp"
#include "kestro/project/clicks.hpp"

namespace kestrova::desktop {

namespace fs = std::filesystem;
namespace project = kestro::project;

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
  const std::vector<project::ClickEvent> none;
  return edit::render_clips(take, clips, timeline ? timeline->events : none, output);
}

}  // namespace kestrova::desktop
