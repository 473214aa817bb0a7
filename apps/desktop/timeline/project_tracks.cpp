/*
 * Finds the screen and camera tracks of a timeline, reads a display number out of the screen
 * track's id, and uses both to seed one camera bubble segment. Only seed_separated_bubble reads
 * outside state, through the camera bubble kept under the settings home.
 */
#include "timeline/project_tracks.hpp"

#include <charconv>

#include "app/storage.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/env.hpp"
#include "session/camera_bubble.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::timeline {

using kestro::project::TimelineTrack;

std::expected<std::pair<const TimelineTrack*, const TimelineTrack*>, std::string> separated_tracks(
    const std::vector<TimelineTrack>& tracks) {
  const TimelineTrack* screen = nullptr;
  const TimelineTrack* camera = nullptr;
  for (const TimelineTrack& track : tracks) {
    if (!screen && (track.kind == "screen" || track.kind == "display")) screen = &track;
    if (!camera && track.kind == "camera") camera = &track;
  }
  if (!screen || !camera) return studio::studio_refusal(studio::StudioError::NotSeparated);
  return std::pair{screen, camera};
}

std::uint32_t screen_track_display(const TimelineTrack& screen) {
  std::string_view number = screen.id;
  // For "screen-+2" the part after the last dash is "+2", then "2", which gives display 2. An id
  // such as "screen" has no dash, is parsed whole, fails, and gives 1.
  if (const auto dash = number.rfind('-'); dash != std::string_view::npos) number.remove_prefix(dash + 1);
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint32_t display = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), display);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return 1;
  return display;
}

void seed_separated_bubble(const std::filesystem::path& project_folder, kestro::project::Timeline& timeline) {
  // Existing segments are never replaced, so seeding a timeline a second time does nothing.
  if (!timeline.bubbles.empty()) return;
  auto tracks = separated_tracks(timeline.tracks);
  if (!tracks) return;
  const session::CameraBubble bubble = session::camera_bubble_for_project(
      kestro::sys::settings_home(), project_folder, screen_track_display(*tracks->first));
  auto seeded =
      kestro::project::seed_bubble(timeline.duration_ms, bubble.shape, bubble.x, bubble.y, bubble.size);
  if (!seeded) return;
  seeded->border = bubble.border;
  seeded->mirror = bubble.mirror;
  seeded->hidden = bubble.hidden;
  timeline.bubbles = {std::move(*seeded)};
}

}  // namespace kestrova::timeline
