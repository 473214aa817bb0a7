/*
 * Implements the digest, HMAC, hex and base64 helpers. Digests and HMACs use OpenSSL's one-shot
 * EVP_Digest and HMAC calls, while base64 is done by hand. Each one-shot helper writes into an
 * EVP_MAX_MD_SIZE buffer and copies out only the length OpenSSL reports, returning an empty string
 * when OpenSSL fails. DigestStream holds one EVP_MD_CTX from construction to destruction; update
 * feeds it any number of times before finish reads the digest.
 */
#include "kestro/net/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace kestro::net {
namespace {

// A failing EVP_Digest yields "" instead of an error. Otherwise size is the algorithm's length, 32
// for SHA-256 and 64 for BLAKE2b-512.
std::string digest(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The key length is narrowed to int for HMAC. A null return is its failure signal, mapped to "".
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &size) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Maps a standard-alphabet character to its 6-bit value. Anything else, including '=', white space
// and the URL-safe '-' and '_', gives -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string sha256(std::string_view data) {
  return digest(EVP_sha256(), data);
}
std::string blake2b512(std::string_view data) {
  return digest(EVP_blake2b512(), data);
}
std::string hmac_sha256(std::string_view key, std::string_view data) {
  return hmac(EVP_sha256(), key, data);
}
std::string hmac_sha1(std::string_view key, std::string_view data) {
  return hmac(EVP_sha1(), key, data);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first, so byte 0x3a gives "3a".
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0f]);
  }
  return out;
}

namespace {

// The output is sized to whole groups of four and filled with '=', so a trailing partial group
// overwrites only its leading places and keeps its padding. For example, 4 bytes give (4+2)/3*4 =
// 8 characters: one full group, then two characters and "==".
std::string base64_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((size + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, o += 4) {
    // Three bytes form a 24-bit value, which is cut into four 6-bit indexes, most significant
    // first.
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    o[0] = ALPHABET[(v >> 18) & 63];
    o[1] = ALPHABET[(v >> 12) & 63];
    o[2] = ALPHABET[(v >> 6) & 63];
    o[3] = ALPHABET[v & 63];
  }
  // One leftover byte fills two characters and two leftover bytes fill three; the missing low bits
  // are zero.
  if (const std::size_t rest = size - i; rest > 0) {
    unsigned v = unsigned{bytes[i]} << 16;
    if (rest == 2) v |= unsigned{bytes[i + 1]} << 8;
    o[0] = ALPHABET[(v >> 18) & 63];
    o[1] = ALPHABET[(v >> 12) & 63];
    if (rest == 2) o[2] = ALPHABET[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return base64_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64_of(bytes.data(), bytes.size()); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  const auto invalid = [] { return std::unexpected(std::string("invalid base64 text")); };
  // Any length not a multiple of four is refused at once. Empty text passes and decodes to "".
  if (text.size() % 4 != 0) return invalid();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // '=' is legal only in the final group, so every earlier group must be four alphabet
    // characters.
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Only in the last group, only in its last two places, and never followed by a letter.
        if (!last || k < 2) return invalid();
        ++pad;
        v[k] = 0;
        continue;
      }
      // A non-'=' character after an '=' in the same group fails here.
      if (pad > 0) return invalid();
      v[k] = base64_value(c);
      if (v[k] < 0) return invalid();
    }
    // Padded places count as zero bits. Pad 1 emits two bytes and pad 2 emits one: "TQ==" gives
    // bits 0x4D0000 and the single byte 0x4D.
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
    // Bits below the padding must be zero (one text per byte string).
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) return invalid();
  }
  return out;
}

// If EVP_MD_CTX_new fails, ctx_ stays null; update then does nothing and finish returns "".
DigestStream::DigestStream(Kind kind) : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), kind == Kind::Sha256 ? EVP_sha256() : EVP_blake2b512(),
                      nullptr);
  }
}

DigestStream::~DigestStream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void DigestStream::update(std::string_view data) {
  if (ctx_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Returns "" when there is no context or finalisation fails.
std::string DigestStream::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (ctx_ == nullptr || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &size) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace kestro::net
