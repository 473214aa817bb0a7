#pragma once
// Absolute URLs, parsed by libcurl's URL parser (the same one the client sends with).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::net {

struct Url {
  std::string scheme;                 // lower case: "https"
  std::string user;                   // "" when none
  std::string host;                   // "example.org", "127.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;  // only when the text names one
  std::string path;                   // "/" at least
  std::string query;                  // without the "?"; "" when none
  std::string fragment;               // without the "#"; "" when none
  std::string text;                   // the whole URL as libcurl normalises it
};

// Parses an absolute URL of any scheme (a link such as "reelharbor://auth?state=…" too). Nothing is
// percent-decoded. The error is libcurl's sentence ("Malformed input to a URL function", …).
std::expected<Url, std::string> parse_url(std::string_view text);

// RFC 3986 percent-encoding byte by byte: A-Z a-z 0-9 - . _ ~ and the bytes of `also_keep` stay, every other
// byte becomes "%XX" (upper-case hex): percent_encode("a b/é", "/") is "a%20b/%C3%A9".
std::string percent_encode(std::string_view bytes, std::string_view also_keep = {});

// The bytes that `text` percent-encodes: each "%XX" (either case of hex) becomes its byte; a "%" without two hex
// digits after it stays as it is. The bytes need not be UTF-8.
std::string percent_decode(std::string_view text);
// The same, where a "%" without two hex digits after it makes the whole text invalid (no value).
std::optional<std::string> percent_decode_exact(std::string_view text);

}  // namespace kestro::net
