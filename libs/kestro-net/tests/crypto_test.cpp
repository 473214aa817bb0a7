/*
 * Checks the crypto helpers against known answers. Digests and HMACs are compared with published
 * test vectors, and streamed digests with one-shot ones. Base64 is checked both ways on the RFC
 * 4648 vectors and against a list of malformed inputs the decoder must refuse.
 */
#include "kestro/net/crypto.hpp"

#include <gtest/gtest.h>

namespace kestro::net {
namespace {

TEST(Crypto, DigestsAndMacsMatchPublishedVectors) {
  // The "abc" and empty inputs are standard SHA-256 vectors; the empty one shows that a
  // zero-length message still hashes.
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(blake2b512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
            "18d38aa8"
            "dbf1925ab92386edd4009923");
  // RFC 4231 test case 2 and its SHA-1 counterpart (RFC 2202 test case 2).
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(to_hex(hmac_sha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // A key longer than the block is hashed first (RFC 4231 test case 6).
  EXPECT_EQ(
      to_hex(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // Raw bytes chain: a digest keys the next MAC.
  EXPECT_EQ(hmac_sha256(hmac_sha256("k", "a"), "b").size(), 32u);
}

TEST(Crypto, StreamedDigestsEqualOneShotDigests) {
  const std::string data(100000, 'x');
  for (auto kind : {DigestStream::Kind::Sha256, DigestStream::Kind::Blake2b512}) {
    DigestStream stream(kind);
    // 7777-byte steps over 100000 bytes give 12 full pieces and a last piece of 6676 bytes, since
    // substr clamps at the end.
    for (std::size_t i = 0; i < data.size(); i += 7777) stream.update(std::string_view(data).substr(i, 7777));
    EXPECT_EQ(stream.finish(), kind == DigestStream::Kind::Sha256 ? sha256(data) : blake2b512(data));
  }
}

TEST(Crypto, Base64RoundTripsRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& [raw, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(raw), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, raw);
  }
}

TEST(Crypto, Base64DecodingIsStrict) {
  // Each input breaks one rule: missing padding, an inner space, data after padding, nonzero
  // leftover bits ("Zh==", "Zm9="), excess padding, a trailing newline, or the URL-safe alphabet.
  for (const char* text :
       {"Zg=", "Zm9v YmFy", "Zg==Zg==", "Zh==", "Zm9=", "Z===", "====", "Zm9v\n", "Zm-_"}) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded);
    // Every kind of malformed input yields the same message.
    EXPECT_EQ(decoded.error(), "invalid base64 text");
  }
}

}  // namespace
}  // namespace kestro::net
