// The pure rules of live streaming: addresses and the stream key, the live argument tail, the TLS
// diagnosis, the version guess of the RTMPS check, and the reading of ffmpeg's progress text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/capture/publish.hpp"
#include "kestro/sys/env.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::publish;
using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(RtmpHostPort, ReadsHostAndPortOrRefuses) {
  // Each row is one address with either the host and port it must yield or the exact error text it
  // must give; a null host selects the error branch below.
  struct Case {
    const char* url;
    const char* host;  // nullptr: error expected
    std::uint16_t port;
    const char* error;
  };
  // The rows show the rules: rtmp defaults to port 1935 and rtmps to 443, an IPv6 host needs
  // brackets, a leading "+" and port 0 are read as numbers, and an empty host before ":1935" is
  // accepted. The last row expects host "host" and port 443, so the second scheme does not become
  // the host.
  const Case cases[] = {
      {"rtmp://[2001:db8::1]/live", "2001:db8::1", 1935, nullptr},
      {"rtmps://[2001:db8::1]:8443/live", "2001:db8::1", 8443, nullptr},
      {"rtmps://host/live", "host", 443, nullptr},
      {"  rtmps://host/live", nullptr, 0, "bad rtmp port "},  // not trimmed: "  rtmps:" reads as host:port
      {"rtmp://host:+1935/live", "host", 1935, nullptr},
      {"rtmp://host:0", "host", 0, nullptr},
      {"rtmp://:1935/live", "", 1935, nullptr},
      {"rtmp://2001:db8::1/live", nullptr, 0, "put an IPv6 host in brackets, like rtmp://[2001:db8::1]/live"},
      {"rtmp://host:/live", nullptr, 0, "bad rtmp port "},
      {"rtmp://host:-1/live", nullptr, 0, "bad rtmp port -1"},
      {"rtmp://host:65536/live", nullptr, 0, "bad rtmp port 65536"},
      {"rtmp://host:1935x/live", nullptr, 0, "bad rtmp port 1935x"},
      {"rtmp://[::1]x/live", nullptr, 0, "bad rtmp host [::1]x"},
      {"rtmp://[::1:1935/live", nullptr, 0, "rtmp IPv6 host is missing a closing bracket"},
      {"rtmp:///live", nullptr, 0, "rtmp url is missing a host"},
      {"rtmps://rtmp://host", "host", 443, nullptr},
  };
  // The ASSERTs end the test at the first row that lands on the wrong side, so the value or the
  // error is read only after its side of the expected is confirmed.
  for (const auto& c : cases) {
    const auto got = rtmp_host_port(c.url);
    if (c.host) {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().to_string();
      EXPECT_EQ(*got, (HostPort{c.host, c.port})) << c.url;
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      // The whole EngineError is compared, so an error of another kind with the same text still
      // fails the row.
      EXPECT_EQ(got.error(), EngineError::message(c.error)) << c.url;
    }
  }
}

TEST(CheckLiveUrl, AcceptsTheFourBeginningsOnly) {
  EXPECT_TRUE(check_live_url("http://").has_value());
  EXPECT_TRUE(check_live_url("https://whip.example/x").has_value());
  EXPECT_TRUE(check_live_url("rtmp://host/live").has_value());
  const std::string refused = "stream url must be rtmp://, rtmps://, or an http WHIP endpoint";
  for (const char* url : {" rtmp://host/live", "RTMP://host/live", "srt://host", ""}) {
    const auto got = check_live_url(url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().to_string(), refused) << url;
  }
  // An rtmp address also goes through the host and port rule, so a port over 65535 reports that
  // rule's own message instead of the general refusal.
  EXPECT_EQ(check_live_url("rtmp://host:99999/live").error().to_string(), "bad rtmp port 99999");
}

TEST(PrepareLiveUrl, FitsTheAddressToTheProtocol) {
  struct Case {
    const char* url;
    std::optional<std::string_view> protocol;
    const char* out;  // the address, or the error when `ok` is false
    bool ok;
  };
  const Case cases[] = {
      {"  rtmp://h/a  ", std::nullopt, "rtmp://h/a", true},
      {"https://h/w", " ", "https://h/w", true},
      {"https://h/w", "RTMP", "RTMP needs an rtmp:// or rtmps:// address.", false},
      {"", "rtmp", "", true},
      {"whip.example/x", "Whip", "https://whip.example/x", true},
      {"http://h/w", "whip", "http://h/w", true},
      {"rtmps://h/a", "whip", "WHIP needs an https:// endpoint.", false},
      {"   ", "whip", "WHIP needs an https:// endpoint.", false},
      {"h", "srt", "protocol must be rtmp or whip.", false},
  };
  // The same column holds the address or the error, so the ternary on the next lines needs the
  // value and the error to be the same string type.
  for (const auto& c : cases) {
    const auto got = prepare_live_url(c.url, c.protocol);
    EXPECT_EQ(got.has_value(), c.ok) << c.url;
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.out) << c.url;
  }
}

// Row one: the empty "bearer=" and the empty pair between "&&" are dropped, "room=a" stays, and
// "%2F" decodes to "/" while the malformed "%zz" and "%4" are kept as written. Row two is trimmed
// and loses everything from "#", so the "bearer=x" there is not a parameter. With both names
// present the authorization value becomes the token, and "%FF", which is not valid UTF-8, turns
// into the replacement character.
TEST(WhipEndpoint, TakesTheTokenOutOfTheQuery) {
  struct Case {
    const char* url;
    const char* endpoint;
    // No token parameter in the query gives nullopt, and the query is then left exactly as it was,
    // "%41" included.
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"https://host/whip?bearer=&room=a&&authorization=a%2Fb%zz%4", "https://host/whip?room=a",
       std::string("a/b%zz%4")},
      {" https://host/whip#frag?bearer=x ", "https://host/whip", std::nullopt},
      {"https://host/whip?bearer=first&authorization=second", "https://host/whip", std::string("second")},
      {"https://host/whip?authorization=tok&bearer=", "https://host/whip", std::string("tok")},
      {"https://host/whip?x=%41&y", "https://host/whip?x=%41&y", std::nullopt},
      {"https://host/whip?bearer=%FF", "https://host/whip", std::string("\xEF\xBF\xBD")},
  };
  // The endpoint and the token are compared together as one WhipTarget.
  for (const auto& c : cases) {
    EXPECT_EQ(whip_endpoint(c.url), (WhipTarget{c.endpoint, c.token})) << c.url;
  }
}

// For rtmp the address and the key are trimmed, doubled and trailing slashes are folded, and the
// key goes in as a new last path segment before any "?" or "#". An address that already has a
// second segment, or has no segment, stays as it is, and the key is then not checked ("bad key"
// passes). For WHIP the key is percent-encoded as UTF-8 ("é" is "%C3%A9", "~" stays) and added as
// an authorization parameter with the fragment dropped. A non-empty bearer keeps the address
// unchanged, and other schemes pass through untouched.
TEST(AppendStreamKey, JoinsWhereEachProtocolExpectsIt) {
  const std::string refused =
      "KESTROVA_STREAM_KEY has a character that cannot be added to the address. The key was not saved.";
  struct Case {
    const char* url;
    std::optional<std::string_view> key;
    // A null output means append_stream_key must return the refusal sentence below.
    const char* out;  // nullptr: the key is refused
  };
  const Case cases[] = {
      {" rtmp://host/live ", " sk_1 ", "rtmp://host/live/sk_1"},
      {"rtmp://host//live/", "k", "rtmp://host/live/k"},
      {"rtmp://host/live?x=1", "k", "rtmp://host/live/k?x=1"},
      {"rtmps://host/live#f", "k", "rtmps://host/live/k#f"},
      {"rtmp://host/live/name", "k", "rtmp://host/live/name"},
      {"rtmp://host/live/name", "bad key", "rtmp://host/live/name"},
      {"rtmp://host", "k", "rtmp://host"},
      {"rtmp://host/", "k", "rtmp://host/"},
      {"rtmp://host/live", std::nullopt, "rtmp://host/live"},
      {"rtmp://host/live", "   ", "rtmp://host/live"},
      {"rtmp://host/live", "a b", nullptr},
      {"rtmp://host/live", "a#b", nullptr},
      {"rtmp://host/live", "a/b", nullptr},
      {"rtmp://host/live", "a?b", nullptr},
      {"rtmp://host/live", "a@b", nullptr},
      {"rtmp://host/live", "a\u00a0b", nullptr},
      {"https://host/whip?room=a#top", "k/@?#~", "https://host/whip?room=a&authorization=k%2F%40%3F%23~"},
      {"https://host/whip", "k\u00e9", "https://host/whip?authorization=k%C3%A9"},
      {"https://host/whip?bearer=own", "k", "https://host/whip?bearer=own"},
      {"https://host/whip?bearer=&x=1", "k", "https://host/whip?x=1&authorization=k"},
      {"https://host/whip", "a b", nullptr},
      {"srt://host/live", "k", "srt://host/live"},
      {"host/live", "k", "host/live"},
  };
  for (const auto& c : cases) {
    const auto got = append_stream_key(c.url, c.key);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.url << " " << got.error();
      EXPECT_EQ(*got, c.out) << c.url;
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      // The refusal names KESTROVA_STREAM_KEY whatever the address, so the same sentence is
      // checked for rtmp and WHIP rows.
      EXPECT_EQ(got.error(), refused);
    }
  }
}

TEST(StreamKeyStatus, ClassifiesAndAgreesWithTheRtmpRule) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "missing"}, {"   ", "missing"},       {" k ", "available"},
      {"a b", "unusable"},       {"a@b", "unusable"},      {"a\u3000b", "unusable"},
      {"sk_live-1.x~", "available"},
  };
  for (const auto& [key, word] : cases) {
    EXPECT_EQ(classify_stream_key(key), word) << key.value_or("<none>");
    if (key && word != "missing") {
      EXPECT_EQ(append_stream_key("rtmp://h/app", key).has_value(), word == "available") << *key;
    }
  }
  // stream_key_report reads the key from KESTROVA_STREAM_KEY, so the environment is set here
  // instead of passing a value.
  kestro::sys::ScopedEnv env;
  env.unset("KESTROVA_STREAM_KEY");
  EXPECT_EQ(stream_key_report(), "missing");
  // "/" is one of the characters the rtmp rule refuses, so this key reports as unusable and not as
  // available.
  env.set("KESTROVA_STREAM_KEY", "abc/def");
  EXPECT_EQ(stream_key_report(), "unusable");
}

// A seven-byte key is left in the text, while an eight-byte key (" 12345678 " after trimming) is
// masked as "***" at every place it occurs, under any parameter name.
TEST(Redaction, KeyIsMaskedFromEightBytes) {
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_STREAM_KEY", "1234567");
  EXPECT_EQ(redact_stream_secrets("x=1234567"), "x=1234567");
  env.set("KESTROVA_STREAM_KEY", " 12345678 ");
  EXPECT_EQ(redact_stream_secrets("room=12345678&bearer=12345678"), "room=***&bearer=***");
}

// ---------------------------------------------------------------------------------------------
// Live arguments

// The tail of a take's list as the capture planner leaves it, for each encoder and audio.
Args take_args(const char* encoder, bool audio, const char* framerate = "30", bool limit = false) {
  // The x11grab input's "-framerate" sits at indices 4 and 5, which the GOP test below removes by
  // position. Only libx264 gets the preset and pixel format, and the output file is always the
  // last element, so the live tail can replace it.
  Args a{"-nostdin", "-y", "-f", "x11grab", "-framerate", framerate, "-i", ":0", "-c:v", encoder};
  if (std::string_view(encoder) == "libx264") a.insert(a.end(), {"-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  a.insert(a.end(), {"-b:v", "8000k"});
  if (audio) a.insert(a.end(), {"-c:a", "aac"});
  if (limit) a.insert(a.end(), {"-t", "10"});
  a.push_back("/tmp/kestro-live-1.flv");
  return a;
}

// Flattens the expected pieces in order, so each expected list reads as input part, encoder part,
// rate part, muxer part and address.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LiveOutputArgs, TailForEachEncoderAndDestination) {
  const Args base{"-nostdin", "-y", "-f", "x11grab", "-framerate", "30", "-i", ":0"};
  const Args x264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "8000k"};
  const Args vaapi{"-c:v", "h264_vaapi", "-b:v", "8000k"};
  const Args flv{"-f", "flv", "-flvflags", "no_duration_filesize"};
  struct Case {
    const char* name;
    Args in;
    const char* address;
    Args out;
  };
  const Case cases[] = {
      {"rtmp x264", take_args("libx264", true, "30", true), "rtmp://h/app/key",
       concat({base, x264, {"-c:a", "aac"}, live_x264_rate_args(30, "high"), live_mux_args(), flv,
               {"rtmp://h/app/key"}})},
      {"rtmps x264", take_args("libx264", false), "rtmps://h/app/key",
       concat({base, x264, live_x264_rate_args(30, "high"), live_mux_args(), flv, {"-tls_verify", "1"},
               {"rtmps://h/app/key"}})},
      {"whip x264 with token", take_args("libx264", true), "https://w/whip?room=1&bearer=t%20k#f",
       concat({base, x264, {"-c:a", "libopus"}, live_x264_rate_args(30, "baseline"), live_mux_args(),
               {"-bf", "0", "-f", "whip", "-authorization", "t k", "https://w/whip?room=1"}})},
      {"rtmp vaapi", take_args("h264_vaapi", true), "rtmp://h/app/key",
       concat({base, vaapi, {"-c:a", "aac"}, flv, {"rtmp://h/app/key"}})},
      {"whip vaapi", take_args("h264_vaapi", false), "http://w/whip",
       concat({base, vaapi, {"-bf", "0", "-f", "whip", "http://w/whip"}})},
      {"capital scheme is flv without verify", take_args("h264_vaapi", false), "RTMPS://h/a/k",
       concat({base, vaapi, flv, {"RTMPS://h/a/k"}})},
      {"capital https is not whip", take_args("libx264", true), "HTTPS://w/whip",
       concat({base, x264, {"-c:a", "aac"}, live_x264_rate_args(30, "high"), live_mux_args(), flv,
               {"HTTPS://w/whip"}})},
  };
  // Each row compares the whole list, so a flag in the wrong position fails just like a missing
  // flag.
  for (const auto& c : cases) EXPECT_EQ(linux_live_output_args(c.in, c.address), c.out) << c.name;
}

// The rows show the rule: the rate is the first "-framerate" read as a whole number, 30 when it
// cannot be read ("25.0", "-25" or none), and at least 1 ("0" gives 1). The GOP and keyint_min are
// twice that rate, so "60" gives 120 and "+25" gives 50.
TEST(LiveOutputArgs, GopAndRateFollowTheFirstFramerate) {
  struct Case {
    const char* framerate;  // nullptr: no "-framerate" at all
    const char* gop;
    const char* rate;
  };
  const Case cases[] = {{"60", "120", "60"}, {"25.0", "60", "30"}, {"-25", "60", "30"}, {"+25", "50", "25"},
                        {"0", "2", "1"},     {nullptr, "60", "30"}};
  for (const auto& c : cases) {
    Args in = take_args("libx264", false, c.framerate ? c.framerate : "30");
    // Removes "-framerate" and its value at indices 4 and 5 of take_args' list, leaving an input
    // with no rate at all.
    if (!c.framerate) in.erase(in.begin() + 4, in.begin() + 6);
    if (c.framerate) in.insert(in.end() - 1, {"-framerate", "5"});  // a later input's rate is not looked at
    const Args out = linux_live_output_args(in, "rtmp://h/a/k");
    const auto value_after = [&out](std::string_view flag) {
      const auto it = std::find(out.begin(), out.end(), flag);
      return it == out.end() || it + 1 == out.end() ? std::string("<none>") : *(it + 1);
    };
    EXPECT_EQ(value_after("-g"), c.gop) << (c.framerate ? c.framerate : "none");
    EXPECT_EQ(value_after("-keyint_min"), c.gop);
    EXPECT_EQ(value_after("-r"), c.rate);
  }
  // The largest std::uint32_t comes out unchanged at index 17, so that slot is written without
  // arithmetic that could wrap.
  EXPECT_EQ(live_x264_rate_args(4294967295u, "high")[17], "4294967295");
  // The x264 rate list always has 28 elements for a given rate, and the index above depends on
  // that length.
  EXPECT_EQ(live_x264_rate_args(30, "high").size(), 28u);
}

TEST(LiveOutputArgs, OnlyADurationPairBeforeTheOutputIsDropped) {
  // "-t" not next-to-last after the output is gone: only the output goes.
  Args in{"-t", "5", "-c:v", "h264_vaapi", "out.flv"};
  // The output is dropped, the leading "-t 5" stays, and vaapi adds only the flv tail.
  EXPECT_EQ(linux_live_output_args(in, "rtmp://h/a"),
            (Args{"-t", "5", "-c:v", "h264_vaapi", "-f", "flv", "-flvflags", "no_duration_filesize", "rtmp://h/a"}));
  // With no input list at all, the result is only the muxer and the address.
  EXPECT_EQ(linux_live_output_args({}, "rtmp://h/a"),
            (Args{"-f", "flv", "-flvflags", "no_duration_filesize", "rtmp://h/a"}));
  // Another audio encoder after the first "-c:a" stays for WHIP.
  Args opus{"-c:v", "h264_vaapi", "-c:a", "pcm_s16le", "-c:a", "aac", "x.flv"};
  const Args got = linux_live_output_args(opus, "https://w/");
  // The first "-c:a" names pcm_s16le, not aac, so nothing becomes libopus, and the later "aac" at
  // index 5 is left as it is.
  EXPECT_EQ(got[3], "pcm_s16le");
  EXPECT_EQ(got[5], "aac");
}

// ---------------------------------------------------------------------------------------------
// TLS diagnosis

TEST(TlsDiagnosis, SentenceForEachKindOfFailure) {
  const std::string no_tls =
      "This FFmpeg has no TLS. RTMPS needs FFmpeg built with openssl, gnutls, mbedtls, or securetransport.";
  // The handshake sentence is the start of the expected text, and in one row a detail is appended
  // after a space.
  const std::string handshake(kTlsHandshakeSentence);
  struct Case {
    const char* output;
    std::optional<std::string> sentence;
  };
  // Certificate failures in either library's wording give the certificate sentence even after
  // "Connection refused". "Protocol not found" gives the no-TLS sentence only when an rtmps
  // address is in the text. "Connection refused" with a handshake line gives nothing, while a bare
  // "refused" does not stop the handshake sentence. The matching SSL line is appended when the
  // text has one.
  const Case cases[] = {
      {"Connection refused\nerror:0A000086:SSL routines::certificate verify failed",
       std::string(kTlsCertificateSentence)},
      // The GnuTLS wording of a self-signed and of a wrong-name certificate.
      {"[tls @ 0x5] Peer certificate failed verification\nError opening output", std::string(kTlsCertificateSentence)},
      {"[tls @ 0x5] The certificate's owner does not match hostname 'h'", std::string(kTlsCertificateSentence)},
      {"[tls @ 0x5] Unable to verify peer certificate", std::string(kTlsCertificateSentence)},
      {"rtmps://h/app: Protocol not found", no_tls},
      {"Protocol not found", std::nullopt},
      {"Connection refused\nSSL routines: alert handshake failure", std::nullopt},
      {"a\nSSL routines: alert handshake failure\nb", handshake + " SSL routines: alert handshake failure"},
      {"handshake\nconnect to host:443 refused", handshake},
      {"Broken pipe", std::nullopt},
  };
  // nullopt means the output gives no TLS diagnosis at all, and the caller then keeps its general
  // error.
  for (const auto& c : cases) EXPECT_EQ(tls_failure_message(c.output), c.sentence) << c.output;
}

TEST(TlsDiagnosis, DetailLineIsRedactedBeforeItIsCut) {
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_STREAM_KEY", "sk_live_secret_key");
  // 175 characters of text, then the key: cut first, the first characters of the key would show.
  const std::string line = "ssl error " + std::string(165, 'x') + "sk_live_secret_key tail";
  // "first" and "last" are passed over and the "ssl error" line is chosen. The "\r" before "\n"
  // does not end up in the detail.
  const std::string detail = tls_detail_tail("first\n" + line + "\r\nlast\n");
  EXPECT_EQ(detail.find("sk_"), std::string::npos) << detail;
  // The line is 175 characters of text, then the key, then " tail". Masked first, it reads 175 +
  // "***" + " tail" = 183 characters, and the cut to 180 keeps " t" before the ellipsis.
  EXPECT_EQ(detail, "ssl error " + std::string(165, 'x') + "*** t\u2026");

  const std::string longer = std::string(200, 'y');
  // Blank trailing lines are passed over, and the 200-character line is cut to 180 with a trailing
  // ellipsis.
  EXPECT_EQ(tls_detail_tail(longer + "\n\n  "), std::string(180, 'y') + "\u2026");
  // An rtmps address in the detail is cut back to its app path, so the key segment and the query
  // after it are gone.
  EXPECT_EQ(tls_detail_tail("to rtmps://h/app/sk_live_secret_key?x alert"), "to rtmps://h/app alert");
}

// For rtmps a certificate tail becomes the bare certificate message. The same tail on plain rtmp
// becomes capture_failed with the prefix and the tail joined, and a non-TLS tail on rtmps also
// falls back to capture_failed, whose text begins "capture failed: ".
TEST(FinishLiveEncoder, TlsDiagnosisOnlyForRtmps) {
  const std::string tail = "certificate verify failed";
  EXPECT_EQ(finish_live_encoder("rtmps://h/a/k", "rtmp encoder failed. ", tail),
            EngineError::message(std::string(kTlsCertificateSentence)));
  EXPECT_EQ(finish_live_encoder("rtmp://h/a/k", "rtmp encoder failed. ", tail),
            EngineError::capture_failed("rtmp encoder failed. certificate verify failed"));
  EXPECT_EQ(finish_live_encoder("rtmps://h/a/k", "rtmp encoder failed. ", "Broken pipe").to_string(),
            "capture failed: rtmp encoder failed. Broken pipe");
}

// ---------------------------------------------------------------------------------------------
// RTMPS check: the version guess

TEST(OpensslSkipsHostname, ByConfigurationAndMajorVersion) {
  // Builds a version report: a first line with the version, a build line, the "configuration:"
  // line that names the TLS library, then a library line.
  const auto text = [](std::string first, std::string config) {
    return first + "\nbuilt with gcc\n  configuration: " + config + "\nlibavutil 59\n";
  };
  struct Case {
    std::string text;
    bool skips;
  };
  // Hostname skipping is expected only with "--enable-openssl" exactly ("=no" does not count) and
  // a major version below 8 ("n7.0.2" reads as 7, "10-tessus" as 10). A version that cannot be
  // read (a git "N-" build, a number too large, an empty one, or a first line not starting "ffmpeg
  // version") counts as skipping. Without a configuration line the result is false.
  const Case cases[] = {
      {text("ffmpeg version 7.1 Copyright", "--prefix=/usr --enable-openssl"), true},
      {text("ffmpeg version 8.0 Copyright", "--enable-openssl"), false},
      {text("ffmpeg version 7.1 Copyright", "--enable-gnutls"), false},
      {text("ffmpeg version n7.0.2-static https://x", "--enable-openssl"), true},
      {text("ffmpeg version N-118000-gabc", "--enable-openssl"), true},
      {text("ffmpeg version 10-tessus", "--enable-openssl"), false},
      {text("ffmpeg version 99999999999.0", "--enable-openssl"), true},
      {text("ffmpeg version ", "--enable-openssl"), true},
      {text("avconv version 12", "--enable-openssl"), true},
      {text("ffmpeg version 7.1", "--enable-openssl=no"), false},
      {"ffmpeg version 7.1\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openssl_skips_hostname(c.text), c.skips) << c.text;
}

// ---------------------------------------------------------------------------------------------
// Progress text

TEST(NoteFfmpegProgress, LastLineOfEachKindWins) {
  // Each row gives the progress text and the bitrate and dropped frames expected after reading it.
  struct Case {
    const char* text;
    std::uint32_t bitrate;
    std::uint64_t drops;
  };
  // The last value of each key wins, across lines ended by "\n", "\r\n" or "\r". kbits/s is
  // truncated (2500.5 gives 2500), mbits/s is multiplied by 1000 (1.5 gives 1500), and a huge
  // value is clamped to 4294967295. "N/A", text, empty values, "-1" and an empty input give 0.
  const Case cases[] = {
      {"bitrate=N/A\ndrop_frames=2\n", 0, 2},
      {"bitrate= 2500.5kbits/s\r\n", 2500, 0},
      {"bitrate=1.5mbits/s\n", 1500, 0},
      {"bitrate=abc\n", 0, 0},
      {"bitrate=100kbits/s\ndrop_frames=3\rbitrate=200kbits/s\ndrop_frames=12", 200, 12},
      {"drop_frames=+7\n", 0, 7},
      {"drop_frames=-1\n", 0, 0},
      {"bitrate=99999999999mbits/s\n", 4294967295u, 0},
      {"bitrate=\ndrop_frames=\n", 0, 0},
      {"", 0, 0},
  };
  LiveFigures figures;
  for (const auto& c : cases) {
    // Both figures start at 77 in every row, so the zero rows prove that each call writes both
    // figures even when a key is missing.
    figures.bitrate_kbps = 77;
    figures.process_drops = 77;
    note_ffmpeg_progress(c.text, figures);
    EXPECT_EQ(figures.bitrate_kbps.load(), c.bitrate) << c.text;
    EXPECT_EQ(figures.process_drops.load(), c.drops) << c.text;
  }
  // After the last row both progress figures are 0, so the expected stats hold the flag, the two
  // retries, a zero and the five carried drops.
  figures.carried_drops = 5;
  figures.retries = 2;
  figures.reconnecting = true;
  EXPECT_EQ(figures.stats(), (LiveStats{true, 2, 0, 5}));
}

// A live request keeps none of a take's length limit or HEVC: seconds becomes 0 and hevc becomes
// false, whatever was asked.
TEST(PrepareLiveRequest, NoLimitAndNoHevc) {
  RecordRequest r;
  r.seconds = 30;
  r.hevc = true;
  const RecordRequest live = prepare_live_request(r);
  EXPECT_EQ(live.seconds, 0u);
  EXPECT_FALSE(live.hevc);
}

}  // namespace
