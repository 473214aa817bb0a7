// OAuth 1.0a signing against the worked example of X's developer documentation and values computed apart with
// python's hmac and urllib.parse.quote.

#include "publish/oauth.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrova::publish {
namespace {

// Checks the OAuth 1.0a pieces used for X requests. It tests oauth1_signature against fixed
// expected signatures, the order and escaping of items in oauth1_header, percent-encoding, form
// and sorted parameter strings, the shape of the nonce and timestamp, and base64 padding. The
// signature cases take the nonce and timestamp as arguments, so their output is deterministic.
// nonce() and timestamp() change on every call, so only their shape is checked.
TEST(OAuth, SignaturesMatchTheDocumentedExampleAndIndependentValues) {
  // X's documented example signs the same seven items.
  EXPECT_EQ(oauth1_signature("POST", "https://api.twitter.com/1.1/statuses/update.json",
                             {{"include_entities", "true"},
                              {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}},
                             "xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                             "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                             "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg",
                             "1318622958"),
            "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");
  // A lower-case method, non-ASCII keys and secrets with reserved characters.
  EXPECT_EQ(oauth1_signature("get", "https://upload.example/1.1/media/upload.json",
                             {{"command", "STATUS"}, {"media_id", "710511363345354753"}}, "ké y", "s&cret/é",
                             "tok+en", "tök sec", "abc123", "1700000000"),
            "0zF3MI8zaniJ4FWlE2ujsz/mZ6k=");
  // No request parameters: the six protocol pairs alone.
  EXPECT_EQ(oauth1_signature("POST", "https://upload.example/1.1/media/upload.json", {}, "k", "s", "t", "u", "n", "1"),
            "VMVfpcrkPikbyjM2/98mGnD09+I=");
}

// These are the same inputs as the second signature case, so oauth_signature is that signature
// with "/" and "=" percent-encoded. The items are sorted by name and every value is encoded, so
// "tok+en" becomes "tok%2Ben". The request parameters feed only the signature and do not appear in
// the header.
TEST(OAuth, TheHeaderHasItsSevenItemsInOrder) {
  const XCredentials c{"ké y", "s&cret/é", "tok+en", "tök sec"};
  EXPECT_EQ(oauth1_header("get", "https://upload.example/1.1/media/upload.json",
                          {{"command", "STATUS"}, {"media_id", "710511363345354753"}}, c, "abc123", "1700000000"),
            "OAuth oauth_consumer_key=\"k%C3%A9%20y\", oauth_nonce=\"abc123\", "
            "oauth_signature=\"0zF3MI8zaniJ4FWlE2ujsz%2FmZ6k%3D\", oauth_signature_method=\"HMAC-SHA1\", "
            "oauth_timestamp=\"1700000000\", oauth_token=\"tok%2Ben\", oauth_version=\"1.0\"");
}

TEST(OAuth, EncodersNonceAndBase64) {
  // A space becomes %20, not "+". "/" is encoded, "~" stays as an unreserved character, and
  // non-ASCII text is encoded as its UTF-8 bytes.
  EXPECT_EQ(oauth_encode("a b/c~"), "a%20b%2Fc~");
  EXPECT_EQ(oauth_encode("=&+é"), "%3D%26%2B%C3%A9");
  const Params init = {{"command", "INIT"},
                       {"total_bytes", "1000"},
                       {"media_type", "video/mp4"},
                       {"media_category", "tweet_video"}};
  // form_body keeps the order it is given, while param_string sorts by name; both encode the "/"
  // in "video/mp4".
  EXPECT_EQ(form_body(init), "command=INIT&total_bytes=1000&media_type=video%2Fmp4&media_category=tweet_video");
  EXPECT_EQ(param_string(init),
            "command=INIT&media_category=tweet_video&media_type=video%2Fmp4&total_bytes=1000");
  // Pairs with the same name are then sorted by value, so ("a","2") and ("a","1") come out as
  // a=1&a=2.
  EXPECT_EQ(param_string({{"b", "1"}, {"a", "2"}, {"a", "1"}}), "a=1&a=2&b=1");

  // A nonce is expected to be the process id in lowercase hex followed by 16 hex digits.
  const std::string pid = fmt::format("{:x}", ::getpid());
  const std::string first = nonce();
  ASSERT_TRUE(first.starts_with(pid)) << first;
  EXPECT_EQ(first.size(), pid.size() + 16);  // nanoseconds of today in hex
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The loop waits for a different nonce, so the test does not fail when two calls fall on the
  // same clock value.
  std::string second = nonce();
  while (second == first) second = nonce();
  EXPECT_NE(second, first);
  EXPECT_EQ(timestamp().find_first_not_of("0123456789"), std::string::npos);

  // This is standard base64 with "=" padding: 3 bytes give 4 characters, 2 bytes end in one "=",
  // and 1 byte ends in two.
  EXPECT_EQ(b64("abc"), "YWJj");
  EXPECT_EQ(b64("ab"), "YWI=");
  EXPECT_EQ(b64("a"), "YQ==");
  EXPECT_EQ(b64(""), "");
}

}  // namespace
}  // namespace kestrova::publish
