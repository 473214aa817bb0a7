/*
 * Probes an RTMP server the way a publisher opens a session, without sending media. handshake
 * sends C0/C1, reads S0/S1/S2 and echoes S1 back as C2. probe_connect then sends a set-chunk-size
 * message and an AMF0 connect command, and reads replies until classify_command decides on them.
 * The byte builders (amf_string, connect_payload, chunk_message) return whole buffers that
 * send_all writes out, and split_play_path supplies the app and tcUrl for connect_payload.
 * handshake must succeed on a socket before probe_connect runs on it; both report failures as
 * capture_failed errors carrying the errno text.
 */
#include "kestro/capture/rtmp.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "kestro/sys/file.hpp"

namespace kestro::capture::rtmp {
namespace {

// Size of the C1/C2 and S1/S2 blocks; kServerBytes adds S0's single version byte, so 1 + 2 × 1536
// = 3073.
constexpr std::size_t kHandshakeBytes = 1536;
constexpr std::size_t kServerBytes = 1 + 2 * kHandshakeBytes;
// Chunk size announced to the server, used to chunk the connect command and to size the read
// buffer.
constexpr std::size_t kChunkSize = 4096;
// Bounds the reply loop in probe_connect to 32 reads, whatever the server keeps sending.
constexpr int kMaxReads = 32;

// A receive timeout on a blocking socket is reported as EAGAIN or EWOULDBLOCK, so all three count
// as a timeout.
bool is_timeout(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT; }

// Sends every byte; the errno of the first failure.
std::expected<void, int> send_all(int socket, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE; a
    // short write advances the pointer and loops for the rest.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// One read: the byte count (0 at the end of the connection), or the errno.
std::expected<std::size_t, int> read_some(int socket, std::uint8_t* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(socket, into, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal interruption retries the same read; any other error is returned at once.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Appends v as two big-endian bytes; bits above the low 16 are dropped.
void put_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// An AMF0 object property name: the 16-bit length and the bytes, with no type marker, unlike
// amf_string.
void put_name(Bytes& out, std::string_view name) {
  put_u16(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
}

// Matches the AMF0-encoded form, marker and length included, so the bare word does not count, and
// "error" is not found inside an encoded "_error" because the length bytes differ.
bool contains(const Bytes& hay, std::string_view text) {
  Bytes needle = amf_string(text);
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

EngineError failed(std::string text) { return EngineError::capture_failed(std::move(text)); }

}  // namespace

PlayPath split_play_path(std::string_view url) {
  while (url.starts_with("rtmps://")) url.remove_prefix(8);
  while (url.starts_with("rtmp://")) url.remove_prefix(7);
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash + 1);
  std::string app;
  // The <= bound lets an empty path run once and find nothing. A query stays in its segment, so
  // "live?x=1" becomes the app.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t next = path.find('/', start);
    const std::string_view segment =
        path.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (!segment.empty()) {
      app = std::string(segment);
      break;
    }
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  if (app.empty()) app = "live";
  return {app, fmt::format("rtmp://{}/{}", authority, app)};
}

Bytes amf_string(std::string_view text) {
  // The AMF0 length field is 16 bits, so longer text is cut: 70000 characters give 3 + 65535 bytes
  // with length bytes FF FF.
  const std::size_t size = std::min<std::size_t>(text.size(), 0xFFFF);
  // Sized once and filled in place: marker, big-endian length, the bytes.
  Bytes out(3 + size);
  out[0] = 0x02;
  out[1] = static_cast<std::uint8_t>(size >> 8);
  out[2] = static_cast<std::uint8_t>(size & 0xFF);
  std::copy_n(text.data(), size, out.begin() + 3);
  return out;
}

// The first chunk has a 12-byte type-0 header: basic header, zero timestamp, 24-bit big-endian
// length, message type and zero stream id. Each further chunk_size bytes start with a one-byte
// type-3 header. Example: 5000 bytes at 4096 give 12 + 4096 + 1 + 904 = 5013 bytes. The stream id
// is masked to six bits to fit the one-byte basic header.
Bytes chunk_message(std::uint8_t chunk_stream, std::uint8_t type, const Bytes& payload, std::size_t chunk_size) {
  const std::size_t size = payload.size();
  Bytes out{static_cast<std::uint8_t>(chunk_stream & 0x3F), 0, 0, 0,
            static_cast<std::uint8_t>((size >> 16) & 0xFF), static_cast<std::uint8_t>((size >> 8) & 0xFF),
            static_cast<std::uint8_t>(size & 0xFF), type, 0, 0, 0, 0};
  // A zero chunk size would never advance the loop, so it is treated as 1.
  if (chunk_size == 0) chunk_size = 1;
  for (std::size_t at = 0; at < size; at += chunk_size) {
    if (at > 0) out.push_back(static_cast<std::uint8_t>(0xC0 | (chunk_stream & 0x3F)));
    const std::size_t piece = std::min(chunk_size, size - at);
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + piece));
  }
  return out;
}

// The command name is followed by an AMF0 number, then an object holding app, tcUrl, flashVer and
// a false fpad. The trailing 0x00 0x00 0x09 is the empty name and end marker that close the
// object.
Bytes connect_payload(std::string_view app, std::string_view tc_url) {
  Bytes out = amf_string("connect");
  const std::array<std::uint8_t, 9> one{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), one.begin(), one.end());
  out.push_back(0x03);
  const auto text_property = [&](std::string_view name, std::string_view value) {
    put_name(out, name);
    const Bytes v = amf_string(value);
    out.insert(out.end(), v.begin(), v.end());
  };
  text_property("app", app);
  text_property("tcUrl", tc_url);
  text_property("flashVer", "FMLE/3.0");
  put_name(out, "fpad");
  out.push_back(0x01);
  out.push_back(0x00);
  out.insert(out.end(), {0x00, 0x00, 0x09});
  return out;
}

// Order matters. An _error marker wins even after a _result, and an onStatus that carries an
// "error" string is a refusal; only after those checks does _result or onStatus accept. Buffers of
// 8 bytes or fewer are never judged, so a partial reply waits for more reads.
Verdict classify_command(const Bytes& received) {
  if (received.size() <= 8) return Verdict::Undecided;
  if (contains(received, "_error")) return Verdict::Refused;
  const bool on_status = contains(received, "onStatus");
  if (on_status && contains(received, "error")) return Verdict::Refused;
  if (contains(received, "_result")) return Verdict::Accepted;
  if (on_status) return Verdict::Accepted;
  return Verdict::Undecided;
}

std::expected<void, EngineError> handshake(int socket) {
  // C0 is version byte 3; C1 is 1536 zero bytes.
  Bytes c0c1(1 + kHandshakeBytes, 0);
  c0c1[0] = 0x03;
  if (auto sent = send_all(socket, c0c1.data(), c0c1.size()); !sent) {
    return std::unexpected(failed(fmt::format("rtmp C0/C1: {}", kestro::sys::errno_text(sent.error()))));
  }
  Bytes server(kServerBytes, 0);
  std::size_t got = 0;
  // S0, S1 and S2 may arrive split over several reads; got grows until all 3073 bytes are in.
  while (got < kServerBytes) {
    auto n = read_some(socket, server.data() + got, kServerBytes - got);
    if (!n) {
      // Only a timeout before the first byte is reported as a timeout; after partial data the
      // errno text is used.
      if (got == 0 && is_timeout(n.error())) return std::unexpected(failed("rtmp S0/S1/S2 timed out"));
      return std::unexpected(failed(fmt::format("rtmp S0/S1/S2: {}", kestro::sys::errno_text(n.error()))));
    }
    if (*n == 0) return std::unexpected(failed(fmt::format("rtmp S0/S1/S2 closed after {} bytes", got)));
    got += *n;
  }
  if (server[0] != 3) return std::unexpected(failed(fmt::format("rtmp server version {} is not 3", server[0])));
  // C2 echoes S1, the 1536 bytes after the version byte.
  if (auto sent = send_all(socket, server.data() + 1, kHandshakeBytes); !sent) {
    return std::unexpected(failed(fmt::format("rtmp C2: {}", kestro::sys::errno_text(sent.error()))));
  }
  return {};
}

std::expected<void, EngineError> probe_connect(int socket, std::string_view app, std::string_view tc_url) {
  // Announces the 4096-byte chunk size in the 128-byte chunks a server assumes until told
  // otherwise. It must be sent before the connect, which is chunked at kChunkSize.
  const Bytes set_chunk = chunk_message(2, 1, Bytes{0x00, 0x00, 0x10, 0x00}, 128);
  if (auto sent = send_all(socket, set_chunk.data(), set_chunk.size()); !sent) {
    return std::unexpected(failed(fmt::format("rtmp chunk size: {}", kestro::sys::errno_text(sent.error()))));
  }
  const Bytes command = chunk_message(3, 20, connect_payload(app, tc_url), kChunkSize);
  if (auto sent = send_all(socket, command.data(), command.size()); !sent) {
    return std::unexpected(failed(fmt::format("rtmp connect: {}", kestro::sys::errno_text(sent.error()))));
  }
  const auto judge = [](Verdict verdict) -> std::expected<void, EngineError> {
    if (verdict == Verdict::Accepted) return {};
    if (verdict == Verdict::Refused) return std::unexpected(failed("rtmp server returned _error"));
    return std::unexpected(failed("rtmp server did not confirm the command"));
  };
  Bytes received;
  std::array<std::uint8_t, kChunkSize> buffer{};
  for (int reads = 0; reads < kMaxReads;) {
    auto n = read_some(socket, buffer.data(), buffer.size());
    if (!n) {
      // A timeout ends the wait and judges whatever has arrived; an undecided buffer becomes the
      // "did not confirm" failure.
      if (is_timeout(n.error())) return judge(classify_command(received));
      return std::unexpected(failed(fmt::format("rtmp read: {}", kestro::sys::errno_text(n.error()))));
    }
    if (*n == 0) return std::unexpected(failed("rtmp server closed the session"));
    // Each verdict is taken over the whole growing buffer, so a marker split across two reads is
    // still found.
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    ++reads;
    const Verdict verdict = classify_command(received);
    if (verdict != Verdict::Undecided) return judge(verdict);
  }
  return judge(Verdict::Undecided);
}

}  // namespace kestro::capture::rtmp
