// Ed25519 against RFC 8032's vectors; minisign files made by the real minisign program.

#include "kestro/net/signature.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "kestro/net/crypto.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::net {
namespace {

using namespace std::chrono_literals;

// Turns each pair of hex digits into one byte, so "72" becomes the single byte 0x72. The loop
// needs two characters left, so an empty string gives an empty result and an odd trailing digit is
// dropped.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Each case must verify as given. It must then fail when exactly one input is altered: one
// signature bit, one extra message byte, or a key or signature one byte short.
TEST(Ed25519, VerifiesRfc8032VectorsAndNothingElse) {
  struct Case {
    const char* key;
    const char* message;
    const char* signature;
  };
  // Long hex texts are split across adjacent string literals, which the language joins into one.
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595b"
       "be24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb430"
       "2aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    const std::string key = from_hex(c.key);
    const std::string message = from_hex(c.message);
    const std::string sig = from_hex(c.signature);
    EXPECT_TRUE(verify_ed25519(key, message, sig));
    std::string flipped = sig;
    // Flipping the lowest bit of byte 5 keeps the length unchanged, so this rejection comes from
    // the signature check itself and not from a size test.
    flipped[5] ^= 0x01;
    EXPECT_FALSE(verify_ed25519(key, message, flipped));
    EXPECT_FALSE(verify_ed25519(key, message + "x", sig));
    // Dropping the first byte also shortens the input by one byte, so this line and the next check
    // that inputs of the wrong length are refused.
    EXPECT_FALSE(verify_ed25519(key.substr(1), message, sig));
    EXPECT_FALSE(verify_ed25519(key, message, sig.substr(1)));
  }
  // One vector's signature under the other's key.
  EXPECT_FALSE(verify_ed25519(from_hex(cases[1].key), "", from_hex(cases[0].signature)));
}

// A key pair made by minisign in a private folder, and files signed with it.
class Minisign : public ::testing::Test {
 protected:
  // Every test gets a fresh temporary folder, two key pairs named "a" and "b", and a package of
  // 300000 'p' bytes followed by "end". An ASSERT inside a helper only leaves that helper, so a
  // failed key generation shows up as a fatal failure while SetUp goes on.
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create({}, "kestro-minisign-");
    ASSERT_TRUE(dir);
    // The folder is held in an optional because TempDir::create returns an expected that can hold
    // an error. The fixture keeps it until teardown, so every file made here lasts through the
    // test body.
    dir_.emplace(std::move(*dir));
    make_keys("a");
    make_keys("b");
    package_ = dir_->path() / "package.bin";
    ASSERT_TRUE(kestro::sys::write_file_atomic(package_, std::string(300000, 'p') + "end"));
  }

  // Runs minisign with a 30 second limit. The test fails when the program cannot start or exits
  // unsuccessfully, and the message shows the error text or minisign's error output.
  void run_minisign(std::vector<std::string> args) {
    kestro::sys::ProcessSpec spec;
    spec.program = "minisign";
    spec.args = std::move(args);
    auto out = kestro::sys::run(spec, 30s);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->status.success()) << out->err;
  }
  void make_keys(const std::string& name) {
    run_minisign({"-G", "-W", "-p", (dir_->path() / (name + ".pub")).string(), "-s",
                  (dir_->path() / (name + ".key")).string()});
  }
  // Signs the package with the named secret key and returns the signature file's text, or "" when
  // that file cannot be read. Every call writes to the same .minisig path, so only the latest
  // signature stays on disk.
  std::string sign(const std::string& key, bool legacy) {
    const auto sig = dir_->path() / "package.bin.minisig";
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     (dir_->path() / (key + ".key")).string(),
                                     "-m",
                                     package_.string(),
                                     "-x",
                                     sig.string(),
                                     "-t",
                                     "kestrova 9.9.9"};
    // "-l" selects the legacy form; without it the test treats the signature as the prehashed
    // form, as the trace labels show.
    if (legacy) args.push_back("-l");
    run_minisign(args);
    return kestro::sys::read_file(sig).value_or("");
  }
  // A parse failure is recorded as a non-fatal failure, and an empty MinisignKey is returned so
  // the caller's checks still run.
  MinisignKey key(const std::string& name) {
    auto text = kestro::sys::read_file(dir_->path() / (name + ".pub"));
    auto parsed = parse_minisign_key(text.value_or(""));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(MinisignKey{});
  }

  std::optional<kestro::sys::TempDir> dir_;
  std::filesystem::path package_;
};

// Each signature form is verified three ways: by file path, over the bytes in memory, and with the
// signature text base64-encoded.
TEST_F(Minisign, AcceptsBothSignatureFormsOverTheFileOrItsBytes) {
  const MinisignKey a = key("a");
  const std::string data = kestro::sys::read_file(package_).value();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign("a", legacy);
    EXPECT_TRUE(verify_minisign_file(a, package_, sig));
    EXPECT_TRUE(verify_minisign(a, data, sig));
    // The signature file may come as the base64 of its text, as update feeds carry it.
    EXPECT_TRUE(verify_minisign(a, data, base64_encode(sig)));
  }
}

TEST_F(Minisign, TheKeyIsReadInEachOfItsForms) {
  const std::string file = kestro::sys::read_file(dir_->path() / "a.pub").value();
  const std::string configured = base64_encode(file);
  // (The comment line names the key id in hex without leading zeros, so the length varies from key to key.)
  const auto line = file.substr(file.find('\n') + 1, 56);
  // All three forms must yield the same key bytes and key id as key("a") reads from the file.
  for (const std::string& form : {file, configured, line}) {
    auto parsed = parse_minisign_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->key, key("a").key);
    EXPECT_EQ(parsed->key_id, key("a").key_id);
  }
  // Each unreadable input, the empty string included, gives the same single error message.
  for (const char* bad : {"", "untrusted comment: x\n", "RWQ=", "not base64 at all"}) {
    auto parsed = parse_minisign_key(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "the update key is not a minisign public key");
  }
}

TEST_F(Minisign, RefusesATamperedPackageAnotherKeyAndAnEditedComment) {
  const MinisignKey a = key("a");
  const std::string sig = sign("a", false);
  std::string data = kestro::sys::read_file(package_).value();

  std::string tampered = data;
  // XOR with 0x20 changes one bit of byte 1000. The tampered bytes are then written to disk as
  // well, so the file-path check sees the same change.
  tampered[1000] ^= 0x20;
  EXPECT_EQ(verify_minisign(a, tampered, sig).error(), SIGNATURE_MISMATCH);
  ASSERT_TRUE(kestro::sys::write_file_atomic(package_, tampered));
  EXPECT_EQ(verify_minisign_file(a, package_, sig).error(), SIGNATURE_MISMATCH);

  // Signed by b, checked with a: the key ids differ.
  ASSERT_TRUE(kestro::sys::write_file_atomic(package_, data));
  // The original package was written back just above, so b signs exactly the bytes that a's
  // signature covered.
  const std::string by_b = sign("b", false);
  EXPECT_EQ(verify_minisign(a, data, by_b).error(), SIGNATURE_OTHER_KEY);
  // b's signature carrying a's key id still fails on the signature itself.
  MinisignKey a_with_b_id = a;
  // Only key_id is replaced, so the public key bytes are still a's while the id now matches b's
  // signature.
  a_with_b_id.key_id = key("b").key_id;
  EXPECT_EQ(verify_minisign(a_with_b_id, data, by_b).error(), SIGNATURE_MISMATCH);

  std::string edited = sig;
  // 14 is the length of the comment text given with -t. Changing one digit leaves the signature
  // lines intact, yet the check must report SIGNATURE_COMMENT and not a mismatch.
  edited.replace(edited.find("kestrova 9.9.9"), 14, "kestrova 9.9.8");
  EXPECT_EQ(verify_minisign(a, data, edited).error(), SIGNATURE_COMMENT);

  // The empty text, a comment line with a short base64 line, and the first 60 characters of a real
  // signature must all count as unreadable and not as mismatched.
  for (const std::string& junk :
       {std::string(), std::string("untrusted comment: x\nAAAA\n"), sig.substr(0, 60)}) {
    EXPECT_EQ(verify_minisign(a, data, junk).error(), SIGNATURE_UNREADABLE);
  }
  // A path that does not exist fails with an error that begins with the read prefix.
  EXPECT_TRUE(verify_minisign_file(a, dir_->path() / "missing", sig)
                  .error()
                  .starts_with("could not read the update package: "));
}

}  // namespace
}  // namespace kestro::net
