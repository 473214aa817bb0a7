#pragma once
// Nicknames the user gives windows and displays, and the sources pinned to the top of the source list, kept
// in `window-names.json`, `display-names.json` and `source-pins.json` of the settings folder.
//
// Nothing is cached: every query reads its file and every change rewrites the whole file atomically. No lock
// is taken; two concurrent changes may lose one. Readers never fail: a missing or invalid file is an empty
// book.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestrova::sources {

inline constexpr std::string_view WINDOW_NAMES_FILE_NAME = "window-names.json";
inline constexpr std::string_view DISPLAY_NAMES_FILE_NAME = "display-names.json";
inline constexpr std::string_view SOURCE_PINS_FILE_NAME = "source-pins.json";

// The longest nickname, in characters.
inline constexpr std::size_t NICKNAME_LIMIT = 80;

// Nicknames by key, in byte order of the key (window ids sort as text: "10" before "9").
using NameMap = std::map<std::string, std::string>;

// `window-names.json`: window id in decimal -> nickname.
struct WindowNameBook {
  NameMap names;

  static constexpr std::string_view json_name = "WindowNameBook";
  static constexpr auto json_fields() {
    return std::tuple{kestro::json::fields::defaulted("names", &WindowNameBook::names)};
  }
};

// `display-names.json`: "display:{id}" -> nickname.
struct DisplayNameBook {
  NameMap names;

  static constexpr std::string_view json_name = "DisplayNameBook";
  static constexpr auto json_fields() {
    return std::tuple{kestro::json::fields::defaulted("names", &DisplayNameBook::names)};
  }
};

// `source-pins.json`: pin keys ("window:{id}", "display:{id}"), the most recently pinned first, each once.
struct SourcePinBook {
  std::vector<std::string> pins;

  static constexpr std::string_view json_name = "SourcePinBook";
  static constexpr auto json_fields() {
    return std::tuple{kestro::json::fields::defaulted("pins", &SourcePinBook::pins)};
  }
};

NameMap load_window_names(const std::filesystem::path& root);
NameMap load_display_names(const std::filesystem::path& root);
NameMap display_name_book(const std::filesystem::path& root);
std::vector<std::string> load_source_pins(const std::filesystem::path& root);
std::vector<std::string> source_pins(const std::filesystem::path& root);

// Carriage returns, line feeds and tabs become blanks, then white space is trimmed. No length limit.
std::string clean_display_name(std::string_view name);

// Stores (or, for a blank name, removes) a window's nickname. Errors: "Window id is missing." for id 0, "Use
// 80 characters or fewer." (nothing read or written), or the system's text.
std::expected<void, std::string> set_window_name(const std::filesystem::path& root, std::uint32_t id,
                                                 std::string_view name);

// remember_display_name under "display:{id}" (id 0 included).
std::expected<void, std::string> set_display_name(const std::filesystem::path& root, std::uint32_t id,
                                                  std::string_view name);

// Stores (or removes) a nickname under the trimmed key. Errors: "Display id is missing." for a blank key,
// "Use 80 characters or fewer.", or the system's text.
std::expected<void, std::string> remember_display_name(const std::filesystem::path& root,
                                                       std::string_view key, std::string_view name);

// Replaces `display-names.json` with the map.
std::expected<void, std::string> write_display_names(const std::filesystem::path& root, const NameMap& names);

// Adds the map's usable entries (trimmed key and cleaned name, neither blank, name within the limit) to the
// stored nicknames; never removes one. An empty map touches nothing.
std::expected<void, std::string> merge_display_names(const std::filesystem::path& root, const NameMap& names);

// The stored nickname, trimmed; none for id 0, or an absent or blank nickname.
std::optional<std::string> window_alias(const std::filesystem::path& root, std::uint32_t id);
std::optional<std::string> display_alias(const std::filesystem::path& root, std::uint32_t id);
std::optional<std::string> display_alias_for_key(const std::filesystem::path& root, std::string_view key);

// A window's or a display's nickname by a kind text (ASCII lower-cased, not trimmed, that contains "window"
// or "display"); none for another kind.
std::optional<std::string> source_alias(const std::filesystem::path& root, std::string_view kind,
                                        std::uint32_t id);

// The trimmed nickname when there is one that is not blank, else the label.
std::string shown_source_label(std::string_view label, std::optional<std::string_view> nickname);

// "window:{id}" or "display:{id}" for a kind text (trimmed, ASCII lower-cased, containing "window" or
// "display"). Errors: "Source id is missing." for window 0, "Pin a window or a display.".
std::expected<std::string, std::string> source_pin_key(std::string_view kind, std::uint32_t id);

// Pins the source at the front of the list (on) or unpins it; answers `on`.
std::expected<bool, std::string> set_source_pin(const std::filesystem::path& root, std::string_view kind,
                                                std::uint32_t id, bool on);

// The source's position in the pin list (0 = the most recent pin), or none.
std::optional<std::size_t> source_pin_rank(const std::vector<std::string>& pins, std::string_view kind,
                                           std::uint32_t id);

bool source_is_pinned(const std::filesystem::path& root, std::string_view kind, std::uint32_t id);

}  // namespace kestrova::sources
