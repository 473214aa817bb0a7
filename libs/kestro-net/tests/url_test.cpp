/*
 * Table-driven tests of the URL helpers. parse_url splits absolute URLs into scheme, host, port,
 * path and query. percent_encode, percent_decode and percent_decode_exact convert between raw
 * bytes and escaped text. Each row is checked on its own and is named in the failure message.
 */
#include "kestro/net/url.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestro::net {
namespace {

TEST(Url, SplitsAbsoluteUrlsOfAnyScheme) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
    const char* query;
  };
  // The rows expect a lower-cased scheme, brackets kept on an IPv6 host, "/" for a missing path,
  // and the fragment dropped from the query.
  const Case cases[] = {
      {"https://example.org/latest.json", "https", "example.org", std::nullopt, "/latest.json", ""},
      {"HTTPS://127.0.0.1:8443/a/b?x=1&y=2#top", "https", "127.0.0.1", 8443, "/a/b", "x=1&y=2"},
      {"reelharbor://auth?state=abc&token=T%20x", "reelharbor", "auth", std::nullopt, "/",
       "state=abc&token=T%20x"},
      {"http://[::1]:80/", "http", "[::1]", 80, "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);  // never percent-decoded
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* text :
       {"", "latest.json", "/path/only", "https://exa mple.org/", "https://host:99999/", "https://"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text));
  }
  // The explicit length of 16 keeps the embedded NUL and the "x" inside the view, so a NUL byte in
  // the path must be refused.
  EXPECT_FALSE(parse_url(std::string_view("https://a.org/\0x", 16)));
}

TEST(PercentEncode, KeepsTheUnreservedBytesAndWhatTheCallerNames) {
  const struct {
    std::string_view bytes;
    std::string_view also_keep;
    std::string_view encoded;
  } cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b/c", "", "a%20b%2Fc"},
      {"a b/c", "/", "a%20b/c"},
      {"+%&=?#", "", "%2B%25%26%3D%3F%23"},
      {"\xC3\xA9\xFF\x7F", "", "%C3%A9%FF%7F"},  // bytes, valid UTF-8 or not, upper-case hex
      {std::string_view("a\0b", 3), "/", "a%00b"},
      {"", "", ""},
  };
  // also_keep names extra bytes that stay unescaped, which is why "/" survives in the third row
  // but not the second.
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.bytes, c.also_keep), c.encoded) << c.bytes;
}

TEST(PercentDecode, DecodesEachEscapeAndAStrayPercentStaysOrMakesTheTextInvalid) {
  const struct {
    std::string_view text;
    std::string_view bytes;
    bool exact;  // no stray "%"
  } cases[] = {
      {"a%20b%2fc%2F", "a b/c/", true},
      {"%C3%A9%ff", "\xC3\xA9\xFF", true},  // bytes, UTF-8 or not
      {"%41", "A", true},                   // an escape that ends the text
      {"100%", "100%", false},              // a "%" without two digits after it
      {"%4", "%4", false},
      {"%4g%%41", "%4g%A", false},
      {"%00", std::string_view("\0", 1), true},
      {"", "", true},
  };
  // percent_decode keeps a stray "%" as text, while percent_decode_exact gives nullopt for that
  // same text. In "%4g%%41" only the final "%41" becomes "A".
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(percent_decode_exact(c.text), c.exact ? std::optional<std::string>(c.bytes) : std::nullopt) << c.text;
  }
  // Encoding and then decoding must return the original bytes, including "%" and bytes that are
  // not valid UTF-8.
  for (const std::string_view bytes : {"a b/\xC3\xA9?&=%", "\xFF\x01~"}) {
    EXPECT_EQ(percent_decode(percent_encode(bytes)), bytes);
  }
}

}  // namespace
}  // namespace kestro::net
