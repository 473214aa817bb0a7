// The editor's one-line timeline summary, its clock times, the take identity, and the number and word
// reading they share with the planner.

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "editor_text.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/editor/editor.hpp"

namespace kestro::project {

namespace editor_text {

namespace {

// ASCII digits only, whatever the locale.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decodes one UTF-8 character at `i`; an invalid byte counts as one character that is no white space.
char32_t next_char(std::string_view s, std::size_t& i) {
  // The lead byte gives the length: below 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3, 11110xxx
  // is 4, and anything else is invalid. On error only one byte is consumed, so the next byte is
  // read afresh.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte's payload bits, then six bits from each continuation byte. For example C3 A9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

// The sign is removed before the scan and put back at the end, so from_chars only ever sees an
// unsigned body. This is also how "+5" and "-inf" are read. "--5" fails the scan.
std::optional<double> parse_f64(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string word = kestro::json::ascii_lower(body);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] or . digits, then an optional exponent with at least one digit.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the point: "5." and ".5" pass, "." alone does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Any trailing text is refused, so "1.5s" and "5e" give nothing.
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // The scan has made sure a digit follows the exponent letter, so the index after it is valid.
  // For example "1e-400" gives 0 and "1e400" gives infinity.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; the nearest double is infinity or zero.
    const bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                      body[body.find_first_of("eE") + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A lone "+" leaves empty text and gives nothing; "18446744073709551616" overflows and gives
// nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The words are views into `s`, so `s` must outlive them. Invalid bytes stay inside words; `start`
// holds the first byte of the current word.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = next_char(s, i);
    if (kestro::json::is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace editor_text

// Tracks are id:kind:label and clips are "id start-end", each list separated by commas. For
// example "duration 5000 ms. tracks video:video:Video. clips c1 0-5000."
std::string summary(const Timeline& timeline) {
  std::string tracks, clips;
  for (const TimelineTrack& t : timeline.tracks) {
    if (!tracks.empty()) tracks += ", ";
    tracks += fmt::format("{}:{}:{}", t.id, t.kind, t.label);
  }
  for (const TimelineClip& c : timeline.clips) {
    if (!clips.empty()) clips += ", ";
    clips += fmt::format("{} {}-{}", c.id, c.start_ms, c.end_ms);
  }
  return fmt::format("duration {} ms. tracks {}. clips {}.", timeline.duration_ms, tracks, clips);
}

// Three forms are accepted: plain milliseconds ("1500" gives 1500), m:ss ("2:05.5" gives 125500),
// and h:mm:ss with minutes below 60. Seconds must be from 0 up to but not including 60.
std::optional<std::uint64_t> clock_ms(std::string_view text) {
  using editor_text::parse_f64;
  using editor_text::parse_u64;
  const std::string_view t = kestro::json::trim(text);
  if (t.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  // Splits at every colon and keeps empty parts, so "5:" and "1::2" fail when their empty part is
  // parsed.
  for (std::size_t from = 0;;) {
    const auto colon = t.find(':', from);
    parts.push_back(t.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  const auto seconds_of = [](std::string_view s) -> std::optional<double> {
    const auto v = parse_f64(s);
    // The negated range test also refuses NaN and infinity.
    if (!v || !(*v >= 0.0 && *v < 60.0)) return std::nullopt;
    return v;
  };
  // Rounded half away from zero, saturating at the largest u64.
  const auto to_ms = [](double seconds) -> std::uint64_t {
    const double ms = std::round(seconds * 1000.0);
    // 18446744073709551616.0 is 2^64, so minutes large enough to go past the u64 range saturate
    // instead of wrapping.
    if (!(ms < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
  };
  switch (parts.size()) {
    case 1: {
      // `t` is not empty here, so front() is valid. parse_u64 alone would accept a leading "+".
      if (parts[0].front() == '+') return std::nullopt;  // digits only
      return parse_u64(parts[0]);
    }
    case 2: {
      const auto minutes = parse_u64(parts[0]);
      const auto seconds = seconds_of(parts[1]);
      if (!minutes || !seconds) return std::nullopt;
      return to_ms(*seconds + static_cast<double>(*minutes) * 60.0);
    }
    case 3: {
      const auto hours = parse_u64(parts[0]);
      const auto minutes = parse_u64(parts[1]);
      const auto seconds = seconds_of(parts[2]);
      if (!hours || !minutes || *minutes >= 60 || !seconds) return std::nullopt;
      return to_ms(*seconds + static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0);
    }
    default:
      return std::nullopt;
  }
}

// The file size and modification time in milliseconds from stat, or nothing if stat fails. A time
// before the epoch leaves modified_ms at 0.
std::optional<VideoIdentity> video_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  VideoIdentity id{.bytes = static_cast<std::uint64_t>(st.st_size), .modified_ms = 0};
  if (st.st_mtim.tv_sec >= 0) {
    const auto sec = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Checks before multiplying, so that sec * 1000 + ms cannot wrap; past the range it saturates
    // at the largest u64.
    id.modified_ms = sec > (kMax - ms) / 1000 ? kMax : sec * 1000 + ms;
  }
  return id;
}

}  // namespace kestro::project
