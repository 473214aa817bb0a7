#pragma once
// Small text rules shared by the preview control files, the named preview sources and the preview tools
// check: words split at Unicode white space, unsigned decimal numbers with an optional "+", and code points
// of UTF-8 text. Private to the application library.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "kestro/json/text.hpp"

namespace kestrova::desktop::preview_text {

// The code point that starts at `pos` of valid UTF-8 text, moving `pos` past it. A byte that starts no
// sequence (the text was not valid after all) is taken alone as U+FFFD.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0x80) {
    ++pos;
    return U'\uFFFD';
  }
  if (pos + length > text.size()) {
    ++pos;
    return U'\uFFFD';
  }
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += length;
  return value;
}

// The code points of UTF-8 text.
inline std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

// The words of UTF-8 text, split at every run of Unicode white space (and of colons when `at_colons`);
// empty words are never answered.
inline std::vector<std::string_view> split_words(std::string_view text, bool at_colons = false) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = next_code_point(text, pos);
    if (kestro::json::is_unicode_whitespace(c) || (at_colons && c == U':')) {
      if (here > start) words.push_back(text.substr(start, here - start));
      start = pos;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

// An unsigned decimal number: one optional leading "+", then ASCII digits only, within `max`. A lone "+",
// a "-", any other character, the empty text or an overflow give none.
inline std::optional<std::uint64_t> parse_unsigned(
    std::string_view word, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

inline std::optional<std::uint32_t> parse_u32(std::string_view word) {
  auto value = parse_unsigned(word, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace kestrova::desktop::preview_text
