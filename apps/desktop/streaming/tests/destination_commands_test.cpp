// Testing live destinations and keeping them, through the dispatcher where the arguments matter: the real
// nginx-rtmp on loopback, a scripted RTMP server that checks the bytes it receives, the loopback HTTP stand-in
// as a WHIP endpoint (it logs every request for the checks), and the presets file in a private home.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_support.hpp"
#include "http_test_server.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/capture/rtmp.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "streaming/destination_commands.hpp"
#include "test_servers.hpp"

namespace kestrova::streaming {
namespace {

namespace fs = std::filesystem;
namespace publish = kestro::capture::publish;
namespace rtmp = kestro::capture::rtmp;
using testing::call;
using testing::error_answer;
using testing::ok_answer;

// Set as KESTROVA_STREAM_KEY in SetUp; the tests search answers, the presets file and the bytes a
// server received for this text to show that the key never leaves in them.
constexpr const char* KEY = "sk_dest_key_12345678";

// Encodes text as a JSON string literal, so that addresses can be spliced into a command's JSON
// arguments and expected answers compared with the dispatcher's JSON bodies.
std::string json_text(std::string_view text) {
  std::string out;
  kestro::json::append_string(out, text);
  return out;
}

// ---------------------------------------------------------------------------------------------
// A one-connection RTMP server that plays a script and keeps what it received.

class ScriptedRtmp {
 public:
  using Script = std::function<void(ScriptedRtmp&, int fd)>;

  // Binds loopback port 0, so the kernel picks a free port, which getsockname reads back; the
  // backlog of 1 matches the single connection the thread accepts.
  explicit ScriptedRtmp(Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread captures `this`, so the server must stay where it was built until finish() has
    // joined it.
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // An accept that fails (no client came before finish() shut the listener down) ends the
      // thread without running the script.
      if (fd < 0) return;
      script(*this, fd);
      ::close(fd);
    });
  }
  // Joining first means the thread is done with the listener before its descriptor is closed.
  ~ScriptedRtmp() {
    finish();
    ::close(listener_);
  }

  // Waits for the script to end (the listener stops accepting), after which `received` is complete.
  void finish() {
    ::shutdown(listener_, SHUT_RDWR);
    // The joinable check lets finish() run twice: once in the test, to read `received`, and again
    // from the destructor.
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& app) const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app; }

  // Reads exactly `n` bytes into what was received; false when the client stopped sooner.
  bool read(int fd, std::size_t n) {
    // Loops because recv may return fewer bytes than asked; recv answering 0 (the client closed)
    // or an error stops it. Whatever did arrive is still appended, so asking for 1537 after the
    // client sent 1000 and closed keeps those 1000 bytes and answers false.
    rtmp::Bytes buffer(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, buffer.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return got == n;
  }
  // MSG_NOSIGNAL keeps a send to a client that already closed from raising SIGPIPE and ending the
  // test process; the result is dropped because the client's reported error is what the cases
  // check.
  static void send(int fd, const rtmp::Bytes& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // S0 = `version`, S1 of counting bytes, S2 of zeros; the client's C0+C1 read first.
  rtmp::Bytes answer_handshake(int fd, std::uint8_t version = 3) {
    // 1537 bytes are C0 (1 byte) plus C1 (1536 bytes).
    read(fd, 1537);
    rtmp::Bytes s1(1536);
    // Each S1 byte is i * 7 cut to 8 bits, so S1 differs from zeros and its echo in C2 can be
    // checked: byte 40 is 280 mod 256 = 24.
    for (std::size_t i = 0; i < s1.size(); ++i) s1[i] = static_cast<std::uint8_t>(i * 7);
    rtmp::Bytes reply{version};
    reply.insert(reply.end(), s1.begin(), s1.end());
    // Padding to 3073 = 1 + 1536 + 1536 bytes fills S2 with zeros after S0 and S1.
    reply.resize(3073, 0);
    send(fd, reply);
    return s1;
  }

  rtmp::Bytes received;  // read once the server's thread has ended (after the probe returned)
  // Stored by the scripts from answer_handshake's result, for comparing with the C2 the client
  // echoes.
  rtmp::Bytes s1;

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The bytes a client sends after the handshake for `app` on `server`.
rtmp::Bytes expected_client_bytes(const ScriptedRtmp& server, const std::string& app) {
  // Built with the same rtmp helpers as the client: a type 1 message on chunk stream 2 chunked at
  // 128, then the connect (type 20) on chunk stream 3 chunked at 4096. The connect names only the
  // application and its address without the key, which is what the key search on the received
  // bytes relies on.
  rtmp::Bytes out = rtmp::chunk_message(2, 1, rtmp::Bytes{0, 0, 0x10, 0}, 128);
  const rtmp::Bytes connect = rtmp::chunk_message(
      3, 20, rtmp::connect_payload(app, "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/" + app), 4096);
  out.insert(out.end(), connect.begin(), connect.end());
  return out;
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  // Binds port 0, reads the port the kernel chose and closes the socket, leaving that port
  // unbound; the tests use it both for connections that must be refused and for stunnel's accept
  // ports.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Destinations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestrova-destinations-");
    ASSERT_TRUE(d.has_value());
    home_.emplace(std::move(*d));
    // Each test gets a private KESTROVA_HOME, so the presets file starts absent, and the key set;
    // FFMPEG_PATH is unset so only the RTMPS test's wrapper replaces the default ffmpeg.
    env_.set("KESTROVA_HOME", home_->path().string()).set("KESTROVA_STREAM_KEY", KEY).unset("FFMPEG_PATH");
  }
  fs::path presets_path() const { return home_->path() / ".kestrova" / "stream-presets.json"; }

  std::optional<kestro::sys::TempDir> home_;
  kestro::sys::ScopedEnv env_;
};

// ---------------------------------------------------------------------------------------------
// RTMP against nginx and the scripted server

TEST_F(Destinations, RealNginxAcceptsItsApplicationAndClosesOnAnUnknownOne) {
  auto nginx = kestro::testing::RtmpServer::start();
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  // The address is sent with two leading spaces and one trailing space; the expected answer shows
  // them trimmed before the probe connects.
  const std::string port = std::to_string(nginx->port());
  EXPECT_EQ(call("test_stream", R"({"url":)" + json_text("  " + nginx->url("live") + " ") + "}"),
            ok_answer(json_text("Connected to 127.0.0.1:" + port + "/live. Nothing was published.")));
  // nginx ends the session for an application it does not serve, and the probe reports that as a
  // failure.
  EXPECT_EQ(call("test_stream", R"({"url":)" + json_text(nginx->url("nowhere")) + "}"),
            error_answer("capture failed: rtmp server closed the session"));

  // A port nobody listens on: the refused connection of the last address.
  const std::uint16_t closed = free_port();
  const Answer refused = call("test_stream", R"({"url":"rtmp://127.0.0.1:)" + std::to_string(closed) + R"(/live"})");
  EXPECT_EQ(refused, error_answer("capture failed: rtmp connect to 127.0.0.1:" + std::to_string(closed) +
                                  ": Connection refused (os error 111)"));
}

TEST_F(Destinations, NamesThatDoNotResolveAndAddressesThatAreNoRtmp) {
  // The .invalid name never resolves; only the prefix is compared, since the resolver's text after
  // it depends on the system.
  const Answer unknown = call("test_stream", R"({"url":"rtmp://no-such-host.invalid/live"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(unknown.body.starts_with(R"("connect failed: failed to lookup address information: )")) << unknown.body;
  EXPECT_EQ(call("test_stream", R"({"url":"HTTPS://host/whip"})"),
            error_answer("stream url must be rtmp:// or rtmps://"));
  EXPECT_EQ(call("test_stream", R"({})").ok, false);

  // A key containing a space is reported unusable, and test_stream then refuses without a network
  // step: its answer contains no "connect" even though port 1 is given.
  env_.set("KESTROVA_STREAM_KEY", "has space");
  EXPECT_EQ(call("stream_key_status"), ok_answer(R"("unusable")"));
  const Answer refused = call("test_stream", R"({"url":"rtmp://127.0.0.1:1/live"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.find("connect"), std::string::npos) << "no network step: " << refused.body;
  // With the variable gone, the status becomes "missing" instead.
  env_.unset("KESTROVA_STREAM_KEY");
  EXPECT_EQ(call("stream_key_status"), ok_answer(R"("missing")"));
}

TEST_F(Destinations, ScriptedServerEndings) {
  // Each case is one way the scripted server ends a session, the error the probe must report, and
  // whether the client got far enough to send its connect, which decides the byte checks below.
  struct Case {
    const char* name;
    ScriptedRtmp::Script script;
    const char* error;
    bool checks_connect;  // the client got as far as sending its connect
  };
  const rtmp::Bytes control{0x02, 0, 0, 0, 0, 0, 0x04, 0x05, 0, 0, 0, 0, 0x00, 0x26, 0x25, 0xA0};
  // Answers the handshake, keeps S1, then reads C2 (1536 bytes) plus exactly the client's
  // post-handshake bytes; true only when all of them arrived, so the scripts reply only after a
  // complete connect.
  const auto after_connect = [](ScriptedRtmp& s, int fd, const std::string& app) {
    s.s1 = s.answer_handshake(fd);
    return s.read(fd, 1536 + expected_client_bytes(s, app).size());
  };
  std::vector<Case> cases = {
      {"version 6", [](ScriptedRtmp& s, int fd) { s.answer_handshake(fd, 6); },
       "capture failed: rtmp server version 6 is not 3", false},
      {"closed after S0+S1",
       [](ScriptedRtmp& s, int fd) {
         // Reads C0+C1, sends only 1537 bytes (S0 and S1, no S2) and returns, which closes the
         // connection; the client reports having received 1537 of the bytes it waits for.
         s.read(fd, 1537);
         ScriptedRtmp::send(fd, rtmp::Bytes(1537, 3));
       },
       "capture failed: rtmp S0/S1/S2 closed after 1537 bytes", false},
      {"_error",
       [&](ScriptedRtmp& s, int fd) {
         if (after_connect(s, fd, "app")) ScriptedRtmp::send(fd, rtmp::chunk_message(3, 20, rtmp::amf_string("_error"), 128));
       },
       "capture failed: rtmp server returned _error", true},
      {"onStatus error",
       [&](ScriptedRtmp& s, int fd) {
         if (!after_connect(s, fd, "app")) return;
         // An onStatus whose level is "error" is expected to be reported with the same sentence as
         // _error.
         rtmp::Bytes body = rtmp::amf_string("onStatus");
         const rtmp::Bytes level = rtmp::amf_string("error");
         body.insert(body.end(), level.begin(), level.end());
         ScriptedRtmp::send(fd, rtmp::chunk_message(3, 20, body, 128));
       },
       "capture failed: rtmp server returned _error", true},
      {"closed after the handshake", [&](ScriptedRtmp& s, int fd) { after_connect(s, fd, "app"); },
       "capture failed: rtmp server closed the session", true},
      {"silent after its control messages",
       [&](ScriptedRtmp& s, int fd) {
         if (!after_connect(s, fd, "app")) return;
         // After the control bytes the script drains the socket until the client closes, keeping
         // the connection open so that the client must give up by itself.
         ScriptedRtmp::send(fd, control);
         rtmp::Bytes rest(64);
         while (::recv(fd, rest.data(), rest.size(), 0) > 0) {
         }  // until the client gives up and closes
       },
       "capture failed: rtmp server did not confirm the command", true},
  };
  for (Case& c : cases) {
    ScriptedRtmp server(c.script);
    // The key is appended to the path as a stream name would be; finish() comes before `received`
    // is read because the server's thread writes it.
    const auto result = publish::probe_rtmp_url(server.url("app") + "/" + KEY);
    server.finish();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    // C0 and C1: version 3, then 1536 zero bytes.
    ASSERT_GE(server.received.size(), 1537u) << c.name;
    EXPECT_EQ(server.received[0], 3);
    EXPECT_TRUE(std::all_of(server.received.begin() + 1, server.received.begin() + 1537, [](auto b) { return b == 0; }));
    if (!c.checks_connect) continue;
    // C2 echoes S1; then Set Chunk Size and the connect for the application, never the key.
    ASSERT_EQ(server.received.size(), 1537 + 1536 + expected_client_bytes(server, "app").size()) << c.name;
    EXPECT_EQ(rtmp::Bytes(server.received.begin() + 1537, server.received.begin() + 3073), server.s1) << c.name;
    EXPECT_EQ(rtmp::Bytes(server.received.begin() + 3073, server.received.end()), expected_client_bytes(server, "app"));
    const std::string seen(server.received.begin(), server.received.end());
    // Searching all received bytes as text shows the key appeared nowhere in the handshake, the
    // control message or the connect.
    EXPECT_EQ(seen.find(KEY), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// RTMPS: stunnel with test certificates in front of nginx-rtmp; ffmpeg's certificate test judges them

// stunnel in front of `nginx`: the test CA's certificate for 127.0.0.1 on `trusted`, the same certificate on
// 127.0.0.2 (`wrong_name`), and a self-signed one on `self_signed`.
struct TlsFront {
  std::optional<kestro::sys::TempDir> dir;
  // Members are destroyed in reverse order of declaration, so `stunnel` goes before `dir`, the
  // folder holding its config and the self-signed pair.
  std::optional<kestro::sys::Child> stunnel;
  std::uint16_t trusted = 0, wrong_name = 0, self_signed = 0;

  static std::expected<TlsFront, std::string> start(const kestro::testing::TestCa& ca, std::uint16_t nginx) {
    TlsFront front;
    auto d = kestro::sys::TempDir::create({}, "kestrova-stunnel-");
    if (!d) return std::unexpected(std::string("no folder for stunnel"));
    front.dir.emplace(std::move(*d));
    const fs::path folder = front.dir->path();
    kestro::sys::ProcessSpec openssl;
    openssl.program = "openssl";
    openssl.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                    "-keyout", (folder / "self.key").string(), "-out", (folder / "self.pem").string()};
    auto made = kestro::sys::run(openssl, std::chrono::seconds(30));
    if (!made || !made->status.success()) return std::unexpected(std::string("openssl could not make a certificate"));
    front.trusted = free_port();
    front.wrong_name = free_port();
    front.self_signed = free_port();
    const std::string to = "connect = 127.0.0.1:" + std::to_string(nginx) + "\n";
    const std::string ca_pair = "cert = " + ca.cert_file().string() + "\nkey = " + ca.key_file().string() + "\n";
    // foreground keeps stunnel4 running as the spawned child itself, so the Child handle stays the
    // running server.
    std::string conf = "foreground = yes\npid =\n";
    conf += "[trusted]\naccept = 127.0.0.1:" + std::to_string(front.trusted) + "\n" + to + ca_pair;
    conf += "[wrong]\naccept = 127.0.0.2:" + std::to_string(front.wrong_name) + "\n" + to + ca_pair;
    conf += "[self]\naccept = 127.0.0.1:" + std::to_string(front.self_signed) + "\n" + to + "cert = " +
            (folder / "self.pem").string() + "\nkey = " + (folder / "self.key").string() + "\n";
    if (!kestro::sys::write_file_atomic(folder / "stunnel.conf", conf)) return std::unexpected(std::string("no conf"));
    kestro::sys::ProcessSpec spec;
    spec.program = "stunnel4";
    spec.args = {(folder / "stunnel.conf").string()};
    spec.out = kestro::sys::ProcessSpec::Io::Null;
    spec.err = kestro::sys::ProcessSpec::Io::Null;
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return std::unexpected("could not start stunnel4: " + child.error().message());
    front.stunnel.emplace(std::move(*child));
    const auto listening = [](const char* host, std::uint16_t port) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      ::inet_pton(AF_INET, host, &addr.sin_addr);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      return ok;
    };
    // Polls up to 250 times at 20 ms, about 5 s, until all three services accept a connection.
    for (int i = 0; i < 250; ++i) {
      if (listening("127.0.0.1", front.trusted) && listening("127.0.0.2", front.wrong_name) &&
          listening("127.0.0.1", front.self_signed)) {
        return front;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected(std::string("stunnel did not listen"));
  }
};

TEST_F(Destinations, RtmpsCertificatesAreJudgedByFfmpeg) {
  auto ca = kestro::testing::TestCa::create();
  ASSERT_TRUE(ca.has_value()) << ca.error();
  auto nginx = kestro::testing::RtmpServer::start();
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  auto front = TlsFront::start(*ca, nginx->port());
  ASSERT_TRUE(front.has_value()) << front.error();
  // ffmpeg trusts only the system's store: a wrapper adds the test CA to the certificate test's run. The trusted
  // play of a stream nobody publishes only ends at ffmpeg's network limit; the wrapper makes that 1 s instead of
  // 5 s, so that a busy machine's slow ffmpeg start fits in the test's 8 s.
  const fs::path wrapper = home_->path() / "ffmpeg-with-test-ca";
  // Only calls whose first two arguments are -hide_banner and -loglevel are changed: the loop
  // moves each argument to the end of the list, swapping 5000000 for 1000000, and then -ca_file
  // with the test CA is placed in front. Every other call goes to /usr/bin/ffmpeg unchanged; 0755
  // makes the file executable.
  ASSERT_TRUE(kestro::sys::write_file_atomic(wrapper, "#!/bin/sh\nif [ \"$1\" = -hide_banner ] && [ \"$2\" = -loglevel ]; then\n"
                                                     "  for a do shift; [ \"$a\" = 5000000 ] && a=1000000; set -- \"$@\" \"$a\"; done\n"
                                                     "  exec /usr/bin/ffmpeg -ca_file '" + ca->ca_file().string() +
                                                     "' \"$@\"\nfi\nexec /usr/bin/ffmpeg \"$@\"\n", 0755)
                  .has_value());
  env_.set("FFMPEG_PATH", wrapper.string());

  const std::string cert(publish::kTlsCertificateSentence);
  const auto port = [](std::uint16_t p) { return std::to_string(p); };
  // A self-signed certificate and a certificate whose address does not match both produce the same
  // certificate sentence.
  EXPECT_EQ(call("test_stream", R"({"url":"rtmps://127.0.0.1:)" + port(front->self_signed) + R"(/live"})"),
            error_answer(cert));
  EXPECT_EQ(call("test_stream", R"({"url":"rtmps://127.0.0.2:)" + port(front->wrong_name) + R"(/live"})"),
            error_answer(cert));
  // Trusted: TLS and RTMP work, the play of a stream nobody publishes ends at ffmpeg's 5 s limit.
  EXPECT_EQ(call("test_stream", R"({"url":"rtmps://127.0.0.1:)" + port(front->trusted) + R"(/live"})"),
            ok_answer(json_text("Connected to 127.0.0.1:" + port(front->trusted) + "/live. Nothing was published.")));
  const std::uint16_t closed = free_port();
  // A closed port over rtmps reports "rtmps connect", telling the scheme apart in the message.
  EXPECT_EQ(call("test_stream", R"({"url":"rtmps://127.0.0.1:)" + port(closed) + R"(/live"})"),
            error_answer("capture failed: rtmps connect to 127.0.0.1:" + port(closed) + ": Connection refused (os error 111)"));
}

// ---------------------------------------------------------------------------------------------
// WHIP against the loopback HTTP stand-in

class WhipDestinations : public Destinations {
 protected:
  void SetUp() override {
    Destinations::SetUp();
    auto server = kestro::testing::HttpTestServer::start({});
    ASSERT_TRUE(server.has_value()) << server.error();
    // Each WHIP test gets its own HTTP server, so its request log holds only that test's requests.
    server_.emplace(std::move(*server));
  }
  void routes(const std::string& json) { server_->set_routes(json); }
  std::string header(const kestro::testing::ReceivedRequest& r, const char* name) {
    const auto* v = r.headers.find(name);
    return v && v->if_string() ? *v->if_string() : std::string("<none>");
  }
  std::optional<kestro::testing::HttpTestServer> server_;
};

TEST_F(WhipDestinations, OfferWithTheKeyAsBearerThenDeleteOnTheSameOrigin) {
  // The relative location res/42 is resolved against /whip to /res/42, and the expected DELETE
  // path shows the offer's query ?room=a carried over to it.
  routes(R"({"/whip": {"status": 201, "location": "res/42"}, "/res/42": {"status": 200}})");
  EXPECT_EQ(call("test_stream", R"({"url":)" + json_text(server_->url("/whip?room=a")) + "}"),
            ok_answer(json_text("WHIP endpoint answered 201. Nothing was published.")));
  const auto got = server_->requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/whip?room=a");
  EXPECT_EQ(got[0].body, publish::kWhipOffer);
  EXPECT_EQ(header(got[0], "accept"), "application/sdp");
  EXPECT_EQ(header(got[0], "content-type"), "application/sdp");
  EXPECT_EQ(header(got[0], "authorization"), std::string("Bearer ") + KEY);
  EXPECT_EQ(got[1].method, "DELETE");
  EXPECT_EQ(got[1].path, "/res/42?room=a");
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(header(got[1], "authorization"), std::string("Bearer ") + KEY);
  EXPECT_EQ(header(got[1], "content-type"), "<none>");
}

TEST_F(WhipDestinations, ForeignLocationGetsNoDeleteAndABearerPairWinsOverTheKey) {
  // Nothing listens on this free port, so a DELETE sent there could not succeed; the log must show
  // that none was attempted.
  const std::string foreign = "http://127.0.0.1:" + std::to_string(free_port()) + "/steal";
  routes(R"({"/whip": {"status": 201, "location": )" + json_text(foreign) + "}}");
  const auto report = publish::probe_whip_report(server_->url("/whip?bearer=tok_from_address"));
  EXPECT_TRUE(report.reachable);
  EXPECT_EQ(report.status, 201);
  const auto got = server_->requests();
  ASSERT_EQ(got.size(), 1u) << "no DELETE to another origin";
  // The bearer query parameter is removed from the path and sent as the authorization header in
  // place of the environment's key.
  EXPECT_EQ(got[0].path, "/whip");
  EXPECT_EQ(header(got[0], "authorization"), "Bearer tok_from_address");
}

TEST_F(WhipDestinations, StatusesDecideReachability) {
  struct Case {
    int status;
    bool reachable;
  };
  // 401 and 403 count as reachable and are answered with success; 200, 500 and 302 are answered as
  // errors carrying their status.
  const Case cases[] = {{401, true}, {403, true}, {200, false}, {500, false}, {302, false}};
  for (const Case& c : cases) {
    routes(R"({"/whip": {"status": )" + std::to_string(c.status) + R"(, "location": "/elsewhere"}})");
    const Answer answer = call("test_stream", R"({"url":)" + json_text(server_->url("/whip")) + "}");
    const std::string number = std::to_string(c.status);
    if (c.reachable) {
      EXPECT_EQ(answer, ok_answer(json_text("WHIP endpoint answered " + number + ". Nothing was published.")));
    } else {
      EXPECT_EQ(answer, error_answer("WHIP endpoint answered " + number + "."));
    }
  }
  // None of these statuses is 201, so every logged request must be a POST offer.
  for (const auto& r : server_->requests()) EXPECT_EQ(r.method, "POST") << "a DELETE only follows a 201";
  EXPECT_EQ(call("test_stream", R"({"url":"https://"})").ok, false);
}

TEST_F(WhipDestinations, SilentEndpointEndsAfterEightSecondsWithoutStatus) {
  // The route stalls for 20 s; the report then carries status 0 and a message with neither the
  // "Nothing was published" sentence nor the key.
  routes(R"({"/whip": {"stall_ms": 20000}})");
  const auto report = publish::probe_whip_report(server_->url("/whip"));
  EXPECT_FALSE(report.reachable);
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.message.find("Nothing was published"), std::string::npos);
  EXPECT_EQ(report.message.find(KEY), std::string::npos);
  // A non-https address is refused with a fixed message.
  EXPECT_EQ(publish::probe_whip_report("rtmp://host/live").message, "WHIP needs an https:// endpoint.");
}

// ---------------------------------------------------------------------------------------------
// Saved destinations through the commands

TEST_F(WhipDestinations, PresetsAreSavedTestedAndRememberedWithoutTheKey) {
  // Listing and testing with no file answer empty lists and do not create the file.
  EXPECT_EQ(call("list_stream_presets"), ok_answer("[]"));
  EXPECT_EQ(call("test_all_stream_presets"), ok_answer("[]"));
  EXPECT_FALSE(fs::exists(presets_path()));

  auto nginx = kestro::testing::RtmpServer::start();
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  routes(R"({"/whip": {"status": 403}})");
  // The address is saved with the key as its last segment; the expected body shows the stored url
  // without it and with no test result yet.
  const Answer saved = call("save_stream_preset", R"({"name":"Nginx","url":)" + json_text(nginx->url("live") + "/" + KEY) + "}");
  ASSERT_TRUE(saved.ok) << saved.body;
  EXPECT_NE(saved.body.find(R"("name":"Nginx","url":)" + json_text(nginx->url("live")) + R"(,"lastTest":"","lastTestUnixMs":0})"),
            std::string::npos)
      << saved.body;
  const Answer both = call("save_stream_preset", R"({"name":"Room","url":)" + json_text(server_->url("/whip")) + "}");
  ASSERT_TRUE(both.ok) << both.body;
  // "room" names the saved "Room" preset while its address is Nginx's, so the save is refused with
  // the two-destinations sentence.
  EXPECT_EQ(call("save_stream_preset", R"({"name":"room","url":)" + json_text(nginx->url("live")) + "}"),
            error_answer("That name and address belong to two different destinations."));

  // The UI's own result, holding the key: stored redacted, found by the address given in full.
  const Answer remembered = call("remember_stream_test", R"({"url":)" + json_text(nginx->url("live") + "/" + KEY) +
                                                             R"(,"result":)" + json_text(std::string("failed at ") + KEY) + "}");
  ASSERT_TRUE(remembered.ok) << remembered.body;
  EXPECT_EQ(remembered.body.find(KEY), std::string::npos);
  EXPECT_NE(remembered.body.find("failed at"), std::string::npos);

  const Answer tested = call("test_all_stream_presets");
  ASSERT_TRUE(tested.ok) << tested.body;
  auto list = kestro::json::from_str<std::vector<StreamPreset>>(tested.body);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // The presets come back in the order they were saved, each with the probe's own result and a
  // time stamp above zero.
  EXPECT_EQ((*list)[0].last_test,
            "Connected to 127.0.0.1:" + std::to_string(nginx->port()) + "/live. Nothing was published.");
  EXPECT_EQ((*list)[1].last_test, "WHIP endpoint answered 403. Nothing was published.");
  for (const auto& p : *list) EXPECT_GT(p.last_test_unix_ms, 0u);
  const std::string file = kestro::sys::read_file(presets_path()).value();
  EXPECT_EQ(file.find(KEY), std::string::npos);
  // The presets file must be readable and writable by its owner only, with no other permission
  // bits.
  EXPECT_EQ(fs::status(presets_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The WHIP preset was probed without a key of its own: the environment's key went as the bearer.
  const auto got = server_->requests();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(header(got.back(), "authorization"), std::string("Bearer ") + KEY);
}

TEST_F(Destinations, DamagedPresetsFileIsLeftAloneByEveryCommand) {
  ASSERT_TRUE(kestro::sys::create_dirs(presets_path().parent_path()).has_value());
  // The file is valid JSON but not in the presets' shape, so every command must refuse to read it.
  const std::string damaged = "[{\"id\":1}]";
  ASSERT_TRUE(kestro::sys::write_file_atomic(presets_path(), damaged).has_value());
  // The write time is kept to show afterwards that no command rewrote the file, in addition to
  // comparing its content.
  const auto mtime = fs::last_write_time(presets_path());
  const std::pair<const char*, const char*> calls[] = {
      {"list_stream_presets", ""},
      {"save_stream_preset", R"({"name":"a","url":"rtmp://h/live"})"},
      {"remember_stream_test", R"({"url":"rtmp://h/live","result":"x"})"},
      {"test_all_stream_presets", ""},
  };
  for (const auto& [name, args] : calls) {
    const Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_TRUE(answer.body.starts_with(R"("stream-presets.json is damaged and was not replaced: )")) << answer.body;
  }
  EXPECT_EQ(kestro::sys::read_file(presets_path()).value(), damaged);
  EXPECT_EQ(fs::last_write_time(presets_path()), mtime);
}

}  // namespace
}  // namespace kestrova::streaming
