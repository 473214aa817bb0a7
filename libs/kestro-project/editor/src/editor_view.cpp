// The editor's single entry, the view it answers, the export guard and the transcript hand-over.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "editor_args.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/editor/editor_planner.hpp"
#include "kestro/project/editor/editor_wave.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

namespace {

using editor_args::ms_arg;
using editor_args::text_arg;
using kestro::json::Value;
using Reply = std::expected<Value, std::string>;

// The note shown under the captions while the timeline's transcript has no cues. build_view sends
// an empty string once at least one cue exists.
constexpr std::string_view NO_CUES_NOTE = "Captions stay empty until this take has a transcript.";

// Uses the error_code overload, so a missing path or a failed status check reads as false instead
// of throwing.
bool regular_file_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Only a graphic whose kind is exactly "caption" counts. build_view counts these graphics and
// captions_of copies them.
bool is_caption(const TimelineGraphic& g) {
  return g.kind == "caption";
}

// The view, with the history's depth when the caller has just written the history itself (it holds the
// take's lock, so the file says the same).
Value build_view(const std::filesystem::path& take, const Timeline& t, const EditorDoc& doc, std::string_view note,
                 std::optional<std::size_t> undo_depth) {
  // Each track is sent with a hidden flag, which is true when its id appears anywhere in
  // doc.hidden. An id listed twice in hidden still marks a single track.
  kestro::json::Array tracks;
  tracks.reserve(t.tracks.size());
  for (const TimelineTrack& tr : t.tracks) {
    tracks.push_back(Value::object({{"id", tr.id},
                                    {"label", tr.label},
                                    {"kind", tr.kind},
                                    {"path", tr.path},
                                    {"hidden", std::ranges::find(doc.hidden, tr.id) != doc.hidden.end()}}));
  }
  kestro::json::Array waveform;
  // The peaks come from take_waveform, which tries memory, the side file, raw sound and an ffmpeg
  // decode in that order. The list is empty when every source fails.
  for (const float peak : take_waveform(take)) waveform.emplace_back(peak);
  const auto captions = static_cast<std::uint64_t>(std::ranges::count_if(t.graphics, is_caption));
  // With no depth given, the history is read from disk. commit_edit and undo_request pass the
  // count they already hold, so that read is skipped.
  const std::size_t undo = undo_depth ? *undo_depth : read_undo(take).size();
  return Value::object({{"project", doc.project},
                        {"path", kestro::json::from_utf8_lossy(take.native())},
                        {"durationMs", t.duration_ms},
                        {"playheadMs", doc.playhead_ms},
                        {"tracks", Value(std::move(tracks))},
                        {"clips", kestro::json::to_value(t.clips)},
                        {"removed", kestro::json::to_value(doc.removed)},
                        {"bubbles", kestro::json::to_value(t.bubbles)},
                        {"captions", captions},
                        {"undo", static_cast<std::uint64_t>(undo)},
                        {"waveform", Value(std::move(waveform))},
                        {"note", note},
                        {"captionNote", t.transcript.cues.empty() ? NO_CUES_NOTE : std::string_view()}});
}

// Records the state before an edit, saves the edited pair and answers its view.
Reply commit_edit(const std::filesystem::path& take, const Timeline& before_t, const EditorDoc& before_doc,
                  const Timeline& t, const EditorDoc& doc, std::string_view note) {
  // The pre-edit pair is recorded first. An error from remember ends the edit before anything is
  // saved.
  const auto depth = remember(take, before_t, before_doc);
  if (!depth) return std::unexpected(depth.error());
  if (auto saved = save_all(take, t, doc); !saved) return std::unexpected(std::move(saved.error()));
  // The depth that remember returned becomes the view's undo count.
  return build_view(take, t, doc, note, *depth);
}

// Loads the pair with the duration hint, normalises the project name and playhead, and saves on
// every open so the normalised pair is on disk.
Reply open_request(const std::filesystem::path& take, const Value& payload, std::uint64_t hint) {
  auto pair = load_pair_for_update(take, hint);
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto& [t, doc] = *pair;
  // Only a non-empty "project" argument replaces the stored name.
  if (std::string project = text_arg(payload, {"project"}); !project.empty()) doc.project = std::move(project);
  // An empty name or "No project" becomes "Quick takes", so the view never shows either of those.
  if (doc.project.empty() || doc.project == "No project") doc.project = "Quick takes";
  // The playhead is clamped only when the duration is known. For example, a playhead of 12000 with
  // a duration of 10000 becomes 10000, while a duration of 0 leaves the playhead as it is.
  if (t.duration_ms > 0 && doc.playhead_ms > t.duration_ms) doc.playhead_ms = t.duration_ms;
  if (auto saved = save_all(take, t, doc); !saved) return std::unexpected(std::move(saved.error()));
  return build_view(take, t, doc, "", std::nullopt);
}

Reply scrub_request(const std::filesystem::path& take, const Value& payload, std::uint64_t hint) {
  auto pair = load_pair_for_update(take, hint);
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto& [t, doc] = *pair;
  // A missing time means 0, the start of the take.
  const std::uint64_t at = ms_arg(payload, {"atMs", "at_ms", "playheadMs"}).value_or(0);
  // For example, at 15000 with a duration of 10000 gives 10000. With a duration of 0, the given
  // time is kept unclamped.
  doc.playhead_ms = t.duration_ms > 0 ? std::min(at, t.duration_ms) : at;
  if (auto saved = save_all(take, t, doc); !saved) return std::unexpected(std::move(saved.error()));
  return build_view(take, t, doc, "", std::nullopt);
}

// Pops the newest snapshot, restores its pair and answers the view with the remaining depth.
Reply undo_request(const std::filesystem::path& take) {
  auto read = read_undo_for_update(take);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<UndoSnap> snaps = std::move(*read);
  // An empty history is refused before anything is written.
  if (snaps.empty()) return std::unexpected(std::string("nothing to undo"));
  UndoSnap snap = std::move(snaps.back());
  snaps.pop_back();
  auto current = read_doc_for_update(take);
  if (!current) return std::unexpected(std::move(current.error()));
  // An undo never brings back an older transcript.
  if (current->timeline) snap.timeline.transcript = current->timeline->transcript;
  // The shortened history is written before the pair is saved, so an error here leaves the current
  // pair on disk untouched.
  if (auto written = write_undo(take, snaps); !written) return std::unexpected(std::move(written.error()));
  if (auto saved = save_all(take, snap.timeline, snap.editor); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // The undo count shown is the number of snapshots left after the pop.
  return build_view(take, snap.timeline, snap.editor, "undone", snaps.size());
}

Reply ask_request(const std::filesystem::path& take, const Value& payload, std::uint64_t hint) {
  std::string instruction;
  // The first key holding a string wins, and a non-string value falls through to the next key. For
  // example, {"instruction": 5, "text": "cut"} gives "cut".
  for (const std::string_view key : {"instruction", "text"}) {
    if (const auto* v = payload.find(key); v && v->is_string()) {
      instruction = *v->as_str();
      break;
    }
  }
  // Blank or whitespace-only text is refused before the take is loaded.
  if (kestro::json::trim(instruction).empty()) return std::unexpected(std::string("an edit needs an instruction"));
  auto pair = load_pair_for_update(take, hint);
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto& [t, doc] = *pair;
  // Copies are taken before planning, so commit_edit can record the state as it was before the
  // edit.
  const Timeline before_t = t;
  const EditorDoc before_doc = doc;
  // A planning or apply error returns before commit_edit, so neither the history nor the pair is
  // written.
  auto action = plan_instruction(instruction, t);
  if (!action) return std::unexpected(std::move(action.error()));
  if (auto applied = apply_action(t, doc, *action); !applied) return std::unexpected(std::move(applied.error()));
  return commit_edit(take, before_t, before_doc, t, doc, "asked");
}

Reply action_request(const std::filesystem::path& take, std::string_view name, const Value& payload,
                     std::uint64_t hint) {
  auto pair = load_pair_for_update(take, hint);
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto& [t, doc] = *pair;
  const Timeline before_t = t;
  const EditorDoc before_doc = doc;
  // A non-object payload becomes an empty object. The request name overwrites any "action" key, so
  // name "trim" with payload {"action": "split"} applies trim.
  Value action = payload.is_object() ? payload : Value::object();
  action["action"] = Value(name);
  if (auto applied = apply_action(t, doc, action); !applied) return std::unexpected(std::move(applied.error()));
  // The action's name is used as the view's note.
  return commit_edit(take, before_t, before_doc, t, doc, name);
}

// Copies the caption graphics in timeline order, for the comparison in unburned_edit.
std::vector<TimelineGraphic> captions_of(const Timeline& t) {
  std::vector<TimelineGraphic> out;
  std::ranges::copy_if(t.graphics, std::back_inserter(out), is_caption);
  return out;
}

}  // namespace

// The public view has no depth to hand, so the history is always read from disk.
Value view(const std::filesystem::path& take, const Timeline& timeline, const EditorDoc& doc, std::string_view note) {
  return build_view(take, timeline, doc, note, std::nullopt);
}

std::expected<Value, std::string> edit_take(const std::filesystem::path& take, std::string_view name,
                                            const Value& payload) {
  // Every request holds the take's gate from the first read to the last write, and
  // sync_editor_transcript takes the same gate. A request and a transcript sync on one take
  // therefore never interleave.
  const auto gate = take_gate(take);
  const std::lock_guard lock(*gate);
  // A take that is not a regular file is refused before any side file is read.
  if (!regular_file_at(take)) return std::unexpected(std::string("that take is not on disk"));
  // The duration hint is 0 when the payload has none, and it is passed on to each load.
  const std::uint64_t hint = ms_arg(payload, {"durationMs", "duration_ms"}).value_or(0);
  // "open" and "get" are the same request. Any name not matched here goes to apply_action, which
  // reports unknown actions.
  if (name == "open" || name == "get") return open_request(take, payload, hint);
  if (name == "scrub") return scrub_request(take, payload, hint);
  if (name == "undo") return undo_request(take);
  if (name == "ask") return ask_request(take, payload, hint);
  return action_request(take, name, payload, hint);
}

std::expected<void, std::string> unburned_edit(const std::filesystem::path& take, std::uint64_t duration_hint_ms) {
  // Reads with load_pair and takes no gate.
  const Timeline edited = load_pair(take, duration_hint_ms).first;
  const std::optional<Timeline> side = load_take_timeline(take);
  const std::vector<BubbleSegment> no_bubbles;
  // A missing side timeline compares as having no bubbles and no captions, so an edit with neither
  // passes.
  const std::vector<BubbleSegment>& side_bubbles = side ? side->bubbles : no_bubbles;
  const std::vector<TimelineGraphic> side_captions = side ? captions_of(*side) : std::vector<TimelineGraphic>{};
  // Only bubbles and captions are compared, so differences in clips, trims or tracks do not count
  // here.
  if (edited.bubbles == side_bubbles && captions_of(edited) == side_captions) return {};
  return std::unexpected(std::string(UNBURNED_EDIT));
}

std::expected<void, std::string> sync_editor_transcript(const std::filesystem::path& take,
                                                        const TranscriptStatus& transcript) {
  const auto gate = take_gate(take);
  const std::lock_guard lock(*gate);
  // Without an editor document there is nothing to keep in step, and that counts as success.
  if (!regular_file_at(editor_doc_path(take))) return {};
  EditorDoc doc = read_doc(take);
  if (!doc.timeline) return {};
  doc.timeline->transcript = transcript;
  // The document is written before the history. If reading or writing the history then fails, the
  // document already carries the new transcript.
  if (auto written = write_doc(take, doc); !written) return written;
  auto read = read_undo_for_update(take);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<UndoSnap> snaps = std::move(*read);
  // Each snapshot gets the new transcript in both of its timelines, so a later undo brings the
  // same transcript back.
  for (UndoSnap& snap : snaps) {
    snap.timeline.transcript = transcript;
    if (snap.editor.timeline) snap.editor.timeline->transcript = transcript;
  }
  return write_undo(take, snaps);
}

}  // namespace kestro::project
