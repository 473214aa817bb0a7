#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"

namespace kestro::json {

// Shortest text that reads back to the same number, with ".0" on whole values and an exponent only
// for very large or very small magnitudes ("1e17", "1e-7"). Non-finite values give "null".
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// A JSON string literal: quotes, backslash and control characters escaped, everything else as is.
void append_string(std::string& out, std::string_view s);

enum class Style : std::uint8_t { Compact, Pretty };

// Streams JSON text. Pretty output: two blanks of indent per level, "key": value, empty lists and
// objects as [] and {}, no line break after the last closing bracket.
class Writer {
 public:
  Writer(std::string& out, Style style) : out_(out), pretty_(style == Style::Pretty) {}

  void null() { prefix(); out_ += "null"; }
  void boolean(bool b) { prefix(); out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v) { prefix(); append_u64(out_, v); }
  void i64(std::int64_t v) { prefix(); append_i64(out_, v); }
  void f64(double v);
  void f32(float v);
  void string(std::string_view s) { prefix(); append_string(out_, s); }
  void value(const Value& v);

  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // True once a NaN or infinity was written (as null).
  [[nodiscard]] bool wrote_non_finite() const { return non_finite_; }

 private:
  void prefix();
  void open(char c);
  void close(char c);
  void indent();

  std::string& out_;
  bool pretty_;
  bool non_finite_ = false;
  bool after_key_ = false;
  std::vector<std::uint8_t> counts_;  // per open container: 0 = empty so far, 1 = has elements
};

}  // namespace kestro::json
