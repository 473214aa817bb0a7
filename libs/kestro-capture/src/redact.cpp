#include "kestro/capture/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kestro/json/text.hpp"
#include "text_util.hpp"

namespace kestro::capture::publish {
namespace {

// Decodes the UTF-8 character at `at`; nothing for an invalid sequence (which is never white space).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return std::pair{static_cast<char32_t>(b0), std::size_t{1}};
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return std::pair{c, len};
}

// The position of the first white-space character at or after `from`, or the end of the text.
std::size_t token_end(std::string_view s, std::size_t from, std::string_view also_stop = {}) {
  std::size_t at = from;
  while (at < s.size()) {
    if (also_stop.find(s[at]) != std::string_view::npos) return at;
    const auto ch = decode_at(s, at);
    if (!ch) {
      ++at;
      continue;
    }
    if (kestro::json::is_unicode_whitespace(ch->first)) return at;
    at += ch->second;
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
    const std::size_t end = token_end(text, start);
    out += short_rtmp(text.substr(start, end - start));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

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
  const auto key = kestro::capture::detail::env_text("KESTROVA_STREAM_KEY");
  if (!key) return text;
  const std::string_view trimmed = kestro::json::trim(*key);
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
  return mask_key(mask_query_tokens(shorten_rtmp_addresses(text)));
}

}  // namespace kestro::capture::publish
