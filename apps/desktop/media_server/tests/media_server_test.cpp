/*
 * Exercises the local media server end to end: the helpers that percent-encode a file path into an
 * address and read query values back, the rule that admits only video files under the library
 * root, and a live MediaServer on a loopback port reached through curl, raw sockets and a client
 * helper. MediaServerTest starts a server whose root callback reads the shared `root` under
 * `root_mutex`, so a test can withdraw the library while the server runs. Answers are compared
 * byte for byte with heads built by head_200 and head_206, and the stats counters are checked
 * after traffic. The last tests reach the server through a session, whose token and address prefix
 * stay the same across calls.
 */
#include "media_server/media_server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>

#include "library/tests/media_test_support.hpp"
#include "media_server/tests/loopback_connection.hpp"
#include "session_support.hpp"

namespace kestrova::media_server {
namespace {

using namespace std::chrono_literals;
using media_server_testing::open_connection;
using testing::exchange;
using ::testing::HasSubstr;
using testing::Outcome;
using testing::RawClient;
using testing::run;
using testing::split_response;
using ::testing::StartsWith;
using testing::target_of;
using testing::TempDir;
using testing::write_file;

// The one refusal the tests expect for every rejected request, whatever the cause: a wrong or
// missing token, no query, a refused path or an empty head. Content-Length 9 is the length of the
// body "not found".
constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";

// A 64-character token; the tests make wrong tokens from it by changing, dropping or appending one
// character.
const std::string kToken(64, 'a');

// Only letters, digits and - . _ ~ pass through; every other byte becomes %XX with uppercase hex,
// including '/', blanks and bytes above 0x7F, as '/' becoming %2F and ' ' becoming %20 show.
TEST(MediaAddress, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(encode_media_path("/home/u/a b.mp4"), "%2Fhome%2Fu%2Fa%20b.mp4");
  EXPECT_EQ(encode_media_path("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_media_path("+%&=?#"), "%2B%25%26%3D%3F%23");
  EXPECT_EQ(encode_media_path("\xC3\xA9\xFF"), "%C3%A9%FF");
  EXPECT_EQ(media_address(4242, "ab12", "/l/x.mp4"),
            "http://127.0.0.1:4242/media?token=ab12&path=%2Fl%2Fx.mp4");
}

// The table pins down the decoder's leniency: a '%' without two hex digits after it stays literal
// ('%zz', '%2', a trailing '%'), and '+' is not turned into a blank. A key must match a whole
// parameter name, so 'xtoken' does not count as 'token', and a name with no '=' is skipped.
TEST(MediaAddress, QueryValueDecodesLenientlyAndTakesTheFirstMatch) {
  struct Case {
    std::string target;
    std::string key;
    std::string value;
  };
  // Worked rows: '/media?a=1?b&path=x?y' splits at its first '?' only, giving the pairs 'a=1?b'
  // and 'path=x?y', so the path is 'x?y'; a blank ends the value, so 'a b&c' yields 'a'. Decoded
  // bytes that are not valid UTF-8 are replaced, and the expected values fix how many replacement
  // sequences each malformed run becomes.
  const Case cases[] = {
      {"/media?path=%41%4a%zz", "path", "AJ%zz"},
      {"/media?path=a+b", "path", "a+b"},
      {"/media?path=%2", "path", "%2"},
      {"/media?path=100%", "path", "100%"},
      {"/media?token=1&token=2", "token", "1"},
      {"/media?xtoken=1&token=2", "token", "2"},
      {"/media?token&token=2", "token", "2"},
      {"/media?token=", "token", ""},
      {"/media?path=a", "token", ""},
      {"/media", "token", ""},
      {"", "token", ""},
      {"/media?a=1?b&path=x?y", "path", "x?y"},
      {"/media?path=a b&c", "path", "a"},
      {"/media?path=%C3%A9", "path", "\xC3\xA9"},
      {"/media?path=%FFa", "path",
       "\xEF\xBF\xBD"
       "a"},
      {"/media?path=%E2%82", "path", "\xEF\xBF\xBD"},  // a cut-off sequence: one replacement
      {"/media?path=%E2%28%A1", "path", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
      {"/media?path=%ED%A0%80", "path", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const Case& c : cases) {
    // The target and key go into the failure message so that a failing row can be identified.
    EXPECT_EQ(query_value(c.target, c.key), c.value) << c.target << " key " << c.key;
  }
}

// Round trip: the 'path' value decoded from the address must equal the path that was encoded, even
// when it holds '+', a literal '%41', non-ASCII letters or '&path=' itself, which encoding turns
// into %26path%3D so that it cannot start a second parameter.
TEST(MediaAddress, PathsComeBackUnchangedThroughTheAddress) {
  for (const std::string path :
       {"/home/u/a b.mp4", "/tmp/Ünïcødé 映画/take (1)+%41.webm", "/x/&path=y.mp4"}) {
    const std::string address = media_address(1, kToken, path);
    EXPECT_EQ(query_value(target_of(address), "path"), path);
    EXPECT_EQ(query_value(target_of(address), "token"), kToken);
  }
}

// A library holding a nested video and a text file, links pointing out of, within and onto the
// library, a folder named like a video, and a sibling folder 'lib2' whose name begins with 'lib'.
class MediaPathRule : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(lib / "sub" / "take.mp4", "video");
    write_file(lib / "notes.txt", "text");
    write_file(dir.path() / "lib2" / "x.mp4", "video");
    write_file(dir.path() / "outside.mp4", "video");
    // escape.mp4 leads outside the library, disguised.mp4 puts a video name on a text file,
    // alias.webm leads to a real video inside, and lib-link reaches the whole library from outside
    // it.
    std::filesystem::create_symlink(dir.path() / "outside.mp4", lib / "escape.mp4");
    std::filesystem::create_symlink(lib / "notes.txt", lib / "disguised.mp4");
    std::filesystem::create_symlink(lib / "sub" / "take.mp4", lib / "alias.webm");
    // A folder with a video extension, to show that the name alone does not admit a path.
    std::filesystem::create_directories(lib / "folder.mp4");
    std::filesystem::create_symlink(lib, dir.path() / "lib-link");
  }
  TempDir dir;
  std::filesystem::path lib = dir.path() / "lib";
};

// From the rows, links and '..' are resolved on both the path and the root before they are
// compared. A path is admitted only when its resolved location lies under the resolved root by
// whole components, and it must exist, be a file rather than a folder, and have a video extension.
// A missing root or an empty path is refused.
TEST_F(MediaPathRule, AllowsOnlyVideoFilesInsideTheLibrary) {
  struct Case {
    std::filesystem::path path;
    std::filesystem::path root;
    bool allowed;
  };
  const auto d = dir.path();
  // Worked row: lib/../lib2/x.mp4 resolves to a sibling of lib, so it is refused even though its
  // text begins with the library path.
  const Case cases[] = {
      {lib / "sub" / "take.mp4", lib, true},
      {lib / "sub" / ".." / "sub" / "take.mp4", lib, true},
      {lib / "alias.webm", lib, true},                   // a link to a video inside the library
      {d / "lib-link" / "sub" / "take.mp4", lib, true},  // reached through a link to the library
      {lib / "sub" / "take.mp4", d / "lib-link", true},  // root given through a link
      {d / "lib2" / "x.mp4", lib, false},                // sibling folder with the same prefix
      {lib / ".." / "lib2" / "x.mp4", lib, false},
      {lib / "escape.mp4", lib, false},     // a link out of the library
      {lib / "disguised.mp4", lib, false},  // a video name on a text file
      {lib / "notes.txt", lib, false},
      {lib / "folder.mp4", lib, false},
      {lib / "missing.mp4", lib, false},
      {lib / "sub" / "take.mp4", d / "no-such-root", false},
      {"", lib, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_path_allowed(c.path, c.root), c.allowed) << c.path << " in " << c.root;
  }
}

// A server on a port of its own, serving from a temporary library.
class MediaServerTest : public ::testing::Test {
 protected:
  // Each test starts with a 1000-byte patterned take.mp4 and a server that allows 64 connections.
  void SetUp() override {
    write_file(lib / "take.mp4", testing::patterned_bytes(1000));
    start_server(64);
  }

  // A test can call this again to restart the server with another connection limit. The root
  // callback reads `root` under `root_mutex` because tests change it from their own thread while
  // the server runs. ASSERT_TRUE inside a void helper returns only from the helper, so `server`
  // stays null when the start fails.
  void start_server(std::size_t max_connections) {
    // The old server is destroyed before the new one starts, so two never run at once.
    server.reset();
    MediaServer::Options options;
    options.token = kToken;
    options.root = [this]() -> std::optional<std::filesystem::path> {
      std::lock_guard lock(root_mutex);
      return root;
    };
    options.max_connections = max_connections;
    auto started = MediaServer::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  // Builds a raw HTTP/1.1 request whose target comes from the server's own address for `path`, so
  // its token and encoding are right. `headers` must end each of its lines with CRLF, and the last
  // CRLF closes the head.
  std::string request(std::string_view method, const std::filesystem::path& path,
                      std::string_view headers = "") {
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", method,
                       target_of(server->address(path.string())), headers);
  }

  // Runs curl with errors shown and a 20-second cap, so a hung server fails the test instead of
  // blocking it. The Outcome holds curl's exit status and its output.
  Outcome curl(const std::vector<std::string>& options, const std::string& url) {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--max-time", "20"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    return run(argv);
  }

  TempDir dir;
  std::filesystem::path lib = dir.path() / "lib";
  std::mutex root_mutex;
  std::optional<std::filesystem::path> root = lib;
  std::unique_ptr<MediaServer> server;
};

// The exact head of a full answer; tests compare it byte for byte, so the order of the headers and
// Connection: close are checked as well.
std::string head_200(std::string_view type, std::uint64_t length) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n",
      type, length);
}

// The exact head of a partial answer for the inclusive range start..end; for example head_206(100,
// 199, 1000) gives Content-Length 100 and Content-Range bytes 100-199/1000.
std::string head_206(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
  return fmt::format(
      "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: "
      "{}\r\n"
      "Connection: close\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
      end - start + 1, start, end, total);
}

// Each row sends one Range value, or none, through curl and expects either a 206 for start..end or
// a 200 with the whole file. An end past the file is clamped to 999, and a start past it is
// clamped to the last byte. A start that is too large for 64 bits, or an end below the start,
// falls back to 200, a suffix range such as -500 is ignored, and an end that does not parse leaves
// the range open.
TEST_F(MediaServerTest, RangeHeaderFollowsTheTable) {
  const std::string file = testing::patterned_bytes(1000);
  struct Case {
    std::optional<std::string> range;  // the whole header value; none: no Range header
    bool partial;
    std::uint64_t start, end;
  };
  // Worked rows: 'bytes=5000-' becomes 999-999, one byte, while 'bytes=5000-998' has an end below
  // the clamped start and so gets a 200. 2^64-1 parses and is clamped, but 2^64 does not parse.
  // The 'bytes=' prefix may be missing or repeated, and a '+' sign is accepted. In '0-1,5-9' the
  // end '1,5-9' does not parse, so the range is open, as with '100-x'.
  const Case cases[] = {
      {std::nullopt, false, 0, 999},
      {"bytes=0-", true, 0, 999},
      {"bytes=100-199", true, 100, 199},
      {"bytes=100-5000", true, 100, 999},
      {"bytes=5000-", true, 999, 999},
      {"bytes=200-100", false, 0, 999},
      {"bytes=-500", false, 0, 999},
      {"bytes=abc-", false, 0, 999},
      {"bytes=100-x", true, 100, 999},
      {"bytes=100", false, 0, 999},
      // Beyond the table: the same rules at their edges.
      {"bytes=0-0", true, 0, 0},
      {"bytes=0-1,5-9", true, 0, 999},
      {"bytes=bytes=100-199", true, 100, 199},
      {"100-199", true, 100, 199},
      {"bytes=+100-+199", true, 100, 199},
      {"bytes= 100-199", false, 0, 999},
      {"bytes=5000-998", false, 0, 999},
      {"bytes=5000-999999", true, 999, 999},
      {"bytes=18446744073709551615-", true, 999, 999},
      {"bytes=18446744073709551616-", false, 0, 999},
      {"bytes=100-18446744073709551616", true, 100, 999},
      {"bytes=+-5", false, 0, 999},
  };
  const std::string url = server->address((lib / "take.mp4").string());
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--include"};
    // A row without a range sends no Range header at all, not an empty one.
    if (c.range) options.insert(options.end(), {"--header", "Range: " + *c.range});
    const Outcome got = curl(options, url);
    ASSERT_EQ(got.status, 0) << got.err;
    const auto response = split_response(got.out);
    // For a 200 the length comes from the row's 0..999, the whole file.
    const std::string want_head =
        c.partial ? head_206(c.start, c.end, 1000) : head_200("video/mp4", c.end - c.start + 1);
    EXPECT_EQ(response.head, want_head) << "Range: " << c.range.value_or("(none)");
    EXPECT_EQ(response.body, file.substr(c.start, c.end - c.start + 1))
        << "Range: " << c.range.value_or("(none)");
  }
}

// The header name is compared ignoring case. It must be exactly 'Range' at the start of a line,
// with the colon right after it, and blanks and tabs around the value are trimmed. Only the first
// Range header is read, so a bad first one turns the answer into a 200 even when a good one
// follows.
TEST_F(MediaServerTest, RangeHeaderNameIsMatchedWholeInAnyCase) {
  struct Case {
    std::string headers;
    bool partial;
  };
  const Case cases[] = {
      {"RANGE: bytes=100-199\r\n", true},
      {"range:bytes=100-199\r\n", true},
      {"rAnGe: \t bytes=100-199 \t\r\n", true},
      {"Range : bytes=100-199\r\n", false},
      {" Range: bytes=100-199\r\n", false},
      {"X-Range: bytes=100-199\r\n", false},
      {"Range: bytes=100-199\r\nRange: bytes=0-9\r\n", true},  // the first one counts
      {"Range: nonsense\r\nRange: bytes=100-199\r\n", false},
  };
  for (const Case& c : cases) {
    const auto response =
        split_response(exchange(server->port(), request("GET", lib / "take.mp4", c.headers)));
    EXPECT_EQ(response.head, c.partial ? head_206(100, 199, 1000) : head_200("video/mp4", 1000)) << c.headers;
  }
}

// Only the token and path query values decide the answer. HEAD and POST get the full body just as
// GET does, and an HTTP/1.0 request to /elsewhere with the same query is served too.
TEST_F(MediaServerTest, AnyMethodAndTargetPathIsAnsweredLikeGet) {
  const std::string get = exchange(server->port(), request("GET", lib / "take.mp4"));
  ASSERT_EQ(get, head_200("video/mp4", 1000) + testing::patterned_bytes(1000));
  EXPECT_EQ(exchange(server->port(), request("HEAD", lib / "take.mp4")), get);  // body included
  EXPECT_EQ(exchange(server->port(), request("POST", lib / "take.mp4")), get);
  // substr(6) drops the leading '/media' from the target and keeps '?token=...&path=...' to append
  // to another path.
  const std::string other_path = "GET /elsewhere" +
                                 target_of(server->address((lib / "take.mp4").string())).substr(6) +
                                 " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(exchange(server->port(), other_path), get);

  // A client that does not expect a body after HEAD still reads the head.
  const Outcome head = curl({"--head"}, server->address((lib / "take.mp4").string()));
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_THAT(head.out, StartsWith("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"));
}

// Each bad token (one character changed, one missing, one extra, 64 'A's), a missing or empty
// token, no query, a refused path and an empty request all get the same 404. Each one counts as
// refused, and none counts as served.
TEST_F(MediaServerTest, WrongTokenOrRefusedPathAnswersNotFound) {
  write_file(lib / "notes.txt", "text");
  write_file(dir.path() / "lib2" / "x.mp4", "video");
  write_file(dir.path() / "outside.mp4", "video");
  std::filesystem::create_symlink(dir.path() / "outside.mp4", lib / "escape.mp4");
  const std::string path = (lib / "take.mp4").string();
  const std::string encoded = encode_media_path(path);
  const std::string base = fmt::format("http://127.0.0.1:{}", server->port());
  // Same length as the real token and different only in its last character, so the token check
  // must compare every byte.
  std::string one_off = kToken;
  one_off.back() = 'b';
  const std::string urls[] = {
      fmt::format("{}/media?token={}&path={}", base, one_off, encoded),
      fmt::format("{}/media?token={}&path={}", base, kToken.substr(1), encoded),
      fmt::format("{}/media?token={}0&path={}", base, kToken, encoded),
      fmt::format("{}/media?token={}&path={}", base, fmt::format("{:A<64}", ""), encoded),
      fmt::format("{}/media?path={}", base, encoded),
      fmt::format("{}/media?token=&path={}", base, encoded),
      fmt::format("{}/media", base),
      fmt::format("{}/media?", base),
      fmt::format("{}/media?token={}", base, kToken),
      server->address((lib / "notes.txt").string()),
      server->address((dir.path() / "lib2" / "x.mp4").string()),
      server->address((lib / "escape.mp4").string()),
      server->address((lib / "missing.mp4").string()),
  };
  for (const std::string& url : urls) {
    const Outcome got = curl({"--include"}, url);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, kNotFoundAnswer) << url;
  }
  // A head with no request line still gets the 404 rather than a silent close, and it adds one to
  // refused, hence std::size(urls) + 1 below.
  EXPECT_EQ(exchange(server->port(), "\r\n\r\n"), kNotFoundAnswer);
  EXPECT_EQ(server->stats().refused, std::size(urls) + 1);
  EXPECT_EQ(server->stats().served, 0u);
}

// With the root callback returning nothing, even a valid token and a file inside the old library
// answer 404.
TEST_F(MediaServerTest, NoRootRefusesEverything) {
  {
    // The same lock that the server's root callback takes.
    std::lock_guard lock(root_mutex);
    root.reset();
  }
  EXPECT_EQ(exchange(server->port(), request("GET", lib / "take.mp4")), kNotFoundAnswer);
}

// Only .webm, in any letter case, gets video/webm; every other extension served here, .mkv and
// .mov included, is sent as video/mp4.
TEST_F(MediaServerTest, ContentTypeFollowsTheExtension) {
  struct Case {
    std::string name;
    std::string type;
  };
  const Case cases[] = {
      {"a.webm", "video/webm"}, {"b.WEBM", "video/webm"}, {"c.mkv", "video/mp4"},
      {"d.mov", "video/mp4"},   {"e.M4V", "video/mp4"},   {"f.mp4", "video/mp4"},
  };
  for (const Case& c : cases) {
    write_file(lib / c.name, "12345");
    EXPECT_EQ(exchange(server->port(), request("GET", lib / c.name)), head_200(c.type, 5) + "12345")
        << c.name;
  }
}

// A zero-length file always answers 200 with Content-Length 0 and no body, even for 'bytes=0-',
// which gives a 206 on a non-empty file.
TEST_F(MediaServerTest, EmptyFileAnswersNoBodyWithOrWithoutRange) {
  write_file(lib / "empty.mp4", "");
  for (const std::string headers : {"", "Range: bytes=0-\r\n", "Range: bytes=5-9\r\n"}) {
    EXPECT_EQ(exchange(server->port(), request("GET", lib / "empty.mp4", headers)), head_200("video/mp4", 0))
        << headers;
  }
}

// Blanks, '+', '%' and accented letters in both the folder name and the file name survive the
// encoding, curl's request and the server's decoding.
TEST_F(MediaServerTest, PathsWithBlanksAndNonAsciiNamesAreServed) {
  const auto path = lib / "Prise de vue été" / "take 1 + 100%.webm";
  write_file(path, "webm bytes");
  const Outcome got = curl({}, server->address(path.string()));
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "webm bytes");
}

// The request is cut after its third byte, at its middle, and one byte before its end, with 300 ms
// between the two writes, so the server must join the parts into one head rather than answer the
// first read.
TEST_F(MediaServerTest, RequestSplitAcrossWritesIsAnswered) {
  const std::string full = request("GET", lib / "take.mp4", "Range: bytes=100-199\r\n");
  for (const std::size_t cut : {std::size_t{3}, full.size() / 2, full.size() - 1}) {
    RawClient client(server->port());
    client.send(full.substr(0, cut));
    std::this_thread::sleep_for(300ms);
    client.send(full.substr(cut));
    const auto response = split_response(client.read());
    EXPECT_EQ(response.head, head_206(100, 199, 1000)) << "cut at " << cut;
    EXPECT_EQ(response.body, testing::patterned_bytes(1000).substr(100, 100));
  }
}

// A head without its closing blank line gets no answer for at least a second. After the read limit
// the server answers from the lines it has received, and here it honours the Range line.
TEST_F(MediaServerTest, HeadThatNeverEndsIsAnsweredFromWhatCameAfterTheReadLimit) {
  RawClient client(server->port());
  client.send("GET " + target_of(server->address((lib / "take.mp4").string())) +
              " HTTP/1.1\r\nRange: bytes=0-9\r\n");
  EXPECT_FALSE(client.readable_within(1000ms));
  const auto response = split_response(client.read());
  EXPECT_EQ(response.head, head_206(0, 9, 1000));
}

// A client that sends nothing is closed without receiving a byte. The bounds of 1.5 s and 8 s
// bracket the read limit, and the close counts as dropped.
TEST_F(MediaServerTest, SilentClientIsClosedUnansweredAfterTheReadLimit) {
  RawClient client(server->port());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read(SIZE_MAX, 10s), "");
  EXPECT_TRUE(client.ended());
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 8s);
  EXPECT_EQ(server->stats().dropped, 1u);
}

TEST_F(MediaServerTest, SilentConnectionsHoldNoWorker) {
  // Two workers at most, and more silent clients than that: a request is still answered at once.
  start_server(2);
  std::vector<std::unique_ptr<RawClient>> silent;
  // Four silent clients, twice the limit of two set above, all stay connected while the real
  // request is made.
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawClient>(server->port()));
  RawClient waiting(server->port());
  waiting.send(request("GET", lib / "take.mp4"));
  EXPECT_TRUE(waiting.readable_within(1000ms));
  EXPECT_EQ(waiting.read(), head_200("video/mp4", 1000) + testing::patterned_bytes(1000));
  // The silent clients have received nothing, neither an answer nor a close.
  for (auto& s : silent) EXPECT_FALSE(s->readable_within(0ms));
}

// Raises this process's descriptor limit to at least `wanted` (the flood's clients and the server's
// connections live in one process). False when the hard limit is lower.
bool allow_descriptors(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  // When the hard limit is below the wanted count it is raised as well; setrlimit then fails for
  // an unprivileged process, and the function returns false.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    limit.rlim_max = wanted;  // allowed to root
  }
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Two thousand connections, half silent and half sending one byte of a head that never ends every
// 0.2 s, are open beside one ranged request, which must still get an exact answer within 10 s.
TEST_F(MediaServerTest, RangedRequestIsAnsweredBesideAFloodOfIdleAndTricklingConnections) {
  constexpr int kIdle = 1000;
  constexpr int kTrickling = 1000;
  // Each connection uses two descriptors in this process, one for each end, hence 2 × 2000 plus
  // 256 spare.
  ASSERT_TRUE(allow_descriptors(2 * (kIdle + kTrickling) + 256)) << "the flood needs more descriptors";
  std::vector<int> idle, trickling;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = open_connection(server->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  for (int i = 0; i < kTrickling; ++i) {
    const int fd = open_connection(server->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    trickling.push_back(fd);
  }
  // A byte of a head that never ends, on every trickling connection every 0.2 s.
  std::atomic<bool> done{false};
  // The first round sends 'G' so that each head starts like a request line, and later rounds add
  // 'x'. MSG_DONTWAIT stops a full socket buffer from blocking the loop, and MSG_NOSIGNAL stops a
  // closed connection from raising SIGPIPE.
  std::thread trickle([&] {
    for (int round = 0; !done.load(); ++round) {
      for (const int fd : trickling) {
        [[maybe_unused]] const auto n = ::send(fd, round == 0 ? "G" : "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      // Sleeps in 10 ms steps, so setting done stops the thread within about 10 ms rather than 200
      // ms.
      for (int i = 0; i < 20 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(300ms);  // the flood is accepted and has sent something

  RawClient client(server->port());
  client.send(request("GET", lib / "take.mp4", "Range: bytes=100-199\r\n"));
  const auto response = split_response(client.read(SIZE_MAX, 10s));
  // The trickling thread is stopped and joined first, so it never writes to the descriptors closed
  // below.
  done.store(true);
  trickle.join();
  EXPECT_EQ(response.head, head_206(100, 199, 1000));
  EXPECT_EQ(response.body, testing::patterned_bytes(1000).substr(100, 100));
  for (const int fd : idle) ::close(fd);
  for (const int fd : trickling) ::close(fd);
}

TEST_F(MediaServerTest, InputAfterTheRequestDoesNotCutTheAnswer) {
  const auto big = lib / "big.mp4";
  // 10 MB, large enough that the answer is still streaming while the extra 200 KB arrive.
  const std::string file = testing::patterned_bytes(10'000'000);
  write_file(big, file);
  RawClient client(server->port());
  // The player sends more than the head (here 200 KB the server never reads as a request) while the
  // answer streams; closing over that unread input must not reset the connection under the answer.
  std::thread sender([&] {
    // The send runs on its own thread because it can block on the 200 KB once the server stops
    // reading, and meanwhile the main thread has to drain the answer.
    try {
      client.send(request("GET", big) + std::string(200'000, 'z'));
    } catch (const std::exception&) {
      // The server may close once it has drained what it allows; the answer is what is checked.
    }
  });
  const std::string got = client.read(SIZE_MAX, 10s);
  sender.join();
  const auto response = split_response(got);
  EXPECT_EQ(response.head, head_200("video/mp4", file.size()));
  EXPECT_EQ(response.body.size(), file.size());
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print 10 MB.
  EXPECT_TRUE(response.body == file) << "the body differs from the file";
  EXPECT_TRUE(client.ended());
}

// Sixteen silent connections stay open while 24 threads each fetch a different 100-byte range.
// Every answer must be exact, the silent clients must still have nothing, and accepted must count
// all 40 connections.
TEST_F(MediaServerTest, SlowClientsDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<RawClient>(server->port()));
  const std::string file = testing::patterned_bytes(1000);
  std::vector<std::string> answers(24);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] {
      // Client i asks for bytes i*10 to i*10+99, so client 23 asks for 230-329, and an answer sent
      // to the wrong client would show.
      const std::string range = fmt::format("Range: bytes={}-{}\r\n", i * 10, i * 10 + 99);
      answers[i] = exchange(server->port(), request("GET", lib / "take.mp4", range));
    });
  }
  for (auto& c : clients) c.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], head_206(i * 10, i * 10 + 99, 1000) + file.substr(i * 10, 100)) << i;
  }
  // All of them were answered while the silent clients still held their connections.
  for (auto& s : silent) EXPECT_FALSE(s->readable_within(0ms));
  EXPECT_EQ(server->stats().accepted, 16u + answers.size());
}

TEST_F(MediaServerTest, DroppedConnectionsMidStreamLeaveTheServerServing) {
  // A write to a connection that the peer has reset raises SIGPIPE; the server must not let it through
  // even when the process keeps the default action.
  struct sigaction previous {};
  struct sigaction default_action {};
  // With the default action, any SIGPIPE that reached the process would end the test run. The
  // previous action is saved and restored at the end.
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, &previous);

  const auto big = lib / "big.mp4";
  write_file(big, "");
  // resize_file makes a 256 MiB file without writing it out. That is far more than the socket
  // buffers hold, so each stream is still writing when its client drops.
  std::filesystem::resize_file(big, 256u << 20);
  constexpr int kDrops = 12;
  for (int i = 0; i < kDrops; ++i) {
    RawClient client(server->port());
    // Odd rounds ask for a range from byte 1000 and end with a reset; even rounds take the whole
    // file and end with an orderly close, so both ways of dropping are covered.
    client.send(request("GET", big, i % 2 ? "Range: bytes=1000-\r\n" : ""));
    EXPECT_EQ(client.read(64 * 1024).size(), 64u * 1024);
    if (i % 2) {
      client.reset();
    } else {
      client.close();
    }
  }
  // Every dropped stream ends on its own thread; the next request is served in full meanwhile.
  EXPECT_EQ(exchange(server->port(), request("GET", lib / "take.mp4")),
            head_200("video/mp4", 1000) + testing::patterned_bytes(1000));
  // Polls for up to 100 × 50 ms = 5 s for the dropped count to reach 12, because drops are counted
  // while the test goes on.
  for (int i = 0; i < 100 && server->stats().dropped < kDrops; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->stats().dropped, static_cast<std::uint64_t>(kDrops));
  // The server stops while SIGPIPE still has its default action, so writes made during shutdown
  // are covered too.
  server->stop();
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// stop must close both a connection that never sent anything and one halfway through a 64 MiB
// answer; each client sees the end of the stream within a second.
TEST_F(MediaServerTest, StopCutsConnectionsInProgress) {
  RawClient silent(server->port());
  RawClient reader(server->port());
  const auto big = lib / "big.mp4";
  write_file(big, "");
  std::filesystem::resize_file(big, 64u << 20);
  reader.send(request("GET", big));
  EXPECT_FALSE(reader.read(1024).empty());
  server->stop();
  EXPECT_EQ(silent.read(SIZE_MAX, 1s), "");
  EXPECT_TRUE(silent.ended());
  // The rest of the answer is read and thrown away; only the end of the stream matters here.
  reader.read(SIZE_MAX, 1s);
  EXPECT_TRUE(reader.ended());
}

// The session's server behind the command.
TEST(TakeMediaUrl, AnswersAddressesOnOneServerWithOneToken) {
  TempDir dir;
  const auto lib = dir.path() / "lib";
  const auto first = lib / "a.mp4";
  const auto second = lib / "sub" / "b ü.webm";
  write_file(first, "first");
  write_file(second, "second");
  const auto session = testing::fresh_session(lib);

  // A second call must return the same token, so every address the session hands out shares it.
  const auto token = take_media_token(*session);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_THAT(*token, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(take_media_token(*session), token);

  const auto a = take_media_url(*session, first.string());
  ASSERT_TRUE(a.has_value()) << a.error();
  const auto b = take_media_url(*session, second.string());
  ASSERT_TRUE(b.has_value()) << b.error();
  // Everything before '&path=' is the shared prefix: the loopback host, a nonzero port and the
  // session token. The second address differs from the first only in its encoded path.
  const std::string prefix = a->substr(0, a->find("&path="));
  EXPECT_THAT(prefix,
              ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*/media\\?token=[0-9a-f]{64}"));
  EXPECT_THAT(prefix, ::testing::EndsWith("/media?token=" + *token));
  EXPECT_EQ(*b, prefix + "&path=" + encode_media_path(second.string()));

  // Both addresses are fetched from the same server, and each returns its own file.
  for (const auto& [url, body] : {std::pair{*a, "first"}, std::pair{*b, "second"}}) {
    const Outcome got = run({"curl", "--silent", "--show-error", "--max-time", "20", url});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, body);
  }
}

// Paths outside the library, links leading out of it, non-video files and missing files are
// refused with kTakeCannotPlay. After the library moves and a take in the new folder is accepted,
// an address into the old folder answers 404.
TEST(TakeMediaUrl, RefusesTakesOutsideTheLibraryAndFollowsItsChanges) {
  TempDir dir;
  const auto lib = dir.path() / "lib";
  const auto other = dir.path() / "lib2";
  write_file(lib / "a.mp4", "first");
  write_file(lib / "notes.txt", "text");
  write_file(other / "b.mp4", "second");
  std::filesystem::create_symlink(other / "b.mp4", lib / "link.mp4");
  const auto session = testing::fresh_session(lib);

  for (const auto& refused : {other / "b.mp4", lib / "link.mp4", lib / "notes.txt", lib / "missing.mp4"}) {
    const auto got = take_media_url(*session, refused.string());
    ASSERT_FALSE(got.has_value()) << refused;
    EXPECT_EQ(got.error(), kTakeCannotPlay);
  }

  const auto a = take_media_url(*session, (lib / "a.mp4").string());
  ASSERT_TRUE(a.has_value()) << a.error();
  // The library moves: the new folder's takes play, the old folder's addresses answer "not found".
  *session->library.lock_ignoring_poison() = other;
  const auto b = take_media_url(*session, (other / "b.mp4").string());
  ASSERT_TRUE(b.has_value()) << b.error();
  const Outcome old = run({"curl", "--silent", "--include", "--max-time", "20", *a});
  EXPECT_EQ(old.out, kNotFoundAnswer);
  const Outcome now = run({"curl", "--silent", "--max-time", "20", *b});
  EXPECT_EQ(now.out, "second");
  // A refused call leaves the served folder as it was.
  *session->library.lock_ignoring_poison() = lib;
  ASSERT_FALSE(take_media_url(*session, (lib / "notes.txt").string()).has_value());
  // b still plays although the library points back to lib, so the server keeps the folder from the
  // last accepted call.
  EXPECT_EQ(run({"curl", "--silent", "--max-time", "20", *b}).out, "second");
}

}  // namespace
}  // namespace kestrova::media_server
