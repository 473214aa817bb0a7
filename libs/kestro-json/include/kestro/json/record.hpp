#pragma once

// Records declared once, read and written in every form from that one declaration.
//
//   struct TimelineClip {
//     std::string id;
//     std::uint64_t start_ms = 0;
//     std::uint64_t end_ms = 0;
//
//     static constexpr std::string_view json_name = "TimelineClip";
//     static constexpr auto json_fields() {
//       using namespace kestro::json::fields;
//       return std::tuple{required("id", &TimelineClip::id),
//                         required("start_ms", &TimelineClip::start_ms),
//                         required("end_ms", &TimelineClip::end_ms)};
//     }
//   };
//
// A defaulted field that is absent keeps the value the record was constructed with, so defaults
// live in the member initialisers (a defaulted std::optional is absent as nullopt in both forms).
// An optional field is a std::optional: absent from an object it reads as nullopt, but the array
// form must still give it (null for nothing); it is written as null. An optional_omitted field
// reads the same and is left out of the output, key and all, when it holds nothing. A record that
// declares `static constexpr bool json_array_optional_tail = true;` lets its array form end before
// trailing optional fields too, which then read as nullopt (a required field still must be there).
//
// Enumerations name their variants through a constexpr function found by argument lookup:
//
//   enum class Codec { H264, Hevc };
//   constexpr auto json_variants(Codec) {
//     return kestro::json::Variants<Codec, 2>{"Codec", {{{Codec::H264, "h264"}, {Codec::Hevc, "hevc"}}}};
//   }
//
// Any other type can take part by specialising kestro::json::Codec<T> with read/write/to_value.

#include <array>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/json/error.hpp"
#include "kestro/json/reader.hpp"
#include "kestro/json/text.hpp"
#include "kestro/json/value.hpp"
#include "kestro/json/writer.hpp"

namespace kestro::json {

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  Presence presence;
  bool omit_none = false;
  bool finite = false;  // a floating field refuses NaN and the infinities once read
  std::string_view alias{};  // a second key read for the field (never written); both at once are a duplicate
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace fields {
template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
  return {key, member, Presence::Required};
}
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member) {
  return {key, member, Presence::Defaulted};
}
template <class C, class M>
constexpr Field<C, M> optional(std::string_view key, M C::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional");
  return {key, member, Presence::Optional};
}
template <class C, class M>
constexpr Field<C, M> optional_omitted(std::string_view key, M C::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional");
  return {key, member, Presence::Optional, true};
}
// A float field whose number, once converted, must be finite: a JSON number too large for the type (1e39
// for an f32) fails with "invalid value: floating point `inf`, expected a finite f32" instead of reading
// as an infinity that the writer would turn into null.
template <class C, class M>
constexpr Field<C, M> finite(Field<C, M> field) {
  static_assert(std::is_floating_point_v<M>, "only a float field can be required to be finite");
  field.finite = true;
  return field;
}
// A field that is also read under a second key ("startMs" for "start_ms"). Giving both keys fails as a
// duplicate of the field's own key.
template <class C, class M>
constexpr Field<C, M> aliased(Field<C, M> field, std::string_view alias) {
  field.alias = alias;
  return field;
}
}  // namespace fields

template <class E>
struct Variant {
  E value;
  std::string_view name;
};
template <class E, std::size_t N>
struct Variants {
  std::string_view name;
  std::array<Variant<E>, N> items;
};

template <class T>
struct Codec;

template <class T>
concept Record = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  T::json_fields();
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { json_variants(e); };

template <class T>
concept Encodable = requires(Writer& w, const T& v) { Codec<T>::write(w, v); };

namespace detail {
template <class E>
constexpr auto variants_of() {
  return json_variants(E{});
}
std::string struct_expected(std::string_view name);
std::string enum_expected(std::string_view name);
std::string invalid_type_float(const Number& n, std::string_view expected);
std::string describe_float(double value);
[[noreturn]] void throw_error(std::string message);
}  // namespace detail

// Variant name of an enumeration value ("" for a value that has none).
template <NamedEnum E>
constexpr std::string_view enum_name(E e) {
  constexpr auto decl = detail::variants_of<E>();
  for (const auto& item : decl.items) {
    if (item.value == e) return item.name;
  }
  return {};
}

template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  constexpr auto decl = detail::variants_of<E>();
  for (const auto& item : decl.items) {
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Codecs of the building blocks.

template <>
struct Codec<bool> {
  template <class R>
  static void read(R& r, bool& out) {
    out = r.read_bool();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::string_view expected() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else if constexpr (std::is_unsigned_v<I>) return "u64";
    else return "i64";
  }
  template <class R>
  static void read(R& r, I& out) {
    const Number n = r.read_number(expected());
    switch (n.kind) {
      case Number::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          r.fail_invalid_value(describe_number(n), expected());
        }
        out = static_cast<I>(n.u);
        return;
      case Number::Kind::I64:
        if constexpr (std::is_unsigned_v<I>) {
          r.fail_invalid_value(describe_number(n), expected());
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            r.fail_invalid_value(describe_number(n), expected());
          }
          out = static_cast<I>(n.i);
        }
        return;
      case Number::Kind::F64:
        r.fail(detail::invalid_type_float(n, expected()));
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
  static Value to_value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
  template <class R>
  static void read(R& r, double& out) {
    const Number n = r.read_number("f64");
    out = n.kind == Number::Kind::F64 ? n.f
          : n.kind == Number::Kind::U64 ? static_cast<double>(n.u)
                                         : static_cast<double>(n.i);
  }
  static void write(Writer& w, double v) { w.f64(v); }
  static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<float> {
  template <class R>
  static void read(R& r, float& out) {
    const Number n = r.read_number("f32");
    out = n.kind == Number::Kind::F64 ? static_cast<float>(n.f)
          : n.kind == Number::Kind::U64 ? static_cast<float>(n.u)
                                         : static_cast<float>(n.i);
  }
  static void write(Writer& w, float v) { w.f32(v); }
  // A 32-bit float becomes the double it stands for (0.1f gives 0.10000000149011612).
  static Value to_value(float v) { return Value(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  template <class R>
  static void read(R& r, std::string& out) {
    r.read_string(out);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
  template <class R>
  static void read(R& r, Value& out) {
    out = r.read_value();
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class R>
  static void read(R& r, std::optional<T>& out) {
    if (r.take_null()) {
      out.reset();
      return;
    }
    out.emplace();
    Codec<T>::read(r, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class R>
  static void read(R& r, std::vector<T>& out) {
    out.clear();
    r.begin_seq("a sequence");
    while (r.next_element()) {
      if constexpr (std::is_same_v<T, bool>) {
        bool item = false;
        Codec<bool>::read(r, item);
        out.push_back(item);
      } else {
        Codec<T>::read(r, out.emplace_back());
      }
    }
    r.end_seq();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
    return Value(std::move(a));
  }
};

// Maps keyed by text are held, written and turned into values in ascending byte order of the key.
// A key given twice keeps its last value.
template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  template <class R>
  static void read(R& r, Map& out) {
    out.clear();
    r.begin_map("a map");
    std::string_view key;
    while (r.next_key(key)) {
      T value{};
      std::string k(key);
      Codec<T>::read(r, value);
      out.insert_or_assign(std::move(k), std::move(value));
    }
    r.end_map();
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
  static Value to_value(const Map& m) {
    Object o;
    for (const auto& [k, v] : m) o.emplace(k, Codec<T>::to_value(v));
    return Value(std::move(o));
  }
};

template <NamedEnum E>
struct Codec<E> {
  static constexpr auto decl = detail::variants_of<E>();
  template <class R>
  static void read(R& r, E& out) {
    static const std::string expected = detail::enum_expected(decl.name);
    const std::string_view name = r.read_variant_name(expected);
    for (const auto& item : decl.items) {
      if (item.name == name) {
        out = item.value;
        return;
      }
    }
    std::array<std::string_view, decl.items.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = decl.items[i].name;
    std::string message = "unknown variant `";
    message.append(quoted_part(name));
    message += name.size() > quoted_part(name).size() ? "`…, expected " : "`, expected ";
    message += one_of(names.data(), names.size());
    r.fail(std::move(message));
  }
  static void write(Writer& w, E v) { w.string(enum_name(v)); }
  static Value to_value(E v) { return Value(enum_name(v)); }
};

template <Record T>
struct Codec<T> {
  static constexpr auto fields = T::json_fields();
  static constexpr std::size_t N = std::tuple_size_v<decltype(fields)>;
  // Whether the array form may end before its trailing optional fields, which then read as not given.
  static constexpr bool optional_tail = [] {
    if constexpr (requires { T::json_array_optional_tail; }) {
      return static_cast<bool>(T::json_array_optional_tail);
    } else {
      return false;
    }
  }();

  template <class R>
  static void read(R& r, T& out) {
    static const std::string expected = detail::struct_expected(T::json_name);
    if (r.begin_struct(expected) == StructForm::Object) {
      read_object(r, out);
    } else {
      read_array(r, out, std::make_index_sequence<N>{});
    }
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
    w.end_object();
  }

  static Value to_value(const T& v) {
    Object o;
    std::apply([&](const auto&... f) { (value_field(o, v, f), ...); }, fields);
    return Value(std::move(o));
  }

 private:
  template <class F>
  static bool omitted(const T& v, const F& f) {
    if constexpr (IsOptional<typename F::Member>::value) {
      return f.omit_none && !(v.*(f.member)).has_value();
    } else {
      return false;
    }
  }

  template <class F>
  static void write_field(Writer& w, const T& v, const F& f) {
    if (omitted(v, f)) return;
    w.key(f.key);
    Codec<typename F::Member>::write(w, v.*(f.member));
  }

  template <class F>
  static void value_field(Object& o, const T& v, const F& f) {
    if (omitted(v, f)) return;
    o.emplace(std::string(f.key), Codec<typename F::Member>::to_value(v.*(f.member)));
  }

  template <class R>
  static void read_object(R& r, T& out) {
    std::bitset<N> seen;
    std::string_view key;
    while (r.next_key(key)) {
      if (!read_named(r, out, key, seen, std::make_index_sequence<N>{})) r.skip_value();
    }
    if (const auto missing = first_missing(seen, std::make_index_sequence<N>{}); !missing.empty()) {
      r.end_map();
      std::string message = "missing field `";
      message.append(missing);
      message += '`';
      r.fail(std::move(message));
    }
    r.end_map();
  }

  template <class R, std::size_t... I>
  static bool read_named(R& r, T& out, std::string_view key, std::bitset<N>& seen, std::index_sequence<I...>) {
    return (read_if_named<I>(r, out, key, seen) || ...);
  }

  template <std::size_t I, class R>
  static bool read_if_named(R& r, T& out, std::string_view key, std::bitset<N>& seen) {
    const auto& f = std::get<I>(fields);
    if (key != f.key && (f.alias.empty() || key != f.alias)) return false;
    if (seen.test(I)) {
      std::string message = "duplicate field `";
      message.append(f.key);
      message += '`';
      r.fail_duplicate(std::move(message));
    }
    seen.set(I);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    Codec<M>::read(r, out.*(f.member));
    check_finite(r, f, out.*(f.member));
    return true;
  }

  template <class R, class F, class M>
  static void check_finite(R& r, const F& f, const M& value) {
    if constexpr (std::is_floating_point_v<M>) {
      if (f.finite && !std::isfinite(value)) {
        r.fail_invalid_value(detail::describe_float(static_cast<double>(value)),
                             std::is_same_v<M, float> ? "a finite f32" : "a finite f64");
      }
    }
  }

  template <std::size_t... I>
  static std::string_view first_missing(const std::bitset<N>& seen, std::index_sequence<I...>) {
    std::string_view missing;
    ((missing.empty() && !seen.test(I) && std::get<I>(fields).presence == Presence::Required
          ? (missing = std::get<I>(fields).key, 0)
          : 0),
     ...);
    return missing;
  }

  template <class R, std::size_t... I>
  static void read_array(R& r, T& out, std::index_sequence<I...>) {
    bool ended = false;
    (read_element<I>(r, out, ended), ...);
    if (!ended) r.end_struct_seq();
  }

  template <std::size_t I, class R>
  static void read_element(R& r, T& out, bool& ended) {
    const auto& f = std::get<I>(fields);
    if (!ended && r.next_element()) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      Codec<M>::read(r, out.*(f.member));
      check_finite(r, f, out.*(f.member));
      return;
    }
    if (!ended) {
      ended = true;
      r.end_seq();
    }
    if (f.presence != Presence::Defaulted && !(f.presence == Presence::Optional && optional_tail)) {
      static const std::string what = detail::struct_expected(T::json_name) + " with " + std::to_string(N) +
                                      (N == 1 ? " element" : " elements");
      r.fail("invalid length " + std::to_string(I) + ", expected " + what);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// Reads a whole document: the value, then nothing but white space.
template <class T>
std::expected<T, Error> from_str(std::string_view text) {
  try {
    TextReader r(text);
    T out{};
    Codec<T>::read(r, out);
    r.finish();
    return out;
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

template <class T>
std::expected<T, Error> from_value(const Value& v) {
  try {
    ValueReader r(v);
    T out{};
    Codec<T>::read(r, out);
    return out;
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

std::expected<Value, Error> parse(std::string_view text);

// Compact text: no white space at all (command replies).
template <class T>
std::string to_string(const T& v) {
  std::string out;
  Writer w(out, Style::Compact);
  Codec<T>::write(w, v);
  return out;
}

// Pretty text (files): two blanks of indent, no final line break.
template <class T>
std::string to_string_pretty(const T& v) {
  std::string out;
  Writer w(out, Style::Pretty);
  Codec<T>::write(w, v);
  return out;
}

// Pretty text for a stored file. A NaN or infinite float is refused: the file would hold null where
// a number belongs and never read again.
template <class T>
std::expected<std::string, std::string> to_file_text(const T& v, Style style = Style::Pretty) {
  std::string out;
  Writer w(out, style);
  Codec<T>::write(w, v);
  if (w.wrote_non_finite()) return std::unexpected(std::string("a number is not finite"));
  return out;
}

// The in-memory value form: objects keyed in ascending byte order.
template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace kestro::json
