#pragma once

// Live streaming of the studio picture: destination addresses and the stream key, the live ffmpeg
// arguments, the once-per-process RTMPS capability check, the TLS failure diagnosis, and the runner
// that keeps one live ffmpeg going (restarts after drops, process-wide statistics).
//
// Threads: every function may run on any thread. The runner (publish_prepared) blocks its caller for
// the whole stream; the statistics are plain atomics read by anyone at any time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/portal.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/capture/redact.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/live_run.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;
using kestro::protocol::RecordRequest;

// Held by a live runner from the choice of its capture host until its last ffmpeg has ended, so two
// runners never plan and run ffmpeg at the same time.
extern std::mutex CAPTURE_GATE;

// Turns the argument list of a take (placeholder output path last) into the list of a live stream to
// `address`: the output path and any "-t" limit removed, the live x264 rate and muxer settings added
// when the encoder is libx264, then the FLV or WHIP output, the destination last.
std::vector<std::string> linux_live_output_args(std::vector<std::string> args, std::string_view address);

}  // namespace kestro::capture

namespace kestro::capture::publish {

// ---------------------------------------------------------------------------------------------
// Addresses and the stream key

// Refuses what cannot be streamed to: another beginning than rtmp://, rtmps://, http:// or https://,
// an RTMP address without a readable host and port, and rtmps:// when this ffmpeg cannot do RTMPS.
std::expected<void, EngineError> check_live_url(std::string_view url);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
// Host and port of an RTMP(S) address; the port defaults to 1935 (443 for rtmps://).
std::expected<HostPort, EngineError> rtmp_host_port(std::string_view url);

// The address trimmed and fitted to the protocol ("rtmp" or "whip", any case; none leaves it alone).
std::expected<std::string, std::string> prepare_live_url(std::string_view url,
                                                         std::optional<std::string_view> protocol);

struct WhipTarget {
  std::string endpoint;              // the address without fragment and without the token pair
  std::optional<std::string> token;  // the decoded "bearer" / "authorization" value, when not empty
  bool operator==(const WhipTarget&) const = default;
};
WhipTarget whip_endpoint(std::string_view url);

// The address with the key joined: as the stream name of an RTMP address naming only its application,
// as an "authorization" query value of a WHIP address without its own token; otherwise unchanged.
std::expected<std::string, std::string> append_stream_key(std::string_view url,
                                                          std::optional<std::string_view> key);

// "missing", "unusable" or "available".
std::string_view classify_stream_key(std::optional<std::string_view> key);
// The status word of $KESTROVA_STREAM_KEY now.
std::string stream_key_report();

// ---------------------------------------------------------------------------------------------
// Live encoder arguments

// The 28 arguments of a constant-bitrate, low-latency x264 stream with a key frame every 2 seconds.
std::vector<std::string> live_x264_rate_args(std::uint32_t fps, std::string_view profile);
std::vector<std::string> live_mux_args();
// Appends "-tls_verify" "1" for an rtmps:// address.
void push_rtmps_verify(std::vector<std::string>& args, std::string_view address);

// ---------------------------------------------------------------------------------------------
// RTMPS capability of this ffmpeg

inline constexpr std::string_view kTlsBuildAdvice =
    "RTMPS needs FFmpeg built with openssl, gnutls, mbedtls, or securetransport.";

// How long one informational ffmpeg run may take before it is killed.
inline constexpr std::chrono::milliseconds kFfmpegTextLimit{15000};

// Standard output, "\n" and standard error of one run of `program` (UTF-8, invalid bytes replaced);
// the sentence "This FFmpeg could not be started ({}): {}. {}" when it cannot start or does not end
// within `limit`.
std::expected<std::string, std::string> ffmpeg_text(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds limit = kFfmpegTextLimit);

// True when the "-version" text shows an OpenSSL build older than FFmpeg 8 (or one it cannot read).
bool openssl_skips_hostname(std::string_view version_text);

// The check itself for one program, run every time it is called.
std::expected<void, std::string> rtmps_capability(const std::string& program);
// The check for ffmpeg_bin(), run once per process; later callers get the stored outcome.
std::expected<void, std::string> ensure_ffmpeg_has_rtmps();

// ---------------------------------------------------------------------------------------------
// TLS failure diagnosis

inline constexpr std::string_view kTlsCertificateSentence =
    "TLS certificate was rejected. The server certificate is untrusted, expired, or does not match the host. "
    "RTMPS keeps certificate checks on.";
inline constexpr std::string_view kTlsHandshakeSentence =
    "TLS failed. The RTMPS server did not complete a TLS handshake.";

// One plain sentence for an ffmpeg error output that failed on TLS; nothing for any other failure.
std::optional<std::string> tls_failure_message(std::string_view error_output);
// The last line that speaks of ssl, certificates or alerts (else the last non-blank line), trimmed,
// redacted, cut to 180 characters; empty when it only repeats a refused connection to port 443.
std::string tls_detail_tail(std::string_view error_output);

// ---------------------------------------------------------------------------------------------
// Destination tests: nothing is ever published

// An rtmp:// address: the RTMP handshake and "connect" for its application; an rtmps:// address: a TCP
// connection, then ffmpeg's certificate test. "Connected to {host}:{port}/{app}. Nothing was published."
std::expected<std::string, EngineError> probe_rtmp_url(std::string_view url);
// ffmpeg opens the address with certificate checks on (5 s network limit), killed after `limit`.
std::expected<void, EngineError> verify_rtmps_certificate(std::string_view url,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(8));
// The verdict on the certificate test's error output and exit.
std::expected<void, EngineError> rtmps_probe_result(std::string_view error_output, bool exited_ok);

// The fixed SDP offer of the WHIP probe (316 bytes, CR LF lines).
extern const std::string_view kWhipOffer;

struct WhipProbeReport {
  std::uint64_t elapsed_ms = 0;
  bool reachable = false;  // 201 or 4xx
  std::string message;     // redacted
  std::uint16_t status = 0;
};
struct WhipAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> location;
};
enum class WhipMethod { Post, Delete };
// One request of the probe (8 s), with "Accept: application/sdp", the bearer token and the offer as body
// when given; any HTTP status is an answer, the error (redacted) only when there is none. No redirect is
// followed.
std::expected<WhipAnswer, std::string> whip_http(WhipMethod method, std::string_view url,
                                                 std::optional<std::string_view> token,
                                                 std::optional<std::string_view> body);
// Where a WHIP resource named by a Location value lives, resolved against the endpoint.
std::string whip_resource_address(std::string_view endpoint, std::string_view location);
// True when `resource` has the scheme, host and port of `endpoint` (the key may be sent there).
bool same_origin(std::string_view endpoint, std::string_view resource);
// POSTs the offer (the key of $KESTROVA_STREAM_KEY as bearer unless the address has one) and DELETEs the
// resource a 201 names on the endpoint's own origin.
WhipProbeReport probe_whip_report(std::string_view url);
std::expected<std::string, EngineError> probe_whip_url(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Statistics of a live stream

struct LiveStats {
  bool reconnecting = false;
  std::uint32_t retries = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint64_t dropped_frames = 0;
  bool operator==(const LiveStats&) const = default;
};

// The figures of the running (or the last) stream, kept by whoever runs it: the runner writes them while the
// stream goes, anyone may read them meanwhile; a new stream starts them again.
struct LiveFigures {
  std::atomic<std::uint32_t> bitrate_kbps{0};
  std::atomic<std::uint64_t> process_drops{0};  // of the ffmpeg that runs now
  std::atomic<std::uint64_t> carried_drops{0};  // of the ffmpegs before it
  std::atomic<std::uint32_t> retries{0};
  std::atomic<bool> reconnecting{false};

  LiveStats stats() const;
  void reset();
};

// "2500.5kbits/s" -> 2500, "1.5mbits/s" -> 1500; unreadable -> 0.
std::uint32_t parse_bitrate_kbps(std::string_view value);
// Stores the last "bitrate=" and "drop_frames=" values of a progress text (0 for a kind not present).
void note_ffmpeg_progress(std::string_view text, LiveFigures& figures);

// ---------------------------------------------------------------------------------------------
// The runner

// The error of a failed live run from ffmpeg's (redacted) error output: the TLS diagnosis for an rtmps://
// address whose last 400 characters show one, else capture failed with `prefix` and the line that says what
// went wrong (kestro::sys::ffmpeg_cause).
EngineError finish_live_encoder(std::string_view address, std::string_view prefix, std::string_view error_output);

// A copy of the request with the take plan applied, no length limit and H.264.
RecordRequest prepare_live_request(const RecordRequest& request);

// How often the runner looks at its ffmpeg, and at the stop token, while the stream runs.
inline constexpr std::chrono::milliseconds kLivePollTick{50};
// How long a stopped runner may take to end: it sees the stop within one poll, then its ffmpeg has the grace
// of finish_ffmpeg to end. What waits for a stopped stream to let go waits this long after the stop.
inline constexpr std::chrono::milliseconds kLiveStopDeadline = kLivePollTick + kFfmpegStopGrace;

struct PublishOptions {
  std::string render_node = "/dev/dri/renderD128";  // whose presence means VAAPI
  PortalTimings portal;
  std::string gst_launch = "gst-launch-1.0";
  std::chrono::milliseconds restart_pause{300};
  std::shared_ptr<const overlay::LiveBubble> bubble;  // the studio's live camera bubble, which the plan reads
};

// The whole stream: address check, `figures` started again, then publish_request. `live` is set once the
// stream is up; `stop` ends it. Returns when the stream has ended: success after a stop once frames had
// flowed; "stream cancelled" when stopped before.
std::expected<void, EngineError> publish_prepared(std::string_view address, const RecordRequest& request,
                                                  const kestro::sys::CancelToken& stop,
                                                  const kestro::sys::ReadySignal& live, LiveFigures& figures,
                                                  const PublishOptions& options = {});

}  // namespace kestro::capture::publish

namespace kestro::capture {

// Each stream keeps its progress files in a private folder "kestro-live-{pid}-XXXXXX" of the temporary folder
// ($TMPDIR, else /tmp), removed when the stream ends. A program that was killed leaves it: this removes every
// folder of that naming (a folder, not a link) owned by this user whose process is gone, and answers how many
// it removed. Called once at start.
std::size_t remove_stale_stream_folders();

// Host choice (portal on Wayland), CAPTURE_GATE, and the ffmpeg runs with up to 5 restarts.
std::expected<void, EngineError> publish_request(const RecordRequest& live_request,
                                                 const kestro::sys::CancelToken& stop,
                                                 const kestro::sys::ReadySignal& live,
                                                 publish::LiveFigures& figures, std::string_view address,
                                                 const publish::PublishOptions& options = {});

}  // namespace kestro::capture
