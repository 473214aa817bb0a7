#pragma once
// Going live with the studio picture: "start_stream" builds the capture request of the current studio set-up
// as a quick recording would, runs the live-stream runner with the destination (the stream key joined) as
// live work (kestro::sys::LiveRun: the publisher), and answers once the runner signals the stream up; the
// run's monitor then waits for the stream's end, restores the studio (camera bubble, live preview) and sends
// "stream-state". "stop_stream" ends the stream; "stream_stats" reads the figures the runner keeps in the
// session.
//
// The session's stream slot (`streaming.live_stream`, an app::LifecycleSlot) is claimed by the start's checks
// with the stream's stop token (starting), holds the token once the stream is live (running), hands it out to
// the stop (stopping, or idle again for a start still waiting, whose wait the cancel ends) and is freed by
// the monitor once the publisher has ended and the preview is back, or by a start that gave up. Each party
// frees it only while it is still the claim of its own start's generation, so a late monitor or start never
// frees the slot of a newer stream. A start (a stream's, a quick take's, an iso session's) that finds the
// slot stopping waits for the monitor to free it, up to the stop's deadline
// (session::lock_stream_slot_for_start), and then goes ahead; a stream not gone by then refuses it as before.
//
// Threads: the commands run on the command thread; "start_stream" blocks it for up to 20 s, and before that
// for up to the deadline of a stop that came just before it. Per stream one publisher thread and, once live,
// one monitor thread. Locks, always in the order of app/lock_order.hpp: the stream slot, the session state,
// the iso session. Every text of the runner is redacted before it reaches the UI.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "kestro/protocol/protocol.hpp"
#include "session/stream_services.hpp"

namespace kestrova::streaming {

inline constexpr std::string_view STREAM_STATE_EVENT = session::STREAM_STATE.name;

// The reply of "stream_stats".
struct StreamStats {
  bool reconnecting = false;
  std::uint32_t retries = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint64_t dropped_frames = 0;
  bool operator==(const StreamStats&) const = default;

  static constexpr std::string_view json_name = "StreamStats";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("reconnecting", &StreamStats::reconnecting),
                      required("retries", &StreamStats::retries),
                      required("bitrateKbps", &StreamStats::bitrate_kbps),
                      required("droppedFrames", &StreamStats::dropped_frames)};
  }
};

// Answers "started", or the first refusal or failure (the runner's text redacted).
std::expected<std::string, std::string> start_stream(AppSession& session, std::string_view url,
                                                     std::optional<std::uint32_t> long_edge,
                                                     std::optional<std::uint32_t> fps,
                                                     std::optional<bool> high_quality);
// Cancels the running stream's token and leaves the slot stopping until the monitor has seen the stream end
// and given the studio back, which a start waits for up to the services' stop deadline from now (a start
// still waiting for its live signal loses its claim); "stopped" also when none ran or one is already
// stopping.
std::expected<std::string, std::string> stop_stream(AppSession& session);
// The running (or the last) stream's figures.
StreamStats stream_stats(AppSession& session);

// Waits until every stream that went live has ended and its monitor is done (the stream's ffmpeg reaped, the
// event sent); false when `limit` passed first. For the program's end, after the stop tokens are cancelled.
bool wait_for_streams_to_end(std::chrono::milliseconds limit);

}  // namespace kestrova::streaming
