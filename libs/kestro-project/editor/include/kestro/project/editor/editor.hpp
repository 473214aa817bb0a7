#pragma once

// The take editor: its working document and undo history beside each take, the per-take lock, the edit
// actions, the editor's single entry with the view it answers, and the small helpers they share.
//
// Files beside a take /rec/talk.mp4 (written whole, pretty, through an atomic replace):
//   /rec/talk.editor.json     the EditorDoc, holding the editor's working timeline once the take was opened
//   /rec/talk.edit-undo.json  a JSON array of UndoSnap, oldest first, at most 20 written by the editor
// The editor never writes the take's timeline side file nor its media.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

// Most snapshots the editor keeps in a history.
inline constexpr std::size_t UNDO_LIMIT = 20;

// The editor's state of one take. Every key may be missing when read.
struct EditorDoc {
  std::string project;                // "Quick takes" for takes outside any project (set by "open")
  std::vector<std::string> hidden;    // ids of hidden tracks
  std::vector<TimelineClip> removed;  // the trash, newest last
  std::uint64_t playhead_ms = 0;
  std::optional<Timeline> timeline;  // the working timeline; absent until first saved

  bool operator==(const EditorDoc&) const = default;

  static constexpr std::string_view json_name = "EditorDoc";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{defaulted("project", &EditorDoc::project), defaulted("hidden", &EditorDoc::hidden),
                      defaulted("removed", &EditorDoc::removed),
                      defaulted("playhead_ms", &EditorDoc::playhead_ms),
                      defaulted("timeline", &EditorDoc::timeline)};
  }
};

// The state just before one edit. Both keys are required.
struct UndoSnap {
  Timeline timeline;
  EditorDoc editor;  // as it was loaded, its own timeline member included

  bool operator==(const UndoSnap&) const = default;

  static constexpr std::string_view json_name = "UndoSnap";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("timeline", &UndoSnap::timeline), required("editor", &UndoSnap::editor)};
  }
};

// "{stem}.editor.json" and "{stem}.edit-undo.json" beside the take.
std::filesystem::path editor_doc_path(const std::filesystem::path& take);
std::filesystem::path edit_undo_path(const std::filesystem::path& take);

// ---------------------------------------------------------------------------------------------------------
// Document and history files. None of these takes the take's lock: a caller that uses them holds it.

// The document, or the default one when the file is missing, unreadable or not a document.
EditorDoc read_doc(const std::filesystem::path& take);
// Like read_doc, for a caller that is about to replace the file: a missing file is the default document; a
// file that cannot be read (other than missing) is that error's text; a file that does not read as a
// document is first kept as "{file}.bad" (the error of that copy is answered when it fails), then the default
// document is answered.
std::expected<EditorDoc, std::string> read_doc_for_update(const std::filesystem::path& take);
// Errors: the system's error text ("{} (os error {})") or the writer's refusal of a non-finite number.
std::expected<void, std::string> write_doc(const std::filesystem::path& take, const EditorDoc& doc);

// The history, or an empty one when the file is missing or anything in it does not read.
std::vector<UndoSnap> read_undo(const std::filesystem::path& take);
// Like read_undo, for a caller that is about to replace the file, with the rules of read_doc_for_update: a
// history that does not read is first kept as "{file}.bad".
std::expected<std::vector<UndoSnap>, std::string> read_undo_for_update(const std::filesystem::path& take);
std::expected<void, std::string> write_undo(const std::filesystem::path& take, const std::vector<UndoSnap>& snaps);

// The working timeline and document of a take, repaired so that every take is editable: the document's
// timeline, else the take's timeline side file, else the quick timeline of the take; the duration hint (when
// not 0) as its length; at least one clip, and one clip that is not empty when the length is known; a "video"
// track first, an "audio" and an "input" track last when the kinds are missing. The document is as read.
std::pair<Timeline, EditorDoc> load_pair(const std::filesystem::path& take, std::uint64_t duration_hint_ms);
// load_pair for a caller that saves the pair afterwards: the document is read with read_doc_for_update.
std::expected<std::pair<Timeline, EditorDoc>, std::string> load_pair_for_update(const std::filesystem::path& take,
                                                                              std::uint64_t duration_hint_ms);

// Writes a copy of the document whose timeline is the given one.
std::expected<void, std::string> save_all(const std::filesystem::path& take, const Timeline& timeline,
                                          const EditorDoc& doc);

// Appends the state before an edit to the history; at 20 or more snapshots the oldest one is dropped.
// Answers the number of snapshots written.
std::expected<std::size_t, std::string> remember(const std::filesystem::path& take, const Timeline& timeline,
                                          const EditorDoc& doc);

// The lock of a take's editor files, shared by every path that resolves to the same file (the key is the
// canonical path, else the path as given). Lock it for the whole of a read-change-write.
std::shared_ptr<std::mutex> take_gate(const std::filesystem::path& take);

// ---------------------------------------------------------------------------------------------------------
// Edit actions.

// Checks one action object ({"action": "trim" | "split" | "hide" | "show" | "add" | "trash" | "bubble" |
// "captions", ...}) and applies it to the pair in memory. On an error the pair may be partly changed; the
// caller drops it. The error is the sentence for the user.
std::expected<void, std::string> apply_action(Timeline& timeline, EditorDoc& doc, const kestro::json::Value& action);

// ---------------------------------------------------------------------------------------------------------
// Entry and view.

// Runs one editor request on a take ("open", "get", "scrub", "undo", "ask", or an edit action's name) under the
// take's lock, and answers the editor view or the sentence for the user.
std::expected<kestro::json::Value, std::string> edit_take(const std::filesystem::path& take, std::string_view name,
                                                          const kestro::json::Value& payload);

// The editor view of a pair: what the editor screen draws. Reads the history (for its depth) and the waveform.
kestro::json::Value view(const std::filesystem::path& take, const Timeline& timeline, const EditorDoc& doc,
                         std::string_view note);

inline constexpr std::string_view UNBURNED_EDIT =
    "Export writes the clip cuts only. Camera-bubble placement and captions stay on the Editor tracks and are not "
    "burned into the file.";

// Fails with UNBURNED_EDIT when the editor's bubble segments or caption graphics differ from those of the
// take's own timeline side file. Takes no lock.
std::expected<void, std::string> unburned_edit(const std::filesystem::path& take, std::uint64_t duration_hint_ms);

// Puts a new transcript into the editor's document and every snapshot of its history, under the take's lock.
// A take never opened in the editor is left alone.
std::expected<void, std::string> sync_editor_transcript(const std::filesystem::path& take,
                                                        const TranscriptStatus& transcript);

// ---------------------------------------------------------------------------------------------------------
// Summary, clock and take identity.

// "duration {ms} ms. tracks {id:kind:label, ...}. clips {id start-end, ...}."
std::string summary(const Timeline& timeline);

// A clock time: "1500" (ms), "1:30" (minutes and seconds), "1:02:03.5" (hours, minutes, seconds).
std::optional<std::uint64_t> clock_ms(std::string_view text);

// A file's size and modification time (ms since the epoch, 0 before it). Links are followed.
struct VideoIdentity {
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  bool operator==(const VideoIdentity&) const = default;
};
std::optional<VideoIdentity> video_identity(const std::filesystem::path& path);

}  // namespace kestro::project
