#include "kestro/capture/preview_pipeline.hpp"
#include "kestro/sys/ffmpeg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>

#include "kestro/sys/process.hpp"

namespace kestro::capture {
namespace {

constexpr std::string_view kGstLaunch = "gst-launch-1.0";
constexpr std::string_view kGstInspect = "gst-inspect-1.0";
constexpr std::string_view kScaleFilter = "scale='min(1920,iw)':-2";
constexpr auto kToolTimeout = std::chrono::seconds(10);

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs `program arg` to its end (killed after kToolTimeout); true when it started and exited 0.
bool tool_answers(std::string_view program, std::string_view arg) {
  kestro::sys::ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = {std::string(arg)};
  const auto result = kestro::sys::run(spec, kToolTimeout);
  return result && !result->timed_out && result->status.success();
}

std::string join_names(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> x11_preview_args(std::string_view display) {
  return {"-nostdin",   "-hide_banner",
          "-loglevel",  "error",
          "-fflags",    "nobuffer",
          "-f",         "x11grab",
          "-framerate", "15",
          "-i",         display.empty() ? std::string(":0") : std::string(display),
          "-vf",        std::string(kScaleFilter),
          "-q:v",       "5",
          "-f",         "mjpeg",
          "pipe:1"};
}

std::vector<std::string> v4l2_preview_args(std::uint32_t index) {
  return {"-nostdin",  "-hide_banner",
          "-loglevel", "error",
          "-fflags",   "nobuffer",
          "-f",        "v4l2",
          "-i",        fmt::format("/dev/video{}", index),
          "-vf",       std::string(kScaleFilter),
          "-q:v",      "5",
          "-f",        "mjpeg",
          "pipe:1"};
}

std::expected<std::string, EngineError> wayland_preview_pipeline(std::int32_t fd, std::string_view node) {
  if (fd < 0) {
    return std::unexpected(EngineError::capture_failed("Wayland live preview has no PipeWire remote."));
  }
  if (!all_ascii_digits(node)) {
    return std::unexpected(
        EngineError::capture_failed(fmt::format("PipeWire node '{}' is not a ScreenCast node id.", node)));
  }
  return fmt::format(
      "pipewiresrc fd={} path={} do-timestamp=true ! videoconvert ! jpegenc quality=60 ! fdsink fd=1 "
      "sync=false",
      fd, node);
}

std::vector<std::string> gst_launch_args(std::string_view pipeline) {
  std::vector<std::string> args = {"-q"};
  std::size_t at = 0;
  while (at < pipeline.size()) {
    const std::size_t begin = pipeline.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(pipeline.find(' ', begin), pipeline.size());
    args.emplace_back(pipeline.substr(begin, end - begin));
    at = end;
  }
  return args;
}

PreviewTools preview_tools_present() {
  PreviewTools tools;
  tools.gst_launch = tool_answers(kGstLaunch, "--version");
  tools.pipewiresrc = tool_answers(kGstInspect, "pipewiresrc");
  if (tools.pipewiresrc) {
    // gst-inspect-1.0 and the plugin registry work: a missing element here is a missing plugin package.
    tools.videoconvert = tool_answers(kGstInspect, "videoconvert");
    tools.jpegenc = tool_answers(kGstInspect, "jpegenc");
  }
  return tools;
}

std::string missing_tools_note(const PreviewTools& tools) {
  std::vector<std::string_view> missing;
  if (!tools.gst_launch) missing.push_back(kGstLaunch);
  if (!tools.pipewiresrc) missing.push_back("pipewiresrc");
  if (!tools.videoconvert) missing.push_back("videoconvert");
  if (!tools.jpegenc) missing.push_back("jpegenc");
  if (missing.empty()) return {};
  return fmt::format("{} {} missing.\n{}", join_names(missing), missing.size() == 1 ? "is" : "are",
                     kPreviewInstallLine);
}

std::optional<std::string> spawn_and_read(const std::vector<std::string>& args, bool gstreamer, int fd,
                                          const kestro::sys::CancelToken& stop, FrameSink& sink) {
  std::string program;
  if (gstreamer) {
    if (std::string note = missing_tools_note(preview_tools_present()); !note.empty()) return note;
    program = std::string(kGstLaunch);
  } else {
    program = kestro::sys::ffmpeg_bin().native();
  }

  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Pipe;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  // The PipeWire remote keeps its number in the child, as the pipeline text names it. The parent's
  // descriptor is neither closed nor duplicated here: the portal grant owns it.
  if (gstreamer) spec.inherit_fds = {{fd, fd}};
  // The reader thread of the child's output cuts images and hands them on. The cutter lives as long
  // as the handler, which the Child keeps until its output is read.
  auto cutter = std::make_shared<JpegFrameCutter>();
  spec.on_out = kestro::sys::OutputHandler::chunks([cutter, &sink](std::string_view chunk) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                              chunk.size());
    cutter->push(bytes, [&sink](JpegBytes&& jpeg) { sink.deliver(std::move(jpeg)); });
  });

  auto child = kestro::sys::Child::spawn(spec);
  if (!child) {
    if (gstreamer && child.error() == std::errc::no_such_file_or_directory) {
      PreviewTools tools = preview_tools_present();
      tools.gst_launch = false;
      return missing_tools_note(tools);
    }
    return fmt::format("{}: {}", program, child.error().message());
  }

  {
    // A stop kills the child from the stopping thread, which ends the wait.
    kestro::sys::Child& running = *child;
    const auto registration = stop.on_cancel([&running] { running.kill(); });
    child->wait();
  }
  // Killed, whether it ended or not (an ended child ignores it), and reaped; the status is answered only
  // once the reader has delivered every byte of the output.
  child->kill();
  child->wait();

  if (stop.cancelled()) return std::nullopt;
  if (sink.generation() != 0) return std::string("Preview stopped.");
  return std::string(gstreamer ? "Wayland live preview did not receive a frame."
                               : "Live preview did not receive a frame.");
}

}  // namespace kestro::capture
