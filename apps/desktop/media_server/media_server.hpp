#pragma once
// The loopback HTTP/1.1 server through which the web view plays and seeks takes.
//
// The web view cannot open the user's files, so it is given an address of the form
//   http://127.0.0.1:{port}/media?token={token}&path={percent-encoded path}
// and this server answers one request per connection with the file's bytes, honouring a single byte
// range so that the video element can seek. Each session runs its own server (`session.media`); its token
// is random and fixed for the life of the session; only video files inside the library folder are served.
// Everything else is answered "not found".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"

namespace kestrova::media_server {

// The one sentence the front end shows when a take cannot be given an address.
inline constexpr std::string_view kTakeCannotPlay =
    "This take cannot play here. The file is still in the library.";

// Percent-encodes every byte of `path` except ASCII letters, digits and "-", ".", "_", "~", with
// upper-case hexadecimal digits: /home/u/a b.mp4 becomes %2Fhome%2Fu%2Fa%20b.mp4.
std::string encode_media_path(std::string_view path);

// "http://127.0.0.1:{port}/media?token={token}&path={encoded path}".
std::string media_address(std::uint16_t port, std::string_view token, std::string_view path);

// The decoded value of the query key `key` in the request target `target` (the part after the first
// "?"), or "" when the key is absent. The first "key=" piece wins; the value is cut at its first blank,
// percent-decoded leniently ("%zz" stays, "+" stays "+") and read as UTF-8 with invalid sequences
// replaced by U+FFFD.
std::string query_value(std::string_view target, std::string_view key);

// True when `path` may be served from `root`: its extension is a video extension, it resolves to an
// existing canonical path inside the canonical `root` (whole components compared, so /lib2/x.mp4 is not
// inside /lib), that path names a regular file and its own extension is a video extension too.
// Any failure to resolve gives false.
bool media_path_allowed(const std::filesystem::path& path, const std::filesystem::path& root);

// The session's access token: 64 lower-case hexadecimal characters from 32 random bytes, made on the
// first successful call and the same ever after. Fails with the system's error text when no random
// bytes can be had (a later call tries again).
std::expected<std::string, std::string> take_media_token(AppSession& session);

// Command "take_media_url": checks `path` against the session's library folder, makes that folder the one
// the session's server serves from, starts the server on first use and answers the take's address. Fails
// with kTakeCannotPlay when the path is refused or no listening socket can be had (the next call tries to
// start the server again), or with the token's error text.
std::expected<std::string, std::string> take_media_url(AppSession& session, std::string_view path);

// One listening socket on 127.0.0.1 and the threads that answer its connections. One thread accepts and
// reads request heads for every connection at once (each gets 2 seconds and 8192 bytes for its head) and
// closes answered connections once their peers have ended (or 2 seconds have passed); workers answer whole
// heads, one connection at a time each, at most max_connections at once. A client that sends nothing, or
// sends slowly, holds no worker. take_media_url runs one of these for each session; tests and
// benchmarks start their own and stop them.
class MediaServer {
 public:
  // Answers the folder files may be served from, or nothing when none is set (every path refused).
  // Called once per request, from the connection's thread.
  using RootSource = std::function<std::optional<std::filesystem::path>()>;

  struct Options {
    std::string token;                 // the token a request must carry
    RootSource root;                   // the library folder, asked for per request
    std::uint16_t port = 0;            // 0: the system picks a free port
    std::size_t max_connections = 64;  // requests answered at once; whole heads beyond wait their turn
  };

  // Counters since the start, for tests and benchmarks.
  struct Stats {
    std::uint64_t accepted = 0;  // connections taken from the listener
    std::uint64_t served = 0;    // 200 or 206 answers whose bytes were all written
    std::uint64_t partial = 0;   // of those, 206 answers
    std::uint64_t mid_file = 0;  // of those, answers that start past the first byte (a player seeking)
    std::uint64_t refused = 0;   // "not found" answers
    std::uint64_t dropped = 0;   // connections closed without a complete answer
  };

  // Binds, listens and starts the loop. Fails with the system's error text.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(Options options);

  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;
  ~MediaServer();

  std::uint16_t port() const { return port_; }
  // The address of `path` on this server.
  std::string address(std::string_view path) const;
  Stats stats() const;

  // Stops accepting, cuts the connections being served and waits for every worker to end. Idempotent.
  void stop();

 private:
  struct State;
  MediaServer(std::shared_ptr<State> state, std::uint16_t port);

  std::shared_ptr<State> state_;
  std::uint16_t port_;
};

}  // namespace kestrova::media_server
