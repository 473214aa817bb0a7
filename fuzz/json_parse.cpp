// Any input either fails to parse with a positioned error, or parses to a value whose compact and
// pretty texts parse back to the same value and write the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestro/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = kestro::json::parse(text);
  if (!value) {
    if (value.error().line == 0) std::abort();
    return 0;
  }
  const std::string compact = kestro::json::to_string(*value);
  const std::string pretty = kestro::json::to_string_pretty(*value);
  const auto again = kestro::json::parse(compact);
  const auto again_pretty = kestro::json::parse(pretty);
  if (!again || !again_pretty) std::abort();
  if (!(*again == *value) || !(*again_pretty == *value)) std::abort();
  if (kestro::json::to_string(*again) != compact) std::abort();
  // Reading the value back as a value gives the same value.
  const auto from_value = kestro::json::from_value<kestro::json::Value>(*value);
  if (!from_value || !(*from_value == *value)) std::abort();
  return 0;
}
