/*
 * Checks the parser's error sentences and positions, and what a successful parse yields. Each
 * error reads as a sentence followed by "at line L column C", where lines start at 1 and columns
 * count bytes from 0 at a line start, so an empty input is column 0 and a fault in the first byte
 * is column 1. The other tests pin down which number kind a literal becomes, how escapes and raw
 * UTF-8 decode, and which of two equal keys survives.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestro/json/json.hpp"

namespace {

using kestro::json::parse;
using kestro::json::Value;

// One input and the exact error text it must produce.
struct Case {
  std::string input;
  std::string error;  // empty: parses
};

class ParseErrors : public testing::TestWithParam<Case> {};

// Inputs with an empty expected error must parse, and the error is printed if they do not.
TEST_P(ParseErrors, SentenceAndPlace) {
  const auto v = parse(GetParam().input);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(v.has_value()) << GetParam().input << ": " << v.error().to_string();
    return;
  }
  ASSERT_FALSE(v.has_value()) << GetParam().input;
  EXPECT_EQ(v.error().to_string(), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ParseErrors,
    testing::Values(Case{"", "EOF while parsing a value at line 1 column 0"},
                    Case{"   \n  ", "EOF while parsing a value at line 2 column 2"},
                    Case{"x", "expected value at line 1 column 1"},
                    Case{"nul", "EOF while parsing a value at line 1 column 3"},
                    Case{"nulx", "expected ident at line 1 column 4"},
                    Case{"[1,]", "trailing comma at line 1 column 4"},
                    Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                    Case{"[1", "EOF while parsing a list at line 1 column 2"},
                    Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                    Case{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
                    Case{"{1:2}", "key must be a string at line 1 column 2"},
                    Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
                    Case{"\"a\\qb\"", "invalid escape at line 1 column 4"},
                    Case{"\"a\\u12\"", "EOF while parsing a string at line 1 column 7"},
                    Case{"\"a\\u12x4\"", "invalid escape at line 1 column 8"},
                    Case{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
                    Case{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
                    Case{"\"\\ud83d\\ude00\"", ""},
                    Case{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
                    Case{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
                    Case{"-", "EOF while parsing a value at line 1 column 1"},
                    Case{"-x", "invalid number at line 1 column 2"},
                    Case{"1.", "EOF while parsing a value at line 1 column 2"},
                    Case{"1.e5", "invalid number at line 1 column 3"},
                    Case{"1e", "EOF while parsing a value at line 1 column 2"},
                    Case{"1e+x", "invalid number at line 1 column 4"},
                    Case{"00", "invalid number at line 1 column 2"},
                    Case{"1e309", "number out of range at line 1 column 5"},
                    Case{"-1e309", "number out of range at line 1 column 6"},
                    Case{"1e-400", ""},
                    Case{"{} {}", "trailing characters at line 1 column 4"},
                    Case{"[]\n\t \r\n", ""},
                    Case{std::string(127, '[') + std::string(127, ']'), ""},
                    Case{std::string(128, '['), "recursion limit exceeded at line 1 column 128"}));

// Non-negative integers become u64 and negative ones i64; a point, an exponent or a value past
// either integer range becomes f64, and so does -0, which no integer kind can hold. Hence 1 and
// 1.0 compare unequal.
TEST(Reader, NumbersKeepTheirKind) {
  EXPECT_EQ(*parse("1"), Value(std::uint64_t{1}));
  EXPECT_TRUE(parse("1.0")->is_f64());
  EXPECT_TRUE(parse("-1")->is_i64());
  EXPECT_FALSE(*parse("1") == *parse("1.0"));
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  EXPECT_TRUE(parse("18446744073709551616")->is_f64());
  EXPECT_TRUE(parse("-9223372036854775809")->is_f64());
  EXPECT_TRUE(parse("-0")->is_f64());
  // Underflow rounds to zero instead of failing; the next two checks need correctly rounded
  // conversion, the last at the smallest normal double.
  EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
  EXPECT_EQ(parse("2.2250738585072014e-308")->as_f64(), 2.2250738585072014e-308);
}

TEST(Reader, StringsDecodeEscapesAndKeepUtf8) {
  EXPECT_EQ(parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")")->as_str(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(parse("\"h\xc3\xa9llo\"")->as_str(), "h\xc3\xa9llo");
}

// {"b":1,"a":2,"b":3} keeps b = 3 and writes a before b.
TEST(Reader, ObjectsKeepTheLastOfTwoEqualKeysAndSortKeys) {
  const auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(kestro::json::to_string(*v), R"({"a":2,"b":3})");
}

TEST(Reader, LineAndColumnCountBytes) {
  const auto v = parse("{\n  \"a\": [1, 2],\n  \"h\xc3\xa9\": trux\n}");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().line, 3u);
  EXPECT_EQ(v.error().column, 13u);
  EXPECT_EQ(v.error().message, "expected ident");
}

}  // namespace
