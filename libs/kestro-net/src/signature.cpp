/*
 * Verifies minisign signatures with Ed25519 through OpenSSL. Key and signature texts may come as
 * they stand or as the base64 of the whole text: file_text accepts both forms, and lines_of splits
 * the result into lines. parse_signature extracts the algorithm tag, key id, file signature,
 * trusted comment and global signature. check then tests the key id, the signature over the
 * message, and the global signature over the signature plus the trusted comment, in that order. A
 * signature tagged as prehashed signs the BLAKE2b-512 digest of the data instead of the data
 * itself, so verify_minisign_file streams the file into a digest in that case and otherwise reads
 * it whole.
 */
#include "kestro/net/signature.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "kestro/net/crypto.hpp"

namespace kestro::net {
namespace {

// Lets unique_ptr release the OpenSSL key and context on every return path of verify_ed25519.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The lines of a text, without their "\n" or "\r\n"; a final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Strips the carriage return of a CRLF break, so "a\r\nb\n" gives "a" and "b"; an empty line
    // in the middle, as in "a\n\nb", stays as an empty entry.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // No newline is left, so the rest is the last line; an empty text gives no lines at all.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A file text given either as it stands (its first line a comment) or as the base64 of the whole text.
std::optional<std::string> file_text(std::string_view given, std::string_view first_line_prefix) {
  // The text is taken as plain only when it already starts with the prefix, and nothing is trimmed
  // in that case.
  if (given.starts_with(first_line_prefix)) return std::string(given);
  std::string_view trimmed = given;
  // Trailing newlines, carriage returns and spaces are cut before decoding, because the strict
  // base64 decoder refuses them; the decoded text must itself start with the prefix, or there is
  // no value.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  auto decoded = base64_decode(trimmed);
  if (decoded && decoded->starts_with(first_line_prefix)) return std::move(*decoded);
  return std::nullopt;
}

// The parsed parts of a minisign signature file; an "ED" tag sets prehashed, and an "Ed" tag
// leaves it false.
struct MinisignSignature {
  bool prehashed = false;
  // The 8 bytes after the 2-byte tag, compared with the key's id before any signature is checked.
  std::array<std::uint8_t, 8> key_id{};
  std::string signature;         // 64 bytes
  std::string trusted_comment;   // after "trusted comment: "
  std::string global_signature;  // 64 bytes
};

std::optional<MinisignSignature> parse_signature(std::string_view given) {
  auto text = file_text(given, "untrusted comment:");
  if (!text) return std::nullopt;
  const auto lines = lines_of(*text);
  static constexpr std::string_view TRUSTED = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(TRUSTED)) return std::nullopt;
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes is the 2-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519 signature; the
  // global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature out;
  if (sig->starts_with("ED")) {
    out.prehashed = true;
  } else if (!sig->starts_with("Ed")) {
    return std::nullopt;
  }
  // Bytes 2 to 9 are the key id and bytes 10 to 73 the signature, so substr(10) leaves exactly 64
  // bytes.
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  out.signature = sig->substr(10);
  out.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  out.global_signature = std::move(*global);
  return out;
}

// Both signatures, given the signed message (the file, or its digest).
std::expected<void, std::string> check(const MinisignKey& key, const MinisignSignature& sig,
                                       std::string_view message) {
  // A key id mismatch is reported before any signature math, so a file signed by another key gets
  // its own error.
  if (sig.key_id != key.key_id) return std::unexpected(std::string(SIGNATURE_OTHER_KEY));
  if (!verify_ed25519(key.key, message, sig.signature))
    return std::unexpected(std::string(SIGNATURE_MISMATCH));
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // edited trusted comment fails here even when the file signature holds.
  if (!verify_ed25519(key.key, sig.signature + sig.trusted_comment, sig.global_signature)) {
    return std::unexpected(std::string(SIGNATURE_COMMENT));
  }
  return {};
}

}  // namespace

bool verify_ed25519(std::string_view key, std::string_view message, std::string_view signature) {
  // Ed25519 public keys are 32 bytes and signatures 64; any other size fails before OpenSSL is
  // called.
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null digest type and the one-shot EVP_DigestVerify
  // over the whole message; any result but 1 counts as not verified.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  const auto refuse = [] {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  };
  // whole owns the decoded text when the key arrives as a file; key_line views into it, so whole
  // must stay alive until base64_decode below.
  std::string_view key_line;
  std::string whole;
  if (auto file = file_text(text, "untrusted comment:")) {
    whole = std::move(*file);
    const auto lines = lines_of(whole);
    if (lines.size() < 2) return refuse();
    key_line = lines[1];
  } else {
    // Otherwise the text is taken as the bare base64 key line, with its trailing line breaks
    // removed.
    key_line = text;
    while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r'))
      key_line.remove_suffix(1);
  }
  auto raw = base64_decode(key_line);
  // 42 bytes is the 2-byte "Ed" tag, the 8-byte key id and the 32-byte public key; substr(10) then
  // yields the 32 bytes that verify_ed25519 requires.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return refuse();
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  key.key = raw->substr(10);
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                 std::string_view signature_text) {
  // The signature is parsed first, because a prehashed one makes the BLAKE2b-512 digest of data
  // the signed message.
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(std::string(SIGNATURE_UNREADABLE));
  if (sig->prehashed) return check(key, *sig, blake2b512(data));
  return check(key, *sig, data);
}

std::expected<void, std::string> verify_minisign_file(const MinisignKey& key,
                                                      const std::filesystem::path& path,
                                                      std::string_view signature_text) {
  // Parsed before the file is opened, so an unreadable signature fails without reading the
  // package.
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(std::string(SIGNATURE_UNREADABLE));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("could not read the update package: " + std::string(std::strerror(errno)));
  std::string whole;
  DigestStream digest(DigestStream::Kind::Blake2b512);
  // Reads in 64 KiB pieces and feeds only the path the signature needs, so a prehashed check never
  // holds the whole file in memory.
  std::vector<char> buffer(1 << 16);
  // The last read sets eof with a short gcount, so that final piece is still handled before the
  // loop ends; an empty file gives one piece of 0 bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (sig->prehashed) {
      digest.update(piece);
    } else {
      whole.append(piece);
    }
  }
  // bad() marks a real read failure, as distinct from the ordinary end of file that also stops the
  // loop.
  if (in.bad()) return std::unexpected(std::string("could not read the update package: read error"));
  if (sig->prehashed) return check(key, *sig, digest.finish());
  return check(key, *sig, whole);
}

}  // namespace kestro::net
