#pragma once
// The wall clock as Unix time in whole milliseconds: the stamps of take names, records and files.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestro::sys {

// Milliseconds since 1970-01-01 UTC by the system clock; none while the clock is set before 1970.
std::optional<std::uint64_t> unix_millis();

// The same, 0 while the clock is set before 1970.
inline std::uint64_t unix_millis_or_zero() { return unix_millis().value_or(0); }

// What a step that needs the time answers while the clock is set before 1970.
inline constexpr std::string_view CLOCK_BEFORE_EPOCH = "second time provided was later than self";

}  // namespace kestro::sys
