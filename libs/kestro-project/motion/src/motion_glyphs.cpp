// Overlay texts drawn as rectangles of a 5 by 7 pixel glyph table, one rectangle per horizontal run of lit
// pixels.

#include "motion_glyphs.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"

namespace kestro::project {

namespace {

using Glyph = std::array<std::uint8_t, 7>;  // rows top first; bit 4 is the leftmost pixel

// Pairs a character with its seven row bitmasks; text_runs reads only the five bits 0x10 down to
// 0x01 of each row.
struct GlyphEntry {
  char32_t c;
  Glyph rows;
};

// A character has a glyph only if it matches one of these entries exactly, and any other scalar
// gets spacing but no pixels.
constexpr std::array<GlyphEntry, 38> GLYPHS{{
    {U' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {U'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {U'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {U'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {U'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {U'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {U'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {U'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {U'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {U'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {U'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0E}}, {U'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {U'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {U'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {U'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {U'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {U'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {U'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {U'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {U'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {U'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {U'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {U'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {U'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {U'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {U'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {U'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
}};

// Scans GLYPHS in order after folding ASCII lowercase to uppercase, so 'a' and 'A' share a glyph;
// nullopt marks a character that is drawn as a gap.
std::optional<Glyph> glyph_of(char32_t c) {
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  for (const auto& g : GLYPHS) {
    if (g.c == c) return g.rows;
  }
  return std::nullopt;
}

// The text's Unicode scalar values; an invalid byte stands for itself as a character without a glyph.
std::vector<char32_t> scalars_of(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx is 2,
    // 1110xxxx is 3, 11110xxx is 4. Any other lead byte, or a sequence that would run past the
    // end, is taken as one byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    // 0x7F >> len keeps the lead byte's payload bits, which are 5 for len 2, 4 for len 3 and 3 for
    // len 4; each following byte then adds its low six bits.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Subtraction that stops at 0 instead of wrapping, so a start past the limit, or a text taller
// than its box, gives 0.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

std::vector<GlyphRun> text_runs(std::string_view text, std::uint32_t x0, std::uint32_t box_top,
                                std::uint32_t box_height, std::uint32_t limit) {
  const std::vector<char32_t> chars = scalars_of(text);
  std::vector<std::optional<Glyph>> glyphs;
  glyphs.reserve(chars.size());
  // Width in glyph pixels: 5 columns plus 1 gap for each glyph, and 3 for each character without
  // one. The last glyph drops its trailing gap, and 1 is the floor so an empty text never divides
  // by zero. Example: "AB" gives 6+6-1 = 11.
  std::uint32_t units = 0;
  for (const char32_t c : chars) {
    glyphs.push_back(glyph_of(c));
    units += glyphs.back() ? 6 : 3;
  }
  if (!glyphs.empty() && glyphs.back()) units -= 1;
  units = std::max<std::uint32_t>(units, 1);

  std::uint32_t by_width = minus(limit, x0) / units;
  if (by_width == 0) by_width = 1;
  // A box under 27 rows tall gets 2 here rather than its own ninth.
  const std::uint32_t by_height = box_height / 9 >= 3 ? box_height / 9 : 2;
  // The scale s is the largest whole pixel size that fits both the width left before limit and a
  // ninth of the box height, and it is never below 1. Example: with "AB", x0 10, limit 200 and
  // height 90, 190/11 = 17 and 90/9 = 10, so s = 10 and text_top sits (90-70)/2 = 10 below
  // box_top.
  const std::uint32_t s = std::max<std::uint32_t>(std::min(by_width, by_height), 1);
  const std::uint32_t text_top = box_top + minus(box_height, 7 * s) / 2;

  std::vector<GlyphRun> rects;
  std::uint32_t x = x0;
  for (const auto& glyph : glyphs) {
    // Stops at the first character whose 5-column cell would reach limit, gapped characters
    // included, so the text is cut short rather than wrapped.
    if (x + 5 * s >= limit) break;
    if (!glyph) {
      x += 3 * s;
      continue;
    }
    for (std::uint32_t r = 0; r < 7; ++r) {
      const std::uint8_t row = (*glyph)[r];
      std::uint32_t c = 0;
      // Each maximal run of lit bits in the row becomes one rectangle, with columns c0..c-1 scaled
      // to x+s*c0 through x+s*c-1 inclusive. Example: row 0x11 at x 10 with s 10 gives columns
      // 10..19 and 50..59.
      while (c < 5) {
        if (!(row & (0x10 >> c))) {
          ++c;
          continue;
        }
        const std::uint32_t c0 = c;
        while (c < 5 && (row & (0x10 >> c))) ++c;
        rects.push_back({x + s * c0, x + s * c - 1, text_top + s * r, text_top + s * r + s - 1});
      }
    }
    x += 6 * s;
  }
  return rects;
}

std::string run_mask(const GlyphRun& run) {
  return fmt::format("between(X,{},{})*between(Y,{},{})", run.left, run.right, run.top, run.bottom);
}

std::vector<std::string> text_rects(std::string_view text, std::uint32_t x0, std::uint32_t box_top,
                                    std::uint32_t box_height, std::uint32_t limit) {
  std::vector<std::string> masks;
  // One mask for each run, in the order text_runs gives them.
  for (const GlyphRun& run : text_runs(text, x0, box_top, box_height, limit)) masks.push_back(run_mask(run));
  return masks;
}

}  // namespace kestro::project
