#pragma once

// Readers of the values a catalog action is sent. Payload values are read leniently: a key is looked up only
// when the payload is an object, and a value that is absent or of another kind reads as the reader's
// fallback. Nothing is trimmed here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"

namespace kestro::project {

// The value under `key`, or nullptr when the payload is no object or has no such key.
const json::Value* payload_value(const json::Value& payload, std::string_view key);

// The string as sent; "" when absent or not a string.
std::string text_field(const json::Value& payload, std::string_view key);
// The string as sent; nothing when absent or not a string.
std::optional<std::string> opt_text(const json::Value& payload, std::string_view key);

// A JSON integer of 0 or more (not 3.0, not 1e2, not -1); nothing otherwise.
std::optional<std::uint64_t> count_field(const json::Value& payload, std::string_view key);
// The low 32 bits of a count.
std::optional<std::uint32_t> count32_field(const json::Value& payload, std::string_view key);

// Any JSON number as a double; 1.0 otherwise.
double level_field(const json::Value& payload, std::string_view key);

// True only for JSON true.
bool flag_field(const json::Value& payload, std::string_view key);
// The boolean; nothing for any other value.
std::optional<bool> opt_flag(const json::Value& payload, std::string_view key);

// The counts among an array's elements (low 32 bits each), in order, other elements skipped; empty when the
// value is no array.
std::vector<std::uint32_t> u32_list(const json::Value& payload, std::string_view key);
// The string elements of an array, in order, other elements skipped; nothing when the value is no array.
std::optional<std::vector<std::string>> string_list(const json::Value& payload, std::string_view key);

// The same rules for a value in hand.
std::optional<std::uint64_t> as_count(const json::Value* value);

}  // namespace kestro::project
