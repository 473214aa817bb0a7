#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace kestro::json {

// A failed read. `line` is 0 when the input had no text position (reading from an in-memory Value);
// otherwise line and column are 1-based, the column counted in bytes from the start of the line.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "message at line L column C", or the message alone when there is no position.
  [[nodiscard]] std::string to_string() const;
  bool operator==(const Error&) const = default;
};

// Thrown inside the reader and the codecs, caught at the public entry points (from_str, from_value,
// parse), which hand out std::expected<T, Error>. Custom codecs throw it through `fail` helpers.
struct Failure {
  Error error;
};

}  // namespace kestro::json
