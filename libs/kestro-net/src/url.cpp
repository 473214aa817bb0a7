/*
 * Splits URLs into a Url value with libcurl's URL API, and percent-encodes and decodes byte
 * strings. parse_url hands the text to a CURLU handle, then reads each part back through part,
 * which turns a missing part into an empty string and frees curl's copy. The port is parsed again
 * as a decimal number so that it fits the 16-bit field. The stored text is curl's own rendering of
 * the whole URL. percent_decode and percent_decode_exact share decode_percent; they differ only in
 * whether a stray "%" is kept or makes the call return no value.
 */
#include "kestro/net/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace kestro::net {
namespace {

// Releases the URL handle and each string that curl_url_get allocates.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// One part of the URL, or "" when it has none.
std::string part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  // Any error, including a part the URL lacks, gives "", so callers cannot tell an absent part
  // from an empty one.
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string copy(text);
  // The C string passed to curl would end at the first NUL and silently drop the rest; a strlen
  // shorter than size reveals such a byte.
  if (copy.size() != std::char_traits<char>::length(copy.c_str())) {
    return std::unexpected(std::string("a URL holds no NUL byte"));
  }
  // Any scheme, as written: no guessing of "http://" for a bare host name.
  const CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));

  Url url;
  url.scheme = part(u.get(), CURLUPART_SCHEME);
  url.user = part(u.get(), CURLUPART_USER);
  url.host = part(u.get(), CURLUPART_HOST);
  if (const std::string port = part(u.get(), CURLUPART_PORT); !port.empty()) {
    unsigned value = 0;
    // from_chars must consume the whole string: "8443" gives 8443, while a value over 65535 would
    // be cut short by the uint16 cast, so it is refused.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected(std::string("Port number was not a decimal number between 0 and 65535"));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path = part(u.get(), CURLUPART_PATH);
  url.query = part(u.get(), CURLUPART_QUERY);
  url.fragment = part(u.get(), CURLUPART_FRAGMENT);
  // The text is curl's normalised form of the URL, not the caller's input.
  url.text = part(u.get(), CURLUPART_URL);
  return url;
}

std::string percent_encode(std::string_view bytes, std::string_view also_keep) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // The cast to unsigned makes a byte such as 0xC3 split into nibbles 12 and 3, giving "%C3"; a
    // signed char would index HEX with a negative value.
    const auto c = static_cast<unsigned char>(ch);
    // Unreserved characters are kept as they are, and so is any character in also_keep; everything
    // else is escaped, so a space becomes "%20".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || also_keep.find(ch) != std::string_view::npos;
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `text`; a stray "%" stays as it is, or ends the decoding with no value when `exact`.
std::optional<std::string> decode_percent(std::string_view text, bool exact) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // hi is read only when two characters follow the %, and lo only when hi is a hex digit, so
    // both "%4" at the end and "%g1" count as stray.
    const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
    if (lo >= 0) {
      // For example, "%41" gives the byte 0x41 and skips both digits.
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (exact) {
      return std::nullopt;
    } else {
      // Only the % is pushed here; the characters after it are copied on later passes, so "%zz"
      // stays "%zz".
      bytes.push_back('%');
    }
  }
  return bytes;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // Dereferenced without a check because, with exact false, decode_percent returns a value on
  // every path.
  return *decode_percent(text, false);
}

std::optional<std::string> percent_decode_exact(std::string_view text) {
  return decode_percent(text, true);
}

}  // namespace kestro::net
