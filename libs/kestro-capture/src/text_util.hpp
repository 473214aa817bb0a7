#pragma once

// Small text helpers of the capture library (UTF-8 in, UTF-8 out).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::capture::detail {

// Pieces of `text` between runs of Unicode white space (no empty pieces).
std::vector<std::string_view> split_whitespace(std::string_view text);

// Lines split at "\n", a "\r" before it removed; a last line without "\n" counts, a final "\n"
// starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kestro::capture::detail
