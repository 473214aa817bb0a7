/*
 * Picks the screen and camera tracks out of a timeline, failing with `NOT_SEPARATED` unless both
 * are present.
 */
#include "studio/project_tracks.hpp"

namespace kestrova::shell {

using kestro::project::TimelineTrack;

std::expected<std::pair<const TimelineTrack*, const TimelineTrack*>, std::string> separated_tracks(
    const std::vector<TimelineTrack>& tracks) {
  const TimelineTrack* screen = nullptr;
  const TimelineTrack* camera = nullptr;
  for (const TimelineTrack& track : tracks) {
    // The first match of each kind wins, so a later screen, display or camera track never replaces
    // it.
    if (!screen && (track.kind == "screen" || track.kind == "display")) screen = &track;
    if (!camera && track.kind == "camera") camera = &track;
  }
  if (!screen || !camera) return std::unexpected(std::string(NOT_SEPARATED));
  return std::pair{screen, camera};
}

}  // namespace kestrova::shell
