/*
 * Gives the default caption look and turns a style colour into the ASS subtitle form, where the
 * red and blue pairs swap places.
 */
#include "kestro/project/captions/captions.hpp"

#include <algorithm>

#include "kestro/json/text.hpp"

namespace kestro::project {

std::string default_caption_color() {
  return "#FFFFFF";
}
std::string default_caption_background() {
  return "#111111";
}
std::string default_caption_position() {
  return "bottom";
}

std::string ass_color(std::string_view color) {
  std::string_view digits = kestro::json::trim(color);
  while (digits.starts_with('#')) digits.remove_prefix(1);
  const bool hex = digits.size() == 6 && std::ranges::all_of(digits, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex) return "&H00FFFFFF";
  std::string out = "&H00";
  // Example: " #1a2B3c" trims and loses its "#" to "1a2B3c", then "&H00" + "3c" + "2B" + "1a"
  // gives "&H003c2B1a".
  out.append(digits.substr(4, 2)).append(digits.substr(2, 2)).append(digits.substr(0, 2));
  return out;
}

}  // namespace kestro::project
