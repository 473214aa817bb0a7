/*
 * Builds single-clip timelines, and checks and applies clip edits. quick_timeline and full_clip
 * give a timeline one clip over the whole take. validate_clip and validate_clips check an edit
 * against the timeline's duration before apply_clips stores it. resolved_clips gives the clips to
 * play, working one out from the trim when none are stored.
 */
#include "kestro/project/model/clips.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kestro/json/text.hpp"

namespace kestro::project {

namespace {
// Used both by full_clip and by the clip that resolved_clips works out, so a timeline's one whole
// clip has the same id either way.
constexpr std::string_view FULL_CLIP_ID = "clip-1";
constexpr std::string_view NO_CLIPS = "the edit needs at least one clip";
}  // namespace

Timeline quick_timeline(std::string_view take_path, std::uint64_t duration_ms, TranscriptStatus transcript) {
  Timeline t;
  t.tracks.push_back(
      TimelineTrack{.id = "quick", .label = "Quick", .kind = "video", .path = std::string(take_path)});
  t.duration_ms = duration_ms;
  t.transcript = std::move(transcript);
  t.trim_start_ms = 0;
  // The trim and the clip both cover 0 to duration_ms, so the stored fields agree with what
  // resolved_clips would give.
  t.trim_end_ms = duration_ms;
  t.clips.push_back(full_clip(duration_ms));
  t.layout = default_layout();
  return t;
}

TimelineClip full_clip(std::uint64_t duration_ms) {
  return TimelineClip{.id = std::string(FULL_CLIP_ID), .start_ms = 0, .end_ms = duration_ms};
}

std::string default_layout() {
  return std::string(DEFAULT_LAYOUT);
}

std::expected<void, std::string> validate_clip(const TimelineClip& clip, std::uint64_t duration_ms) {
  // An id made only of white space counts as missing.
  if (kestro::json::trim(clip.id).empty()) return std::unexpected(std::string("a clip needs an id"));
  if (clip.end_ms <= clip.start_ms) return std::unexpected(std::string("a clip has to end after it starts"));
  // A duration of 0 skips the end check. With 5000, a clip ending at 5000 passes and one ending at
  // 5001 fails.
  if (duration_ms != 0 && clip.end_ms > duration_ms) {
    return std::unexpected(fmt::format("a clip cannot run past the end of the take ({} ms)", duration_ms));
  }
  return {};
}

std::expected<void, std::string> validate_clips(const std::vector<TimelineClip>& clips,
                                                std::uint64_t duration_ms) {
  if (clips.empty()) return std::unexpected(std::string(NO_CLIPS));
  for (const auto& clip : clips) {
    // Clips are checked one at a time, and the first failing clip's message is returned.
    if (auto ok = validate_clip(clip, duration_ms); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> apply_clips(Timeline& timeline, std::vector<TimelineClip> clips) {
  if (auto ok = validate_clips(clips, timeline.duration_ms); !ok) return ok;
  // The trim mirrors only the first clip. Nothing is changed unless every clip passed.
  timeline.trim_start_ms = clips.front().start_ms;
  timeline.trim_end_ms = clips.front().end_ms;
  timeline.clips = std::move(clips);
  return {};
}

std::vector<TimelineClip> resolved_clips(const Timeline& timeline) {
  if (!timeline.clips.empty()) return timeline.clips;
  // A trim end of 0 stands for the whole recording. E.g. trim 2000..0 with duration 9000 gives one
  // clip 2000–9000. A start past the end is clamped, so start 12000 gives an empty clip 9000–9000.
  const std::uint64_t end = timeline.trim_end_ms != 0 ? timeline.trim_end_ms : timeline.duration_ms;
  const std::uint64_t start = std::min(timeline.trim_start_ms, end);
  return {TimelineClip{.id = std::string(FULL_CLIP_ID), .start_ms = start, .end_ms = end}};
}

}  // namespace kestro::project
