#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

TEST(Text, SplitsAtRunsOfWhiteSpaceAndAtLineEnds) {
  using Pieces = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    Pieces words;
    Pieces lines;
  } cases[] = {
      {"", {}, {}},
      {"GET /media?path=x HTTP/1.1", {"GET", "/media?path=x", "HTTP/1.1"}, {"GET /media?path=x HTTP/1.1"}},
      {" \t a\u3000\u00a0b \n", {"a", "b"}, {" \t a\u3000\u00a0b "}},
      {"one\r\ntwo\n\nthree", {"one", "two", "three"}, {"one", "two", "", "three"}},
      {"a\rb\n", {"a", "b"}, {"a\rb"}},  // a carriage return counts only before a line feed
      {"\n", {}, {""}},
      // An invalid byte is a character, never white space; an overlong space does not split.
      {"x\xff y\xc0\xa0z", {"x\xff", "y\xc0\xa0z"}, {"x\xff y\xc0\xa0z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  }
}

TEST(Text, CountsAndCutsByCharacters) {
  EXPECT_EQ(char_count("h\u00e9llo \U0001F600"), 7u);
  EXPECT_EQ(take_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(take_chars("\U0001F600\U0001F600", 1), "\U0001F600");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(Text, LastCharsNeverStartInsideACharacter) {
  const struct {
    const char* name;
    std::string_view text;
    std::size_t n;
    std::string_view tail;
  } cases[] = {
      {"ascii", "abcdef", 3, "def"},
      {"shorter than n", "ab", 5, "ab"},
      {"none", "abc", 0, ""},
      {"empty", "", 3, ""},
      {"two-byte characters", "h\u00e9ll\u00e9", 2, "l\u00e9"},
      {"four-byte characters", "a\U0001F600\U0001F601", 2, "\U0001F600\U0001F601"},
      // A tail kept by bytes may begin with the end of a character: each stray byte is one character.
      {"cut two-byte at the start", "\xA9llo", 3, "llo"},
      {"cut two-byte, all asked for", "\xA9llo", 4, "\xA9llo"},
      {"cut four-byte at the start", "\x9F\x98\x80" "ab", 3, "\x80" "ab"},
      // A sequence cut at the end is one character over its bytes, as from_utf8_lossy replaces it.
      {"cut three-byte at the end", "ab\xE2\x82", 1, "\xE2\x82"},
      {"cut four-byte at the end", "ab\xF0\x9F\x98", 2, "b\xF0\x9F\x98"},
      {"invalid lead bytes", "\xFF\xFE\xC0\x80x", 2, "\x80x"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_chars(c.text, c.n), c.tail) << c.name;

  // Stray continuation bytes count: a tail of n characters stays within 4 * n bytes.
  const std::string continuations(1000, '\x80');
  EXPECT_EQ(last_chars(continuations, 400).size(), 400u);
  std::string mixed;
  for (int i = 0; i < 100; ++i) mixed += "\U0001F600\xE2\x82";
  const std::string_view tail = last_chars(mixed, 7);
  EXPECT_EQ(char_count(from_utf8_lossy(tail)), 7u);
  EXPECT_LE(tail.size(), 4u * 7u);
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

// The two policies side by side on the malformed sequences that text from tools, devices and file names
// brings. Lenient keeps every sequence of the right shape whole (whatever value it spells) and lets a broken
// one cover its lead and the continuation bytes after it; Strict takes scalar values only.
TEST(Text, DecodesMalformedSequencesUnderEachPolicy) {
  struct Read {
    char32_t c;
    std::size_t size;
    bool valid;
  };
  struct Case {
    const char* what;
    std::string text;
    Read strict;
    Read lenient;
  };
  constexpr char32_t BAD = U'\uFFFD';
  const Case cases[] = {
      {"ascii", "a", {U'a', 1, true}, {U'a', 1, true}},
      {"two bytes", "\u00e9", {U'\u00e9', 2, true}, {U'\u00e9', 2, true}},
      {"four bytes", "\U0010FFFF", {U'\U0010FFFF', 4, true}, {U'\U0010FFFF', 4, true}},
      {"a real U+FFFD", "\uFFFD", {BAD, 3, true}, {BAD, 3, true}},
      {"stray continuation", "\x80", {BAD, 1, false}, {BAD, 1, false}},
      {"0xF8 starts nothing", "\xf8\x88\x80\x80\x80", {BAD, 1, false}, {BAD, 1, false}},
      {"0xFF starts nothing", "\xff", {BAD, 1, false}, {BAD, 1, false}},
      {"overlong space (C0)", "\xc0\xa0", {BAD, 1, false}, {U' ', 2, true}},
      {"overlong NUL (C0 80)", "\xc0\x80", {BAD, 1, false}, {0, 2, true}},
      {"overlong tab, three bytes", "\xe0\x80\x89", {BAD, 1, false}, {U'\t', 3, true}},
      {"overlong, four bytes", "\xf0\x82\x82\xac", {BAD, 1, false}, {U'\u20ac', 4, true}},
      {"surrogate", "\xed\xa0\x80", {BAD, 1, false}, {0xD800, 3, true}},
      {"above U+10FFFF (F4)", "\xf4\x90\x80\x80", {BAD, 1, false}, {0x110000, 4, true}},
      {"above U+10FFFF (F7)", "\xf7\xbf\xbf\xbf", {BAD, 1, false}, {0x1FFFFF, 4, true}},
      {"cut at the end", "\xe2\x82", {BAD, 2, false}, {BAD, 2, false}},
      {"cut by ASCII", "\xe2\x82x", {BAD, 2, false}, {BAD, 2, false}},
      {"cut by a space", "\xc3 ", {BAD, 1, false}, {BAD, 1, false}},
      {"cut by a new lead", "\xf0\x9f\xc3\xa9", {BAD, 2, false}, {BAD, 2, false}},
      {"overlong cut short", "\xe0\x80x", {BAD, 1, false}, {BAD, 2, false}},
      {"surrogate cut short", "\xed\xa0", {BAD, 1, false}, {BAD, 2, false}},
  };
  for (const Case& c : cases) {
    const Utf8Char strict = decode_utf8(c.text, 0);
    EXPECT_EQ(strict.c, c.strict.c) << c.what;
    EXPECT_EQ(strict.size, c.strict.size) << c.what;
    EXPECT_EQ(strict.valid, c.strict.valid) << c.what;
    const Utf8Char lenient = decode_utf8(c.text, 0, Utf8Policy::Lenient);
    EXPECT_EQ(lenient.c, c.lenient.c) << c.what;
    EXPECT_EQ(lenient.size, c.lenient.size) << c.what;
    EXPECT_EQ(lenient.valid, c.lenient.valid) << c.what;
  }
}

// A scan under either policy stays in step: every byte is covered once, and ASCII is never swallowed into a
// broken sequence before it (a scan for white space or a quote sees every ASCII byte).
TEST(Text, EveryPolicyStepsOverEachByteOnceAndStopsAtAscii) {
  const std::string text =
      "a\xc3 b\xe2\x82\"c\xf0\x9f\x98|\x80\x80\xed\xa0\x80\xc0\xa0\xf8\xff\xe0\x80\t\u00e9\U0001F600z";
  for (const Utf8Policy policy : {Utf8Policy::Strict, Utf8Policy::Lenient}) {
    std::string ascii;
    std::size_t at = 0;
    while (at < text.size()) {
      if (static_cast<unsigned char>(text[at]) < 0x80) ascii += text[at];
      const Utf8Char ch = decode_utf8(text, at, policy);
      ASSERT_GE(ch.size, 1u);
      for (std::size_t k = 1; k < ch.size; ++k) ASSERT_GE(static_cast<unsigned char>(text[at + k]), 0x80);
      at += ch.size;
    }
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(ascii, "a b\"c|\tz");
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
