#pragma once

// Table helpers shared by the record tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/json.hpp"

namespace kestro::project::testing {

struct ErrorCase {
  std::string_view input;
  std::string_view message;  // without the position
};

// Each input must fail to read as T with exactly that message.
template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto result = kestro::json::from_str<T>(c.input);
    ASSERT_FALSE(result.has_value()) << "read: " << kestro::json::to_string(*result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Reads text that must be valid.
template <class T>
T read(std::string_view text) {
  auto result = kestro::json::from_str<T>(text);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
  return result ? std::move(*result) : T{};
}

// The value form, written out.
template <class T>
std::string value_text(const T& v) {
  return kestro::json::to_string(kestro::json::to_value(v));
}

}  // namespace kestro::project::testing
