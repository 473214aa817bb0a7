// The editor's eight edit actions, applied to the working pair in memory. Every argument comes from outside
// (the UI, a typed JSON instruction, the planner's model) and is checked here.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor_args.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"

namespace kestro::project {

namespace editor_args {

// Turns a JSON value into milliseconds. A u64 is taken as is. A negative integer gives 0. A float
// that is not above 0, NaN included, gives 0. A float at or above 2^64 saturates to the largest
// u64. Any other float is truncated, so 1500.9 gives 1500. A non-number gives nothing.
std::optional<std::uint64_t> ms_of(const kestro::json::Value& v) {
  if (const auto u = v.as_u64()) return *u;
  if (v.is_i64()) return 0;  // a negative integer (non-negative ones are u64 above)
  if (v.is_f64()) {
    const double d = *v.as_f64();
    if (!(d > 0)) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);  // truncated toward zero
  }
  return std::nullopt;
}

// Tries the keys in order and answers the first one whose value is a number. A key holding
// something else falls through to the next key, so {"startMs": "x", "start_ms": 5} gives 5.
std::optional<std::uint64_t> ms_arg(const kestro::json::Value& payload, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const auto* v = payload.find(key)) {
      if (auto ms = ms_of(*v)) return ms;
    }
  }
  return std::nullopt;
}

// Answers the first key that holds a string, trimmed. When no key does, it answers the empty
// string, which callers treat as missing.
std::string text_arg(const kestro::json::Value& payload, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const auto* v = payload.find(key); v && v->is_string()) return std::string(kestro::json::trim(*v->as_str()));
  }
  return {};
}

}  // namespace editor_args

namespace {

using editor_args::ms_arg;
using editor_args::text_arg;
using kestro::json::Value;
using Result = std::expected<void, std::string>;

Result fail(std::string sentence) {
  return std::unexpected(std::move(sentence));
}

// Any JSON number, integer or float, read as a double, left unclamped for the caller.
std::optional<double> position_arg(const Value& payload, std::string_view key) {
  if (const auto* v = payload.find(key); v && v->is_number()) return v->as_f64();
  return std::nullopt;
}

// Edits a copy of the clips and hands the whole list to apply_clips, so the timeline's clips
// change only through that call. Without a clip id, the first clip is trimmed.
Result trim_action(Timeline& t, const Value& a) {
  const auto start = ms_arg(a, {"startMs", "start_ms"});
  if (!start) return fail("trim needs a start");
  const auto end = ms_arg(a, {"endMs", "end_ms"});
  if (!end) return fail("trim needs an end");
  const std::string clip_id = text_arg(a, {"clipId", "id"});
  std::vector<TimelineClip> clips = t.clips;
  TimelineClip* clip = nullptr;
  if (!clip_id.empty()) {
    const auto it = std::ranges::find(clips, clip_id, &TimelineClip::id);
    if (it == clips.end()) return fail(fmt::format("that clip is not on the timeline ({})", clip_id));
    clip = &*it;
  } else {
    if (clips.empty()) return fail("the edit needs at least one clip");
    clip = &clips.front();
  }
  clip->start_ms = *start;
  clip->end_ms = *end;
  return apply_clips(t, std::move(clips));
}

// Splits the first clip that holds the time strictly inside it, so a time on a clip boundary is
// refused. A clip 0-9000 split at 1500 becomes 0-1500 followed by a new clip 1500-9000. The new id
// is the smallest "clip-n" not used on the timeline or in the trash.
Result split_action(Timeline& t, EditorDoc& doc, const Value& a) {
  const auto at = ms_arg(a, {"atMs", "at_ms"});
  if (!at) return fail("split needs a time in milliseconds");
  std::vector<TimelineClip> clips = t.clips;
  const auto found =
      std::ranges::find_if(clips, [&](const TimelineClip& c) { return c.start_ms < *at && *at < c.end_ms; });
  if (found == clips.end()) return fail("the playhead is not inside a clip");
  const auto taken = [&](const std::string& id) {
    return std::ranges::find(clips, id, &TimelineClip::id) != clips.end() ||
           std::ranges::find(doc.removed, id, &TimelineClip::id) != doc.removed.end();
  };
  std::string id;
  for (std::uint64_t n = 1;; ++n) {
    id = fmt::format("clip-{}", n);
    if (!taken(id)) break;
  }
  // The old end is read, and the clip shortened, through `found` before the insert, which may
  // invalidate that iterator.
  const std::uint64_t old_end = found->end_ms;
  found->end_ms = *at;
  clips.insert(found + 1, TimelineClip{.id = std::move(id), .start_ms = *at, .end_ms = old_end});
  doc.playhead_ms = *at;
  return apply_clips(t, std::move(clips));
}

// A track is matched by id or label, ignoring ASCII case. The id is erased first so it is listed
// at most once; hide then appends it. Showing a track that is already visible succeeds with no
// change.
Result hide_show_action(Timeline& t, EditorDoc& doc, const Value& a, bool hide) {
  const std::string name = text_arg(a, {"track", "id"});
  if (name.empty()) return fail("name the track");
  const auto track = std::ranges::find_if(t.tracks, [&](const TimelineTrack& tr) {
    return kestro::json::eq_ignore_ascii_case(tr.id, name) || kestro::json::eq_ignore_ascii_case(tr.label, name);
  });
  if (track == t.tracks.end()) return fail(fmt::format("that track is not on the timeline ({})", name));
  std::erase(doc.hidden, track->id);
  if (hide) doc.hidden.push_back(track->id);
  return {};
}

// The kind is lowercased before the check, so "Video" is accepted. The label is required and the
// source may be empty. The id is "src-" plus the track count plus one, so a fourth track becomes
// src-4.
Result add_action(Timeline& t, const Value& a) {
  const std::string kind = kestro::json::ascii_lower(text_arg(a, {"kind"}));
  if (kind != "video" && kind != "audio" && kind != "input") return fail("a source is video, audio, or input");
  std::string label = text_arg(a, {"label"});
  if (label.empty()) return fail("a source needs a label");
  std::string source = text_arg(a, {"source", "path"});
  t.tracks.push_back(TimelineTrack{.id = fmt::format("src-{}", t.tracks.size() + 1),
                                   .label = std::move(label),
                                   .kind = kind,
                                   .path = std::move(source)});
  return {};
}

// Refuses while fewer than two clips remain, so the timeline keeps at least one. The removed clip
// goes to the end of the trash, newest last.
Result trash_action(Timeline& t, EditorDoc& doc, const Value& a) {
  const std::string clip_id = text_arg(a, {"clipId", "id"});
  if (t.clips.size() < 2) return fail("the edit needs at least one clip");
  std::vector<TimelineClip> clips = t.clips;
  const auto it = std::ranges::find(clips, clip_id, &TimelineClip::id);
  if (it == clips.end()) return fail(fmt::format("that clip is not on the timeline ({})", clip_id));
  doc.removed.push_back(*it);
  clips.erase(it);
  return apply_clips(t, std::move(clips));
}

// y is read only when x is present, and both are clamped to 0..1, so 1.4 becomes 1. An existing
// segment under the playhead (start inclusive, end exclusive) is moved, else the first segment.
// With no segments, one is created over the whole duration, or over 1 ms when the duration is 0.
Result bubble_action(Timeline& t, const EditorDoc& doc, const Value& a) {
  const auto x = position_arg(a, "x");
  const auto y = x ? position_arg(a, "y") : std::nullopt;
  if (!x || !y) return fail("move bubble needs an x and a y from 0 to 1");
  const double cx = std::clamp(*x, 0.0, 1.0);
  const double cy = std::clamp(*y, 0.0, 1.0);
  if (!t.bubbles.empty()) {
    auto it = std::ranges::find_if(t.bubbles, [&](const BubbleSegment& s) {
      return s.start_ms <= doc.playhead_ms && doc.playhead_ms < s.end_ms;
    });
    if (it == t.bubbles.end()) it = t.bubbles.begin();
    it->x = cx;
    it->y = cy;
    return {};
  }
  t.bubbles.push_back(BubbleSegment{.id = "bubble-1",
                                    .start_ms = 0,
                                    .end_ms = t.duration_ms == 0 ? 1 : t.duration_ms,
                                    .x = cx,
                                    .y = cy,
                                    .size = 0.22,
                                    .shape = "widescreen",
                                    .border = false,
                                    .mirror = false,
                                    .hidden = false,
                                    .look = SEGMENT_DEFAULT_LOOK});
  return {};
}

// Does nothing when there are no cues or any caption graphic already exists, so repeating the
// action adds no duplicates. Each cue gives caption-1, caption-2 and so on, lasting at least 1 ms
// even when a cue's end is not after its start.
void captions_action(Timeline& t) {
  if (t.transcript.cues.empty()) return;
  if (std::ranges::any_of(t.graphics, [](const TimelineGraphic& g) { return g.kind == "caption"; })) return;
  std::uint64_t n = 0;
  for (const TranscriptCue& cue : t.transcript.cues) {
    const std::uint64_t span = cue.end_ms > cue.start_ms ? cue.end_ms - cue.start_ms : 0;
    t.graphics.push_back(TimelineGraphic{.id = fmt::format("caption-{}", ++n),
                                         .kind = "caption",
                                         .start_ms = cue.start_ms,
                                         .duration_ms = std::max<std::uint64_t>(span, 1),
                                         .bindings = {{"text", cue.text}}});
  }
}

}  // namespace

// The name is trimmed and lowercased, so " Trim " selects trim. A missing or non-string action
// leaves the name empty, and the refusal then names nothing after the colon. Captions is the only
// action that never fails.
std::expected<void, std::string> apply_action(Timeline& timeline, EditorDoc& doc, const Value& action) {
  std::string name;
  if (const auto* v = action.find("action"); v && v->is_string()) {
    name = kestro::json::ascii_lower(kestro::json::trim(*v->as_str()));
  }
  if (name == "trim") return trim_action(timeline, action);
  if (name == "split") return split_action(timeline, doc, action);
  if (name == "hide" || name == "show") return hide_show_action(timeline, doc, action, name == "hide");
  if (name == "add") return add_action(timeline, action);
  if (name == "trash") return trash_action(timeline, doc, action);
  if (name == "bubble") return bubble_action(timeline, doc, action);
  if (name == "captions") {
    captions_action(timeline);
    return {};
  }
  return fail(fmt::format("unknown edit action: {}", name));
}

}  // namespace kestro::project
