#pragma once

// Pieces of the per-pixel expression passes (geq) shared by the overlay and dip filters.

#include <fmt/format.h>

#include <string>

namespace kestro::project {

// An envelope as a per-pixel expression uses it: worked out at the first pixel of each frame that needs it
// and then read back from the expression's variables (variable 0 holds the frame time it was worked out for,
// 1 the value, 2 whether there is one). A pass evaluates its expression for every pixel of its region, while
// the envelope depends on the frame time alone; the value read back is the very number the full expression
// gives. Every plane of a geq has its own expression, and so its own variables.
inline std::string per_frame(const std::string& envelope) {
  return fmt::format("if(ld(2)*eq(ld(0),T),ld(1),st(1,{})+0*st(0,T)+0*st(2,1))", envelope);
}

}  // namespace kestro::project
