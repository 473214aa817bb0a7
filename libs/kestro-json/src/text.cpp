/*
 * UTF-8 helpers for text: decoding one character under a strict rule or a shape-only rule,
 * trimming and splitting on Unicode white space, counting and cutting by character, ASCII case
 * mapping, validation, lossy repair and encoding. Two private decoders do the byte work; on
 * failure each reports the length of the bad stretch, and loops that go on past one skip exactly
 * that length, so they always move at least one byte. Trimming, splitting, validating and
 * repairing all use the strict decoder, while char_count and take_chars look only at lead bytes
 * and validate nothing.
 */
#include "kestro/json/text.hpp"

#include <cstdint>
#include <cstring>

namespace kestro::json {

namespace {

// Decodes one character at s[i]; answers its length in bytes, or 0 for an invalid sequence (and
// then `bad` holds the length of the maximal invalid subpart, at least 1).
std::size_t decode(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // Allowed range for the first continuation byte; the lead byte narrows it below to reject
  // overlong forms, UTF-16 surrogates and values past U+10FFFF, and it resets to 80-BF after the
  // first step.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // E0 with a continuation below A0 would encode a value under U+0800, and ED with one above 9F
    // would encode a surrogate D800-DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // F0 below 90 would be overlong (under U+10000), and F4 above 8F would exceed U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5-FF and lone continuation bytes are never a valid lead.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // The lead plus the k-1 good continuations form one invalid subpart; for E2 82 41, k is 2,
      // so bad is 2 and the 41 is decoded on its own next.
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

// As decode(), but any lead byte 0xC0-0xF7 followed by the continuation bytes it announces is a character,
// whatever value they spell; otherwise `bad` covers the lead and the continuation bytes that follow it.
std::size_t decode_shape(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // No range checks here, so C0 80 decodes to 0 and ED A0 80 to the surrogate D800.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  out = cp;
  return len;
}

// The length of the run of ASCII bytes that starts at `i`, taken eight bytes at a time: nearly every text
// (base64 pictures above all) is mostly ASCII.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  // Written as a size difference rather than i + 8 <= size, which needs i to be at most s.size().
  while (s.size() - i >= 8) {
    std::uint64_t word;
    // memcpy sidesteps alignment and aliasing rules; a set high bit in any of the eight bytes
    // sends the rest to the bytewise loop.
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

Utf8Char decode_utf8(std::string_view s, std::size_t at, Utf8Policy policy) {
  char32_t c = 0;
  std::size_t bad = 0;
  const std::size_t len = policy == Utf8Policy::Strict ? decode(s, at, c, bad) : decode_shape(s, at, c, bad);
  // A failed decode still reports a size of at least 1, so a caller that advances by size always
  // moves forward.
  if (len == 0) return {U'\uFFFD', bad, false};
  return {c, len, true};
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode(s, i, c, bad);
    // An invalid sequence ends the trim just as a non-space character does.
    if (len == 0 || !is_unicode_whitespace(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the trailing run of white space starts.
  std::size_t i = 0;
  std::size_t keep = 0;
  while (i < s.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t len = decode(s, i, c, bad);
    // Invalid bytes count as content: the kept part runs at least through them.
    if (len == 0) {
      i += bad;
      keep = i;
      continue;
    }
    i += len;
    // For "ab " followed by C2 A0 (U+00A0), keep stops at 2 and both trailing spaces go.
    if (!is_unicode_whitespace(c)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode(s, i, c, bad);
    // Invalid bytes are not white space, so they stay inside the piece around them.
    if (len != 0 && is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) pieces.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    // bad is at least 1, so the loop always advances.
    i += len != 0 ? len : bad;
  }
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    // Only a CR directly before a found LF is dropped; a CR at the very end with no LF stays in
    // the last line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Input ending in LF yields no empty last line: "a\n" gives just ["a"], and an empty input
    // gives no lines.
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char ch : s) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so stray continuation bytes
    // add nothing and invalid leads count as one each.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of character n+1, keeping the continuation bytes of the nth; for
      // "héllo" and n = 2 the result is the 3 bytes of "hé".
      if (seen == n) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  // Forward, where the characters are known: count them, then skip all but the last n.
  std::size_t total = 0;
  // Each invalid subpart counts as one character here, the same way decode_utf8 steps over it.
  for (std::size_t i = 0; i < s.size(); ++total) i += decode_utf8(s, i).size;
  std::size_t at = 0;
  // With 5 characters and n = 2, three are skipped; with n at or above the total, nothing is
  // skipped and the whole string comes back.
  for (std::size_t skip = total > n ? total - n : 0; skip > 0; --skip) at += decode_utf8(s, at).size;
  return s.substr(at);
}

std::string_view quoted_part(std::string_view s) {
  return take_chars(s, QUOTED_CHARS);
}

std::string clipped_text(std::string_view s) {
  const std::string_view part = quoted_part(s);
  std::string out(part);
  // The ellipsis is appended only when the quoted part was actually cut short.
  if (part.size() < s.size()) out += "…";
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; bytes of multi-byte UTF-8 characters lie outside A-Z and stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Skips plain ASCII quickly; only the bytes after a run go through the strict decoder.
    i += ascii_run(s, i);
    if (i == s.size()) break;
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode(s, i, c, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: each invalid stretch, even one byte, becomes the three-byte replacement
  // character, so the output can grow past the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t ascii = ascii_run(bytes, i); ascii > 0) {
      out.append(bytes.substr(i, ascii));
      i += ascii;
      continue;
    }
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode(bytes, i, c, bad);
    if (len == 0) {
      // U+FFFD in UTF-8; one replacement per maximal invalid subpart, as decode measures it.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kestro::json
