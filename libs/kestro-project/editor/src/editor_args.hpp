#pragma once

// How the editor reads the arguments of its requests and actions from a JSON object.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/json/value.hpp"

namespace kestro::project::editor_args {

// A JSON number as milliseconds: a non-negative integer as it is, a negative one 0, a float truncated toward
// zero (below 0 gives 0, past the u64 range the largest u64). Anything else is nothing.
std::optional<std::uint64_t> ms_of(const kestro::json::Value& v);

// The first key, in order, that holds a number, as milliseconds.
std::optional<std::uint64_t> ms_arg(const kestro::json::Value& payload, std::initializer_list<std::string_view> keys);

// The first key, in order, that holds a string, trimmed; else the empty text.
std::string text_arg(const kestro::json::Value& payload, std::initializer_list<std::string_view> keys);

}  // namespace kestro::project::editor_args
