#include "kestro/json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/json/writer.hpp"

namespace kestro::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes a text the way a debug print of it reads: "a\"b\n". A long text is cut: "abc…"…
std::string debug_quoted(std::string_view whole) {
  const std::string_view s = quoted_part(whole);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // C1 control characters U+0080..U+009F
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
          ++i;
        } else {
          // Every other byte is copied raw, lead and continuation bytes included, so readable
          // UTF-8 text stays as it is.
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  if (s.size() < whole.size()) out += "…";
  return out;
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Both integer kinds print the same way; a float goes through append_f64, so 1.0 reads "floating
// point `1.0`".
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64: {
      std::string s = "floating point `";
      append_f64(s, n.f);
      s += '`';
      return s;
    }
  }
  return {};
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

// The indexes follow the order of Value::Storage (null, bool, u64, i64, double, string, Array,
// Object); the default branch is the Object.
std::string describe_unexpected(const Value& v) {
  const auto& st = v.storage();
  switch (st.index()) {
    case 0: return "null";
    case 1: return std::get<bool>(st) ? "boolean `true`" : "boolean `false`";
    case 2: return describe_number({Number::Kind::U64, std::get<std::uint64_t>(st), 0, 0});
    case 3: return describe_number({Number::Kind::I64, 0, std::get<std::int64_t>(st), 0});
    case 4: return describe_number({Number::Kind::F64, 0, 0, std::get<double>(st)});
    case 5: return describe_string(std::get<std::string>(st));
    case 6: return "sequence";
    default: return "map";
  }
}

// Builds the list of names in an unknown-variant error: two names give "`a` or `b`", three give
// "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no variants";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out.append(names[i]);
    out += '`';
  }
  return out;
}

namespace detail {
std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }
std::string enum_expected(std::string_view name) { return fmt::format("enum {}", name); }
std::string invalid_type_float(const Number& n, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_number(n), expected);
}
std::string describe_float(double value) {
  // NaN and the infinities are spelled out here, because append_f64 would print them as null.
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value > 0 ? "floating point `inf`" : "floating point `-inf`";
  return describe_number({Number::Kind::F64, 0, 0, value});
}
void throw_error(std::string message) { throw Failure{Error{std::move(message), 0, 0}}; }
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// TextReader

void TextReader::fail_at(const char* at, std::string message) const {
  // Rescans the text from its start to count line breaks; this costs time only when a read fails.
  // For "{\n  \"a\" x" with `at` on the x (index 8), the line is 2, line_start is 2, and the
  // column is 6.
  const std::size_t index = static_cast<std::size_t>(at - begin_);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw Failure{Error{std::move(message), line, index - line_start}};
}

void TextReader::fail(std::string message) const { fail_at(p_, std::move(message)); }

// Pointing one past the peeked byte makes the column the 1-based column of that byte; at the end
// of the text the position stays at the end.
void TextReader::fail_peek(std::string message) const { fail_at(p_ < end_ ? p_ + 1 : p_, std::move(message)); }

void TextReader::fail_invalid_value(std::string unexpected, std::string_view expected) const {
  fail(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

// Skips white space first, so the error lands on the next byte after the key rather than on the
// spaces that follow it.
void TextReader::fail_duplicate(std::string message) {
  peek_ws();
  fail(std::move(message));
}

// Consumes the offending token so that it can be named, and then fails just past it. The token's
// own syntax is checked first, so the text "nul" fails with "EOF while parsing a value" and not
// with an invalid type. Brackets are named without being consumed.
void TextReader::fail_invalid_type(std::string_view expected) {
  before_value();
  const int c = peek_ws();
  std::string unexpected;
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
      ++p_;
      parse_ident("ull");
      unexpected = "null";
      break;
    case 't':
      ++p_;
      parse_ident("rue");
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++p_;
      parse_ident("alse");
      unexpected = "boolean `false`";
      break;
    case '-':
      ++p_;
      // The '-' is consumed here because parse_number_after_sign expects p_ to be just past the
      // sign.
      unexpected = describe_number(parse_number_after_sign(false));
      break;
    case '"': {
      ++p_;
      unexpected = describe_string(parse_string_view());
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (is_digit(static_cast<char>(c))) {
        unexpected = describe_number(parse_number_after_sign(true));
        break;
      }
      fail_peek("expected value");
  }
  fail(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

// Only white space may follow the top-level value.
void TextReader::finish() {
  if (peek_ws() != -1) fail_peek("trailing characters");
}

// The counter falls by one for each container opened, and the opening that brings it to zero
// fails.
void TextReader::enter() {
  if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
}

// Called after the first letter has been consumed. "nul" at the end fails as EOF; "nulx" fails as
// "expected ident", with p_ already past the wrong byte.
void TextReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (p_ == end_) fail("EOF while parsing a value");
    if (*p_++ != expected) fail("expected ident");
  }
}

// Clears the flag that next_key sets once a key has been read.
void TextReader::parse_colon() {
  colon_pending_ = false;
  const int c = peek_ws();
  if (c == ':') {
    ++p_;
    return;
  }
  if (c == -1) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Consumes the value only when it starts with 'n'; any other value is left in place for the inner
// codec to read.
bool TextReader::take_null() {
  before_value();
  if (peek_ws() == 'n') {
    ++p_;
    parse_ident("ull");
    return true;
  }
  return false;
}

bool TextReader::read_bool() {
  before_value();
  switch (peek_ws()) {
    case 't':
      ++p_;
      parse_ident("rue");
      return true;
    case 'f':
      ++p_;
      parse_ident("alse");
      return false;
    default: fail_invalid_type("a boolean");
  }
}

Number TextReader::read_number(std::string_view expected) {
  before_value();
  const int c = peek_ws();
  if (c == '-') {
    ++p_;
    return parse_number_after_sign(false);
  }
  if (c >= '0' && c <= '9') return parse_number_after_sign(true);
  fail_invalid_type(expected);
}

// For a negative number, `start` steps back to the '-', so that a conversion of the float tail
// sees the sign.
Number TextReader::parse_number_after_sign(bool positive) {
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) fail("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero followed by another digit, as in "01", is refused.
    if (p_ < end_ && is_digit(*p_)) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Detects that significand * 10 + digit would pass UINT64_MAX. With significand
      // 1844674407370955161 the bound is 1844674407370955160 for digit 6, so it overflows, and
      // 1844674407370955161 for digit 5, so it does not: 18446744073709551615 still fits.
      if (!overflow && (significand > (UINT64_MAX - digit) / 10)) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    // The byte after a sign is no digit (e.g. "-x"); p_ has already moved past it.
    fail("invalid number");
  }
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    return {Number::Kind::F64, 0, 0, parse_float_tail(start, positive)};
  }
  // All the digits have been consumed and there is no fraction or exponent, so the tail parse only
  // converts: 18446744073709551616 reads as an F64.
  if (overflow) return {Number::Kind::F64, 0, 0, parse_float_tail(start, positive)};
  if (positive) return {Number::Kind::U64, significand, 0, 0};
  // "-0" becomes a float -0.0, because neither integer kind can hold a negative zero.
  if (significand == 0) return {Number::Kind::F64, 0, 0, -0.0};
  // Magnitudes up to 2^63 fit in an i64: the unsigned negation wraps to the two's-complement
  // value, so 9223372036854775808 gives INT64_MIN. Larger magnitudes fall through to a double.
  if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
    return {Number::Kind::I64, 0, static_cast<std::int64_t>(0 - significand), 0};
  }
  return {Number::Kind::F64, 0, 0, -static_cast<double>(significand)};
}

// Reads the rest of a number that has a fraction or an exponent (or is too long for an integer);
// `start` points at its first byte (the sign, if any). Checks the syntax, then converts the whole
// literal with correct rounding.
double TextReader::parse_float_tail(const char* start, bool positive) {
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    // "1." with no fraction digits fails, and it is reported as EOF when the text ends there.
    if (p_ == digits) {
      if (p_ == end_) fail_peek("EOF while parsing a value");
      fail_peek("invalid number");
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    // An exponent needs at least one digit after its optional sign: "1e+" fails as EOF and "1ex"
    // as an invalid number.
    if (p_ == end_) fail("EOF while parsing a value");
    if (!is_digit(*p_++)) fail("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  double value = 0;
  // Converts the whole literal, sign included; the syntax was checked above.
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is zero. Work out which from the decimal exponent.
    const char* q = positive ? start : start + 1;
    // int_digits counts the integer digits from the first nonzero one. leading_fraction_zeros
    // counts the zeros after the point, but only while no nonzero digit has been seen.
    long long int_digits = 0;
    long long leading_fraction_zeros = 0;
    bool nonzero_seen = false;
    while (q < p_ && is_digit(*q)) {
      if (*q != '0') nonzero_seen = true;
      if (nonzero_seen) ++int_digits;
      ++q;
    }
    if (q < p_ && *q == '.') {
      ++q;
      while (q < p_ && is_digit(*q)) {
        if (!nonzero_seen) {
          if (*q == '0') {
            ++leading_fraction_zeros;
          } else {
            nonzero_seen = true;
          }
        }
        ++q;
      }
    }
    long long exponent = 0;
    if (q < p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool negative = false;
      // No bounds check is needed: the syntax pass above proved that a digit follows the
      // exponent's sign.
      if (*q == '+' || *q == '-') negative = *q++ == '-';
      while (q < p_) {
        // The exponent is capped at one billion, so a huge exponent cannot overflow the long long.
        exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
        ++q;
      }
      if (negative) exponent = -exponent;
    }
    // "1e400" gives 1 + 400 > 0 and fails. "1e-400" gives -399 and "0.001e-400" gives -400 - 2;
    // both read as zero.
    const long long magnitude = int_digits > 0 ? int_digits + exponent : exponent - leading_fraction_zeros;
    if (magnitude > 0) fail("number out of range");
    // An underflow keeps its sign, so "-1e-400" gives -0.0.
    return positive ? 0.0 : -0.0;
  }
  if (ec != std::errc() || ptr != p_) fail("invalid number");
  if (std::isinf(value)) fail("number out of range");
  return value;
}

// Checks a number's syntax and drops its value; skip_value has already called before_value.
void TextReader::skip_number() {
  const int c = peek_ws();
  if (c == '-') {
    ++p_;
    parse_number_after_sign(false);
  } else {
    parse_number_after_sign(true);
  }
}

// If no escape appears, the result is a view into the input text. `high` ORs together every byte
// seen, so UTF-8 validation runs only when some byte is at least 0x80.
std::string_view TextReader::parse_string_view() {
  // p_ is just past the opening quote.
  const char* start = p_;
  unsigned char high = 0;
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view text(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      if (high & 0x80 && !is_valid_utf8(text)) fail("invalid unicode code point");
      return text;
    }
    if (c == '\\') {
      // Once an escape appears, the prefix so far moves into scratch_ and the returned view points
      // there. That view is overwritten by the next string read, which is why callers copy a key
      // before reading its value.
      scratch_.assign(start, p_);
      // The scan moves on to the closing quote so that the error points past the string, the same
      // place the error at the end of the fast path points to.
      if (high & 0x80 && !is_valid_utf8(scratch_)) {
        while (p_ < end_ && *p_ != '"') ++p_;
        if (p_ < end_) ++p_;
        fail("invalid unicode code point");
      }
      parse_string_into(scratch_);
      return scratch_;
    }
    // A raw control byte inside a string fails, and the position is just after it.
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    high |= c;
    ++p_;
  }
  fail("EOF while parsing a string");
}

// Continues a string into `out` from p_ (inside the string, at any byte) to its closing quote,
// decoding escapes.
void TextReader::parse_string_into(std::string& out) {
  // `run` marks the unescaped bytes not yet copied. flush validates each run before appending it;
  // the text that escapes produce comes from append_utf8.
  const char* run = p_;
  const auto flush = [&] {
    if (p_ > run) {
      const std::string_view piece(run, static_cast<std::size_t>(p_ - run));
      bool ascii = true;
      for (const char ch : piece) ascii &= static_cast<unsigned char>(ch) < 0x80;
      if (!ascii && !is_valid_utf8(piece)) {
        // Point past the whole string, as a validation of the finished text would.
        while (p_ < end_ && *p_ != '"') ++p_;
        if (p_ < end_) ++p_;
        fail("invalid unicode code point");
      }
      out.append(piece);
    }
  };
  while (true) {
    if (p_ == end_) {
      fail("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      flush();
      ++p_;
      return;
    }
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      ++p_;
      continue;
    }
    flush();
    ++p_;
    if (p_ == end_) fail("EOF while parsing a string");
    const char e = *p_++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Needs four bytes. A short text moves p_ to the end and fails as EOF; a byte that is not
        // a hex digit moves p_ past all four before failing.
        const auto hex4 = [&]() -> char32_t {
          if (end_ - p_ < 4) {
            p_ = end_;
            fail("EOF while parsing a string");
          }
          int v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(p_[k]);
            if (h < 0) {
              p_ += 4;
              fail("invalid escape");
            }
            v = v * 16 + h;
          }
          p_ += 4;
          return static_cast<char32_t>(v);
        };
        char32_t cp = hex4();
        // A low surrogate with no high surrogate before it is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ == end_ || *p_ != '\\') {
            if (p_ < end_) ++p_;
            fail("unexpected end of hex escape");
          }
          ++p_;
          if (p_ == end_ || *p_ != 'u') {
            if (p_ < end_) ++p_;
            fail("unexpected end of hex escape");
          }
          ++p_;
          const char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: fail("invalid escape");
    }
    // After each escape, a new run of unescaped bytes starts.
    run = p_;
  }
}

void TextReader::read_string(std::string& out) {
  before_value();
  if (peek_ws() != '"') fail_invalid_type("a string");
  ++p_;
  // Copies the text, because the view may point into scratch_ or into the input.
  out.assign(parse_string_view());
}

// In text, only a string names a variant. An object fails as an invalid type against `expected`;
// any other byte fails as "expected value".
std::string_view TextReader::read_variant_name(std::string_view expected) {
  before_value();
  const int c = peek_ws();
  if (c == '"') {
    ++p_;
    return parse_string_view();
  }
  if (c == '{') fail_invalid_type(expected);
  if (c == -1) fail_peek("EOF while parsing a value");
  fail_peek("expected value");
}

// The pushed flag tells next_element that no comma is due before the first element.
void TextReader::begin_seq(std::string_view expected) {
  before_value();
  if (peek_ws() != '[') fail_invalid_type(expected);
  enter();
  ++p_;
  first_.push_back(true);
}

// Leaves p_ on the first byte of the element. "[1,]" fails as a trailing comma, and "[1 2]" fails
// with "expected `,` or `]`".
bool TextReader::next_element() {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first_.back()) {
    ++p_;
    c = peek_ws();
  } else if (c == -1) {
    fail_peek("EOF while parsing a list");
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    fail_peek("expected `,` or `]`");
  }
  if (c == ']') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing a value");
  return true;
}

// Reached after next_element has returned false, or when a record's array form has used all its
// fields. For a two-field record, "[1,2,3]" then fails as trailing characters and "[1,2,]" as a
// trailing comma.
void TextReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    ++p_;
    first_.pop_back();
    leave();
    return;
  }
  if (c == ',') {
    ++p_;
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c == -1) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void TextReader::end_struct_seq() { end_seq(); }

void TextReader::begin_map(std::string_view expected) {
  before_value();
  if (peek_ws() != '{') fail_invalid_type(expected);
  enter();
  ++p_;
  first_.push_back(true);
}

// Leaves p_ just after the key's closing quote with colon_pending_ set. The key may be a view into
// scratch_.
bool TextReader::next_key(std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first_.back()) {
    ++p_;
    c = peek_ws();
  } else if (c == -1) {
    fail_peek("EOF while parsing an object");
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    fail_peek("expected `,` or `}`");
  }
  if (c == '"') {
    ++p_;
    key = parse_string_view();
    colon_pending_ = true;
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

// read_object calls this before it reports a missing field, so that error points past the closing
// brace.
void TextReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    ++p_;
    first_.pop_back();
    leave();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

// Both forms count one level of depth and push a first-element flag; the codec then reads an
// object by key or an array by position.
StructForm TextReader::begin_struct(std::string_view expected) {
  before_value();
  const int c = peek_ws();
  if (c == '{') {
    enter();
    ++p_;
    first_.push_back(true);
    return StructForm::Object;
  }
  if (c == '[') {
    enter();
    ++p_;
    first_.push_back(true);
    return StructForm::Array;
  }
  fail_invalid_type(expected);
}

// Looks only at the first byte, without consuming or checking anything; at EOF or on a byte that
// starts no value it gives nullopt.
std::optional<Value::Type> TextReader::peek_type() {
  before_value();
  const int c = peek_ws();
  switch (c) {
    case 'n': return Value::Type::Null;
    case 't':
    case 'f': return Value::Type::Bool;
    case '"': return Value::Type::String;
    case '[': return Value::Type::Array;
    case '{': return Value::Type::Object;
    default:
      if (c == '-' || (c >= 0 && is_digit(static_cast<char>(c)))) return Value::Type::Number;
      return std::nullopt;
  }
}

// Skips a record key the record does not know, while still checking the full syntax of the skipped
// value and the depth limit.
void TextReader::skip_value() {
  before_value();
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n': ++p_; parse_ident("ull"); return;
    case 't': ++p_; parse_ident("rue"); return;
    case 'f': ++p_; parse_ident("alse"); return;
    case '"': ++p_; parse_string_view(); return;
    case '[':
      begin_seq("");
      while (next_element()) skip_value();
      end_seq();
      return;
    case '{': {
      begin_map("");
      std::string_view key;
      while (next_key(key)) skip_value();
      end_map();
      return;
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        skip_number();
        return;
      }
      fail_peek("expected value");
  }
}

Value TextReader::read_value() {
  before_value();
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n': ++p_; parse_ident("ull"); return Value();
    case 't': ++p_; parse_ident("rue"); return Value(true);
    case 'f': ++p_; parse_ident("alse"); return Value(false);
    case '"': ++p_; return Value(std::string(parse_string_view()));
    case '[': {
      begin_seq("");
      Array items;
      while (next_element()) items.push_back(read_value());
      end_seq();
      return Value(std::move(items));
    }
    case '{': {
      begin_map("");
      Object members;
      std::string_view key;
      // The key is copied before the nested read, which may reuse scratch_; when a key is given
      // twice, the last value stays.
      while (next_key(key)) {
        std::string k(key);
        Value v = read_value();
        members.insert_or_assign(std::move(k), std::move(v));
      }
      end_map();
      return Value(std::move(members));
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        const bool positive = c != '-';
        if (!positive) ++p_;
        const Number n = parse_number_after_sign(positive);
        switch (n.kind) {
          case Number::Kind::U64: return Value(n.u);
          case Number::Kind::I64: return Value(n.i);
          case Number::Kind::F64: return Value(n.f);
        }
      }
      // Reached for a byte that starts no value, such as "x" or "+1".
      fail_peek("expected value");
  }
}

// ---------------------------------------------------------------------------------------------
// ValueReader

void ValueReader::fail(std::string message) const { throw Failure{Error{std::move(message), 0, 0}}; }

// Names the value found, e.g. "invalid type: string \"a\", expected u8"; it carries no position.
void ValueReader::fail_invalid_type(std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(current()), expected));
}

void ValueReader::fail_invalid_value(std::string unexpected, std::string_view expected) const {
  fail(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

// Nothing is consumed in a tree; the current value is only inspected.
bool ValueReader::take_null() { return current().is_null(); }

bool ValueReader::read_bool() {
  if (const auto b = current().as_bool()) return *b;
  fail_invalid_type("a boolean");
}

// The storage indexes 2, 3 and 4 give u64, i64 and f64, so the integer and float kinds that a text
// parse produced are kept.
Number ValueReader::read_number(std::string_view expected) {
  const auto& st = current().storage();
  switch (st.index()) {
    case 2: return {Number::Kind::U64, std::get<std::uint64_t>(st), 0, 0};
    case 3: return {Number::Kind::I64, 0, std::get<std::int64_t>(st), 0};
    case 4: return {Number::Kind::F64, 0, 0, std::get<double>(st)};
    default: fail_invalid_type(expected);
  }
}

void ValueReader::read_string(std::string& out) {
  if (const auto* s = current().if_string()) {
    out = *s;
    return;
  }
  fail_invalid_type("a string");
}

// Unlike text, also accepts an object with a single key and returns that key: {"hevc": 1} names
// hevc. The member's value is not read.
std::string_view ValueReader::read_variant_name(std::string_view) {
  const Value& v = current();
  if (const auto* s = v.if_string()) return *s;
  if (const auto* o = v.if_object(); o && o->size() == 1) return o->begin()->first;
  if (v.is_object()) fail("invalid value: map, expected map with a single key");
  fail_invalid_type("string or map");
}

void ValueReader::begin_seq(std::string_view expected) {
  const Value& v = current();
  if (!v.is_array()) fail_invalid_type(expected);
  // The frame holds its container and an index; next_element makes each item in turn the current
  // value.
  stack_.push_back({&v, 0, {}, nullptr, Frame::Seq});
}

bool ValueReader::next_element() {
  Frame& f = stack_.back();
  const auto& items = *f.container->if_array();
  if (f.index >= items.size()) return false;
  f.current = &items[f.index++];
  return true;
}

void ValueReader::end_seq() { stack_.pop_back(); }

// A record's array form has read all its fields and the array still has more, e.g. three elements
// for two fields fail with "invalid length 3, expected fewer elements in array".
void ValueReader::end_struct_seq() {
  const Frame& f = stack_.back();
  const auto size = f.container->if_array()->size();
  if (f.index < size) fail(fmt::format("invalid length {}, expected fewer elements in array", size));
  stack_.pop_back();
}

void ValueReader::begin_map(std::string_view expected) {
  const Value& v = current();
  if (!v.is_object()) fail_invalid_type(expected);
  stack_.push_back({&v, 0, v.if_object()->begin(), nullptr, Frame::Map});
}

// Members come out in ascending key order, not in the order of the source text. A field's key and
// its alias can both be present, which still reports a duplicate.
bool ValueReader::next_key(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.it == f.container->if_object()->end()) return false;
  key = f.it->first;
  f.current = &f.it->second;
  ++f.it;
  return true;
}

void ValueReader::end_map() { stack_.pop_back(); }

StructForm ValueReader::begin_struct(std::string_view expected) {
  const Value& v = current();
  if (v.is_object()) {
    stack_.push_back({&v, 0, v.if_object()->begin(), nullptr, Frame::Map});
    return StructForm::Object;
  }
  if (v.is_array()) {
    stack_.push_back({&v, 0, {}, nullptr, Frame::Seq});
    return StructForm::Array;
  }
  fail_invalid_type(expected);
}

// Nothing to consume: next_key has already moved past the member.
void ValueReader::skip_value() {}

// Returns a copy of the whole subtree.
Value ValueReader::read_value() { return current(); }

// ---------------------------------------------------------------------------------------------

std::expected<Value, Error> parse(std::string_view text) {
  // Reads one value of any shape; only white space may follow it.
  try {
    TextReader r(text);
    Value v = r.read_value();
    r.finish();
    return v;
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

}  // namespace kestro::json
