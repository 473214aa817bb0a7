#pragma once

// Number and word reading shared by the editor's clock and its instruction planner.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro::project::editor_text {

// A decimal floating-point number in the usual syntax: an optional sign, digits with an optional fraction
// ("5.", ".5"), an optional exponent, or the words inf, infinity and nan in any case. No white space, no hex;
// the reading does not depend on the locale.
std::optional<double> parse_f64(std::string_view s);

// An unsigned integer: an optional "+", then ASCII digits only; nothing on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// The text split at runs of Unicode white space, empty words left out.
std::vector<std::string_view> split_words(std::string_view s);

}  // namespace kestro::project::editor_text
