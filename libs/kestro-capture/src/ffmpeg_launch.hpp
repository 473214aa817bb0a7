#pragma once

// Starting the ffmpeg of a take or a live stream: its error output kept on the child's reader thread,
// and on Wayland, when this ffmpeg has no PipeWire input, the screen fed to it by a GStreamer bridge.

#include <signal.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture::detail {

// Only the end of a child's error output is ever shown; this much of it is kept.
inline constexpr std::size_t kKeptErrorBytes = 64 * 1024;

// The last bytes of a child's output stream, shared with the child's reader thread.
class OutputTail {
 public:
  void append(std::string_view bytes);
  // The kept bytes as UTF-8 text (invalid sequences replaced).
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

struct LaunchedFfmpeg {
  kestro::sys::Child ffmpeg;
  std::optional<kestro::sys::Child> bridge;
  std::shared_ptr<OutputTail> err = std::make_shared<OutputTail>();
  std::shared_ptr<OutputTail> bridge_err = std::make_shared<OutputTail>();
  // Kills and reaps the bridge, if any.
  void end_bridge();
};

std::string join_args(const std::vector<std::string>& args);

// Starts ffmpeg_bin() with `args`. Errors (capture failed): "ffmpeg: {}" and "{gst-launch}: {}".
// `death_signal` is what ffmpeg gets should this program die (SIGINT: it finishes its file); the bridge
// always gets SIGKILL, which ends ffmpeg's input.
std::expected<LaunchedFfmpeg, EngineError> launch_ffmpeg(std::vector<std::string> args, const LinuxHost& host,
                                                         std::uint32_t fps, const ScreenStream& stream,
                                                         int death_signal = SIGKILL);

}  // namespace kestro::capture::detail
