#pragma once

// Text helpers shared by every subsystem. Text is UTF-8; "characters" are Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::json {

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The pieces of `s` between runs of Unicode white space, none empty. An invalid sequence is a character that is
// not white space.
std::vector<std::string_view> split_white_space(std::string_view s);
// The lines of `s`, split at "\n" with a "\r" before it removed; a last line without "\n" counts, a final "\n"
// starts no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

// Number of characters (not bytes). Invalid UTF-8 counts one per byte that starts no character.
std::size_t char_count(std::string_view s);
// The first `n` characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view s, std::size_t n);
// The last `n` characters (the whole text when it is shorter), read as from_utf8_lossy reads them: an invalid
// sequence counts as one character per maximal invalid subpart, so a tail never starts inside a character and
// takes at most 4 * n bytes.
std::string_view last_chars(std::string_view s, std::size_t n);

// A value quoted in an error sentence: its first QUOTED_CHARS characters, so that a sentence about a huge
// argument stays short. clipped_text adds "…" when something was left off.
inline constexpr std::size_t QUOTED_CHARS = 200;
std::string_view quoted_part(std::string_view s);
std::string clipped_text(std::string_view s);

// ASCII-only case folding: other bytes are left as they are.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// One character of UTF-8 text, the number of bytes it takes, and whether those bytes were a character at all
// (false: `c` is the U+FFFD put in place of an invalid sequence of `size` bytes).
struct Utf8Char {
  char32_t c = 0;
  std::size_t size = 0;
  bool valid = true;
};

// What a decoder takes for a character.
enum class Utf8Policy {
  // Unicode scalar values in their shortest form only. An invalid sequence reads as U+FFFD over its maximal
  // invalid subpart (at least one byte): the same replacement as from_utf8_lossy makes.
  Strict,
  // Every sequence of the right shape, a lead byte 0xC0-0xF7 followed by as many continuation bytes as it
  // announces, reads as the value its bits spell: overlong forms, surrogates and values up to 0x1FFFFF too.
  // Anything else reads as U+FFFD over the lead byte and the continuation bytes that follow it (one byte for
  // a stray continuation byte or 0xF8-0xFF). For text that comes from outside unchecked (tool output, file
  // and device names), where a scan must only stay in step with the characters.
  Lenient,
};

// The character that starts at byte `at` (< s.size()) of `s`, read under `policy`.
Utf8Char decode_utf8(std::string_view s, std::size_t at, Utf8Policy policy = Utf8Policy::Strict);

bool is_valid_utf8(std::string_view s);
// Replaces each invalid sequence with U+FFFD (one replacement per maximal invalid subpart).
std::string from_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace kestro::json
