#pragma once

// Private display and sound servers for tests that capture for real. Each object starts its own
// server, waits until it answers, and stops it (interrupt, then kill) when destroyed. Nothing is
// shared with the machine's own servers: the X server gets a display number nobody uses, the sound
// server lives in a private temporary folder with its own socket.
//
//   auto x = kestro::testing::XvfbServer::start();          // x->display() == ":117"
//   auto pa = kestro::testing::PulseServer::start();        // pa->client_env(): {"PULSE_SERVER", ...}
//   spec.env_set = {{"DISPLAY", x->display()}};  spec.env_set += pa->client_env();

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::testing {

// `Xvfb :N -screen 0 WxHxD -nolisten tcp` on the first free N it can take.
class XvfbServer {
 public:
  struct Options {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::uint32_t depth = 24;
    std::vector<std::string> extra_args;  // appended to Xvfb's command line (e.g. "-br")
    std::chrono::milliseconds timeout{15000};
  };

  // Errors are sentences for a test failure message.
  static std::expected<XvfbServer, std::string> start();
  static std::expected<XvfbServer, std::string> start(const Options& options);

  XvfbServer(XvfbServer&&) noexcept = default;
  XvfbServer& operator=(XvfbServer&&) noexcept = default;
  ~XvfbServer() = default;  // the Child stops and reaps the server

  const std::string& display() const { return display_; }  // ":N"
  int number() const { return number_; }
  pid_t pid() const { return child_.pid(); }

 private:
  XvfbServer(kestro::sys::Child child, int number);
  kestro::sys::Child child_;
  int number_ = -1;
  std::string display_;
};

// `pulseaudio` with a null sink ("null", so "@DEFAULT_MONITOR@" is "null.monitor") and an anonymous
// native socket in a private folder. Works as root (the CI user).
class PulseServer {
 public:
  static std::expected<PulseServer, std::string> start(
      std::chrono::milliseconds timeout = std::chrono::seconds(15));

  PulseServer(PulseServer&&) noexcept = default;
  PulseServer& operator=(PulseServer&&) noexcept = default;
  ~PulseServer();

  // The PULSE_SERVER value of this server ("unix:/tmp/…/native").
  const std::string& server() const { return server_; }
  // Environment for a client of this server (to add to ProcessSpec::env_set).
  std::vector<std::pair<std::string, std::string>> client_env() const;
  // Runs `pactl ARGS…` against this server: its standard output, or a sentence on failure.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // How many record streams (source outputs) the server has; none when pactl fails.
  std::optional<std::size_t> record_streams() const;

 private:
  PulseServer(kestro::sys::TempDir dir, kestro::sys::Child child, std::string server);
  kestro::sys::TempDir dir_;  // destroyed after the child (declared first)
  kestro::sys::Child child_;
  std::string server_;
};

// nginx with its RTMP module on loopback: the application "live" (live on) on a free port, and the
// module's control page on a second port. Its own configuration and folders; as root nginx stays one
// process (no master, no change of user).
class RtmpServer {
 public:
  static std::expected<RtmpServer, std::string> start(
      std::chrono::milliseconds timeout = std::chrono::seconds(15));

  RtmpServer(RtmpServer&&) noexcept = default;
  RtmpServer& operator=(RtmpServer&&) noexcept = default;
  ~RtmpServer() = default;

  std::uint16_t port() const { return port_; }
  // "rtmp://127.0.0.1:PORT/{app}".
  std::string url(const std::string& app) const;
  // Drops the publisher of stream `name` in application `app` through the control page.
  std::expected<void, std::string> drop_publisher(const std::string& app, const std::string& name) const;
  // nginx's error log so far (for failure messages).
  std::string log() const;

 private:
  RtmpServer(kestro::sys::TempDir dir, kestro::sys::Child child, std::uint16_t port, std::uint16_t control);
  kestro::sys::TempDir dir_;  // destroyed after the child (declared first)
  kestro::sys::Child child_;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
};

// What ffprobe reports of a media file, for assertions.
struct ProbedStream {
  std::string codec_type;  // "video" / "audio"
  std::string codec_name;  // "h264", "aac", ...
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string frame_rate;    // a video's, as ffprobe gives it ("30/1"); empty for audio
  std::string pixel_format;  // "yuv420p"; empty for audio
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool operator==(const ProbedStream&) const = default;
};
struct ProbedMedia {
  std::vector<ProbedStream> streams;
  double duration = 0.0;  // seconds, from the container
};
// An X server and a sound server, as a suite that records for real starts them once.
struct RecordingServers {
  XvfbServer x;
  PulseServer pulse;

  // Both running, or the sentence of the one that failed (nothing is left running); the X server with
  // `screen`'s size and depth.
  static std::expected<RecordingServers, std::string> start(const XvfbServer::Options& screen = {});
};

// Runs ffprobe on `path`; a sentence when it fails.
std::expected<ProbedMedia, std::string> probe_media(const std::filesystem::path& path);

// Shell loops that keep `count` processors busy until they are dropped (or this process dies: they get its
// death as a kill), for takes on a machine that has no processor to spare.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count);
  std::size_t running() const { return loops_.size(); }

 private:
  std::vector<kestro::sys::Child> loops_;
};

}  // namespace kestro::testing
