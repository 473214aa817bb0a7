#pragma once

// The take recorder: one capture request turned into one finished media file by ffmpeg. The recorder
// works out what the desktop offers, asks the ScreenCast portal on Wayland, has the ffmpeg command line
// planned, runs ffmpeg until the stop token is cancelled or the take's length is over, lets an encoder that
// lags behind its grab catch up with the take, stops it with one interrupt (a kill only once it has shown no
// work for 4 s), checks the file and answers its report.
//
// Threads: record_to_file blocks the calling thread for the whole take. While ffmpeg runs, the ready
// signal of its options is set once ffmpeg's progress shows a frame. ffmpeg's error output is read on a
// thread of the child; a click watch runs on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/portal.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/live_run.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture {

using kestro::protocol::RecordReport;

// ---------------------------------------------------------------------------------------------
// ffmpeg's progress file

// True when a line of ffmpeg's "-progress" text holds "frame=" followed (after white space) by a
// number above 0 that fits 64 bits. Lines end at "\r" or "\n".
bool progress_has_frame(std::string_view text);

// The progress file of a take: the output path with its extension replaced by "progress" (added when
// there is none).
std::filesystem::path progress_path_for(const std::filesystem::path& output);

// How long finish_ffmpeg gives an interrupted ffmpeg that shows no sign of work before it kills it.
inline constexpr std::chrono::milliseconds kFfmpegStopGrace{4000};

// Interrupts ffmpeg once (SIGINT) so that it finishes its file, and waits for it to end while it works:
// its CPU time grows or one of `moving_files` (its progress file, its output) changes size or time. Only
// an ffmpeg that shows no work for 4 s, or that is still running 120 s after the interrupt, is killed;
// it is always reaped. True only when it ended by itself with status 0. Finishing a file on a busy
// machine (the encoder's queued frames, then the index) can take longer than any fixed grace: a kill
// then leaves a file without its index, which nothing can play.
bool finish_ffmpeg(kestro::sys::Child& child, std::span<const std::filesystem::path> moving_files);
bool finish_ffmpeg(kestro::sys::Child& child);

// The CPU time (user and system, all threads) of a running process; none once it has ended.
std::optional<std::chrono::milliseconds> process_cpu_time(pid_t pid);

// ---------------------------------------------------------------------------------------------
// The screen of a Wayland take when ffmpeg has no PipeWire input

// Whether the input device `name` (for instance "pipewire") is among the demuxing devices of
// `ffmpeg -hide_banner -devices`.
bool devices_list_has_input(std::string_view devices_text, std::string_view name);
// Asks `program` (once per program file; the answer is kept while the file is unchanged).
bool ffmpeg_has_input_device(const std::string& program, std::string_view name);

// The node of the planned "-f pipewire -i NODE" input, replaced in `args` by ffmpeg reading a
// YUV4MPEG stream from its standard input; nothing (and `args` unchanged) without such an input.
std::optional<std::string> route_pipewire_input_to_stdin(std::vector<std::string>& args);

// The GStreamer pipeline (arguments of gst-launch-1.0) that reads the PipeWire node and writes it as a
// YUV4MPEG stream of `fps` frames per second to its standard output. With `pipewire_fd` it reads
// through that remote (the descriptor's number in the child); a still screen keeps sending its last
// frame every `keepalive_ms`.
std::vector<std::string> pipewire_bridge_args(std::string_view node, std::optional<int> pipewire_fd,
                                              std::uint32_t fps, std::uint32_t keepalive_ms);

// ---------------------------------------------------------------------------------------------
// Takes

struct RecordOptions {
  std::string render_node = std::string(kRenderNode);  // whose presence means VAAPI
  PortalTimings portal;
  std::string gst_launch = "gst-launch-1.0";
  // Set once ffmpeg's progress shows the take's first frame.
  kestro::sys::ReadySignal ready;
  std::shared_ptr<const overlay::LiveBubble> bubble;  // the studio's live camera bubble, which the plan reads
};

// What an attempt's screen comes from besides the planned arguments, and the live bubble its plan reads.
struct ScreenStream {
  int pipewire_fd = -1;  // the portal's PipeWire remote (not owned); -1 for the default remote
  std::string gst_launch = "gst-launch-1.0";
  const overlay::LiveBubble* bubble = nullptr;
};

// One attempt with a chosen host; `ready` is set once a frame arrives. Errors: the plain-message text of a
// folder that cannot be made; the planner's refusal; capture failed with "linux ffmpeg args had no output
// path", "ffmpeg: {}", "gst-launch-1.0: {}", "ffmpeg wait: {}", "Linux ffmpeg capture failed. …. {tail}",
// "Linux ffmpeg was still running after the take and was stopped. {tail}", "Linux recording file is empty",
// or "could not start the click watch: {}".
std::expected<RecordReport, EngineError> run_ffmpeg_once(const RecordRequest& request, const LinuxHost& host,
                                                         const kestro::sys::CancelToken& stop,
                                                         const kestro::sys::ReadySignal& ready,
                                                         const ScreenStream& stream = {});

// The whole take: host detection, the portal on Wayland, the attempt, and one attempt more with the
// software encoder when the first, on a VAAPI host, failed before it ever became ready and no stop
// was asked (the first error is answered when the second fails too).
std::expected<RecordReport, EngineError> record_to_file(const RecordRequest& request,
                                                        const kestro::sys::CancelToken& stop,
                                                        const RecordOptions& options = {});

}  // namespace kestro::capture
