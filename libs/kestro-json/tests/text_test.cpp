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

}  // namespace
