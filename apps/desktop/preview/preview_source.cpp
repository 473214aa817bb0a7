/*
 * Resolves a typed source name against the listed capture candidates and keeps the chosen source
 * between runs. resolve_preview_source tries its steps in a fixed order: a blank name, a bare
 * window id, "display-id N", a display's exact label, then "display N". The first step that fits
 * wins. A miss builds its refusal from same-named windows or from closest_source_labels, which
 * ranks labels by edit_distance. remember_named_preview_source writes the saved source file and
 * read_named_preview_source reads it back; reopen_preview_source turns the saved source into a
 * "kind:id" string while it is still listed.
 */
#include "preview/preview_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "preview/preview_errors.hpp"
#include "app/storage.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"
#include "preview_text.hpp"

namespace kestrova::preview {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

bool is_display(const PreviewCandidate& c) {
  // Kinds match by substring, so any kind containing "display" counts as a display.
  return c.kind.find("display") != std::string::npos;
}
bool is_window(const PreviewCandidate& c) {
  return c.kind.find("window") != std::string::npos;
}

// The first white-space separated word of the trimmed text, or an empty view.
std::string_view first_word(std::string_view text) {
  const auto words = preview_text::split_words(json::trim(text));
  return words.empty() ? std::string_view() : words.front();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Step 5 of the resolver: the display that "display N" names, if any.
std::optional<std::uint32_t> display_by_number(std::uint32_t n,
                                               const std::vector<PreviewCandidate>& candidates) {
  // Label matches come first. With n of 2, "Display 2" and "Display 2 · Built-in" match, but
  // "Display 21" does not, since the rest must start with a space or "·".
  const std::string text = fmt::format("display {}", n);
  for (const PreviewCandidate& c : candidates) {
    if (!is_display(c)) continue;
    const std::string lower = json::ascii_lower(c.label);
    if (lower == text) return c.id;
    if (lower.starts_with(text)) {
      const std::string_view after = std::string_view(lower).substr(text.size());
      if (after.starts_with(' ') || after.starts_with("\u00b7")) return c.id;
    }
  }
  // Without a label match, n is a 1-based position among the displays in list order, so an n of 0
  // never matches.
  std::uint32_t position = 0;
  for (const PreviewCandidate& c : candidates) {
    if (!is_display(c)) continue;
    if (++position == n) return c.id;
  }
  return std::nullopt;
}

std::string preview_source_miss(std::string_view name, const std::vector<PreviewCandidate>& candidates) {
  std::vector<std::string> windows;
  for (const PreviewCandidate& c : candidates) {
    if (!is_window(c)) continue;
    const std::string_view label = json::trim(c.label);
    // Only windows whose trimmed label equals the name, ignoring ASCII case, are gathered as
    // "label (id)"; two or more make the refusal list them.
    if (json::eq_ignore_ascii_case(label, name)) windows.push_back(fmt::format("{} ({})", label, c.id));
  }
  if (windows.size() >= 2)
    return preview_error(PreviewError::SeveralWindowsMatch, name, join(windows, ", "));
  const std::vector<std::string> closest = closest_source_labels(name, candidates);
  if (closest.empty()) return preview_error(PreviewError::NoSourceNamed, name);
  return preview_error(PreviewError::NoSourceNamedClosest, name, join(closest, ", "));
}

}  // namespace

// Levenshtein distance over code points, kept in one rolling row where diagonal holds the previous
// row's value at j-1; for example, "cat" and "cut" give 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::vector<char32_t> x = preview_text::code_points(a);
  const std::vector<char32_t> y = preview_text::code_points(b);
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitute = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::vector<std::string> closest_source_labels(std::string_view name,
                                               const std::vector<PreviewCandidate>& candidates) {
  struct Entry {
    std::size_t distance;
    std::size_t position;
    std::string text;
  };
  const std::string wanted = json::ascii_lower(name);
  std::vector<Entry> entries;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const PreviewCandidate& c = candidates[position];
    const std::string_view label = json::trim(c.label);
    // Blank labels are never offered.
    if (label.empty()) continue;
    const std::string lower = json::ascii_lower(label);
    std::size_t distance = 0;
    if (lower != wanted) {
      distance = edit_distance(wanted, lower);
      // When one text contains the other, the distance is capped at their difference in characters
      // plus one.
      if (wanted.find(lower) != std::string::npos || lower.find(wanted) != std::string::npos) {
        const std::size_t a = json::char_count(wanted);
        const std::size_t b = json::char_count(lower);
        distance = std::min(distance, (a > b ? a - b : b - a) + 1);
      }
    }
    entries.push_back(
        {distance, position, is_window(c) ? fmt::format("{} ({})", label, c.id) : std::string(label)});
  }
  // Ties fall back to position, so equally close labels come out in list order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& l, const Entry& r) {
    return l.distance != r.distance ? l.distance < r.distance : l.position < r.position;
  });
  std::vector<std::string> out;
  // At most three labels are returned; an empty list leads to the refusal without "Closest".
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) out.push_back(std::move(entries[i].text));
  return out;
}

std::expected<PreviewTarget, std::string> resolve_preview_source(
    std::string_view raw, const std::vector<PreviewCandidate>& candidates) {
  const std::string_view name = json::trim(raw);
  const std::string lower = json::ascii_lower(name);
  // 1. Nothing named.
  if (name.empty()) return preview_refusal(PreviewError::NameASource);
  // 2. A bare number is a window id, trusted without the list.
  if (auto window = preview_text::parse_u32(name)) return PreviewTarget{std::nullopt, *window};
  // 3. "display-id N".
  if (lower.size() > 10 && lower.starts_with("display-id ")) {
    if (auto id = preview_text::parse_u32(first_word(std::string_view(lower).substr(11)))) {
      for (const PreviewCandidate& c : candidates) {
        if (is_display(c) && c.id == *id) return PreviewTarget{*id, std::nullopt};
      }
      // A number that names no listed display is refused here rather than falling through.
      return preview_refusal(PreviewError::NoDisplayId, std::to_string(*id));
    }
  }
  // 4. The exact label of a display (the label itself is not trimmed).
  for (const PreviewCandidate& c : candidates) {
    // The candidate label is lowered but not trimmed, so a label with outer spaces never matches
    // here.
    if (is_display(c) && json::ascii_lower(c.label) == lower) return PreviewTarget{c.id, std::nullopt};
  }
  // 5. "display N".
  if (lower.starts_with("display ")) {
    // A "display N" that display_by_number cannot place ends in the miss below.
    if (auto n = preview_text::parse_u32(first_word(std::string_view(lower).substr(8)))) {
      if (auto id = display_by_number(*n, candidates)) return PreviewTarget{*id, std::nullopt};
    }
  }
  // 6. The miss.
  return std::unexpected(preview_source_miss(name, candidates));
}

std::expected<void, std::string> remember_named_preview_source(const fs::path& home,
                                                               std::optional<std::uint32_t> display_id,
                                                               std::optional<std::uint32_t> window_id) {
  SavedPreviewSource saved;
  // A window id wins when both ids are given; with neither, nothing is written and the call
  // succeeds.
  if (window_id) {
    saved = {*window_id, "window"};
  } else if (display_id) {
    saved = {*display_id, "display"};
  } else {
    return {};
  }
  if (auto made = app::create_settings_dir(home); !made) return std::unexpected(made.error());
  if (auto written =
          kestro::sys::write_file_atomic(kestro::sys::settings_folder(home) / PREVIEW_SOURCE_FILE, json::to_string(saved));
      !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::optional<SavedPreviewSource> read_named_preview_source(const fs::path& home) {
  auto text = kestro::sys::read_file(kestro::sys::settings_folder(home) / PREVIEW_SOURCE_FILE);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  // Anything but a JSON object, or a kind other than "window" or "display", gives none.
  if (!value || !value->is_object()) return std::nullopt;
  auto saved = json::from_value<SavedPreviewSource>(*value);
  if (!saved || (saved->kind != "window" && saved->kind != "display")) return std::nullopt;
  return std::move(*saved);
}

std::string reopen_preview_source(const std::optional<SavedPreviewSource>& saved,
                                  const std::vector<std::pair<std::string, std::uint32_t>>& listed) {
  if (saved) {
    for (const auto& [kind, id] : listed) {
      // The kind is compared ignoring ASCII case, but the answer uses the saved kind, as in
      // "window:42"; an unlisted or absent source gives "display:any".
      if (id == saved->id && json::eq_ignore_ascii_case(kind, saved->kind)) {
        return fmt::format("{}:{}", saved->kind, saved->id);
      }
    }
  }
  return "display:any";
}

}  // namespace kestrova::preview
