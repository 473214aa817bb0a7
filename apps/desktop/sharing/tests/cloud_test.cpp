// The cloud upload: its gate and texts, the key and its encoding, the signature against values computed
// apart (python's hmac and hashlib), and whole uploads into a local S3 store that checks every signature.

#include "sharing/cloud.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "sharing/tests/support/s3_store.hpp"

namespace kestrova::sharing {
namespace {

// These settings pass the cloud gate and carry the local store's bucket and credentials, so
// uploads signed with them are accepted by that store.
app::StorageSettings ready_settings(std::string endpoint) {
  app::StorageSettings s;
  s.cloud_enabled = true;
  s.endpoint = std::move(endpoint);
  s.bucket = testing::S3Store::BUCKET;
  s.access_key_id = testing::S3Store::ACCESS_KEY;
  s.secret_access_key = testing::S3Store::SECRET;
  s.region = "us-east-1";
  return s;
}

TEST(CloudGate, StatesAndTheirTexts) {
  app::StorageSettings off = ready_settings("https://r2.example");
  off.cloud_enabled = false;
  // A disabled cloud reads as "off" even though every field is filled.
  EXPECT_EQ(cloud_gate(off).word(), "off");
  EXPECT_EQ(cloud_message(cloud_gate(off)), "Cloud storage is off. Recordings stay in the local folder.");

  app::StorageSettings missing = ready_settings("https://r2.example");
  // A bucket of spaces counts as blank. The message lists only the blank bucket and secret, not
  // the empty region, so a region is not required.
  missing.bucket = "  ";
  missing.secret_access_key = "";
  missing.region = "";
  EXPECT_EQ(cloud_gate(missing).word(), "missing");
  EXPECT_EQ(cloud_message(cloud_gate(missing)),
            "Cloud storage needs KESTROVA_S3_BUCKET, KESTROVA_S3_SECRET_ACCESS_KEY. Nothing was uploaded.");

  app::StorageSettings ready = ready_settings("https://r2.example");
  // A region of spaces still leaves the gate ready.
  ready.region = " ";
  EXPECT_EQ(cloud_gate(ready).word(), "ready");
  EXPECT_EQ(cloud_message(cloud_gate(ready)), "Cloud storage is ready.");
}

TEST(CloudKeys, EncodingAndObjectKeys) {
  // Slashes and the unreserved characters stay as they are; a space becomes %20, and é becomes its
  // two UTF-8 bytes %C3%A9.
  EXPECT_EQ(encode_key("videos/1-my take é.mp4"), "videos/1-my%20take%20%C3%A9.mp4");
  // A doubled slash is kept as it is, while '+' is encoded as %2B.
  EXPECT_EQ(encode_key("a//b~c_d-e.f+g"), "a//b~c_d-e.f%2Bg");
  struct Case {
    const char* path;
    const char* key;  // nullptr: refused
  };
  // An accepted key is "videos/", the given millisecond count, "-", then the file name unencoded.
  // A name with "..", an empty name and a name that is not valid UTF-8 are each refused.
  for (const Case& c : std::vector<Case>{{"/v/take.mp4", "videos/1700000000123-take.mp4"},
                                         {"/v/my take é.mov", "videos/1700000000123-my take é.mov"},
                                         {"/v/a..b.mp4", nullptr},
                                         {"/v/", nullptr},
                                         {"/v/\xff.mp4", nullptr}}) {
    SCOPED_TRACE(c.path);
    auto key = object_key_for(c.path, 1700000000123);
    if (c.key != nullptr) {
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, c.key);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), "that file has no name");
    }
  }
  // A count of zero seconds formats as the first second of the epoch in the compact form the
  // signature uses.
  EXPECT_EQ(amz_date_of(0), "19700101T000000Z");
  EXPECT_EQ(amz_date_of(1797240605), "20261214T093005Z");
}

TEST(CloudSigning, MatchesSignatureVersion4ComputedApart) {
  // The padding and doubled trailing slash on the endpoint, key id and region check that these
  // values are trimmed before signing.
  app::StorageSettings s = ready_settings(" https://store.example:9000// ");
  s.bucket = "my bucket";
  s.access_key_id = " AKIDEXAMPLE ";
  s.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  s.region = " eu-west-1 ";
  const std::string payload = hex_sha256("hello");
  // The known SHA-256 of "hello" is used as the payload hash, so the signature can be checked
  // without a file.
  ASSERT_EQ(payload, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  auto put = sign_put_hash(s, "videos/1700000000000-café take.mp4", "20261214T093005Z", payload);
  ASSERT_TRUE(put) << put.error();
  // The URL is path-style: the endpoint, then the encoded bucket, then the encoded key.
  EXPECT_EQ(put->url, "https://store.example:9000/my%20bucket/videos/1700000000000-caf%C3%A9%20take.mp4");
  EXPECT_EQ(put->host, "store.example:9000");
  // The credential scope is key id / day / region / s3 / aws4_request, and three headers are
  // signed.
  EXPECT_EQ(put->authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261214/eu-west-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=4e010ba1f10a3fc3d71b00878dbc7ad1dfc6496c052ce954d6c7ef247332f887");

  // Trailing slashes sign the same request; a blank region signs as "auto".
  app::StorageSettings bare = s;
  bare.endpoint = "https://store.example:9000";
  EXPECT_EQ(sign_put_hash(bare, "k", "20261214T093005Z", payload)->authorization,
            sign_put_hash(s, "k", "20261214T093005Z", payload)->authorization);
  bare.region = "";
  // A blank region puts "auto" into the credential scope.
  EXPECT_NE(sign_put_hash(bare, "k", "20261214T093005Z", payload)->authorization.find("/20261214/auto/s3/"),
            std::string::npos);

  struct Refusal {
    const char* endpoint;
    const char* key;
    const char* error;
  };
  // A key that is empty, starts with "/" or has a ".." segment is refused. So is an endpoint
  // without a scheme, and one whose host is empty.
  for (const Refusal& r : std::vector<Refusal>{{"https://store.example", "", "the object key is not allowed"},
                                               {"https://store.example", "/k", "the object key is not allowed"},
                                               {"https://store.example", "a/../k", "the object key is not allowed"},
                                               {"store.example", "k", "the storage endpoint needs a scheme"},
                                               {"https:///bucket", "k", "the storage endpoint has no host"}}) {
    SCOPED_TRACE(r.endpoint);
    app::StorageSettings bad = s;
    bad.endpoint = r.endpoint;
    auto refused = sign_put_hash(bad, r.key, "20261214T093005Z", payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
}

class CloudUpload : public ::testing::Test {
 protected:
  // The directory is held in an optional, so an ASSERT failure in SetUp leaves it unset instead of
  // needing a default TempDir.
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
  }
  std::filesystem::path write_take(const std::string& name, std::size_t size) {
    // The fixed seed makes each take's bytes the same on every run. bytes_ keeps the last take
    // written, for comparison with what the store holds.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const auto path = dir_->path() / name;
    EXPECT_TRUE(kestro::sys::write_file_atomic(path, bytes));
    bytes_ = bytes;
    return path;
  }
  std::optional<kestro::sys::TempDir> dir_;
  std::string bytes_;
};

TEST_F(CloudUpload, StoresTheFileUnderAnEncodedKeyThatTheStoreReadsBack) {
  auto store = testing::S3Store::start();
  ASSERT_TRUE(store) << store.error();
  // 300 * 1024 + 17 = 307217 bytes, and the name needs encoding.
  const auto take = write_take("my take é.mp4", 300 * 1024 + 17);
  auto message = upload_file(ready_settings((*store)->gate_url() + "/"), take);
  ASSERT_TRUE(message) << message.error();
  const std::string prefix = "Uploaded to Cloudflare R2. Object address: " + (*store)->gate_url() + "/takes/videos/";
  ASSERT_TRUE(message->starts_with(prefix)) << *message;
  EXPECT_TRUE(message->ends_with("-my%20take%20%C3%A9.mp4")) << *message;
  // The object path from "/takes/" onward is what the store reads back.
  const std::string path = message->substr(message->find("/takes/"));
  auto stored = (*store)->read(path);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored == bytes_) << "the stored object differs from the take";
  const auto log = (*store)->log(1);
  ASSERT_EQ(log.size(), 1u);
  auto entry = kestro::json::parse(log[0]);
  ASSERT_TRUE(entry);
  // Both flags are the store's own checks of the request: the signature verified, and the body
  // matched the signed hash.
  EXPECT_EQ((*entry)["signature"].as_bool(), true);
  EXPECT_EQ((*entry)["hash"].as_bool(), true);
  EXPECT_EQ((*entry)["headers"]["content-type"].as_str(), "video/mp4");
  EXPECT_EQ((*entry)["headers"]["content-length"].as_str(), std::to_string(bytes_.size()));
  // The check on "expect" shows the upload was sent without an Expect header.
  EXPECT_EQ((*entry)["headers"].find("expect"), nullptr);

  // The same upload signed with a wrong secret is the store's refusal, word for word.
  app::StorageSettings wrong = ready_settings((*store)->gate_url());
  wrong.secret_access_key = "not the secret";
  auto refused = upload_file(wrong, take);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "R2 refused the upload (403). <Error><Code>SignatureDoesNotMatch</Code></Error>");
}

TEST_F(CloudUpload, OnlyA2xxAnswerIsAnUpload) {
  auto server = kestro::testing::HttpTestServer::start({});
  ASSERT_TRUE(server) << server.error();
  const auto take = write_take("take.MOV", 1000);
  struct Case {
    int status;
    const char* body;
  };
  for (const Case& c : std::vector<Case>{{301, "<Error><Code>PermanentRedirect</Code></Error>"},
                                         {403, "<Error><Code>AccessDenied</Code></Error>"},
                                         {500, "internal"}}) {
    SCOPED_TRACE(c.status);
    // The "*" route answers every path with this status, body and Location header.
    server->set_routes(fmt::format(R"({{"*": {{"status": {}, "body": "{}", "location": "https://127.0.0.1:1/"}}}})",
                                   c.status, c.body));
    auto refused = upload_file(ready_settings(server->url("")), take);
    ASSERT_FALSE(refused);
    // Each non-2xx status is a refusal made of the status and the body, word for word.
    EXPECT_EQ(refused.error(), fmt::format("R2 refused the upload ({}). {}", c.status, c.body));
  }
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 3u);  // the redirect was not followed
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].headers["content-type"].as_str(), "video/mp4");  // "MOV" is not "mov"

  // Nothing listens on port 1, so the transfer fails before any answer arrives.
  auto unreachable = upload_file(ready_settings("http://127.0.0.1:1"), take);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("R2 upload did not start: ")) << unreachable.error();
}

TEST_F(CloudUpload, NothingIsSentWhenTheGateOrTheFileSaysNo) {
  app::StorageSettings off = ready_settings("http://127.0.0.1:1");
  off.cloud_enabled = false;
  // A closed or incomplete gate is answered as a success value carrying the gate message, and the
  // file is never opened.
  EXPECT_EQ(upload_file(off, "/nonexistent/take.mp4"), "Cloud storage is off. Recordings stay in the local folder.");
  app::StorageSettings missing = ready_settings("");
  EXPECT_EQ(upload_file(missing, "/nonexistent/take.mp4"),
            "Cloud storage needs KESTROVA_S3_ENDPOINT. Nothing was uploaded.");
  // A directory given as the take reads as not on disk.
  EXPECT_EQ(upload_file(ready_settings("http://127.0.0.1:1"), dir_->path()),
            std::unexpected(std::string("that take is not on disk")));
  const auto odd = write_take("a..b.mp4", 10);
  EXPECT_EQ(upload_file(ready_settings("http://127.0.0.1:1"), odd),
            std::unexpected(std::string("that file has no name")));
  // The scheme check is reached only once the file checks have passed.
  EXPECT_EQ(upload_file(ready_settings("127.0.0.1:1"), write_take("t.mp4", 10)),
            std::unexpected(std::string("the storage endpoint needs a scheme")));
}

}  // namespace
}  // namespace kestrova::sharing
