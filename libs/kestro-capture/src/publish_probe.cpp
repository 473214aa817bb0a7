// Destination tests: the RTMP(S) test (own RTMP client, or ffmpeg's certificate test for rtmps://) and the
// WHIP offer probe. Nothing is published by any of them.

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "kestro/capture/publish.hpp"
#include "kestro/capture/rtmp.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/http.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/fd.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture::publish {
namespace {

using Clock = std::chrono::steady_clock;
using kestro::json::trim;

// Both the wait for a TCP connect and the socket's later read and write timeouts use this. 5000 ms
// becomes timeval {5, 0} below, because the integer division drops any part under a second.
constexpr int kSocketLimitMs = 5000;
// Timeout given to each WHIP HTTP request. A probe that posts and then deletes makes two such
// requests.
constexpr std::chrono::milliseconds kWhipLimit{8000};

// Connects within kSocketLimitMs; the socket with its read and write limits set, or the errno.
std::expected<int, int> connect_with_limit(const addrinfo& ai) {
  // Opened non-blocking so that connect returns EINPROGRESS at once and the wait below can be
  // bounded. SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return std::unexpected(errno);
  // Every failure after the socket exists goes through this. The descriptor is closed before the
  // errno is returned, so only a successful result hands a socket to the caller.
  auto fail = [fd](int err) -> std::expected<int, int> {
    ::close(fd);
    return std::unexpected(err);
  };
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    // Any errno other than EINPROGRESS ends the attempt for this address at once.
    if (errno != EINPROGRESS) return fail(errno);
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
      // Writability means the connect has finished, well or badly. A signal that interrupts poll
      // starts the wait again.
      ready = ::poll(&p, 1, kSocketLimitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(errno);
    // No readiness within the limit is reported as ETIMEDOUT, so callers get one errno for every
    // kind of failure.
    if (ready == 0) return fail(ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the finished connect: 0 for success, otherwise its errno, such
    // as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
    if (err != 0) return fail(err);
  }
  // Switched back to blocking mode so the RTMP exchange can use plain reads and writes, each
  // bounded by the receive and send timeouts set next.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const timeval limit{kSocketLimitMs / 1000, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// getaddrinfo takes an IPv6 literal without its brackets, so "[::1]" becomes "::1". Anything
// shorter than two characters, or not wrapped in both brackets, comes back unchanged.
std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// "scheme://authority" pieces of an http(s) address, for comparing origins.
struct Origin {
  // Lower-cased, and compared with the defaulted == over all three fields.
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = kestro::json::ascii_lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal keeps its brackets in host, and a port is taken only from a colon right after
  // the closing bracket, so "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  o.host = kestro::json::ascii_lower(host);
  o.port = port.empty() ? (o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "") : std::string(port);
  return o;
}

// Splits on '/', drops empty and "." segments, and lets ".." remove the last kept segment without
// going above the root. "/a/b/../c/./d" gives "/a/c/d" and "/.." gives "/". A trailing slash is
// not kept, so "/a/b/" gives "/a/b".
std::string normalise_path(std::string_view path) {
  std::vector<std::string_view> kept;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view s : kept) {
    out += '/';
    out += s;
  }
  // No kept segment, including empty input, gives the root "/".
  return out.empty() ? "/" : out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RTMP(S)

std::expected<void, EngineError> verify_rtmps_certificate(std::string_view url, std::chrono::milliseconds limit) {
  const std::string program = kestro::sys::ffmpeg_bin().native();
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  // -rw_timeout is in microseconds, so 5000000 is 5 s per network read or write. -tls_verify 1
  // makes a bad certificate fail the run. -t 0 with the null muxer writes nothing anywhere, so the
  // run only opens the input.
  spec.args = {"-hide_banner", "-loglevel", "error", "-rw_timeout", "5000000", "-tls_verify", "1",
               "-i",           std::string(url), "-t", "0",        "-f",         "null",       "-"};
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  // Only error output is piped, since its text is what is passed to rtmps_probe_result.
  spec.err = kestro::sys::ProcessSpec::Io::Pipe;
  auto ran = kestro::sys::run(spec, limit);
  if (!ran) {
    return std::unexpected(EngineError::message(fmt::format("This FFmpeg could not be started ({}): {}. {}", program,
                                                            kestro::sys::error_text(ran.error()), kTlsBuildAdvice)));
  }
  // Error output that is not valid UTF-8 is treated as empty rather than passed on.
  const std::string err = kestro::json::is_valid_utf8(ran->err) ? ran->err : std::string();
  // A run stopped at the limit with nothing written means the server never finished the TLS
  // exchange. If there is some error text, that text decides the result as it would for a failed
  // exit.
  if (ran->timed_out) {
    if (trim(err).empty()) {
      return std::unexpected(
          EngineError::message("TLS failed. The RTMPS server did not finish the certificate check."));
    }
    return rtmps_probe_result(err, false);
  }
  // Otherwise the text, and whether ffmpeg exited successfully, go to rtmps_probe_result.
  return rtmps_probe_result(err, ran->status.success());
}

std::expected<std::string, EngineError> probe_rtmp_url(std::string_view url) {
  const std::string_view address = trim(url);
  // The scheme test is case-sensitive and made after trimming, and every later step uses the
  // trimmed address.
  const bool tls = address.starts_with("rtmps://");
  if (!tls && !address.starts_with("rtmp://")) {
    return std::unexpected(EngineError::message("stream url must be rtmp:// or rtmps://"));
  }
  auto hp = rtmp_host_port(address);
  if (!hp) return std::unexpected(std::move(hp.error()));
  // For rtmps the ffmpeg build is checked before any network work, so a build without RTMPS
  // support fails at once.
  if (tls) {
    if (auto ok = ensure_ffmpeg_has_rtmps(); !ok) return std::unexpected(EngineError::message(ok.error()));
  }
  const rtmp::PlayPath play = rtmp::split_play_path(address);
  const std::string host(unbracketed(hp->host));
  const std::string port = std::to_string(hp->port);

  addrinfo hints{};
  // AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses, which are tried below in the
  // order given.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // With EAI_SYSTEM the cause is in errno, so strerror is used instead of gai_strerror.
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    const std::string text = fmt::format("failed to lookup address information: {}",
                                         rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    // Markers are matched in lower case, so resolver wording in any case is reported as a plain
    // connect message.
    const std::string lower = kestro::json::ascii_lower(text);
    for (const std::string_view marker : {"failed to lookup address information", "nodename nor servname",
                                          "name or service not known", "no such host"}) {
      if (lower.find(marker) != std::string::npos) {
        return std::unexpected(EngineError::message(fmt::format("connect failed: {}", text)));
      }
    }
    return std::unexpected(EngineError::capture_failed(fmt::format("rtmp address {}:{}: {}", host, port, text)));
  }
  // Owns the list from here, so freeaddrinfo runs on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (found == nullptr) return std::unexpected(EngineError::message(fmt::format("rtmp host {} did not resolve", host)));

  int last_error = 0;
  // The first address that connects decides the result. If none does, the errno of the last
  // attempt is reported.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    auto connected = connect_with_limit(*ai);
    if (!connected) {
      last_error = connected.error();
      continue;
    }
    kestro::sys::UniqueFd socket(*connected);
    // For rtmps the TCP connect only shows that the host is reachable. The socket is closed, and
    // ffmpeg makes its own connection to check the certificate within its default limit.
    if (tls) {
      socket.reset();
      if (auto verified = verify_rtmps_certificate(address); !verified) return std::unexpected(verified.error());
    } else {
      // The handshake comes first, then the connect command with the app and tcUrl split from the
      // address. No stream is created or published.
      if (auto shaken = rtmp::handshake(socket.get()); !shaken) return std::unexpected(shaken.error());
      if (auto confirmed = rtmp::probe_connect(socket.get(), play.app, play.tc_url); !confirmed) {
        return std::unexpected(confirmed.error());
      }
    }
    return fmt::format("Connected to {}:{}/{}. Nothing was published.", host, port, play.app);
  }
  return std::unexpected(EngineError::capture_failed(
      fmt::format("{} connect to {}:{}: {}", tls ? "rtmps" : "rtmp", host, port, kestro::sys::errno_text(last_error))));
}

// ---------------------------------------------------------------------------------------------
// WHIP

const std::string_view kWhipOffer =
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp-mux\r\n"
    "a=setup:actpass\r\n"
    "a=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
    "a=ice-ufrag:mizun\r\n"
    "a=ice-pwd:quivermantlesunjacks\r\n"
    "a=rtpmap:96 H264/90000\r\n";

// Sends one WHIP request and keeps only the status and the Location header; the answer body is not
// kept.
std::expected<WhipAnswer, std::string> whip_http(WhipMethod method, std::string_view url,
                                                 std::optional<std::string_view> token,
                                                 std::optional<std::string_view> body) {
  kestro::net::Request request;
  request.method = method == WhipMethod::Post ? kestro::net::Method::Post : kestro::net::Method::Delete;
  request.url = std::string(url);
  request.headers.emplace_back("Accept", "application/sdp");
  if (token) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
  // Content-Type is sent only with a body, so the DELETE goes without one.
  if (body) {
    request.headers.emplace_back("Content-Type", "application/sdp");
    request.body = std::string(*body);
  }
  request.timeout = kWhipLimit;
  // Redirects are not followed: a 3xx comes back as its status, and the bearer token is never
  // carried to a redirect target.
  request.max_redirects = 0;
  // 4xx and 5xx answers come back as answers rather than errors, because probe_whip_report reads
  // its verdict from the status.
  request.fail_on_status = false;
  request.allow_http = true;
  // 1u << 20 caps the answer at 1,048,576 bytes.
  request.max_body_bytes = 1u << 20;
  kestro::net::HttpClient client;
  auto answer = client.send(request);
  // Transport errors can echo the address, which may hold the stream key, so the text is redacted
  // first.
  if (!answer) return std::unexpected(redact_stream_secrets(answer.error().to_string()));
  WhipAnswer out;
  out.status = static_cast<std::uint16_t>(answer->status);
  out.location = answer->header("Location");
  return out;
}

std::string whip_resource_address(std::string_view endpoint, std::string_view location) {
  std::string_view value = trim(location);
  // The fragment is dropped before anything else, and an absolute http(s) Location is used as it
  // stands.
  value = value.substr(0, value.find('#'));
  if (value.starts_with("http://") || value.starts_with("https://")) return std::string(value);

  const std::size_t q = endpoint.find('?');
  const std::string_view base = endpoint.substr(0, q);
  const std::string_view base_query = q == std::string_view::npos ? std::string_view() : endpoint.substr(q + 1);
  const std::size_t sep = base.find("://");
  const std::string_view scheme = base.substr(0, sep);
  const std::string_view rest = sep == std::string_view::npos ? base : base.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view base_path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // A scheme-relative Location takes only the endpoint's scheme. It gets no path normalising and
  // no endpoint query.
  if (value.starts_with("//")) return fmt::format("{}://{}", scheme, value.substr(2));

  const std::size_t vq = value.find('?');
  const std::string_view value_path = value.substr(0, vq);
  std::string path;
  // A Location that is only a query, such as "?x=2", keeps the endpoint path and takes that query.
  if (value_path.empty()) {
    path = base_path.empty() ? "/" : std::string(base_path);
  } else if (value_path.starts_with('/')) {
    path = normalise_path(value_path);
  } else if (base_path.ends_with('/')) {
    path = normalise_path(std::string(base_path) + std::string(value_path));
  } else {
    const std::size_t last = base_path.rfind('/');
    const std::string dir = last == std::string_view::npos ? std::string("/") : std::string(base_path.substr(0, last + 1));
    path = normalise_path(dir + std::string(value_path));
  }
  // A query in the Location replaces the endpoint's; without one, the endpoint's query is carried
  // over.
  std::string_view query = vq == std::string_view::npos ? base_query : value.substr(vq + 1);
  std::string out = fmt::format("{}://{}{}", scheme, authority, path);
  if (!query.empty()) out += fmt::format("?{}", query);
  return out;
}

// False when either address does not parse, which also keeps the DELETE from being sent.
bool same_origin(std::string_view endpoint, std::string_view resource) {
  const auto a = origin_of(endpoint);
  const auto b = origin_of(resource);
  return a && b && *a == *b;
}

// Every return goes through finish, which stamps the time since the start. elapsed_ms therefore
// covers URL preparation and both HTTP requests.
WhipProbeReport probe_whip_report(std::string_view url) {
  const Clock::time_point started = Clock::now();
  WhipProbeReport report;
  const auto finish = [&](bool reachable, std::string message, std::uint16_t status) {
    report.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    report.reachable = reachable;
    report.message = std::move(message);
    report.status = status;
    return report;
  };
  auto prepared = prepare_live_url(url, "whip");
  if (!prepared) return finish(false, prepared.error(), 0);
  // A key from the environment, if set, is joined to the address before the endpoint and token are
  // split out of it.
  const std::optional<std::string> key = kestro::sys::env_text("KESTROVA_STREAM_KEY");
  auto joined = append_stream_key(*prepared, key ? std::optional<std::string_view>(*key) : std::nullopt);
  if (!joined) return finish(false, joined.error(), 0);
  const WhipTarget target = whip_endpoint(*joined);
  const std::optional<std::string_view> token =
      target.token ? std::optional<std::string_view>(*target.token) : std::nullopt;

  // The fixed offer is posted only to see how the endpoint answers; no media is sent.
  auto posted = whip_http(WhipMethod::Post, target.endpoint, token, kWhipOffer);
  if (!posted) return finish(false, posted.error(), 0);
  // A 201 with a Location created a session, which is deleted at once. The DELETE result is
  // ignored and does not change the report.
  if (posted->status == 201 && posted->location) {
    const std::string resource = whip_resource_address(target.endpoint, *posted->location);
    // The token goes only where the endpoint itself lives.
    if (same_origin(target.endpoint, resource)) (void)whip_http(WhipMethod::Delete, resource, token, std::nullopt);
  }
  const std::uint16_t status = posted->status;
  // Any 4xx counts as reachable, since a server that rejects the offer or the token is still
  // there. 401 gives reachable with "WHIP endpoint answered 401. Nothing was published.", while
  // 3xx, 5xx and any 2xx other than 201 do not count as reachable.
  const bool reachable = status == 201 || (status >= 400 && status <= 499);
  std::string message = reachable ? fmt::format("WHIP endpoint answered {}. Nothing was published.", status)
                                  : fmt::format("WHIP endpoint answered {}.", status);
  return finish(reachable, redact_stream_secrets(message), status);
}

// Turns the report into the success text, or into an error holding the same message.
std::expected<std::string, EngineError> probe_whip_url(std::string_view url) {
  WhipProbeReport report = probe_whip_report(url);
  if (report.reachable) return std::move(report.message);
  return std::unexpected(EngineError::message(std::move(report.message)));
}

}  // namespace kestro::capture::publish
