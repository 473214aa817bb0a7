#pragma once

// Even-aligned window arithmetic shared by the format windows and the contact sheet's crops.

#include <algorithm>
#include <cstdint>

namespace kestro::project::motion_geometry {

// A size along one axis, rounded down to even; 2 when below 3.
inline std::int64_t even_size(std::int64_t v) {
  return v < 3 ? 2 : v - (v % 2);
}

// The start of a window of size s around centre c on an axis of length n: 0 when the window would start
// before the axis, else kept inside the axis and rounded down to even.
inline std::int64_t place(std::int64_t c, std::int64_t s, std::int64_t n) {
  if (c - s / 2 < 0) return 0;
  const std::int64_t at = std::min(c - s / 2, n - s);
  return at < 0 ? 0 : at - (at % 2);
}

}  // namespace kestro::project::motion_geometry
