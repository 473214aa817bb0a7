// Live streaming: addresses and the stream key, live ffmpeg arguments, the RTMPS capability check,
// the TLS diagnosis and the statistics. The runner itself is in publish_run.cpp.

#include "kestro/capture/publish.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/url.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "publish_progress.hpp"

namespace kestro::capture {

// Exported mutex with external linkage, so other files can refer to this one object.
std::mutex CAPTURE_GATE;

namespace {

// Reads the text after -framerate. An empty result makes linux_live_output_args fall back to 30
// frames per second.
std::optional<std::uint32_t> parse_framerate(std::string_view text) {
  return parse_u32_decimal(text);
}

}  // namespace

std::vector<std::string> linux_live_output_args(std::vector<std::string> args, std::string_view address) {
  // The last element is taken to be the take's output path and is removed. An empty list stays
  // empty.
  if (!args.empty()) args.pop_back();
  // A duration pair is removed only when it sits directly before the output, so a live stream runs
  // without a time limit.
  if (args.size() >= 2 && args[args.size() - 2] == "-t") args.resize(args.size() - 2);
  // An http(s) address selects WHIP. That choice decides the x264 profile, the audio codec and the
  // muxer below.
  const bool whip = address.starts_with("http://") || address.starts_with("https://");

  // With fewer than two arguments no "-c:v libx264" pair can exist, so no video settings are
  // touched.
  if (args.size() >= 2) {
    bool x264 = false;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-c:v" && args[i + 1] == "libx264") {
        x264 = true;
        break;
      }
    }
    // Only a libx264 take gets the live rate and mux settings. Other encoders keep their arguments
    // and only get the output appended.
    if (x264) {
      // The live encoder's own preset replaces the take's.
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // Only the first -preset pair is erased. live_x264_rate_args adds "-preset veryfast" back
        // at the end.
        if (args[i] == "-preset") {
          args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
          break;
        }
      }
      // 30 is used when no -framerate flag is present or its value does not parse. The value sets
      // the GOP length and the -r output rate.
      std::uint32_t fps = 30;
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-framerate") {
          fps = parse_framerate(args[i + 1]).value_or(30);
          break;
        }
      }
      // WHIP gets the baseline profile and RTMP/RTMPS gets high.
      for (auto& a : publish::live_x264_rate_args(fps, whip ? "baseline" : "high")) args.push_back(std::move(a));
      for (auto& a : publish::live_mux_args()) args.push_back(std::move(a));
    }
  }

  if (whip) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Only the first -c:a is looked at. aac becomes libopus for WHIP, and any other audio codec
      // is left as it is.
      if (args[i] == "-c:a") {
        if (i + 1 < args.size() && args[i + 1] == "aac") args[i + 1] = "libopus";
        break;
      }
    }
    // A bearer/authorization token in the query is taken out of the URL and passed as
    // -authorization. The endpoint keeps its other query pairs.
    publish::WhipTarget target = publish::whip_endpoint(address);
    args.insert(args.end(), {"-bf", "0", "-f", "whip"});
    if (target.token) {
      args.push_back("-authorization");
      args.push_back(std::move(*target.token));
    }
    args.push_back(std::move(target.endpoint));
  } else {
    args.insert(args.end(), {"-f", "flv", "-flvflags", "no_duration_filesize"});
    publish::push_rtmps_verify(args, address);
    args.emplace_back(address);
  }
  return args;
}

}  // namespace kestro::capture

namespace kestro::capture::publish {
namespace {

using kestro::json::trim;

// True for any whitespace in the text: leading, trailing, inner, or all of it. The text counts as
// clean only when splitting yields exactly one piece as long as the whole text. Empty text gives
// false.
bool has_whitespace(std::string_view text) {
  const auto pieces = kestro::json::split_white_space(text);
  if (pieces.empty()) return !text.empty();
  return pieces.size() > 1 || pieces.front().size() != text.size();
}

bool has_any_of(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Returned by append_stream_key when the key holds whitespace or, for RTMP, one of "#/?@".
constexpr std::string_view kKeyRefused =
    "KESTROVA_STREAM_KEY has a character that cannot be added to the address. The key was not saved.";

// "+" then decimal digits, up to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Values above 65535 are rejected rather than wrapped. Port 0 passes.
  const auto value = parse_u32_decimal(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The stream key is only ever read from this environment variable.
std::optional<std::string> stream_key_env() {
  return kestro::sys::env_text("KESTROVA_STREAM_KEY");
}

}  // namespace

std::expected<HostPort, EngineError> rtmp_host_port(std::string_view url) {
  const std::uint16_t default_port = kestro::json::trim_start(url).starts_with("rtmps://") ? 443 : 1935;
  std::string_view rest = url;
  while (rest.starts_with("rtmps://")) rest.remove_prefix(8);
  while (rest.starts_with("rtmp://")) rest.remove_prefix(7);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return std::unexpected(EngineError::message("rtmp url is missing a host"));
  const auto with_port = [&](std::string_view host,
                             std::string_view port_text) -> std::expected<HostPort, EngineError> {
    const auto port = parse_port(port_text);
    if (!port) return std::unexpected(EngineError::message(fmt::format("bad rtmp port {}", port_text)));
    return HostPort{std::string(host), *port};
  };
  // A bracketed host may be followed only by the end of the authority or ":port". "[::1]x" is
  // refused as a bad host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(EngineError::message("rtmp IPv6 host is missing a closing bracket"));
    }
    const std::string_view host = authority.substr(1, close - 1);
    if (close + 1 == authority.size()) return HostPort{std::string(host), default_port};
    if (authority[close + 1] == ':') return with_port(host, authority.substr(close + 2));
    return std::unexpected(EngineError::message(fmt::format("bad rtmp host {}", authority)));
  }
  // Two or more colons outside brackets can only be a bare IPv6 address, which is refused. Exactly
  // one colon separates host and port.
  const auto colons = std::count(authority.begin(), authority.end(), ':');
  if (colons >= 2) {
    return std::unexpected(EngineError::message("put an IPv6 host in brackets, like rtmp://[2001:db8::1]/live"));
  }
  if (colons == 1) {
    const std::size_t at = authority.find(':');
    return with_port(authority.substr(0, at), authority.substr(at + 1));
  }
  return HostPort{std::string(authority), default_port};
}

// Checks the scheme exactly, without trimming. rtmp(s) addresses must yield a host and port. rtmps
// also needs the cached FFmpeg TLS check. http(s) WHIP endpoints pass with no further checks.
std::expected<void, EngineError> check_live_url(std::string_view url) {
  const bool rtmp = url.starts_with("rtmp://");
  const bool rtmps = url.starts_with("rtmps://");
  if (!rtmp && !rtmps && !url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected(EngineError::message("stream url must be rtmp://, rtmps://, or an http WHIP endpoint"));
  }
  if (rtmp || rtmps) {
    if (auto hp = rtmp_host_port(url); !hp) return std::unexpected(std::move(hp.error()));
  }
  if (rtmps) {
    if (auto ok = ensure_ffmpeg_has_rtmps(); !ok) return std::unexpected(EngineError::message(ok.error()));
  }
  return {};
}

std::expected<std::string, std::string> prepare_live_url(std::string_view url,
                                                         std::optional<std::string_view> protocol) {
  const std::string_view address = trim(url);
  const std::string_view proto = protocol ? trim(*protocol) : std::string_view();
  if (proto.empty()) return std::string(address);
  const bool http = address.starts_with("http://") || address.starts_with("https://");
  if (kestro::json::eq_ignore_ascii_case(proto, "rtmp")) {
    if (http) return std::unexpected(std::string("RTMP needs an rtmp:// or rtmps:// address."));
    return std::string(address);
  }
  if (kestro::json::eq_ignore_ascii_case(proto, "whip")) {
    if (address.empty() || address.starts_with("rtmp://") || address.starts_with("rtmps://")) {
      return std::unexpected(std::string("WHIP needs an https:// endpoint."));
    }
    if (http) return std::string(address);
    return "https://" + std::string(address);
  }
  return std::unexpected(std::string("protocol must be rtmp or whip."));
}

WhipTarget whip_endpoint(std::string_view url) {
  std::string_view address = trim(url);
  address = address.substr(0, address.find('#'));
  const std::size_t q = address.find('?');
  if (q == std::string_view::npos) return {std::string(address), std::nullopt};
  WhipTarget out;
  std::string_view query = address.substr(q + 1);
  std::vector<std::string_view> kept;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (name == "bearer" || name == "authorization") {
        std::string decoded = kestro::json::from_utf8_lossy(kestro::net::percent_decode(value));
        // An empty decoded value leaves any earlier token in place, but its pair is still removed
        // from the endpoint.
        if (!decoded.empty()) out.token = std::move(decoded);
      } else {
        kept.push_back(pair);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // The query is rebuilt from the kept pairs in their original order. If none are kept, no '?' is
  // written.
  out.endpoint = std::string(address.substr(0, q));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.endpoint += i == 0 ? '?' : '&';
    out.endpoint += kept[i];
  }
  return out;
}

std::expected<std::string, std::string> append_stream_key(std::string_view url,
                                                          std::optional<std::string_view> key_in) {
  const std::string_view address = trim(url);
  const std::string_view key = key_in ? trim(*key_in) : std::string_view();
  if (key.empty()) return std::string(address);
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::string(address);
  const std::string_view scheme = address.substr(0, sep);

  if (scheme == "http" || scheme == "https") {
    const WhipTarget target = whip_endpoint(address);
    // A token already in the URL wins over the key. The original address, fragment included, is
    // returned.
    if (target.token) return std::string(address);
    if (has_whitespace(key)) return std::unexpected(std::string(kKeyRefused));
    // The endpoint comes from whip_endpoint, so any fragment is dropped before the authorization
    // pair is added.
    std::string out = target.endpoint;
    out += out.find('?') != std::string::npos ? '&' : '?';
    out += "authorization=";
    out += kestro::net::percent_encode(key);
    return out;
  }
  if (scheme == "rtmp" || scheme == "rtmps") {
    const std::string_view after = address.substr(sep + 3);
    // The cut falls at the first '?' or '#'. With neither present, the cut is npos and the suffix
    // stays empty.
    const std::size_t cut = std::min(after.find('?'), after.find('#'));
    const std::string_view part = after.substr(0, cut);
    const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : after.substr(cut);
    const std::size_t slash = part.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::string(address);
    const std::string_view host = part.substr(0, slash);
    std::string_view path = part.substr(slash + 1);
    std::vector<std::string_view> segments;
    while (true) {
      const std::size_t next = path.find('/');
      if (const std::string_view s = path.substr(0, next); !s.empty()) segments.push_back(s);
      if (next == std::string_view::npos) break;
      path.remove_prefix(next + 1);
    }
    if (segments.size() != 1) return std::string(address);
    // Each refused character would change the URL's shape: '/' adds a segment, '?' and '#' start a
    // suffix, and '@' marks userinfo.
    if (has_whitespace(key) || has_any_of(key, "#/?@")) return std::unexpected(std::string(kKeyRefused));
    return fmt::format("{}://{}/{}/{}{}", scheme, host, segments.front(), key, suffix);
  }
  return std::string(address);
}

// Applies the same key rules as the RTMP branch of append_stream_key. An absent or blank key is
// "missing".
std::string_view classify_stream_key(std::optional<std::string_view> key_in) {
  const std::string_view key = key_in ? trim(*key_in) : std::string_view();
  if (key.empty()) return "missing";
  if (has_whitespace(key) || has_any_of(key, "#/?@")) return "unusable";
  return "available";
}

// Reports only the category, never the key text.
std::string stream_key_report() {
  const auto key = stream_key_env();
  return std::string(classify_stream_key(key ? std::optional<std::string_view>(*key) : std::nullopt));
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> live_x264_rate_args(std::uint32_t fps, std::string_view profile) {
  // A rate of 0 is raised to 1 so that -g and -r are never zero. The GOP is two seconds of frames
  // and saturates instead of overflowing. Example: fps 30 gives "-g 60 -keyint_min 60 -r 30".
  const std::uint32_t f = fps == 0 ? 1 : fps;
  const std::uint32_t g = f > std::numeric_limits<std::uint32_t>::max() / 2 ? std::numeric_limits<std::uint32_t>::max()
                                                                            : f * 2;
  // Bitrate, maxrate and bufsize are all 4000k with nal-hrd=cbr. Scene-cut detection is off and
  // B-frames are disabled, so keyframes fall only at the fixed GOP.
  return {"-preset",       "veryfast",  "-tune",       "zerolatency",  "-profile:v", std::string(profile),
          "-pix_fmt",      "yuv420p",   "-b:v",        "4000k",        "-maxrate",   "4000k",
          "-bufsize",      "4000k",     "-x264-params", "nal-hrd=cbr:force-cfr=1", "-g", fmt::format("{}", g),
          "-keyint_min",   fmt::format("{}", g), "-sc_threshold", "0", "-bf", "0",
          "-fps_mode",     "cfr",       "-r",          fmt::format("{}", f)};
}

// All three mux delays are zero, so packets are written without buffering for interleave.
std::vector<std::string> live_mux_args() {
  return {"-muxdelay", "0", "-muxpreload", "0", "-max_interleave_delta", "0"};
}

void push_rtmps_verify(std::vector<std::string>& args, std::string_view address) {
  if (address.starts_with("rtmps://")) args.insert(args.end(), {"-tls_verify", "1"});
}

// ---------------------------------------------------------------------------------------------

std::expected<std::string, std::string> ffmpeg_text(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds limit) {
  // Runs the program with null stdin and returns its stdout and stderr joined by a newline,
  // decoded lossily. A non-zero exit still counts as success. Only a failed start or a timeout
  // becomes an error.
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  const auto cannot = [&](std::string_view reason) {
    return std::unexpected(
        fmt::format("This FFmpeg could not be started ({}): {}. {}", program, reason, kTlsBuildAdvice));
  };
  auto ran = kestro::sys::run(spec, limit);
  if (!ran) return cannot(kestro::sys::error_text(ran.error()));
  if (ran->timed_out) {
    // Truncated to whole seconds, so a 1500 ms limit reads "1 seconds".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return cannot(fmt::format("timed out after {} seconds", seconds));
  }
  return kestro::json::from_utf8_lossy(ran->out) + "\n" + kestro::json::from_utf8_lossy(ran->err);
}

// True only for an --enable-openssl build, read from the first "configuration:" line, whose major
// version is below 8. For such builds, a version that cannot be read also counts as true.
// Examples: "ffmpeg version n7.1-..." gives 7, so true. "8.0" gives false. "N-1234-g..." leaves no
// digits before '-', so true.
bool openssl_skips_hostname(std::string_view text) {
  bool openssl = false;
  for (const std::string_view line : kestro::json::split_lines(text)) {
    if (!kestro::json::trim_start(line).starts_with("configuration:")) continue;
    for (const std::string_view piece : kestro::json::split_white_space(line)) {
      if (piece == "--enable-openssl") openssl = true;
    }
    break;
  }
  if (!openssl) return false;
  const auto lines = kestro::json::split_lines(text);
  const std::string_view first = lines.empty() ? std::string_view() : trim(lines.front());
  constexpr std::string_view kLead = "ffmpeg version ";
  if (!first.starts_with(kLead)) return true;
  const auto words = kestro::json::split_white_space(first.substr(kLead.size()));
  if (words.empty()) return true;
  std::string_view version = words.front();
  if (version.starts_with('n') || version.starts_with('N')) version.remove_prefix(1);
  version = version.substr(0, version.find_first_of("-."));
  if (version.empty() || version.find_first_not_of("0123456789") != std::string_view::npos) return true;
  std::uint32_t major = 0;
  const auto [ptr, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (ec != std::errc() || ptr != version.data() + version.size()) return true;
  return major < 8;
}

// The -protocols output needs a line that is exactly "rtmps" after trimming. Then the -version
// text must not show an OpenSSL build that skips hostname checks.
std::expected<void, std::string> rtmps_capability(const std::string& program) {
  auto protocols = ffmpeg_text(program, {"-hide_banner", "-protocols"});
  if (!protocols) return std::unexpected(std::move(protocols.error()));
  bool listed = false;
  for (const std::string_view line : kestro::json::split_lines(*protocols)) {
    if (trim(line) == "rtmps") listed = true;
  }
  if (!listed) return std::unexpected(fmt::format("This FFmpeg has no TLS ({}). {}", program, kTlsBuildAdvice));
  auto version = ffmpeg_text(program, {"-hide_banner", "-version"});
  if (!version) return std::unexpected(std::move(version.error()));
  if (openssl_skips_hostname(*version)) {
    return std::unexpected(fmt::format(
        "This FFmpeg does not check RTMPS hostnames ({}). An OpenSSL build older than FFmpeg 8 accepts a trusted "
        "certificate for another name. RTMPS needs FFmpeg 8 or newer, or a build with gnutls, mbedtls, or "
        "securetransport.",
        program));
  }
  return {};
}

std::expected<void, std::string> ensure_ffmpeg_has_rtmps() {
  // Initialized once per process on the first call, and the error result is cached too. A
  // different FFmpeg binary picked later is not rechecked.
  static const std::expected<void, std::string> CACHE = rtmps_capability(kestro::sys::ffmpeg_bin().native());
  return CACHE;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Compared against lower-cased output, so every marker is written in lower case.
constexpr std::array<std::string_view, 11> kCertificateMarkers = {
    "certificate verify failed", "self signed",         "self-signed",
    "unknown ca",                "unknown_ca",          "certificate has expired",
    "certificate expired",       "error:0a000086",
    // GnuTLS builds word a refused certificate so:
    "peer certificate failed verification", "the certificate's owner does not match hostname",
    "unable to verify peer certificate"};
constexpr std::array<std::string_view, 5> kConnectionMarkers = {
    "connection refused", "timed out", "timeout", "failed to lookup", "name or service not known"};

// Substring search, so a marker also matches inside longer words.
bool holds_any(std::string_view lower, auto const& markers) {
  for (const std::string_view m : markers) {
    if (lower.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The order of checks matters. Certificate failures win even when the process exited 0. A clean
// exit, or reaching the RTMP handshake read, means TLS succeeded. Server answers after TLS count
// as success. After that come TLS sentences, connection failures with redacted output, and finally
// the generic handshake sentence.
std::expected<void, EngineError> rtmps_probe_result(std::string_view error_output, bool exited_ok) {
  const std::string lower = kestro::json::ascii_lower(error_output);
  const auto has = [&lower](std::string_view s) { return lower.find(s) != std::string::npos; };
  if (holds_any(lower, kCertificateMarkers)) {
    return std::unexpected(EngineError::message(std::string(kTlsCertificateSentence)));
  }
  if (exited_ok || has("cannot read rtmp handshake")) return {};
  static constexpr std::array<std::string_view, 8> kAnswerMarkers = {
      "end of file",    "connection reset by peer", "server error",        "failed to play",
      "netstream.",     "stream not found",         "operation timed out", "input/output error"};
  if (!has("cannot open connection tls://") && holds_any(lower, kAnswerMarkers)) return {};
  if (auto sentence = tls_failure_message(error_output)) return std::unexpected(EngineError::message(*sentence));
  if (holds_any(lower, kConnectionMarkers)) {
    return std::unexpected(
        EngineError::capture_failed(fmt::format("rtmps connect failed: {}", redact_stream_secrets(error_output))));
  }
  if (kestro::json::trim(error_output).empty()) {
    return std::unexpected(EngineError::message(std::string(kTlsHandshakeSentence)));
  }
  const std::string detail = tls_detail_tail(error_output);
  if (detail.empty()) return std::unexpected(EngineError::message(std::string(kTlsHandshakeSentence)));
  return std::unexpected(EngineError::message(fmt::format("{} {}", kTlsHandshakeSentence, detail)));
}

// Returns nullopt for plain connection failures such as refused or timed out, so callers report
// those separately. A missing protocol is reported only when the text also names rtmps.
std::optional<std::string> tls_failure_message(std::string_view error_output) {
  const std::string lower = kestro::json::ascii_lower(error_output);
  const auto has = [&lower](std::string_view s) { return lower.find(s) != std::string::npos; };
  if (holds_any(lower, kCertificateMarkers)) return std::string(kTlsCertificateSentence);
  if ((has("unknown protocol") || has("protocol not found")) && has("rtmps")) {
    return fmt::format("This FFmpeg has no TLS. {}", kTlsBuildAdvice);
  }
  if (holds_any(lower, kConnectionMarkers)) return std::nullopt;
  if (has("ssl routines") || has("handshake") || has("cannot open connection tls://")) {
    const std::string detail = tls_detail_tail(error_output);
    if (detail.empty()) return std::string(kTlsHandshakeSentence);
    return fmt::format("{} {}", kTlsHandshakeSentence, detail);
  }
  return std::nullopt;
}

// Picks the last line mentioning ssl, certificate or alert, otherwise the last non-blank line,
// otherwise the whole output. It cuts the redacted text to 180 characters and appends an ellipsis
// when shortened. A bare connect/refused line to :443 yields empty, leaving only the generic
// sentence.
std::string tls_detail_tail(std::string_view error_output) {
  const auto lines = kestro::json::split_lines(error_output);
  std::optional<std::string_view> chosen;
  for (auto it = lines.rbegin(); it != lines.rend() && !chosen; ++it) {
    const std::string lower = kestro::json::ascii_lower(*it);
    if (lower.find("ssl") != std::string::npos || lower.find("certificate") != std::string::npos ||
        lower.find("alert") != std::string::npos) {
      chosen = *it;
    }
  }
  for (auto it = lines.rbegin(); it != lines.rend() && !chosen; ++it) {
    if (!trim(*it).empty()) chosen = *it;
  }
  // The whole line is redacted before it is cut, so a cut through an address cannot show the key.
  const std::string redacted = redact_stream_secrets(trim(chosen.value_or(error_output)));
  std::string line(kestro::json::take_chars(redacted, 180));
  if (line.size() < redacted.size()) line += "\u2026";
  const std::string lower = kestro::json::ascii_lower(line);
  if (lower.find(":443") != std::string::npos &&
      (lower.find("connect") != std::string::npos || lower.find("refused") != std::string::npos)) {
    return {};
  }
  return line;
}

// ---------------------------------------------------------------------------------------------

LiveStats LiveFigures::stats() const {
  // Each atomic is loaded on its own, so the fields may come from slightly different moments.
  // Drops add carried and current-process counts.
  LiveStats s;
  s.reconnecting = reconnecting.load();
  s.retries = retries.load();
  s.bitrate_kbps = bitrate_kbps.load();
  s.dropped_frames = carried_drops.load() + process_drops.load();
  return s;
}

void LiveFigures::reset() {
  reconnecting.store(false);
  retries.store(0);
  bitrate_kbps.store(0);
  carried_drops.store(0);
  process_drops.store(0);
}

// Reads the leading digits and dots, then scales by 1000 when "mbit" appears anywhere. Examples:
// "2500.5kbits/s" gives 2500, "1.5Mbits/s" gives 1500, "1.2.3" gives 0 because the digits do not
// parse fully. Values at or above the uint32 maximum saturate.
std::uint32_t parse_bitrate_kbps(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size() && ((value[n] >= '0' && value[n] <= '9') || value[n] == '.')) ++n;
  double number = 0;
  if (n > 0) {
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + n, number);
    if (ec != std::errc() || ptr != value.data() + n) number = 0;
  }
  if (kestro::json::ascii_lower(value).find("mbit") != std::string::npos) number *= 1000;
  // Also turns NaN and zero into 0.
  if (!(number > 0)) return 0;
  if (number >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(number);
}

namespace detail_progress {

// Reads ffmpeg "key=value" progress lines. Only bitrate= and drop_frames= with a non-empty value
// are used, and a later line replaces an earlier one. "N/A" or unreadable text becomes 0. A
// leading '+' on drops is allowed.
void ProgressTally::line(std::string_view line) {
  if (line.size() > 8 && line.starts_with("bitrate=")) {
    const std::string_view value = trim(line.substr(8));
    bitrate = kestro::json::eq_ignore_ascii_case(value, "N/A") ? 0 : parse_bitrate_kbps(value);
  } else if (line.size() > 12 && line.starts_with("drop_frames=")) {
    const std::string_view value = trim(line.substr(12));
    std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    drops = (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size()) ? n : 0;
  }
}

// Overwrites only the current-process figures. carried_drops keeps its value.
void ProgressTally::store(LiveFigures& figures) const {
  figures.bitrate_kbps.store(bitrate);
  figures.process_drops.store(drops);
}

}  // namespace detail_progress

// Splits on '\r' or '\n' and feeds each piece to a fresh tally. A text with no bitrate= or
// drop_frames= line therefore stores 0 for that figure.
void note_ffmpeg_progress(std::string_view text, LiveFigures& figures) {
  detail_progress::ProgressTally tally;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    tally.line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  tally.store(figures);
}

// How much of the end of the error output the TLS diagnosis reads.
constexpr std::size_t kTlsTailChars = 400;

// For rtmps only, the last 400 characters are checked for a TLS cause first. Any other failure
// becomes capture_failed with the prefix followed by ffmpeg's stated cause.
EngineError finish_live_encoder(std::string_view address, std::string_view prefix, std::string_view error_output) {
  if (address.starts_with("rtmps://")) {
    if (auto tls = tls_failure_message(kestro::json::last_chars(error_output, kTlsTailChars))) {
      return EngineError::message(std::move(*tls));
    }
  }
  return EngineError::capture_failed(fmt::format("{}{}", prefix, kestro::sys::ffmpeg_cause(error_output)));
}

// The take plan is applied before the overrides, so it cannot restore a time limit (seconds 0) or
// HEVC.
RecordRequest prepare_live_request(const RecordRequest& request) {
  RecordRequest live = request;
  live.apply_take_plan();
  live.seconds = 0;
  live.hevc = false;
  return live;
}

}  // namespace kestro::capture::publish
