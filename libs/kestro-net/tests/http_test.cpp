// The HTTP client against real loopback servers: HTTPS with a CA made for the test, plain HTTP beside it.

#include "kestro/net/http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "tls_server_suite.hpp"

namespace kestro::net {
namespace {

using namespace std::chrono_literals;
using kestro::testing::HttpTestServer;
using kestro::testing::TestCa;

// SetUp calls start_server before each test, so every test begins with its own server and then
// sets its routes; server_ and ca_ come from TlsServerSuite.
class HttpTest : public kestro::testing::TlsServerSuite<HttpTest> {
 protected:
  void SetUp() override { start_server(); }

  // Builds a GET to the HTTPS server that trusts the test CA file and has a 10 s overall limit;
  // tests adjust the copy they receive.
  Request get(std::string_view path) const {
    Request r;
    r.url = server_->url(path);
    r.ca_file = ca_->ca_file();
    r.timeout = 10s;
    return r;
  }

  // A chain /hop0 -> /hop1 -> ... -> /hop{n-1} -> /end, and /end answering "done".
  std::string chain(int n, std::string_view end_url) const {
    std::string routes = "{";
    for (int i = 0; i < n; ++i) {
      // Each hop points at the next hop's full URL and the last hop at end_url: for n = 2 that is
      // /hop0 -> /hop1 -> end_url, so /end is reached only when end_url names it.
      const std::string next = i + 1 < n ? server_->url(fmt::format("/hop{}", i + 1)) : std::string(end_url);
      routes += fmt::format(R"("/hop{}": {{"status": 302, "location": "{}"}},)", i, next);
    }
    // Every hop entry ends with a comma and the /end entry closes the object, so the JSON stays
    // valid for any n, including 0.
    routes += R"("/end": {"status": 200, "body": "done"}})";
    return routes;
  }

};

TEST_F(HttpTest, GetsTheWholeAnswerOverVerifiedTls) {
  server_->set_routes(R"({"/latest.json": {"body": "{\"version\": \"1.2.3\"}",
                                           "headers": {"Content-Type": "application/json", "X-Extra": "yes"}}})");
  HttpClient client;
  auto answer = client.send(get("/latest.json"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"version": "1.2.3"})");
  EXPECT_EQ(answer->content_type, "application/json");
  // The route declares "X-Extra", so the lookup by "x-extra" expects header names to match without
  // regard to case.
  EXPECT_EQ(answer->header("x-extra"), "yes");
  EXPECT_EQ(answer->redirects, 0);
  // A direct answer counts 0 redirects and keeps the request's own address.
  EXPECT_EQ(answer->url, server_->url("/latest.json"));

  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/latest.json");
  // The test server records header names in lower case, hence the lower-case keys here.
  EXPECT_EQ(seen[0].headers["user-agent"].as_str(), "Kestrova");
}

TEST_F(HttpTest, RefusesACertificateTheSystemDoesNotTrust) {
  // Without the test CA the server's certificate chains to nothing the system trusts.
  Request r = get("/latest.json");
  r.ca_file.reset();
  HttpClient client;
  auto answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::ConnectionFailed);
  EXPECT_TRUE(answer.error().to_string().starts_with(server_->url("/latest.json") + ": Connection Failed: "))
      << answer.error().to_string();
  // No request was recorded, because verification failed during the handshake, before any HTTP was
  // sent.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpTest, AStatusOf400OrMoreFailsWithItsAddressAndBody) {
  server_->set_routes(R"({"/moved": {"status": 301, "location": "/gone"},
                          "/gone": {"status": 410, "body": "gone for good"}})");
  HttpClient client;

  // /missing has no route, and the test expects the server to answer it with 404 and the body "not
  // found".
  auto direct = client.send(get("/missing"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, ErrorKind::BadStatus);
  EXPECT_EQ(direct.error().status, 404);
  EXPECT_EQ(direct.error().body, "not found");
  EXPECT_EQ(direct.error().to_string(), server_->url("/missing") + ": status code 404");

  // The 301 is followed to /gone; the error names the final address first and the starting one in
  // parentheses.
  auto redirected = client.send(get("/moved"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().to_string(), fmt::format("{}: status code 410 (redirected from {})",
                                                        server_->url("/gone"), server_->url("/moved")));

  // Asked not to fail, the client answers the status like any other.
  Request lenient = get("/gone");
  lenient.fail_on_status = false;
  auto answered = client.send(lenient);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 410);
  EXPECT_EQ(answered->body, "gone for good");
}

TEST_F(HttpTest, FollowsAtMostFiveRedirects) {
  struct Case {
    int hops;
    bool ok;
  };
  // Chains of 1 and 5 hops succeed with redirects equal to the hop count; 6 hops need a sixth
  // redirect, /hop5 -> /end, which is refused, so the error names /hop5.
  for (const Case c : {Case{1, true}, Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(c.hops);
    server_->set_routes(chain(c.hops, server_->url("/end")));
    HttpClient client;
    auto answer = client.send(get("/hop0"));
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error().to_string();
      EXPECT_EQ(answer->body, "done");
      EXPECT_EQ(answer->redirects, c.hops);
      EXPECT_EQ(answer->url, server_->url("/end"));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ErrorKind::TooManyRedirects);
      EXPECT_EQ(answer.error().to_string(),
                server_->url("/hop5") + ": Too Many Redirects: more than 5 redirects");
    }
  }
}

TEST_F(HttpTest, NeverFollowsARedirectAwayFromHttps) {
  // A second, plain HTTP server on loopback serves as the redirect target.
  auto plain = HttpTestServer::start({.routes = R"({"/end": {"body": "plain"}})"});
  ASSERT_TRUE(plain) << plain.error();
  // /hop0 -> /hop1 stays on HTTPS and /hop1 -> plain /end is the insecure step, so the error names
  // /hop1 and its origin /hop0.
  server_->set_routes(chain(2, plain->url("/end")));
  HttpClient client;
  auto answer = client.send(get("/hop0"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::InsecureRedirect);
  EXPECT_EQ(answer.error().url, server_->url("/hop1"));
  EXPECT_EQ(answer.error().redirected_from, server_->url("/hop0"));
  EXPECT_TRUE(plain->requests().empty()) << "the plain server was reached";

  // Even a request that may start on http follows redirects to https only.
  plain->set_routes(fmt::format(R"({{"/start": {{"status": 302, "location": "{}"}}}})", plain->url("/end")));
  Request r;
  r.url = plain->url("/start");
  // allow_http lets the first request be plain, but the redirect to another http address is still
  // refused.
  r.allow_http = true;
  auto from_plain = client.send(r);
  ASSERT_FALSE(from_plain);
  EXPECT_EQ(from_plain.error().kind, ErrorKind::InsecureRedirect);
}

TEST_F(HttpTest, PlainHttpOnlyWhereTheRequestAllowsIt) {
  auto plain = HttpTestServer::start({.routes = R"({"/x": {"body": "plain"}})"});
  ASSERT_TRUE(plain) << plain.error();
  Request r;
  r.url = plain->url("/x");
  HttpClient client;
  // A default request refuses http as an unknown scheme and never connects.
  auto refused = client.send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::UnknownScheme);
  EXPECT_TRUE(plain->requests().empty());

  r.allow_http = true;
  auto answered = client.send(r);
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(answered->body, "plain");
}

TEST_F(HttpTest, TheTimeLimitCoversTheWholeRequestRedirectsIncluded) {
  // /stall holds back its answer for 20 s, far beyond the 700 ms limit set below.
  server_->set_routes(fmt::format(R"({{"/stall": {{"stall_ms": 20000}},
                                      "/slow-after-redirect": {{"status": 302, "location": "{}"}}}})",
                                  server_->url("/stall")));
  for (const char* path : {"/stall", "/slow-after-redirect"}) {
    SCOPED_TRACE(path);
    Request r = get(path);
    r.timeout = 700ms;
    HttpClient client;
    auto answer = client.send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut);
    // Both paths end at /stall with a message naming 700 ms, so one limit spans the redirect
    // instead of restarting for each hop.
    EXPECT_EQ(answer.error().to_string(),
              server_->url("/stall") + ": Timed Out: no complete answer within 700 ms");
  }
}

TEST_F(HttpTest, PostsHeadersAndBodyAndASeeOtherBecomesAGet) {
  server_->set_routes(
      fmt::format(R"({{"/api": {{"status": 303, "location": "{}"}}, "/result": {{"body": "ok"}}}})",
                  server_->url("/result")));
  Request r = get("/api");
  r.method = Method::Post;
  r.headers = {{"Content-Type", "application/json"}, {"Cookie", "a=b"}};
  r.body = R"({"token":"t"})";
  HttpClient client;
  auto answer = client.send(r);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->body, "ok");
  const auto seen = server_->requests();
  // Two requests are recorded: the POST and, after the 303, a GET to /result with no body.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers["content-type"].as_str(), "application/json");
  EXPECT_EQ(seen[0].headers["cookie"].as_str(), "a=b");
  // No Expect header is sent, even with a body.
  EXPECT_EQ(seen[0].headers.find("expect"), nullptr);
  EXPECT_EQ(seen[0].body, R"({"token":"t"})");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(HttpTest, BodiesAreCappedAndCanGoToASink) {
  server_->set_routes(
      R"({"/big": {"body": "0123456789012345678901234567890123456789"}, "/no": {"status": 500, "body": "oops"}})");
  HttpClient client;

  Request capped = get("/big");
  // The 40-byte body exceeds the 10-byte cap, so the send fails as TooLarge.
  capped.max_body_bytes = 10;
  auto refused = client.send(capped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::TooLarge);

  std::string sunk;
  Request sink = get("/big");
  // With on_body set, chunks go to the sink and answer->body stays empty; returning true lets the
  // transfer continue.
  sink.on_body = [&](std::string_view chunk) {
    sunk.append(chunk);
    return true;
  };
  auto answered = client.send(sink);
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(sunk, "0123456789012345678901234567890123456789");
  EXPECT_EQ(answered->body, "");

  // The body of a failed status is the error's, not the sink's.
  sunk.clear();
  sink.url = server_->url("/no");
  auto failed = client.send(sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().body, "oops");
  EXPECT_EQ(sunk, "");

  // A sink that says stop ends the transfer.
  Request stopping = get("/big");
  stopping.on_body = [](std::string_view) { return false; };
  auto stopped = client.send(stopping);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(),
            server_->url("/big") + ": Network Error: the receiver stopped the transfer");
}

// A file of `size` bytes of printable text (the test server logs bodies as text), opened for reading.
struct BodyFixture {
  // The temporary directory is a member, so the file lasts as long as the fixture; the destructor
  // closes fd before the members, dir included, are destroyed.
  kestro::sys::TempDir dir = *kestro::sys::TempDir::create();
  std::string bytes;
  int fd = -1;
  explicit BodyFixture(std::size_t size) {
    // Cycles letters with a stride of 7 plus a shift every 13 bytes: i = 0 gives 'a', i = 1 gives
    // 'h', and i = 13 gives (91 + 1) % 26 = 14, which is 'o'.
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
    const auto path = dir.path() / "body.bin";
    EXPECT_TRUE(kestro::sys::write_file_atomic(path, bytes));
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Copying is deleted so that no second object closes the same descriptor.
  BodyFixture(const BodyFixture&) = delete;
  BodyFixture& operator=(const BodyFixture&) = delete;
  ~BodyFixture() { ::close(fd); }
};

TEST_F(HttpTest, UploadsAFileBodyWithItsDeclaredLengthAndNoExpect) {
  server_->set_routes(R"({"/put": {"status": 201, "body": "stored"}, "/post": {"body": "posted"}})");
  HttpClient client;
  // Over a MiB: the size at which libcurl would otherwise ask "Expect: 100-continue" first.
  for (const Method method : {Method::Put, Method::Post}) {
    SCOPED_TRACE(method == Method::Put ? "PUT" : "POST");
    // A new 3145733-byte file for each method, so each upload starts from a fresh descriptor.
    BodyFixture file(3 * 1024 * 1024 + 5);
    Request r = get(method == Method::Put ? "/put" : "/post");
    r.method = method;
    r.headers = {{"Content-Type", "video/mp4"}};
    r.body_file = FileBody{file.fd, file.bytes.size()};
    // A timeout of 0 ms removes the overall limit for the large upload, leaving connect_timeout
    // and a default StallLimit to end a dead transfer.
    r.timeout = 0ms;
    r.connect_timeout = 5s;
    r.stall = StallLimit{};
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->body, method == Method::Put ? "stored" : "posted");
    const auto seen = server_->requests().back();
    EXPECT_EQ(seen.method, method == Method::Put ? "PUT" : "POST");
    // The length comes from FileBody's declared size and must match it exactly, with no chunked
    // encoding.
    EXPECT_EQ(seen.headers["content-length"].as_str(), std::to_string(file.bytes.size()));
    EXPECT_EQ(seen.headers["content-type"].as_str(), "video/mp4");
    EXPECT_EQ(seen.headers.find("expect"), nullptr);
    EXPECT_EQ(seen.headers.find("transfer-encoding"), nullptr);
    EXPECT_TRUE(seen.body == file.bytes) << "the body differs from the file";
  }
}

TEST_F(HttpTest, AFileBodyThatEndsEarlyFailsAndARedirectIsAnswered) {
  server_->set_routes(fmt::format(R"({{"/put": {{"body": "ok"}}, "/moved": {{"status": 307, "location": "{}"}}}})",
                                  server_->url("/put")));
  HttpClient client;
  BodyFixture file(1000);
  Request r = get("/put");
  r.method = Method::Put;
  // Declares 1500 bytes for a 1000-byte file, so the read reaches end of file early.
  r.body_file = FileBody{file.fd, 1500};
  auto short_file = client.send(r);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().to_string(),
            server_->url("/put") + ": Network Error: the body file ended after 1000 of 1500 bytes");

  // A redirect is not followed with a body that cannot be sent twice: the caller gets the 307 itself.
  ASSERT_EQ(::lseek(file.fd, 0, SEEK_SET), 0);
  Request moved = get("/moved");
  moved.method = Method::Put;
  moved.body_file = FileBody{file.fd, 1000};
  auto answer = client.send(moved);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->status, 307);
  // Two recorded requests, the short upload and the PUT to /moved, show that /put was not
  // requested again.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(HttpTest, WithoutAnOverallLimitAStalledPeerIsLeftByTheStallLimit) {
  server_->set_routes(R"({"/stall": {"stall_ms": 8000}})");
  Request r = get("/stall");
  r.timeout = 0ms;
  // With no overall limit only the stall rule applies: fewer than 1 byte per second over 1 s ends
  // the 8 s stall early, and the failure is still reported as TimedOut.
  r.stall = StallLimit{.bytes_per_second = 1, .period = 1s};
  HttpClient client;
  auto answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut);
}

TEST(HttpErrors, UnreachableAndMalformedAddressesNameTheirKind) {
  // A port that nothing listens on: bound, never listened to.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with addr's port left at 0 lets the system pick a free port, which getsockname then
  // reads back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = fmt::format("https://127.0.0.1:{}/latest.json", ntohs(addr.sin_port));

  HttpClient client;
  Request r;
  r.url = url;
  r.timeout = 5s;
  // The socket stays open across the send so the port stays taken; since it never listens, the
  // connection is refused.
  auto refused = client.send(r);
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ConnectionFailed);
  EXPECT_TRUE(refused.error().to_string().starts_with(url + ": Connection Failed: "))
      << refused.error().to_string();

  // The space inside the host name makes the URL malformed.
  r.url = "https://exa mple.org/";
  auto bad = client.send(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::BadUrl);

  // ftp is refused by the scheme rule before any connection is made, and the message names the
  // scheme.
  r.url = "ftp://127.0.0.1/file";
  auto scheme = client.send(r);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().to_string(),
            "ftp://127.0.0.1/file: Unknown Scheme: the scheme ftp is not allowed");
}

}  // namespace
}  // namespace kestro::net
