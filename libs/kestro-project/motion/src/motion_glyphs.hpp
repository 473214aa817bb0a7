#pragma once

// The lit pixel runs of an overlay text as numbers, for filters that need their extent as well as their
// mask text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::project {

// One horizontal run of lit glyph pixels, scaled: columns left..right and rows top..bottom, inclusive.
struct GlyphRun {
  std::uint32_t left;
  std::uint32_t right;
  std::uint32_t top;
  std::uint32_t bottom;
};

// The runs whose masks text_rects writes, in the same order.
std::vector<GlyphRun> text_runs(std::string_view text, std::uint32_t x0, std::uint32_t box_top,
                                std::uint32_t box_height, std::uint32_t limit);

// "between(X,left,right)*between(Y,top,bottom)"
std::string run_mask(const GlyphRun& run);

}  // namespace kestro::project
