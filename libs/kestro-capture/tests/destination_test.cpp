// The byte rules of the destination tests (RTMP handshake and connect bytes, chunking, the answer verdict,
// play paths), the WHIP resource address, the certificate test's verdict, and the saved destinations file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro/capture/presets.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/capture/rtmp.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;
using rtmp::Bytes;
namespace fs = std::filesystem;

// Raw bytes of text with no AMF0 marker or length, for building expected buffers.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Concatenates the parts in order.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// RTMP bytes

TEST(RtmpBytes, SetChunkSizeAndConnectCommandAreTheProbesBytes) {
  // Set-chunk-size as probe_connect sends it. The 12-byte header carries chunk stream 2, a zero
  // timestamp, length 4, type 1 and a zero stream id, followed by the 4-byte big-endian 4096.
  EXPECT_EQ(rtmp::chunk_message(2, 1, Bytes{0x00, 0x00, 0x10, 0x00}, 128),
            (Bytes{0x02, 0, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}));

  const Bytes expected = cat({
      Bytes{0x02, 0x00, 0x07}, bytes_of("connect"),
      Bytes{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
      Bytes{0x03},
      Bytes{0x00, 0x03}, bytes_of("app"), Bytes{0x02, 0x00, 0x04}, bytes_of("live"),
      Bytes{0x00, 0x05}, bytes_of("tcUrl"), Bytes{0x02, 0x00, 0x0D}, bytes_of("rtmp://h/live"),
      Bytes{0x00, 0x08}, bytes_of("flashVer"), Bytes{0x02, 0x00, 0x08}, bytes_of("FMLE/3.0"),
      Bytes{0x00, 0x04}, bytes_of("fpad"), Bytes{0x01, 0x00},
      Bytes{0x00, 0x00, 0x09},
  });
  EXPECT_EQ(rtmp::connect_payload("live", "rtmp://h/live"), expected);
}

TEST(RtmpBytes, LongMessagesContinueInFormatThreeChunks) {
  // A 5009-character tcUrl pushes the payload past one 4096-byte chunk.
  const std::string tc_url = "rtmp://h/" + std::string(5000, 'a');
  const Bytes payload = rtmp::connect_payload("a", tc_url);
  ASSERT_GT(payload.size(), 4096u * 1);
  const Bytes chunked = rtmp::chunk_message(3, 20, payload, 4096);
  // Header, payload and one continuation byte per extra chunk, of which there are (size − 1) /
  // 4096.
  ASSERT_EQ(chunked.size(), 12 + payload.size() + (payload.size() - 1) / 4096);
  EXPECT_EQ(chunked[0], 0x03);
  EXPECT_EQ(chunked[4], (payload.size() >> 16) & 0xFF);
  EXPECT_EQ(chunked[5], (payload.size() >> 8) & 0xFF);
  EXPECT_EQ(chunked[6], payload.size() & 0xFF);
  EXPECT_EQ(chunked[7], 20);
  // The first continuation byte follows 4096 payload bytes, 0xC0 | 3 = 0xC3, and the rest of the
  // payload comes after it.
  EXPECT_EQ(chunked[12 + 4096], 0xC3);
  EXPECT_EQ(Bytes(chunked.begin() + 12 + 4097, chunked.end()), Bytes(payload.begin() + 4096, payload.end()));
  // An empty payload is the header alone.
  EXPECT_EQ(rtmp::chunk_message(3, 20, {}, 4096).size(), 12u);

  // 70000 characters are cut to the 16-bit maximum, length bytes FF FF.
  const Bytes cut = rtmp::amf_string(std::string(70000, 'x'));
  EXPECT_EQ(cut.size(), 3u + 65535u);
  EXPECT_EQ(cut[1], 0xFF);
  EXPECT_EQ(cut[2], 0xFF);
}

TEST(RtmpBytes, VerdictOrder) {
  const Bytes result = rtmp::amf_string("_result");
  const Bytes error = rtmp::amf_string("_error");
  const Bytes status = rtmp::amf_string("onStatus");
  const Bytes level_error = rtmp::amf_string("error");
  // Ten bytes, so every case that includes it passes the more-than-8-bytes rule.
  const Bytes noise{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  struct Case {
    Bytes received;
    rtmp::Verdict verdict;
  };
  // _result followed by _error is refused because error markers are checked first. The last case
  // is exactly 8 bytes and is never judged.
  const Case cases[] = {
      {cat({noise, result}), rtmp::Verdict::Accepted},
      {cat({noise, error}), rtmp::Verdict::Refused},
      {cat({result, error}), rtmp::Verdict::Refused},
      {cat({status, noise, level_error}), rtmp::Verdict::Refused},
      {cat({status, noise}), rtmp::Verdict::Accepted},
      {cat({noise, bytes_of("_result")}), rtmp::Verdict::Undecided},  // the text without its AMF0 header
      {noise, rtmp::Verdict::Undecided},
      {Bytes(result.begin(), result.begin() + 8), rtmp::Verdict::Undecided},
  };
  for (const Case& c : cases) EXPECT_EQ(rtmp::classify_command(c.received), c.verdict);
}

TEST(RtmpBytes, PlayPaths) {
  struct Case {
    const char* url;
    rtmp::PlayPath path;
  };
  // The app is the first non-empty path segment, or "live". The stream key and anything after it
  // are dropped, and rtmps becomes rtmp in the tcUrl.
  const Case cases[] = {
      {"rtmp://host", {"live", "rtmp://host/live"}},
      {"rtmp://[::1]:1936//app/x", {"app", "rtmp://[::1]:1936/app"}},
      {"rtmps://host/app", {"app", "rtmp://host/app"}},
      {"rtmp://host/live?x=1", {"live?x=1", "rtmp://host/live?x=1"}},
      {"rtmp://host/", {"live", "rtmp://host/live"}},
      {"rtmp://host:1935/app/key", {"app", "rtmp://host:1935/app"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rtmp::split_play_path(c.url), c.path) << c.url;
}

// ---------------------------------------------------------------------------------------------
// WHIP

TEST(WhipProbe, OfferIsTheFixedSdp) {
  // The SDP offer is a fixed constant; its size and final H264 rtpmap line pin it.
  EXPECT_EQ(publish::kWhipOffer.size(), 316u);
  EXPECT_TRUE(publish::kWhipOffer.ends_with("a=rtpmap:96 H264/90000\r\n"));
}

TEST(WhipProbe, ResourceAddressFromLocation) {
  struct Case {
    const char* endpoint;
    const char* location;
    const char* resource;
  };
  // Location resolves against the endpoint like a relative URL. A leading slash replaces the path,
  // a bare name replaces the last segment, dot segments collapse, and a scheme-relative form keeps
  // https. The endpoint's query is kept only when the location brings none, and fragments are
  // dropped. A single space leaves the endpoint unchanged, while an empty location on an endpoint
  // without a path gives "/".
  const Case cases[] = {
      {"https://host/whip?room=a", "/whip/resource/42", "https://host/whip/resource/42?room=a"},
      {"https://host/whip/endpoint", "resource/42", "https://host/whip/resource/42"},
      {"https://host/whip/", "resource/42", "https://host/whip/resource/42"},
      {"https://host/a/b/c", "../x/./y/", "https://host/a/x/y"},
      {"https://host/whip", "https://other/res", "https://other/res"},
      {"https://host/whip", "//other/res?x=1", "https://other/res?x=1"},
      {"https://host/whip?room=a", "res?id=9#frag", "https://host/res?id=9"},
      {"https://host", "", "https://host/"},
      {"https://host/whip?q=1", " ", "https://host/whip?q=1"},
      {"https://host", "x", "https://host/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(publish::whip_resource_address(c.endpoint, c.location), c.resource) << c.location;
}

TEST(WhipProbe, KeyGoesOnlyToTheEndpointsOrigin) {
  struct Case {
    const char* resource;
    bool same;
  };
  // Same origin needs the same scheme, the same host without regard to letter case, and the same
  // port, with 443 as https's default. User info is ignored, and a host that merely begins with
  // the same name is another origin.
  const Case cases[] = {
      {"https://host/whip/res/1", true},
      {"https://HOST:443/res", true},
      {"https://user@host/res", true},
      {"http://host/res", false},
      {"https://host:8443/res", false},
      {"https://other/res", false},
      {"https://host.evil/res", false},
  };
  for (const Case& c : cases) EXPECT_EQ(publish::same_origin("https://host/whip", c.resource), c.same) << c.resource;
  EXPECT_TRUE(publish::same_origin("http://127.0.0.1:8080/whip", "http://127.0.0.1:8080/r"));
  EXPECT_FALSE(publish::same_origin("http://127.0.0.1:8080/whip", "http://127.0.0.1:8081/r"));
}

// ---------------------------------------------------------------------------------------------
// RTMPS certificate test verdict

TEST(RtmpsProbeResult, JudgesFfmpegsOutput) {
  // The two fixed sentences the verdict reports; the cases compare whole messages against them.
  const std::string cert(publish::kTlsCertificateSentence);
  const std::string handshake(publish::kTlsHandshakeSentence);
  struct Case {
    const char* output;
    bool exited_ok;
    const char* error;  // nullptr: passed
  };
  // A certificate failure wins over any exit status. Outputs showing the server answered RTMP pass
  // even on a failed exit, while a failed exit with no output gives the handshake sentence.
  const Case cases[] = {
      {"error: certificate verify failed", true, cert.c_str()},  // even after a successful exit
      {"Peer certificate failed verification", false, cert.c_str()},
      {"", true, nullptr},
      {"Cannot read RTMP handshake response", false, nullptr},
      {"rtmps://h/app: End of file", false, nullptr},
      {"Server error: NetStream.Publish.BadName", false, nullptr},
      {"", false, handshake.c_str()},
  };
  for (const Case& c : cases) {
    const auto judged = publish::rtmps_probe_result(c.output, c.exited_ok);
    if (c.error == nullptr) {
      EXPECT_TRUE(judged.has_value()) << c.output;
    } else {
      ASSERT_FALSE(judged.has_value()) << c.output;
      EXPECT_EQ(judged.error().to_string(), c.error) << c.output;
    }
  }
  // A TLS connection that could not open is a failure even with an answer marker in the output.
  const auto tls = publish::rtmps_probe_result("Cannot open connection tls://h:8443: end of file", false);
  ASSERT_FALSE(tls.has_value());
  // The handshake sentence is followed by the output line as detail.
  EXPECT_EQ(tls.error().to_string(), handshake + " Cannot open connection tls://h:8443: end of file");
  // On port 443 the detail line only repeats the failed connection, so the sentence stands alone.
  const auto tls443 = publish::rtmps_probe_result("Cannot open connection tls://h:443: end of file", false);
  ASSERT_FALSE(tls443.has_value());
  EXPECT_EQ(tls443.error().to_string(), handshake);
  // A refused TCP connect gets its own message, and the URL with the stream key must not appear in
  // it.
  const auto refused =
      publish::rtmps_probe_result("Connection to tcp://h:443 failed: Connection refused rtmps://h/app/secret_key_1", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("capture failed: rtmps connect failed: Connection to"));
  EXPECT_EQ(refused.error().to_string().find("secret_key_1"), std::string::npos);
  // Unrecognised output gives the handshake sentence plus the line, its newline removed.
  const auto other = publish::rtmps_probe_result("something else\n", false);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(), handshake + " something else");
}

// ---------------------------------------------------------------------------------------------
// Saved destinations

TEST(Presets, RedactDestination) {
  struct Case {
    const char* url;
    const char* stored;
  };
  // Only lowercase rtmp, rtmps, http and https with a host are stored; anything else stores as
  // empty. An rtmp address with a path keeps only the first segment and loses user info, query and
  // fragment. An https address loses user info, the bearer and authorization parameters, and empty
  // pairs.
  const Case cases[] = {
      {"rtmp://host/app/secret-key?x=1#f", "rtmp://host/app"},
      {"rtmp://host//app/key", "rtmp://host/app"},
      {"rtmps://user:pw@host:443/app/key", "rtmps://host:443/app"},
      {"rtmp://user:pw@host?x", "rtmp://user:pw@host"},  // no path: taken whole up to the query
      {"rtmp://host/", "rtmp://host"},
      {"https://user@host/whip/ep?bearer=t&room=a&authorization=k&&x", "https://host/whip/ep?room=a&x"},
      {"https://host/whip?bearer=t", "https://host/whip"},
      {"https://host?Bearer=t", "https://host?Bearer=t"},  // names compared case-sensitively
      {"http://host", "http://host"},
      {"rtmp://", ""},
      {"https://", ""},
      {"RTMP://host/app", ""},
      {"srt://host", ""},
      {"host/app", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(presets::redact_destination(c.url), c.stored) << c.url;
}

// Each test gets a fresh temporary directory, with the presets file placed under a home folder
// that does not exist yet.
class PresetsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-presets-");
    ASSERT_TRUE(d.has_value());
    // Held in an optional because the directory is created here in SetUp, after the fixture is
    // constructed.
    dir_.emplace(std::move(*d));
    path_ = presets::presets_file(dir_->path() / "home");
  }
  std::optional<kestro::sys::TempDir> dir_;
  fs::path path_;
};

TEST_F(PresetsFile, InsertUpdateRenameAndConflict) {
  // A missing file loads as an empty list.
  EXPECT_EQ(presets::load_presets(path_).value(), presets::Presets{});
  // The name is trimmed, the stream key is dropped from the address, and a non-empty id is
  // assigned.
  auto first = presets::save_preset(path_, "  Main ", "rtmp://host/live/key1");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "Main");
  EXPECT_EQ((*first)[0].url, "rtmp://host/live");
  EXPECT_FALSE((*first)[0].id.empty());
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The file is written readable and writable by its owner only (0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(presets::save_preset(path_, "Backup", "https://h/whip?bearer=t").has_value());
  // Test results find their destination by name without regard to letter case: "main" matches
  // "Main".
  ASSERT_TRUE(presets::record_test(path_, "main", "Connected to host:1935/live. Nothing was published.").has_value());

  // The same address under a new name: renamed, the test kept.
  auto renamed = presets::save_preset(path_, "Primary", "rtmp://host/live/other-key");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ((*renamed)[0].name, "Primary");
  EXPECT_EQ((*renamed)[0].id, (*first)[0].id);
  EXPECT_FALSE((*renamed)[0].last_test.empty());
  // The same name in other letter case with a new address: updated in place, the test cleared.
  auto moved = presets::save_preset(path_, "PRIMARY", "rtmp://other/live");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ((*moved)[0].name, "PRIMARY");
  EXPECT_EQ((*moved)[0].url, "rtmp://other/live");
  EXPECT_EQ((*moved)[0].last_test, "");
  EXPECT_EQ((*moved)[0].last_test_unix_ms, 0u);
  EXPECT_EQ((*moved)[0].id, (*first)[0].id);

  // A refused save must leave the file byte for byte as before.
  const std::string before = kestro::sys::read_file(path_).value();
  auto conflict = presets::save_preset(path_, "primary", "https://h/whip");
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), "That name and address belong to two different destinations.");
  EXPECT_EQ(kestro::sys::read_file(path_).value(), before);

  struct Refusal {
    const char* name;
    const char* url;
    const char* error;
  };
  const Refusal refusals[] = {
      {"x", "rtmp://", "Enter an rtmp://, rtmps://, or https:// address before saving a destination."},
      {"x", "HTTPS://h/whip", "Enter an rtmp://, rtmps://, or https:// address before saving a destination."},
      {"  ", "rtmp://h/live", "Name the destination."},
  };
  // An address with nothing after the scheme, an uppercase scheme, and a blank name are each
  // refused before anything is written.
  for (const Refusal& r : refusals) EXPECT_EQ(presets::save_preset(path_, r.name, r.url).error(), r.error);
  EXPECT_EQ(kestro::sys::read_file(path_).value(), before);

  std::error_code ec;
  // No temporary file is left beside the presets file after the saves.
  for (const auto& entry : fs::directory_iterator(path_.parent_path(), ec)) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(PresetsFile, DamagedFilesAreReportedAndKept) {
  ASSERT_TRUE(kestro::sys::create_dirs(path_.parent_path()).has_value());
  struct Case {
    const char* content;
    const char* error_start;
  };
  // Blank content, an unclosed array and an object instead of an array are each reported. Loading
  // and all three writers refuse, and the file keeps its content so nothing is lost.
  const Case cases[] = {
      {"  \n", "stream-presets.json is empty and was not replaced"},
      {"[{\"id\":\"1\",\"name\":\"a\"}", "stream-presets.json is damaged and was not replaced: "},
      {"{\"id\":\"1\"}", "stream-presets.json is damaged and was not replaced: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kestro::sys::write_file_atomic(path_, c.content).has_value());
    EXPECT_TRUE(presets::load_presets(path_).error().starts_with(c.error_start)) << c.content;
    EXPECT_TRUE(presets::save_preset(path_, "n", "rtmp://h/live").error().starts_with(c.error_start));
    EXPECT_TRUE(presets::record_test(path_, "n", "r").error().starts_with(c.error_start));
    EXPECT_TRUE(presets::record_test_for_url(path_, "rtmp://h/live", "r").error().starts_with(c.error_start));
    EXPECT_EQ(kestro::sys::read_file(path_).value(), c.content);
  }
}

TEST_F(PresetsFile, HandEditedRecordsAreNormalisedAndTestsFoundByAddress) {
  ASSERT_TRUE(kestro::sys::create_dirs(path_.parent_path()).has_value());
  // Hand-edited input: an extra field, a padded name, a blank name and an unsupported scheme.
  ASSERT_TRUE(kestro::sys::write_file_atomic(path_, R"([
    {"id":"1","name":" A ","url":"rtmp://h/live/key","extra":true},
    {"id":"2","name":"  ","url":"rtmp://h/other"},
    {"id":"3","name":"C","url":"ftp://h/x"}])")
                  .has_value());
  auto listed = presets::load_presets(path_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Only the first record survives, its name trimmed and its key removed; the blank-named and ftp
  // records are dropped.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (presets::StreamPreset{"1", "A", "rtmp://h/live", "", 0}));

  // A lookup that finds nothing must not rewrite the file, checked by its modification time.
  const auto mtime = fs::last_write_time(path_);
  auto none = presets::record_test_for_url(path_, "rtmp://elsewhere/live", "r");
  ASSERT_TRUE(none.has_value());
  // No match is a success holding no record, not an error.
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(fs::last_write_time(path_), mtime);

  auto found = presets::record_test_for_url(path_, "rtmp://h/live/key-given-in-full", "  passed  ");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->last_test, "passed");
  EXPECT_GT((*found)->last_test_unix_ms, 0u);
  const std::string text = kestro::sys::read_file(path_).value();
  // The rewrite saves only the normalised list, so the ftp record is gone and the time field is
  // present.
  EXPECT_EQ(text.find("ftp://"), std::string::npos);
  EXPECT_NE(text.find("\"lastTestUnixMs\""), std::string::npos);
  // An unknown name is an error quoting the trimmed name.
  EXPECT_EQ(presets::record_test(path_, " nobody ", "r").error(), "no saved destination named nobody");
}

}  // namespace
