/*
 * Splits tool and file output into views of the input, either by Unicode white space or by lines.
 * The views point into text, so it must outlive them.
 */
#include "text_util.hpp"

#include <cstdint>
#include <cstdlib>

#include "kestro/json/text.hpp"

namespace kestro::capture::detail {
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    // Text from tools and files, not checked: an invalid byte is one character that is not white space.
    const auto ch = kestro::json::decode_utf8(text, i, kestro::json::Utf8Policy::Lenient);
    // Example: "a  b\t" yields "a" and "b"; a run of white space ends a piece once, and trailing
    // white space adds no empty piece.
    if (kestro::json::is_unicode_whitespace(ch.c)) {
      if (start != std::string_view::npos) {
        pieces.push_back(text.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += ch.size;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // "\r" is dropped only before "\n", so "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace kestro::capture::detail
