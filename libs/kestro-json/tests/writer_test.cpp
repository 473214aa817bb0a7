/*
 * Checks the JSON writer. Doubles and floats must come out as the shortest text that parses back
 * to the same value, whole numbers keep a ".0" until they switch to an exponent, and non-finite
 * values become null. Strings escape only quotes, backslashes and control bytes. Compact and
 * pretty output list object members in key order. A long string has its escape found at any
 * offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestro/json/json.hpp"

namespace {

using kestro::json::Value;

// One case: the double to write and the exact text expected for it.
struct FloatCase {
  double value;
  const char* text;
};

class Floats : public testing::TestWithParam<FloatCase> {};

TEST_P(Floats, ShortestTextThatReadsBack) {
  std::string out;
  kestro::json::append_f64(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
  // Non-finite values are written as null, which cannot read back to them, so only finite values
  // are checked by parsing.
  if (std::isfinite(GetParam().value)) {
    EXPECT_EQ(kestro::json::parse(out)->as_f64(), GetParam().value);
  }
}

// The cases sit on the layout's boundaries. 1e15 is still written out with ".0", but 1e16 switches
// to an exponent. 0.00001 stays decimal, but 0.000001 becomes 1e-6. 5e-324 is the smallest
// subnormal double and 1.7976931348623157e308 the largest finite one.
INSTANTIATE_TEST_SUITE_P(Writer, Floats,
                         testing::Values(FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{1.0, "1.0"},
                                         FloatCase{60.0, "60.0"}, FloatCase{0.1, "0.1"}, FloatCase{1.5, "1.5"},
                                         FloatCase{-2.25, "-2.25"}, FloatCase{1e15, "1000000000000000.0"},
                                         FloatCase{1e16, "1e16"}, FloatCase{1.5e16, "1.5e16"},
                                         FloatCase{1e17, "1e17"}, FloatCase{123456.789, "123456.789"},
                                         FloatCase{0.0001, "0.0001"}, FloatCase{0.00001, "0.00001"}, FloatCase{0.000001, "1e-6"},
                                         FloatCase{1.5e-7, "1.5e-7"}, FloatCase{5e-324, "5e-324"},
                                         FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                                         FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                                         FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

// Floats get the shortest digits at float precision, so 0.1f prints "0.1" rather than the digits
// of its widened double. The float exponent switch is also lower: 1e13f already uses one, while
// 16777216 (2^24) is still written whole.
TEST(Writer, FloatsOf32BitsUseTheirOwnShortestDigits) {
  std::string out;
  kestro::json::append_f32(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  out.clear();
  kestro::json::append_f32(out, 1e13f);
  EXPECT_EQ(out, "1e13");
  out.clear();
  kestro::json::append_f32(out, 16777216.0f);
  EXPECT_EQ(out, "16777216.0");
}

TEST(Writer, StringsEscapeOnlyWhatJsonNeeds) {
  std::string out;
  kestro::json::append_string(out, "q\"b\\s/\x01\x1f\x7f\xc3\xa9\b\f\n\r\t");
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\u0001\\u001f\x7f\xc3\xa9\\b\\f\\n\\r\\t\"");
}

TEST(Writer, PrettyAndCompactLayouts) {
  const Value v = Value::object({{"b", Value::array({1, Value::object(), Value::array()})},
                                 {"a", Value::object({{"x", nullptr}})},
                                 {"c", "t"}});
  // Members were given as b, a, c but come out as a, b, c, with no spaces in compact form.
  EXPECT_EQ(kestro::json::to_string(v), R"({"a":{"x":null},"b":[1,{},[]],"c":"t"})");
  // Pretty form indents two spaces per level and puts ": " after each key. Empty containers stay
  // on one line as {} and [].
  EXPECT_EQ(kestro::json::to_string_pretty(v),
            "{\n  \"a\": {\n    \"x\": null\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ],\n  \"c\": \"t\"\n}");
  EXPECT_EQ(kestro::json::to_string_pretty(Value::array()), "[]");
  EXPECT_EQ(kestro::json::to_string_pretty(Value(-5)), "-5");
}

TEST(Writer, ValuesDropNonFiniteFloats) {
  // The constructor itself turns infinity into null, before any writing.
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(kestro::json::to_string(Value::array({1.0, std::nan("")})), "[1.0,null]");
}

}  // namespace

namespace {

// The writer skips plain bytes in blocks: a character that needs escaping is found at any offset.
TEST(Writer, EscapesAtEveryOffsetOfLongStrings) {
  // Each special byte is tried at every one of the 40 offsets, so it lands at every position a
  // block of skipped bytes can end at.
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = special;
      text[(at + 17) % 40] = '\xc3';  // a byte above 0x7f is never escaped
      std::string out;
      kestro::json::append_string(out, text);
      const auto back = kestro::json::parse(out);
      // The first round proves the high byte was passed through raw: parse rejects the output.
      ASSERT_FALSE(back.has_value()) << "the lone \\xc3 makes invalid UTF-8";
      text[(at + 17) % 40] = 'b';
      out.clear();
      kestro::json::append_string(out, text);
      ASSERT_EQ(kestro::json::parse(out)->as_str(), text) << at;
      EXPECT_EQ(out.size(), 42 + (special == '"' || special == '\\' || special == '\n' ? 1 : 5)) << at;
    }
  }
}

}  // namespace
