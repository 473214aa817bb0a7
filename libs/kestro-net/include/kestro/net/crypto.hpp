#pragma once
// Digests, message authentication codes and base64 (OpenSSL). Byte strings are std::string: raw bytes in,
// raw bytes out, so that a digest can key the next HMAC directly; `to_hex` writes them for people and URLs.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestro::net {

// 32 raw bytes.
std::string sha256(std::string_view data);
// 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);
// 20 raw bytes.
std::string hmac_sha1(std::string_view key, std::string_view data);
// 64 raw bytes (BLAKE2b with a 512-bit output).
std::string blake2b512(std::string_view data);

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::string_view bytes);

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: the standard alphabet, whole groups of four, padding only at the end; no white space. The error
// says what is wrong ("invalid base64 text").
std::expected<std::string, std::string> base64_decode(std::string_view text);

class DigestStream {
 public:
  enum class Kind { Sha256, Blake2b512 };
  explicit DigestStream(Kind kind);
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  ~DigestStream();
  void update(std::string_view data);
  // The digest of everything given; the stream is spent afterwards.
  std::string finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace kestro::net
