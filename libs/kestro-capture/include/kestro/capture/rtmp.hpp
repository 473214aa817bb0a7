#pragma once

// A minimal RTMP client for testing a destination: the simple (unencrypted) handshake, Set Chunk Size and
// one AMF0 "connect" for the application, then a verdict on the server's answer. It never creates a stream
// and never publishes; a stream key in the address is never sent.
//
// The functions work on a TCP socket the caller has connected and given its read and write time-outs
// (SO_RCVTIMEO / SO_SNDTIMEO); the caller closes it. Every failure is "capture failed: {}".
//
// Threads: no state; probes on different sockets may run at the same time.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/protocol/protocol.hpp"

namespace kestro::capture::rtmp {

using kestro::protocol::EngineError;
using Bytes = std::vector<std::uint8_t>;

struct PlayPath {
  std::string app;     // the first non-empty path segment, or "live"
  std::string tc_url;  // "rtmp://" + authority as written + "/" + app (rtmp:// also for rtmps://)
  bool operator==(const PlayPath&) const = default;
};
PlayPath split_play_path(std::string_view url);

// Version 3 simple handshake: C0+C1 (1537 bytes), S0+S1+S2 (3073 bytes), C2 = S1.
std::expected<void, EngineError> handshake(int socket);
// Set Chunk Size 4096, then "connect" for `app` with `tc_url`; success when the server confirms.
std::expected<void, EngineError> probe_connect(int socket, std::string_view app, std::string_view tc_url);

// One message in chunks of `chunk_size`: a format-0 header (timestamp 0, message stream 0), then format-3
// continuations (0xC0 | chunk stream id). For chunk stream ids below 64.
Bytes chunk_message(std::uint8_t chunk_stream, std::uint8_t type, const Bytes& payload, std::size_t chunk_size);
// 0x02, 16-bit length, the bytes; texts of 65535 bytes or more are cut to 65535.
Bytes amf_string(std::string_view text);
// The payload of the probe's "connect" command.
Bytes connect_payload(std::string_view app, std::string_view tc_url);

enum class Verdict { Accepted, Refused, Undecided };
// A search of the raw bytes for AMF0 strings: "_error", or "onStatus" with "error", refuses; "_result" or
// "onStatus" accepts; otherwise (or with 8 bytes or fewer) undecided.
Verdict classify_command(const Bytes& received);

}  // namespace kestro::capture::rtmp
