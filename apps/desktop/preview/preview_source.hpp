#pragma once
// Named preview sources: outside clients of the preview control name the source to show in words (a window
// id, "display-id N", "display N", or a display's label). resolve_preview_source turns such a name into one
// listed display or window, or into one sentence that explains the miss with the closest labels. The last
// source an outside client had shown is kept in `preview-source.json` of the settings folder, so that the
// studio can reopen it.
//
// Threads: any. The resolver is pure; the file functions read or replace the file whole.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestrova::preview {

inline constexpr std::string_view PREVIEW_SOURCE_FILE = "preview-source.json";

// One listed source as the resolver sees it: the kind in lower case ("display" or "window"), the label shown
// to the user, the id. A kind containing "display" counts as a display, one containing "window" as a window.
struct PreviewCandidate {
  std::string kind;
  std::string label;
  std::uint32_t id = 0;
};

// A resolved name: exactly one of the two ids is present.
struct PreviewTarget {
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> window_id;

  bool operator==(const PreviewTarget&) const = default;
};

// The saved source of `preview-source.json`, written compact with "id" before "kind".
struct SavedPreviewSource {
  std::uint32_t id = 0;
  std::string kind;  // "display" or "window"

  bool operator==(const SavedPreviewSource&) const = default;

  static constexpr std::string_view json_name = "SavedPreviewSource";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &SavedPreviewSource::id), required("kind", &SavedPreviewSource::kind)};
  }
};

// Resolves a name among the candidates, in this order: a bare number is a window id (not checked against
// the list); "display-id N" names the listed display N; the exact label of a display (ASCII case ignored);
// "display N" names the display labelled "Display N" (alone, or followed by a blank or "·"), else the N-th
// display of the list. Errors: PreviewError::NameASource for a blank name, "no display id {}", and the sentences of the
// miss: "several windows match {}. Closest: {}", "no source named {}. Closest: {}", "no source named {}".
std::expected<PreviewTarget, std::string> resolve_preview_source(
    std::string_view name, const std::vector<PreviewCandidate>& candidates);

// At most three suggestions for a name, nearest first (edit distance in characters, ASCII case ignored,
// shortened when one text contains the other; ties by list position): "{label} ({id})" for a window, the
// label for a display. Candidates with a blank label are skipped.
std::vector<std::string> closest_source_labels(std::string_view name,
                                               const std::vector<PreviewCandidate>& candidates);

// The edit distance between two texts counted in Unicode characters.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Writes the window (when given) or else the display as the saved source; nothing without either. Errors: the
// system's text.
std::expected<void, std::string> remember_named_preview_source(const std::filesystem::path& home,
                                                               std::optional<std::uint32_t> display_id,
                                                               std::optional<std::uint32_t> window_id);

// The saved source: an object whose "kind" is exactly "display" or "window" and whose "id" is a non-negative
// integer below 2^32; every other content, and a missing or unreadable file, gives none.
std::optional<SavedPreviewSource> read_named_preview_source(const std::filesystem::path& home);

// "{kind}:{id}" of the saved source when the listed (kind, id) pairs hold it (kind compared ignoring ASCII
// case), else "display:any".
std::string reopen_preview_source(const std::optional<SavedPreviewSource>& saved,
                                  const std::vector<std::pair<std::string, std::uint32_t>>& listed);

}  // namespace kestrova::preview
