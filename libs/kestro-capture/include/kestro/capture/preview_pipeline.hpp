#pragma once

// The producing end of the live preview: the command lines of the preview children (ffmpeg MJPEG
// for the X11 screen and the V4L2 camera, gst-launch-1.0 for the Wayland screen's PipeWire
// stream), the check that the GStreamer tools are installed, and the runner that starts one child,
// cuts its standard output into JPEG images and watches it until it ends or is told to stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/frame_cutter.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;

// ffmpeg grabbing the X11 `display` (":0" when empty) at 15 frames per second, scaled to at most
// 1920 pixels wide, as an MJPEG stream on standard output. 19 arguments, no program name.
std::vector<std::string> x11_preview_args(std::string_view display);

// ffmpeg reading /dev/video{index} at the device's own rate and size, scaled and encoded as for the
// screen. 17 arguments, no program name.
std::vector<std::string> v4l2_preview_args(std::uint32_t index);

// The gst-launch-1.0 pipeline that reads PipeWire `node` through the remote descriptor `fd` and
// writes JPEG images to standard output. Capture-failed errors: a negative descriptor, a node that
// is not all ASCII digits (or empty).
std::expected<std::string, EngineError> wayland_preview_pipeline(std::int32_t fd, std::string_view node);

// gst-launch-1.0's arguments for a pipeline text: "-q", then the text's words one by one.
// gst-launch-1.0 escapes the blanks inside each of its arguments, so the whole text given as one
// argument would read as one (invalid) element.
std::vector<std::string> gst_launch_args(std::string_view pipeline);

// The apt line that installs what the Wayland preview runs.
inline constexpr std::string_view kPreviewInstallLine =
    "sudo apt-get install -y gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good "
    "gstreamer1.0-pipewire";

// Which of the Wayland preview's tools answer: gst-launch-1.0 (its --version runs and exits 0) and
// the elements of the pipeline (gst-inspect-1.0 ELEMENT exits 0). The two elements besides
// pipewiresrc are asked only when pipewiresrc is found, and count as present otherwise.
struct PreviewTools {
  bool gst_launch = false;
  bool pipewiresrc = false;
  bool videoconvert = true;
  bool jpegenc = true;

  bool ready() const { return gst_launch && pipewiresrc && videoconvert && jpegenc; }
  bool operator==(const PreviewTools&) const = default;
};
PreviewTools preview_tools_present();

// The note for missing tools: "{names} is missing." or "{a} and {b} are missing." (three or more:
// "{a}, {b} and {c} are missing."), in the order gst-launch-1.0, pipewiresrc, videoconvert,
// jpegenc, then a line feed and kPreviewInstallLine. Empty when nothing is missing.
std::string missing_tools_note(const PreviewTools& tools);

// Where the frame reader puts the images it cuts: each one is stored as the newest, and only then
// counted, so a reader that sees a count finds an image at least that new. Called from the reader
// thread; `generation` from any thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void deliver(JpegBytes&& jpeg) = 0;
  virtual std::uint64_t generation() const = 0;
};

// Starts one preview child and feeds its output, through a JpegFrameCutter, to `sink` until the
// child ends or `stop` is cancelled (the cancel kills the child at once); then kills the child, reaps it and
// waits for its output to be read. `gstreamer`: the program is gst-launch-1.0 (after the tools check) and the
// descriptor `fd` is inherited under its own number; otherwise the program is ffmpeg_bin() and `fd` is
// unused. Answers nothing when it saw `stop`, else the outcome for the user: the missing-tools note,
// "{program}: {error}" when the child cannot start, "Preview stopped." after at least one image,
// "Wayland live preview did not receive a frame." or "Live preview did not receive a frame.".
std::optional<std::string> spawn_and_read(const std::vector<std::string>& args, bool gstreamer, int fd,
                                          const kestro::sys::CancelToken& stop, FrameSink& sink);

}  // namespace kestro::capture
