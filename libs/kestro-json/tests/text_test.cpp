#include <gtest/gtest.h>

#include <string>

#include "kestro/json/text.hpp"

namespace {

using namespace kestro::json;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\t \u00a0\u2003 Studio\u3000\n"), "Studio");
  EXPECT_EQ(trim("\u200bStudio"), "\u200bStudio");  // zero width space is no white space
  EXPECT_EQ(trim(" a b "), "a b");
  EXPECT_EQ(trim("\u2029"), "");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x \xc2\x85"), "  x");
}

TEST(Text, CountsAndCutsByCharacters) {
  EXPECT_EQ(char_count("h\u00e9llo \U0001F600"), 7u);
  EXPECT_EQ(take_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(take_chars("\U0001F600\U0001F600", 1), "\U0001F600");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(Text, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(ascii_lower("MP4 \u00c9"), "mp4 \u00c9");
  EXPECT_EQ(ascii_upper("webm"), "WEBM");
  EXPECT_TRUE(eq_ignore_ascii_case("WebM", "wEBm"));
  EXPECT_FALSE(eq_ignore_ascii_case("\u00e9", "\u00c9"));
}

TEST(Text, LossyDecodingReplacesEachInvalidRun) {
  EXPECT_EQ(from_utf8_lossy("ok"), "ok");
  EXPECT_EQ(from_utf8_lossy("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(from_utf8_lossy("\xe2\x82"), "\uFFFD");          // truncated sequence: one replacement
  EXPECT_EQ(from_utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: each byte
  EXPECT_TRUE(is_valid_utf8("h\u00e9"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
}

TEST(Text, DecodesOneCharacterOrTheReplacementOverTheInvalidPart) {
  struct Case {
    std::string text;
    std::size_t at;
    char32_t c;
    std::size_t size;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1},
      {"x\u00e9", 1, U'\u00e9', 2},
      {"\u20ac!", 0, U'\u20ac', 3},
      {"\U0001F600", 0, U'\U0001F600', 4},
      {"\xff", 0, U'\uFFFD', 1},              // starts nothing
      {"\xc0\xaf", 0, U'\uFFFD', 1},          // overlong
      {"\xed\xa0\x80", 0, U'\uFFFD', 1},      // surrogate
      {"\xe2\x82", 0, U'\uFFFD', 2},          // cut short: the valid prefix goes as one
      {"\xf0\x9f\x98x", 0, U'\uFFFD', 3},
      {"\xf4\x90\x80\x80", 0, U'\uFFFD', 1},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    const Utf8Char got = decode_utf8(c.text, c.at);
    EXPECT_EQ(got.c, c.c) << c.text;
    EXPECT_EQ(got.size, c.size) << c.text;
  }
}

// Long ASCII runs are checked eight bytes at a time: a bad byte is found at every offset and both sides of it
// are kept.
TEST(Text, InvalidByteIsFoundAtEveryOffsetOfALongText) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text[at] = '\xff';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    std::string want = std::string(at, 'a') + "\uFFFD" + std::string(39 - at, 'a');
    EXPECT_EQ(from_utf8_lossy(text), want) << at;
    text[at] = 'b';
    EXPECT_TRUE(is_valid_utf8(text)) << at;
  }
}

}  // namespace
