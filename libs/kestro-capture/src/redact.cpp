/*
 * Takes secrets out of text before it is shown, for example ffmpeg's error output, in three passes
 * in a fixed order. First, RTMP and RTMPS addresses are cut down to their scheme, host and first
 * path segment. Then the values of "authorization=" and "bearer=" are replaced by "***". Last,
 * each copy of the KESTROVA_STREAM_KEY environment value is masked as well.
 */
#include "kestro/capture/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"

namespace kestro::capture::publish {
namespace {

// The position of the first white-space character at or after `from`, or the end of the text.
std::size_t token_end(std::string_view s, std::size_t from, std::string_view also_stop = {}) {
  // Stops at any character of `also_stop` before decoding, so a single-byte delimiter such as '&'
  // ends the token as whitespace does.
  std::size_t at = from;
  while (at < s.size()) {
    if (also_stop.find(s[at]) != std::string_view::npos) return at;
    const auto ch = kestro::json::decode_utf8(s, at, kestro::json::Utf8Policy::Lenient);
    if (kestro::json::is_unicode_whitespace(ch.c)) return at;
    at += ch.size;
  }
  return s.size();
}

std::string short_rtmp(std::string_view token) {
  const std::size_t sep = token.find("://");
  const std::string_view scheme = token.substr(0, sep);
  std::string_view rest = token.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  std::string out(scheme);
  out += "://";
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    out += rest;
    return out;
  }
  if (slash == 0) return out;
  out += rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);
  while (!path.empty()) {
    const std::size_t next = path.find('/');
    const std::string_view segment = path.substr(0, next);
    if (!segment.empty()) {
      out += '/';
      out += segment;
      break;
    }
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }
  return out;
}

std::string shorten_rtmp_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t plain = text.find("rtmp://", at);
    const std::size_t secure = text.find("rtmps://", at);
    const std::size_t start = std::min(plain, secure);
    if (start == std::string_view::npos) break;
    out.append(text.substr(at, start - at));
    // The address runs to the next whitespace, so its query and fragment reach short_rtmp and are
    // cut there.
    const std::size_t end = token_end(text, start);
    out += short_rtmp(text.substr(start, end - start));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// Uses whichever name occurs first, keeps the name and masks its value up to whitespace or '&':
// "a?bearer=xyz&b=1" becomes "a?bearer=***&b=1". The names match case-sensitively, and an empty
// value still gets "***".
std::string mask_query_tokens(std::string_view text) {
  constexpr std::array<std::string_view, 2> kNames = {"authorization=", "bearer="};
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t found = std::string_view::npos;
    std::size_t name_len = 0;
    for (const std::string_view name : kNames) {
      const std::size_t pos = text.find(name, at);
      if (pos < found) {
        found = pos;
        name_len = name.size();
      }
    }
    if (found == std::string_view::npos) break;
    const std::size_t value = found + name_len;
    out.append(text.substr(at, value - at));
    out += "***";
    at = token_end(text, value, "&");
  }
  out.append(text.substr(at));
  return out;
}

std::string mask_key(std::string text) {
  const auto key = kestro::sys::env_text("KESTROVA_STREAM_KEY");
  if (!key) return text;
  const std::string_view trimmed = kestro::json::trim(*key);
  // A value under 8 characters once trimmed leaves the text unchanged.
  if (trimmed.size() < 8) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t pos = text.find(trimmed, at);
    if (pos == std::string::npos) break;
    out.append(text, at, pos - at);
    out += "***";
    at = pos + trimmed.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::string redact_stream_secrets(std::string_view text) {
  // The key pass runs last, on text that the first two passes have already shortened and masked.
  return mask_key(mask_query_tokens(shorten_rtmp_addresses(text)));
}

}  // namespace kestro::capture::publish
