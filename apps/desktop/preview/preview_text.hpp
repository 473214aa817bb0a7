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

namespace kestrova::preview::preview_text {

// The code point that starts at `pos` of UTF-8 text, moving `pos` past it. Text that is not valid (a tool's
// output) is read leniently: a broken sequence is one U+FFFD (kestro::json::Utf8Policy::Lenient).
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto ch = kestro::json::decode_utf8(text, pos, kestro::json::Utf8Policy::Lenient);
  pos += ch.size;
  return ch.c;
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

}  // namespace kestrova::preview::preview_text
