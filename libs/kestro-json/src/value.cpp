/*
 * A JSON value held in one variant: null, bool, three number kinds, string, array or object.
 * Constructors and the static object and array builders fill it; typed accessors answer an
 * optional that is empty on a kind mismatch; const lookups by key or index fall back to a shared
 * null value, so chained reads never fail; the non-const key lookup and push_back turn a null into
 * an object or array before writing.
 */
#include "kestro/json/value.hpp"

#include <cmath>

namespace kestro::json {

const Value& null_value() {
  // One shared null, so the const lookups can return a reference even when nothing is found.
  static const Value null;
  return null;
}

Value::Value(double d) {
  // NaN and infinities are not stored, so v_ keeps its default and the value is null.
  if (std::isfinite(d)) v_ = d;
}

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  // insert_or_assign makes a later duplicate key replace an earlier one.
  for (const auto& [k, v] : members) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value::Type Value::type() const {
  // Variant indexes 2 through 4 are the three number kinds, so all of them report Number.
  switch (v_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2:
    case 3:
    case 4: return Type::Number;
    case 5: return Type::String;
    case 6: return Type::Array;
    default: return Type::Object;
  }
}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    // An unsigned value above INT64_MAX has no int64 form and gives no result.
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  // Integers above 2^53 may round when converted to double.
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<std::string_view> Value::as_str() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : null_value();
}

const Value& Value::operator[](std::size_t index) const {
  const auto* a = std::get_if<Array>(&v_);
  return a && index < a->size() ? (*a)[index] : null_value();
}

Value& Value::operator[](std::string_view key) {
  // Only a null is promoted to an object; for any other non-object kind, std::get throws
  // std::bad_variant_access.
  if (is_null()) v_ = Object{};
  auto& o = std::get<Object>(v_);
  auto it = o.find(key);
  // A missing key is inserted as null, so this lookup always adds the key, even when the caller
  // only reads it.
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::push_back(Value v) {
  // Same rule as the key lookup: null becomes an empty array, and other non-array kinds make
  // std::get throw.
  if (is_null()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

std::size_t Value::size() const {
  if (const auto* a = std::get_if<Array>(&v_)) return a->size();
  if (const auto* o = std::get_if<Object>(&v_)) return o->size();
  // Scalars and null report size 0.
  return 0;
}

}  // namespace kestro::json
