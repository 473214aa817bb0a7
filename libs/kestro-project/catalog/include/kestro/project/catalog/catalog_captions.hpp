#pragma once

// Caption documents of the studio catalog: making them from a transcription, editing one caption, copying a
// changed transcript into the take's own files, and writing the sidecars and the captioned copy of a take.
//
// Files:
//   {catalog folder}/{stem}.srt            the captions as SRT (stem: the take's file stem, "captions" without one)
//   {catalog folder}/{stem}.captions.json  the CaptionDocument, pretty, no final line feed
//   {take folder}/{take stem}.captioned.mp4 the take with the captions burned in (kestro::sys::ffmpeg_bin)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/project/captions/captions.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

// Changes cue `index` of `track`: its text (trimmed) and times; the track becomes "ready" with no reason. The
// cue order is kept whatever the new times. Errors, checked in this order: "a caption has to end after it
// starts" (an end equal to the start is fine), "that caption is not on the track". Nothing changes on error.
std::expected<void, std::string> edit_caption(TranscriptStatus& track, std::uint64_t index, std::string_view text,
                                              std::uint64_t start_ms, std::uint64_t end_ms);

// Puts `document` under `path` (exactly as given), replacing what was there.
void store_captions(Catalog& catalog, std::string_view path, CaptionDocument document);

// The default style with a status from the cues: ready with them; without cues, "whisper is installed but did
// not return aligned words" when a transcriber is installed, else the unavailable transcript.
CaptionDocument generate_captions(bool transcriber_installed, std::vector<TranscriptCue> cues);

// Copies a status that has cues into the take's timeline side file (a quick timeline of the take when the
// side file does not read), under the take's lock, then into its editor document and history. A status without
// cues touches nothing. Failures are dropped.
void remember_transcript(const std::filesystem::path& take, const TranscriptStatus& status);

// The SRT text of the cues in stored order: "N\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n", blocks separated by
// one empty line; "" without cues. Hours are not wrapped. A cue's text keeps its lines, but no text ends its cue,
// makes another or stops the reader: each run of line breaks (with the blanks around it, blank lines too) is
// written as one line feed, breaks at either end go, control characters but tab are left out, and "-->" gets
// a word joiner (U+2060) after its dashes.
std::string captions_srt(const TranscriptStatus& status);

// The sidecar stem of a take path: its file name without the extension, "captions" without a file name.
std::string caption_stem(std::string_view take_path);

// Writes "{stem}.srt" and "{stem}.captions.json" into `folder` (created with its parents) through atomic
// replaces; answers the SRT path as text. Errors: "could not save: {}" with the system's text.
std::expected<std::string, std::string> write_caption_export(const std::filesystem::path& folder, std::string_view stem,
                                                             const CaptionDocument& document);

// The ASS alignment of a position word: 8 for "top", 5 for "middle" or "center", 2 otherwise (exact words).
int caption_alignment(std::string_view position);

// The "-vf" value that burns the SRT file `srt` with `style`. The path and the font are escaped for both of
// ffmpeg's parsing levels (filter options, then the filter graph), so any file name reaches the filter as it
// is; the font loses its apostrophes and commas; the size is at least 8.
std::string caption_burn_filter(const std::filesystem::path& srt, const CaptionStyle& style);

// The sidecars, then, with `burn`, the captioned copy beside the take. Answers {"sidecar", "burned"} plus
// "output" when burned or "reason" when a burn was asked for and did not happen (the take is not on disk,
// ffmpeg cannot start, ffmpeg failed: its last non-blank error line). Errors: write_caption_export's.
std::expected<json::Value, std::string> export_captions(const std::filesystem::path& folder,
                                                        const std::filesystem::path& take, std::string_view stem,
                                                        const CaptionDocument& document, bool burn);

// The catalog actions "captions_generate", "captions_edit" and "captions_export" of the catalog in `folder`.
// Generation transcribes and copies the transcript before the catalog is locked; an edit copies its status
// after the lock is released; the export takes no lock and changes nothing.
std::expected<json::Value, std::string> captions_generate_action(const std::filesystem::path& folder,
                                                                 const json::Value& payload);
std::expected<json::Value, std::string> captions_edit_action(const std::filesystem::path& folder,
                                                             const json::Value& payload);
std::expected<json::Value, std::string> captions_export_action(const std::filesystem::path& folder,
                                                               const json::Value& payload);

}  // namespace kestro::project
