#pragma once

// The two sources that records are read from: JSON text (TextReader) and an in-memory Value
// (ValueReader). Both offer the same pull interface, so one codec per type serves both, and both
// fail with the same sentences; only text failures carry a line and column.
//
// The sentences follow the wording that the files and replies of this program have always used:
// "EOF while parsing a value", "expected value", "trailing characters", "invalid type: string \"a\",
// expected u32", "invalid value: integer `-1`, expected u32", "missing field `x`", …

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/error.hpp"
#include "kestro/json/value.hpp"

namespace kestro::json {

// What a number in the input turned out to be.
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Describes an unexpected value for "invalid type: {}, expected {}": `integer `5``, `string "a"`, …
std::string describe_unexpected(const Value& v);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" — the expected part of "unknown variant" and "unknown field".
std::string one_of(const std::string_view* names, std::size_t count);

// What begin_struct found.
enum class StructForm { Object, Array };

class TextReader {
 public:
  explicit TextReader(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  // Fails with "trailing characters" when anything but white space is left.
  void finish();

  // --- scalars
  // Consumes a null if one comes next and says so (the Option rule: anything else is the value).
  bool take_null();
  bool read_bool();
  Number read_number(std::string_view expected);
  void read_string(std::string& out);
  // A string value for an enumeration's variant name; any other value fails with "expected value".
  std::string_view read_variant_name(std::string_view expected);

  // --- sequences: begin_seq fails with invalid type unless an array comes next.
  void begin_seq(std::string_view expected);
  bool next_element();
  void end_seq();

  // --- maps: begin_map fails with invalid type unless an object comes next.
  void begin_map(std::string_view expected);
  // The next key, or false at the end of the object. The view is valid until the next read.
  bool next_key(std::string_view& key);
  void end_map();

  // --- records: an object or an array of the fields in order.
  StructForm begin_struct(std::string_view expected);
  // After the declared fields of an array-form record: fails on extra elements.
  void end_struct_seq();

  void skip_value();
  Value read_value();
  // The kind of value that starts next, consuming nothing (a pending colon excepted): nullopt at the end of
  // the text or where no value can start, which the read that follows reports.
  std::optional<Value::Type> peek_type();

  // "invalid length {n}, expected {what}" etc. at the place of the last byte read.
  [[noreturn]] void fail(std::string message) const;
  // Reports that the value that starts next has the wrong type (consuming a scalar to name it).
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_invalid_value(std::string unexpected, std::string_view expected) const;
  // "duplicate field `x`": reported where the key ended, before its colon.
  [[noreturn]] void fail_duplicate(std::string message);

  static constexpr bool has_position = true;

 private:
  // Skips white space and answers the next byte without consuming it, or -1 at the end.
  int peek_ws() {
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
      } else {
        return c;
      }
    }
    return -1;
  }
  void parse_ident(std::string_view rest);
  Number parse_number_after_sign(bool positive);
  double parse_float_tail(const char* start, bool positive);
  void parse_string_into(std::string& out);
  // A string's text: a view into the input when it holds no escapes, else decoded into scratch_.
  std::string_view parse_string_view();
  void parse_colon();
  // Every value read starts here: a key read by next_key still owes its colon.
  void before_value() {
    if (colon_pending_) parse_colon();
  }
  void enter();
  void leave() { ++depth_left_; }
  void skip_number();

  [[noreturn]] void fail_peek(std::string message) const;
  [[noreturn]] void fail_at(const char* at, std::string message) const;

  const char* p_;
  const char* begin_;
  const char* end_;
  std::string scratch_;
  std::vector<bool> first_;  // per open array/object: no element read yet
  int depth_left_ = 128;
  bool colon_pending_ = false;
};

class ValueReader {
 public:
  explicit ValueReader(const Value& root) { stack_.push_back({&root, 0, {}, &root, Frame::Root}); }

  void finish() {}

  bool take_null();
  bool read_bool();
  Number read_number(std::string_view expected);
  void read_string(std::string& out);
  std::string_view read_variant_name(std::string_view expected);

  void begin_seq(std::string_view expected);
  bool next_element();
  void end_seq();

  void begin_map(std::string_view expected);
  bool next_key(std::string_view& key);
  void end_map();

  StructForm begin_struct(std::string_view expected);
  void end_struct_seq();

  void skip_value();
  Value read_value();

  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_invalid_value(std::string unexpected, std::string_view expected) const;
  [[noreturn]] void fail_duplicate(std::string message) { fail(std::move(message)); }

  static constexpr bool has_position = false;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
    Object::const_iterator it;
    const Value* current;  // what the next read consumes
    enum Kind { Root, Seq, Map } kind;
  };
  const Value& current() const { return *stack_.back().current; }
  std::vector<Frame> stack_;
};

}  // namespace kestro::json
