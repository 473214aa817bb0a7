/*
 * Reads typed fields out of a JSON payload object. A missing key or a value of the wrong type
 * yields nullopt or a default rather than an error.
 */
#include "kestro/project/catalog/catalog_payload.hpp"

namespace kestro::project {

const json::Value* payload_value(const json::Value& payload, std::string_view key) {
  return payload.find(key);
}

std::string text_field(const json::Value& payload, std::string_view key) {
  return opt_text(payload, key).value_or(std::string());
}

std::optional<std::string> opt_text(const json::Value& payload, std::string_view key) {
  const json::Value* value = payload.find(key);
  if (value == nullptr) return std::nullopt;
  // A value that is present but not a string is treated like a missing one.
  if (const std::string* text = value->if_string()) return *text;
  return std::nullopt;
}

std::optional<std::uint64_t> as_count(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_u64();
}

std::optional<std::uint64_t> count_field(const json::Value& payload, std::string_view key) {
  return as_count(payload.find(key));
}

std::optional<std::uint32_t> count32_field(const json::Value& payload, std::string_view key) {
  const auto count = count_field(payload, key);
  if (!count) return std::nullopt;
  // Values wider than 32 bits are cut to their low 32 bits, so 4294967297 becomes 1.
  return static_cast<std::uint32_t>(*count);
}

double level_field(const json::Value& payload, std::string_view key) {
  const json::Value* value = payload.find(key);
  // A missing or non-numeric level reads as 1.0. The value is not clamped here.
  if (value == nullptr) return 1.0;
  return value->as_f64().value_or(1.0);
}

bool flag_field(const json::Value& payload, std::string_view key) {
  // A missing or non-boolean value reads as false.
  return opt_flag(payload, key) == true;
}

std::optional<bool> opt_flag(const json::Value& payload, std::string_view key) {
  const json::Value* value = payload.find(key);
  if (value == nullptr) return std::nullopt;
  return value->as_bool();
}

std::vector<std::uint32_t> u32_list(const json::Value& payload, std::string_view key) {
  std::vector<std::uint32_t> ids;
  const json::Value* value = payload.find(key);
  // A missing key or a value that is not an array gives an empty list. Items that as_u64 cannot
  // read are skipped, and each kept value is cut to 32 bits.
  if (value == nullptr || !value->is_array()) return ids;
  for (const auto& item : *value->if_array()) {
    if (const auto count = item.as_u64()) ids.push_back(static_cast<std::uint32_t>(*count));
  }
  return ids;
}

std::optional<std::vector<std::string>> string_list(const json::Value& payload, std::string_view key) {
  const json::Value* value = payload.find(key);
  // Absence gives nullopt, unlike an array with no strings, which gives an empty list. Items that
  // are not strings are skipped.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : *value->if_array()) {
    if (const std::string* text = item.if_string()) texts.push_back(*text);
  }
  return texts;
}

}  // namespace kestro::project
