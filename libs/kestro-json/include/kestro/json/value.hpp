#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestro::json {

class Value;
using Array = std::vector<Value>;
// Object keys are held in ascending byte order, so a Value written out always has sorted keys.
using Object = std::map<std::string, Value, std::less<>>;

// A free-form JSON value. Numbers keep their kind: a non-negative integer, a negative integer or a
// float (1 and 1.0 are different values, as in the files and replies).
class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  // Non-finite floats become null, as they would be written.
  Value(double d);
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Builds an object from key/value pairs: Value::object({{"a", 1}, {"b", "x"}}).
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members = {});
  static Value array(std::initializer_list<Value> items = {});

  [[nodiscard]] Type type() const;
  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(v_); }
  [[nodiscard]] bool is_number() const {
    return std::holds_alternative<std::uint64_t>(v_) || std::holds_alternative<std::int64_t>(v_) ||
           std::holds_alternative<double>(v_);
  }
  [[nodiscard]] bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
  [[nodiscard]] bool is_i64() const {
    return is_u64() ? std::get<std::uint64_t>(v_) <= INT64_MAX : std::holds_alternative<std::int64_t>(v_);
  }
  [[nodiscard]] bool is_f64() const { return std::holds_alternative<double>(v_); }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(v_); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(v_); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(v_); }

  [[nodiscard]] std::optional<bool> as_bool() const;
  // Only a non-negative integer gives a u64; an integer that fits gives an i64; any number an f64.
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const;
  [[nodiscard]] std::optional<std::int64_t> as_i64() const;
  [[nodiscard]] std::optional<double> as_f64() const;
  [[nodiscard]] std::optional<std::string_view> as_str() const;

  [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Array* if_array() const { return std::get_if<Array>(&v_); }
  [[nodiscard]] Array* if_array() { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Object* if_object() const { return std::get_if<Object>(&v_); }
  [[nodiscard]] Object* if_object() { return std::get_if<Object>(&v_); }

  // Member lookup; a missing key or a value that is no object gives nullptr.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // Member lookup that answers a null value when absent (like indexing a JSON value).
  [[nodiscard]] const Value& operator[](std::string_view key) const;
  [[nodiscard]] const Value& operator[](std::size_t index) const;
  // Mutable member access: turns a null into an empty object first, inserts null when missing.
  Value& operator[](std::string_view key);
  // Appends to an array, turning a null into an empty array first.
  void push_back(Value v);
  [[nodiscard]] std::size_t size() const;

  bool operator==(const Value& other) const = default;

  // Raw access for the codec.
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  [[nodiscard]] const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// The null value, for references that must outlive a lookup.
const Value& null_value();

}  // namespace kestro::json
