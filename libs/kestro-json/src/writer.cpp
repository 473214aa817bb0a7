/*
 * Turns numbers and strings into JSON text and drives a streaming Writer that places commas, keys
 * and, in pretty mode, newlines with two-space indentation. Floats are printed as the shortest
 * digits that read back to the same value, then laid out positionally or with an exponent;
 * non-finite numbers become null. The Writer keeps one counter per open array or object on
 * counts_, so every open() needs a matching close() in nesting order, and values written here call
 * prefix() first.
 */
#include "kestro/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestro::json {

namespace {

// Lays out the shortest round-trip digits of a float. `sci` is std::to_chars' scientific form
// ("1.2345e+02"); `max_int` and `min_frac` bound where positional notation is used (16 and -5 for
// doubles, 13 and -6 for 32-bit floats), beyond which an exponent is written ("1e17", "1.5e-7").
void layout_float(std::string& out, std::string_view sci, int max_int, int min_frac) {
  // The sign is copied and stripped so the digit and exponent arithmetic below sees only the
  // magnitude; -0.0 arrives as "-0e+00" and leaves as "-0.0".
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  char digits[32];
  int n = 0;
  // Collects the significant digits without the point: "1.2345e+02" gives n = 5 and digits
  // "12345".
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exp10 = 0;
  // std::from_chars does not accept a leading '+', so it is skipped; a '-' is kept as part of the
  // exponent.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  const int k = kk - n;
  // A whole number within max_int digits is padded with zeros and gets ".0" so it still reads as a
  // float: "4e+03" has n = 1, kk = 4, k = 3 and becomes "4000.0".
  if (k >= 0 && kk <= max_int) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > min_frac && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, scientific to_chars yields the shortest digits that round-trip for a
  // double.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_float(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), 16, -5);
}

void append_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // The float overload gives the shortest digits for float itself, so 0.1f prints as 0.1 rather
  // than its widened double digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_float(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), 13, -6);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // run marks the first byte not yet copied; plain bytes are appended in one piece when an escape
  // or the end is reached.
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    // Skip eight plain bytes at a time (no control character, quote or backslash among them).
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t high = 0x8080808080808080ULL;
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t slash = w ^ (ones * '\\');
      // Per byte, (x - 0x01) & ~x sets the high bit when x is zero, and (w - 0x20) & ~w when the
      // byte is below 0x20; XOR with the repeated quote or backslash turns a match into zero.
      // Bytes of 0x80 and up clear their own flag through ~w, so UTF-8 passes, and a borrow that
      // flags a plain byte only sends it to the byte check below.
      const std::uint64_t special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
      if (special & high) break;
      p += 8;
    }
    // The word skip can land exactly on end, and stopping here keeps *p from reading past the
    // string.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xf];
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void Writer::indent() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

// A value right after a key gets no comma or indent, a top-level value gets neither, and inside a
// container the counter turns 0 into 1 so only the first element goes without a comma.
void Writer::prefix() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()) out_ += ',';
  counts_.back() = 1;
  if (pretty_) indent();
}

// Same separator logic as prefix(), but counts_ must hold an open object; after_key_ then makes
// the following value skip its own prefix.
void Writer::key(std::string_view k) {
  if (counts_.back()) out_ += ',';
  counts_.back() = 1;
  if (pretty_) indent();
  append_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::open(char c) {
  prefix();
  out_ += c;
  counts_.push_back(0);
}

// Pops before indenting so the closing bracket sits at the parent's depth; an empty container gets
// no newline and prints as [] or {}.
void Writer::close(char c) {
  const bool had = counts_.back() != 0;
  counts_.pop_back();
  if (pretty_ && had) indent();
  out_ += c;
}

void Writer::f64(double v) {
  prefix();
  // non_finite_ records that a null stood in for a non-finite number; the null is still written.
  if (!std::isfinite(v)) non_finite_ = true;
  append_f64(out_, v);
}

void Writer::f32(float v) {
  prefix();
  if (!std::isfinite(v)) non_finite_ = true;
  append_f32(out_, v);
}

void Writer::value(const Value& v) {
  const auto& st = v.storage();
  // The case numbers follow the order of the alternatives in Value's storage; arrays and objects
  // recurse, each object entry as key() then value().
  switch (st.index()) {
    case 0: null(); return;
    case 1: boolean(std::get<bool>(st)); return;
    case 2: u64(std::get<std::uint64_t>(st)); return;
    case 3: i64(std::get<std::int64_t>(st)); return;
    case 4: f64(std::get<double>(st)); return;
    case 5: string(std::get<std::string>(st)); return;
    case 6:
      begin_array();
      for (const auto& item : std::get<Array>(st)) value(item);
      end_array();
      return;
    default:
      begin_object();
      for (const auto& [k, item] : std::get<Object>(st)) {
        key(k);
        value(item);
      }
      end_object();
  }
}

}  // namespace kestro::json
