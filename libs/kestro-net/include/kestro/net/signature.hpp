#pragma once
// Ed25519 signature checks, bare and in the minisign file format that signs update packages.
//
// A minisign public key file is two lines: "untrusted comment: …" and the base64 of the algorithm "Ed",
// an 8-byte key id and the 32-byte key. A signature file is four lines: "untrusted comment: …", the base64
// of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 digest is), the key id and the
// 64-byte signature, then "trusted comment: …" and the base64 of a second signature over the first signature
// followed by the trusted comment's text. A package passes only when both signatures hold under the key and
// the key ids agree.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestro::net {

// True when `signature` (64 bytes) is `key`'s (32 bytes) Ed25519 signature of `message`. Wrong sizes: false.
bool verify_ed25519(std::string_view key, std::string_view message, std::string_view signature);

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::string key;  // 32 raw bytes
};

// Reads a public key given as the key file's text, as the base64 of that whole text (the form kept in the
// application's configuration), or as the bare base64 key line. Errors: "the update key is not a minisign
// public key".
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Why a package was refused; sentences for the user.
inline constexpr std::string_view SIGNATURE_UNREADABLE = "the update signature is not a minisign signature";
inline constexpr std::string_view SIGNATURE_OTHER_KEY = "the update was signed with another key";
inline constexpr std::string_view SIGNATURE_MISMATCH = "the update signature does not match the package";
inline constexpr std::string_view SIGNATURE_COMMENT =
    "the trusted comment of the update signature was changed";

// Checks `signature_text` (the signature file's text, or the base64 of that whole text) over `data`.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                 std::string_view signature_text);
// The same over the file at `path`, read piece by piece for "ED" signatures. A file that cannot be read:
// "could not read the update package: {}" with the system's error text.
std::expected<void, std::string> verify_minisign_file(const MinisignKey& key,
                                                      const std::filesystem::path& path,
                                                      std::string_view signature_text);

}  // namespace kestro::net
