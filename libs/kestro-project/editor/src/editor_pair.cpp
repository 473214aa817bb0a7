// The editor's working pair, repaired so that every take can be edited.

#include <algorithm>
#include <string>
#include <utility>

#include "kestro/json/text.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/model/transcript.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

namespace {

// Picks its starting timeline in order: the timeline saved in the editor document, then the take's
// own side timeline, then a quick timeline built from the take's path with no transcript. The
// repairs that follow run on whichever one was chosen.
Timeline working_timeline(const std::filesystem::path& take, const EditorDoc& doc, std::uint64_t duration_hint_ms) {
  Timeline t;
  if (doc.timeline) {
    t = *doc.timeline;
  } else if (auto side = load_take_timeline(take)) {
    t = std::move(*side);
  } else {
    t = quick_timeline(kestro::json::from_utf8_lossy(take.native()), duration_hint_ms, unavailable_transcript());
  }
  // A positive hint replaces the stored duration; a zero hint keeps the source's own duration.
  if (duration_hint_ms > 0) t.duration_ms = duration_hint_ms;
  // An empty clip list gets one full clip over the larger of duration and trim end, so duration 0
  // with trim end 5000 still gives a 5000 ms clip.
  if (t.clips.empty()) {
    t.clips.push_back(full_clip(std::max(t.duration_ms, t.trim_end_ms)));
  }
  // When every clip has end at or before start, the clips and trim are reset to the whole
  // duration. With duration 0 this step is skipped.
  if (t.duration_ms > 0 &&
      std::ranges::none_of(t.clips, [](const TimelineClip& c) { return c.end_ms > c.start_ms; })) {
    t.clips = {full_clip(t.duration_ms)};
    t.trim_start_ms = 0;
    t.trim_end_ms = t.duration_ms;
  }
  const std::string path = kestro::json::from_utf8_lossy(take.native());
  const auto has_kind = [&](std::string_view kind) {
    return std::ranges::any_of(t.tracks, [&](const TimelineTrack& tr) { return tr.kind == kind; });
  };
  // Only a missing kind is added, and existing tracks are kept as they are. Video goes in front so
  // it comes first; audio and input go at the end, and input has no path.
  if (!has_kind("video")) {
    t.tracks.insert(t.tracks.begin(), TimelineTrack{.id = "video", .label = "Video", .kind = "video", .path = path});
  }
  if (!has_kind("audio")) {
    t.tracks.push_back(TimelineTrack{.id = "audio", .label = "Audio", .kind = "audio", .path = path});
  }
  if (!has_kind("input")) {
    t.tracks.push_back(TimelineTrack{.id = "input", .label = "Inputs", .kind = "input", .path = ""});
  }
  return t;
}

}  // namespace

// read_doc gives an empty document on any read or parse failure, so this never fails.
std::pair<Timeline, EditorDoc> load_pair(const std::filesystem::path& take, std::uint64_t duration_hint_ms) {
  EditorDoc doc = read_doc(take);
  Timeline t = working_timeline(take, doc, duration_hint_ms);
  return {std::move(t), std::move(doc)};
}

// Read errors are passed on here, and a damaged document is kept beside the take before a fresh
// one is used.
std::expected<std::pair<Timeline, EditorDoc>, std::string> load_pair_for_update(const std::filesystem::path& take,
                                                                              std::uint64_t duration_hint_ms) {
  auto doc = read_doc_for_update(take);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Timeline t = working_timeline(take, *doc, duration_hint_ms);
  return std::pair{std::move(t), std::move(*doc)};
}

}  // namespace kestro::project
