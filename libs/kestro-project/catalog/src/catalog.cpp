/*
 * Builds the default catalog and default shortcut map from DEFAULT_SHORTCUTS, hands out prefixed
 * ids from the catalog's counter, wraps the JSON reader and writer, and tells whether an action
 * may take a chord.
 */
#include "kestro/project/catalog/catalog.hpp"

#include <fmt/format.h>

#include <limits>

namespace kestro::project {

std::optional<std::string_view> default_chord(std::string_view action) {
  for (const auto& entry : DEFAULT_SHORTCUTS) {
    if (entry.action == action) return entry.chord;
  }
  return std::nullopt;
}

ShortcutMap default_shortcut_map() {
  ShortcutMap map;
  for (const auto& entry : DEFAULT_SHORTCUTS) map.bindings.emplace(entry.action, entry.chord);
  return map;
}

Catalog default_catalog() {
  Catalog catalog;
  catalog.kits.push_back(default_brand_kit());
  return catalog;
}

std::string Catalog::next_id(std::string_view prefix) {
  // The counter stops at its maximum instead of wrapping to 0, so from then on every id repeats
  // that number.
  if (seq != std::numeric_limits<std::uint64_t>::max()) ++seq;
  return fmt::format("{}-{}", prefix, seq);
}

std::expected<Catalog, json::Error> read_catalog(std::string_view text) {
  return json::from_str<Catalog>(text);
}

std::expected<std::string, std::string> write_catalog(const Catalog& catalog) {
  return json::to_file_text(catalog);
}

namespace {

bool record_stop_pair(std::string_view a, std::string_view b) {
  return (a == "record" && b == "stop") || (a == "stop" && b == "record");
}

}  // namespace

bool chord_available(const Catalog& catalog, std::string_view action, std::string_view chord) {
  for (const auto& [holder, held] : catalog.shortcuts.bindings) {
    // The action's own current binding never blocks it, so rebinding to the same chord succeeds.
    if (holder == action) continue;
    if (held == chord && !record_stop_pair(holder, action)) return false;
  }
  return true;
}

}  // namespace kestro::project
