/*
 * Reads the wall clock as milliseconds since the Unix epoch, answering none when the clock reads
 * before it.
 */
#include "kestro/sys/clock.hpp"

#include <chrono>

namespace kestro::sys {

std::optional<std::uint64_t> unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace kestro::sys
