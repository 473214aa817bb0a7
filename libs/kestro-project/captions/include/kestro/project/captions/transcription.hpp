#pragma once

// Local speech-to-text: find a transcriber program on this machine, run it once on a media file and turn the
// JSON transcript it leaves into caption cues. Nothing is downloaded; no network is used.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

// Transcribes `media` with the first transcriber found: a Parakeet program (KESTROVA_PARAKEET_BIN, else
// "kestro-parakeet" on the search path or beside this program) with its model folder, else a Whisper program
// ("whisper", "whisper-cli", "faster-whisper"; WHISPER_PATH, else the search path) with the model file
// KESTROVA_WHISPER_MODEL names. A Parakeet program, once found, is final. The environment is read afresh on
// every call. Blocks until the transcriber ends (no time limit). Never fails: every problem is an
// "unavailable" status with the sentence for the user.
TranscriptStatus transcribe_media(const std::filesystem::path& media);

// The first regular file among the search folders ($PATH's entries in order, then "/opt/homebrew/bin", then
// "/usr/local/bin") joined with each name in turn, folders outermost; as text (U+FFFD for invalid bytes).
// Empty entries of $PATH are passed over: they would mean whatever folder this process works in.
std::optional<std::string> find_on_path(const std::vector<std::string>& names);

// The file names under which a program may be installed: on this system, the name itself.
std::vector<std::string> program_file_names(std::string_view name);

inline constexpr std::string_view PARAKEET_MODEL_NAME = "parakeet-tdt-0.6b-v3";

// Where a Parakeet model text leads: a model folder holding the five model files, nothing, or a refusal of a
// remote address (anything with "://" that does not start "file://", in any letter case).
struct ParakeetModelPlan {
  enum class Kind { Folder, NotFound, Refused };
  Kind kind = Kind::NotFound;
  std::filesystem::path folder;  // set for Folder

  bool operator==(const ParakeetModelPlan&) const = default;
};

// The text trimmed; a last path component other than "parakeet-tdt-0.6b-v3" gets that name appended. The
// text is a path as it stands: a "file://" text is looked up literally.
ParakeetModelPlan parakeet_model_plan(std::string_view text);

// The contents of the first entry of `folder`, in listing order, whose extension is exactly "json" and that
// reads as UTF-8 text; none when there is none or the folder cannot be listed.
std::optional<std::string> read_whisper_json(const std::filesystem::path& folder);

// Cues from a transcript document: the "transcription" array (offsets in ms at "/offsets/from" and
// "/offsets/to") when the document has one, else the "segments" array (seconds at "start" and "end"), else
// none. Elements without text, or with blank text, give no cue; a cue's text is trimmed and its end is never
// before its start. Fails with the JSON reader's error text when the text is no JSON document.
std::expected<std::vector<TranscriptCue>, std::string> cues_from_whisper_json(std::string_view text);

}  // namespace kestro::project
