/*
 * Reads and rewrites the three small JSON books that hold window nicknames, display nicknames and
 * source pins in the settings folder. Every setter follows the same order: it reads the current
 * book through read_book, changes one entry, then writes the whole book back through write_book.
 * Keys are normalised here. Window nicknames use the decimal id, display nicknames use a trimmed
 * key such as "display:7", and pins use "window:{id}" or "display:{id}". Names are cleaned and
 * checked against NICKNAME_LIMIT before any file is read or written.
 */
#include "sources/names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sources/sources_errors.hpp"
#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::sources {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// The NameTooLong error, given the limit as text ("80").
std::string too_long() {
  return sources_error(SourcesError::NameTooLong, std::to_string(NICKNAME_LIMIT));
}

template <class Book>
Book read_book(const fs::path& root, std::string_view file_name) {
  // A missing file, invalid UTF-8 or unparsable JSON each give an empty book, not an error. The
  // next setter then writes a book holding only its own entry, which replaces the damaged
  // contents.
  auto text = kestro::sys::read_file(kestro::sys::settings_folder(root) / file_name);
  if (!text || !json::is_valid_utf8(*text)) return Book{};
  auto book = json::from_str<Book>(*text);
  if (!book) return Book{};
  return std::move(*book);
}

template <class Book>
std::expected<void, std::string> write_book(const fs::path& root, std::string_view file_name,
                                            const Book& book) {
  // The settings folder is created first, so the first write on a fresh home has somewhere to go.
  if (auto made = app::create_settings_dir(root); !made) return made;
  if (auto written =
          kestro::sys::write_file_atomic(kestro::sys::settings_folder(root) / file_name, json::to_string_pretty(book), 0666);
      !written) {
    // A failed atomic write becomes the system's error text.
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::optional<std::string> shown(const NameMap& names, const std::string& key) {
  const auto found = names.find(key);
  if (found == names.end()) return std::nullopt;
  // A stored nickname that trims to empty counts as absent; for example, "   " gives none.
  const std::string_view nickname = json::trim(found->second);
  if (nickname.empty()) return std::nullopt;
  return std::string(nickname);
}

// For example, id 7 gives "display:7", the same shape source_pin_key uses for displays.
std::string display_key(std::uint32_t id) {
  return fmt::format("display:{}", id);
}

}  // namespace

NameMap load_window_names(const fs::path& root) {
  return read_book<WindowNameBook>(root, WINDOW_NAMES_FILE_NAME).names;
}

NameMap load_display_names(const fs::path& root) {
  return read_book<DisplayNameBook>(root, DISPLAY_NAMES_FILE_NAME).names;
}

// Same result as load_display_names.
NameMap display_name_book(const fs::path& root) {
  return load_display_names(root);
}

std::vector<std::string> load_source_pins(const fs::path& root) {
  return read_book<SourcePinBook>(root, SOURCE_PINS_FILE_NAME).pins;
}

// Same result as load_source_pins.
std::vector<std::string> source_pins(const fs::path& root) {
  return load_source_pins(root);
}

std::string clean_display_name(std::string_view name) {
  std::string text(name);
  // For example, "  a\r\nb " becomes "a  b": each control character turns into one blank, and only
  // the ends are trimmed.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  return std::string(json::trim(text));
}

std::expected<void, std::string> set_window_name(const fs::path& root, std::uint32_t id,
                                                 std::string_view name) {
  // Id 0 is refused before any file is read.
  if (id == 0) return sources_refusal(SourcesError::WindowIdMissing);
  const std::string cleaned = clean_display_name(name);
  // Length is counted after cleaning and in characters, not bytes, so 80 multi-byte letters still
  // pass.
  if (json::char_count(cleaned) > NICKNAME_LIMIT) return std::unexpected(too_long());
  WindowNameBook book = read_book<WindowNameBook>(root, WINDOW_NAMES_FILE_NAME);
  const std::string key = std::to_string(id);
  // A blank name clears the nickname. The file is still rewritten when there was nothing to erase.
  if (cleaned.empty()) {
    book.names.erase(key);
  } else {
    book.names.insert_or_assign(key, cleaned);
  }
  return write_book(root, WINDOW_NAMES_FILE_NAME, book);
}

std::expected<void, std::string> set_display_name(const fs::path& root, std::uint32_t id,
                                                  std::string_view name) {
  return remember_display_name(root, display_key(id), name);
}

std::expected<void, std::string> remember_display_name(const fs::path& root, std::string_view key,
                                                       std::string_view name) {
  // The key is trimmed, so " display:3 " and "display:3" address the same entry.
  const std::string trimmed_key(json::trim(key));
  if (trimmed_key.empty()) return sources_refusal(SourcesError::DisplayIdMissing);
  const std::string cleaned = clean_display_name(name);
  if (json::char_count(cleaned) > NICKNAME_LIMIT) return std::unexpected(too_long());
  NameMap names = load_display_names(root);
  if (cleaned.empty()) {
    names.erase(trimmed_key);
  } else {
    names.insert_or_assign(trimmed_key, cleaned);
  }
  return write_display_names(root, names);
}

std::expected<void, std::string> write_display_names(const fs::path& root, const NameMap& names) {
  return write_book(root, DISPLAY_NAMES_FILE_NAME, DisplayNameBook{names});
}

std::expected<void, std::string> merge_display_names(const fs::path& root, const NameMap& names) {
  // An empty map returns before reading, so no file is created or rewritten.
  if (names.empty()) return {};
  NameMap stored = load_display_names(root);
  for (const auto& [key, name] : names) {
    const std::string_view trimmed_key = json::trim(key);
    const std::string cleaned = clean_display_name(name);
    // An unusable entry is skipped silently and the rest are still merged. The file is rewritten
    // even when every entry was skipped.
    if (trimmed_key.empty() || cleaned.empty() || json::char_count(cleaned) > NICKNAME_LIMIT) continue;
    stored.insert_or_assign(std::string(trimmed_key), cleaned);
  }
  return write_display_names(root, stored);
}

std::optional<std::string> window_alias(const fs::path& root, std::uint32_t id) {
  // Id 0 answers none without reading the file.
  if (id == 0) return std::nullopt;
  return shown(load_window_names(root), std::to_string(id));
}

std::optional<std::string> display_alias(const fs::path& root, std::uint32_t id) {
  return display_alias_for_key(root, display_key(id));
}

std::optional<std::string> display_alias_for_key(const fs::path& root, std::string_view key) {
  const std::string trimmed_key(json::trim(key));
  if (trimmed_key.empty()) return std::nullopt;
  return shown(load_display_names(root), trimmed_key);
}

std::optional<std::string> source_alias(const fs::path& root, std::string_view kind, std::uint32_t id) {
  const std::string lower = json::ascii_lower(kind);
  // "window" is tested before "display", and both are substring tests, so surrounding blanks in
  // the kind do not matter.
  if (lower.find("window") != std::string::npos) return window_alias(root, id);
  if (lower.find("display") != std::string::npos) return display_alias_for_key(root, display_key(id));
  return std::nullopt;
}

std::string shown_source_label(std::string_view label, std::optional<std::string_view> nickname) {
  if (nickname) {
    const std::string_view trimmed = json::trim(*nickname);
    // A nickname of only blanks falls back to the label.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(label);
}

std::expected<std::string, std::string> source_pin_key(std::string_view kind, std::uint32_t id) {
  const std::string lower = json::ascii_lower(json::trim(kind));
  if (lower.find("window") != std::string::npos) {
    // A display with id 0 still gets the key "display:0"; only window 0 is refused.
    if (id == 0) return sources_refusal(SourcesError::SourceIdMissing);
    return fmt::format("window:{}", id);
  }
  if (lower.find("display") != std::string::npos) return fmt::format("display:{}", id);
  return sources_refusal(SourcesError::PinWindowOrDisplay);
}

std::expected<bool, std::string> set_source_pin(const fs::path& root, std::string_view kind, std::uint32_t id,
                                                bool on) {
  auto key = source_pin_key(kind, id);
  if (!key) return std::unexpected(std::move(key.error()));
  SourcePinBook book = read_book<SourcePinBook>(root, SOURCE_PINS_FILE_NAME);
  // Erasing before inserting keeps each key once and moves a re-pinned source to rank 0. For
  // example, ["display:1","window:5"] pinned again at window 5 becomes ["window:5","display:1"].
  // Unpinning an absent key still rewrites the file.
  std::erase(book.pins, *key);
  if (on) book.pins.insert(book.pins.begin(), *key);
  if (auto written = write_book(root, SOURCE_PINS_FILE_NAME, book); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return on;
}

// The rank is the key's index in the given list, so the caller reads the pin file once; an unknown
// kind or window 0 gives none.
std::optional<std::size_t> source_pin_rank(const std::vector<std::string>& pins, std::string_view kind,
                                           std::uint32_t id) {
  auto key = source_pin_key(kind, id);
  if (!key) return std::nullopt;
  const auto found = std::find(pins.begin(), pins.end(), *key);
  if (found == pins.end()) return std::nullopt;
  return static_cast<std::size_t>(found - pins.begin());
}

// Reads the pin file afresh on every call.
bool source_is_pinned(const fs::path& root, std::string_view kind, std::uint32_t id) {
  auto key = source_pin_key(kind, id);
  if (!key) return false;
  const auto pins = load_source_pins(root);
  return std::find(pins.begin(), pins.end(), *key) != pins.end();
}

}  // namespace kestrova::sources
