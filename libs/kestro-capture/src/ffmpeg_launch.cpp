/*
 * Starts the planned ffmpeg for a take. On Wayland, when the plan reads a PipeWire node and this
 * ffmpeg has no pipewire input, that input is rerouted to standard input. A gst-launch bridge
 * child then writes the screen into a pipe that ffmpeg reads. Error output from ffmpeg and from
 * the bridge goes into separate OutputTails that keep only the last bytes. The result holds the
 * ffmpeg child, the optional bridge and both tails, and end_bridge kills and reaps the bridge.
 */
#include "ffmpeg_launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "kestro/capture/redact.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture::detail {
namespace {

// The descriptor number under which the bridge's GStreamer child sees the portal's PipeWire remote.
constexpr int kBridgePipewireFd = 3;

// A pipe whose ends are closed on destruction (close-on-exec; children get them only by mapping).
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    std::array<int, 2> ends{-1, -1};
    // On failure both ends stay -1, which ok() reports; launch_ffmpeg fails on it only when a
    // bridge is needed.
    if (::pipe2(ends.data(), O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close_both(); }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
  bool ok() const { return read >= 0; }
};

}  // namespace

void OutputTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
  // Trimming waits until twice the kept size is buffered, so the erase runs rarely; text() then
  // cuts the buffer to the last kKeptErrorBytes.
  if (bytes_.size() > 2 * kKeptErrorBytes) bytes_.erase(0, bytes_.size() - kKeptErrorBytes);
}

std::string OutputTail::text() const {
  std::lock_guard lock(mutex_);
  const std::string_view all(bytes_);
  // The cut can fall inside a multi-byte character, so the bytes are decoded lossily rather than
  // rejected.
  return kestro::json::from_utf8_lossy(all.substr(all.size() > kKeptErrorBytes ? all.size() - kKeptErrorBytes : 0));
}

void LaunchedFfmpeg::end_bridge() {
  if (!bridge) return;
  bridge->kill();
  (void)bridge->wait();
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::expected<LaunchedFfmpeg, EngineError> launch_ffmpeg(std::vector<std::string> args, const LinuxHost& host,
                                                         std::uint32_t request_fps, const ScreenStream& stream,
                                                         int death_signal) {
  const std::string program = kestro::sys::ffmpeg_bin().native();
  std::optional<std::vector<std::string>> bridge;
  if (host.wayland) {
    // Routing works on a copy, so args change only when the bridge is actually used.
    std::vector<std::string> routed = args;
    if (auto node = route_pipewire_input_to_stdin(routed); node && !ffmpeg_has_input_device(program, "pipewire")) {
      // With 30 fps the keepalive is 1000/30 = 33 ms. The clamp to 1..60 keeps the division away
      // from zero and the keepalive at least 16 ms.
      const std::uint32_t fps = std::clamp<std::uint32_t>(request_fps, 1, 60);
      bridge = pipewire_bridge_args(
          *node, stream.pipewire_fd >= 0 ? std::optional<int>(kBridgePipewireFd) : std::nullopt, fps,
          std::max<std::uint32_t>(1, 1000 / fps));
      args = std::move(routed);
    }
  }

  spdlog::info(
      "linux ffmpeg display=\"{}\" screen=\"{}\" args=\"{}\"{}", host.display,
      host.screen ? fmt::format("{}x{}", host.screen->width, host.screen->height) : std::string("none"),
      publish::redact_stream_secrets(join_args(args)),
      bridge ? fmt::format(" bridge=\"{} {}\"", stream.gst_launch, join_args(*bridge)) : std::string());

  Pipe pipe;
  if (bridge && !pipe.ok()) {
    return std::unexpected(EngineError::capture_failed(
        fmt::format("ffmpeg: {}", kestro::sys::errno_text(errno))));
  }
  auto err = std::make_shared<OutputTail>();
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Pipe;
  spec.on_err = kestro::sys::OutputHandler::chunks([err](std::string_view b) { err->append(b); });
  spec.stop_grace = std::chrono::milliseconds(4000);
  spec.parent_death_signal = death_signal;
  if (bridge) {
    // The pipe's read end becomes ffmpeg's descriptor 0.
    spec.in = kestro::sys::ProcessSpec::Io::Inherit;
    spec.inherit_fds = {{pipe.read, 0}};
  } else {
    spec.in = kestro::sys::ProcessSpec::Io::Null;
  }
  auto spawned = kestro::sys::Child::spawn(spec);
  if (!spawned) {
    return std::unexpected(
        EngineError::capture_failed(fmt::format("ffmpeg: {}", kestro::sys::error_text(spawned.error()))));
  }
  LaunchedFfmpeg out{std::move(*spawned), std::nullopt, err, std::make_shared<OutputTail>()};

  if (bridge) {
    auto gst_err = out.bridge_err;
    kestro::sys::ProcessSpec g;
    g.program = stream.gst_launch;
    g.args = *bridge;
    g.in = kestro::sys::ProcessSpec::Io::Null;
    g.out = kestro::sys::ProcessSpec::Io::Inherit;
    g.err = kestro::sys::ProcessSpec::Io::Pipe;
    g.on_err = kestro::sys::OutputHandler::chunks([gst_err](std::string_view b) { gst_err->append(b); });
    // The write end becomes the bridge's standard output, and the portal's remote is mapped to
    // descriptor 3, the number the bridge's arguments name.
    g.inherit_fds = {{pipe.write, 1}};
    if (stream.pipewire_fd >= 0) g.inherit_fds.emplace_back(stream.pipewire_fd, kBridgePipewireFd);
    g.stop_grace = std::chrono::milliseconds(500);
    auto started = kestro::sys::Child::spawn(g);
    // Closing the parent's copies lets ffmpeg see the end of its input once the bridge exits.
    pipe.close_both();  // the two children hold the only ends now
    if (!started) {
      // ffmpeg is already running, so it is interrupted and reaped before the bridge's error is
      // answered.
      finish_ffmpeg(out.ffmpeg);
      return std::unexpected(EngineError::capture_failed(
          fmt::format("{}: {}", stream.gst_launch, kestro::sys::error_text(started.error()))));
    }
    out.bridge.emplace(std::move(*started));
  }
  return out;
}

}  // namespace kestro::capture::detail
