#include "kestro/capture/recorder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <mutex>
#include <thread>
#include <utility>

#include "ffmpeg_launch.hpp"
#include "kestro/capture/clicks.hpp"
#include "kestro/capture/redact.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollTick{50};
// Until the first frame, the progress file is looked at more often: the start waits for it. A write to the
// file ends the wait at once (ProgressWake); the tick bounds it when no write comes (ffmpeg's exit, a stop).
constexpr std::chrono::milliseconds kReadyPollTick{10};
// After the interrupt ffmpeg encodes what it still holds and writes the file's index. It is given this long
// without any sign of work before it is killed; while it works it is waited for, up to the ceiling.
constexpr std::chrono::milliseconds kStopGrace = kFfmpegStopGrace;
constexpr std::chrono::seconds kStopCeiling{120};
constexpr std::chrono::milliseconds kStopTick{40};
// CPU time (user and system, all threads) that counts as work: an ffmpeg blocked on a device uses next to
// none, one that encodes uses this much within a fraction of a second even on a busy machine.
constexpr std::chrono::milliseconds kStopWork{250};
// ffmpeg's encoder may lag behind its grab on a busy machine, and what it has not encoded when it is interrupted
// is lost. After the stop it is left to catch up with the take's length (less this slack: ffmpeg reports its
// progress every half second) before the interrupt, as long as it moves on.
constexpr std::chrono::milliseconds kCatchUpSlack{600};
constexpr std::uint64_t kGuardExtraSeconds = 8;

constexpr std::string_view kFfmpegFailed =
    "Linux ffmpeg capture failed. Wayland uses the XDG desktop portal ScreenCast PipeWire node. X11 uses "
    "x11grab. Audio uses Pulse. VAAPI is used for screen-only when /dev/dri/renderD128 exists";
constexpr std::string_view kStillRunning = "Linux ffmpeg was still running after the take and was stopped";

std::string display_text(const fs::path& path) {
  return kestro::json::from_utf8_lossy(path.native());
}

// Deletes one attempt's progress file when the attempt ends, whatever the outcome.
class ProgressFile {
 public:
  explicit ProgressFile(fs::path path) : path_(std::move(path)) {}
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;
  ~ProgressFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  std::string read() const { return kestro::sys::read_file(path_).value_or(std::string()); }
  // The media time of the output that the last progress report gave ("out_time_us"); none before the first
  // report with a time.
  std::optional<std::chrono::microseconds> out_time() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    constexpr std::streamoff kTail = 4096;  // more than one report
    const std::streamoff size = in.tellg();
    in.seekg(size > kTail ? size - kTail : 0);
    std::string tail(static_cast<std::size_t>(std::min(size, kTail)), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t at = tail.rfind("out_time_us=");
    if (at == std::string::npos) return std::nullopt;
    const char* begin = tail.data() + at + 12;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, tail.data() + tail.size(), value);
    if (ec != std::errc() || ptr == begin || value < 0) return std::nullopt;
    return std::chrono::microseconds(value);
  }

 private:
  fs::path path_;
};

// Wakes the wait for the first frame as soon as ffmpeg writes its progress file, rather than at the next look:
// an inotify watch on the file's folder, for events on that one name. Events queue from the watch's making on,
// so a read of the file after it misses no write. Without a watch (no inotify, no folder) the wait is a sleep.
class ProgressWake {
 public:
  explicit ProgressWake(const fs::path& progress) : name_(progress.filename().native()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    const fs::path folder = progress.has_parent_path() ? progress.parent_path() : fs::path(".");
    if (::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      close();
    }
  }
  ProgressWake(const ProgressWake&) = delete;
  ProgressWake& operator=(const ProgressWake&) = delete;
  ~ProgressWake() { close(); }

  // Returns once the progress file has changed since the last wait, or after `most`.
  void wait(std::chrono::milliseconds most) {
    const Clock::time_point until = Clock::now() + most;
    while (fd_ >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return;
      pollfd readable{fd_, POLLIN, 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return;
      if (ready < 0) {
        close();
        break;
      }
      if (drain()) return;
    }
    std::this_thread::sleep_until(until);
  }

  // Ends the watch: the output's writes that follow the first frame are none of its business.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Reads every queued event; true when one names the progress file (or events were lost).
  bool drain() {
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->len > 0 && std::string_view(event->name) == name_)) {
          seen = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

  std::string name_;
  int fd_ = -1;
};

std::string failure_with_tail(std::string_view failure, const std::string& error_output) {
  const std::string redacted = publish::redact_stream_secrets(error_output);
  return fmt::format("{}. {}", failure, kestro::sys::ffmpeg_cause(redacted));
}

struct AttemptResult {
  std::expected<RecordReport, EngineError> result;
  bool ready_seen = false;
};

// After a stop: waits while ffmpeg's encoded media time is short of the take's length and still moves on (see
// kCatchUpSlack), or until ffmpeg ends. Without a progress report that gives a time there is nothing to wait for.
void let_the_encoder_catch_up(kestro::sys::Child& ffmpeg, const ProgressFile& progress, Clock::duration length) {
  const auto target = std::chrono::duration_cast<std::chrono::microseconds>(length - kCatchUpSlack);
  auto reached = progress.out_time();
  if (!reached || *reached >= target) return;
  const Clock::time_point began = Clock::now();
  Clock::time_point moved_at = began;
  while (*reached < target) {
    if (ffmpeg.try_wait()) return;
    const Clock::time_point now = Clock::now();
    if (now - moved_at >= kStopGrace || now - began >= kStopCeiling) return;
    std::this_thread::sleep_for(kPollTick);
    const auto seen = progress.out_time();
    if (seen && *seen > *reached) {
      reached = seen;
      moved_at = Clock::now();
    }
  }
  spdlog::info("ffmpeg caught up with the take in {} ms",
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
}

bool status_unknown(const kestro::sys::ExitStatus& status) {
  return status.code < 0 && status.signal == 0;
}

AttemptResult attempt(const RecordRequest& request, const LinuxHost& host,
                      const kestro::sys::CancelToken& stop, const kestro::sys::ReadySignal& ready,
                      const ScreenStream& stream) {
  AttemptResult out{std::unexpected(EngineError{}), false};
  const auto fail = [&out](EngineError error) {
    out.result = std::unexpected(std::move(error));
    return std::move(out);
  };

  // The folder, the planned arguments, the progress file spliced in before the output.
  if (auto made = kestro::project::ensure_parent(request.output); !made) {
    return fail(EngineError::message(made.error().to_string()));
  }
  auto planned = linux_ffmpeg_args_for(request, host, stream.bubble);
  if (!planned) return fail(std::move(planned.error()));
  std::vector<std::string> args = std::move(*planned);
  if (args.empty()) return fail(EngineError::capture_failed("linux ffmpeg args had no output path"));
  // Both files are named to ffmpeg by absolute paths, so that no folder name can read as an option or a
  // protocol address ("-y", "pipe:1", "http://…"); the file named is the same one.
  std::error_code absolute_error;
  const fs::path output_path = fs::absolute(fs::path(request.output), absolute_error);
  if (absolute_error) return fail(EngineError::message(absolute_error.message()));
  const fs::path progress_path = progress_path_for(output_path.string());
  args.pop_back();
  args.push_back("-progress");
  args.push_back(display_text(progress_path));
  args.push_back(output_path.string());
  const ProgressFile progress(progress_path);

  // ffmpeg (its error output read on the child's reader thread), with the GStreamer bridge
  // when the screen has to come that way. Should this program die (a crash, a kill), ffmpeg gets one
  // interrupt: it finishes the file, index included, and exits, so the take survives and the recovery
  // note offers it at the next start.
  auto launched = detail::launch_ffmpeg(std::move(args), host, request.fps, stream, SIGINT);
  if (!launched) return fail(std::move(launched.error()));
  kestro::sys::Child& ffmpeg = launched->ffmpeg;
  const auto end_bridge = [&launched] { launched->end_bridge(); };
  auto& gst = launched->bridge;
  auto& ffmpeg_err = launched->err;
  auto& gst_err = launched->bridge_err;

  // The guard time: the take's own length and a margin.
  const Clock::time_point started_at = Clock::now();
  const std::uint64_t guard_seconds =
      request.seconds > std::numeric_limits<std::uint64_t>::max() - kGuardExtraSeconds
          ? std::numeric_limits<std::uint64_t>::max()
          : request.seconds + kGuardExtraSeconds;

  // The click watch.
  auto watch = ClickWatch::start();
  if (!watch) {
    finish_ffmpeg(ffmpeg);
    end_bridge();
    return fail(
        EngineError::capture_failed(fmt::format("could not start the click watch: {}", watch.error())));
  }

  // Look until ffmpeg ends, the stop token is cancelled, or the guard time is over. Until the first frame, a
  // write to the progress file ends the wait between looks.
  std::optional<std::string_view> failure;
  bool ended = false;
  Clock::time_point ready_at = started_at;
  ProgressWake progress_written(progress_path);
  if (!stop.cancelled()) {
    while (true) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_at).count();
      if (request.seconds != 0 && static_cast<std::uint64_t>(elapsed) >= guard_seconds) break;
      if (const auto status = ffmpeg.try_wait()) {
        if (status_unknown(*status)) {
          // The child was reaped behind our back: nothing is left running, and its status is lost.
          finish_ffmpeg(ffmpeg);
          end_bridge();
          return fail(EngineError::capture_failed(
              fmt::format("ffmpeg wait: {}",
                          kestro::sys::error_text(std::make_error_code(std::errc::no_child_process)))));
        }
        ended = true;
        if (!status->success()) failure = kFfmpegFailed;
        break;
      }
      if (!out.ready_seen && progress_has_frame(progress.read())) {
        ready.set();
        out.ready_seen = true;
        ready_at = Clock::now();
        progress_written.close();
      }
      if (out.ready_seen) {
        if (stop.wait_for(kPollTick)) break;
      } else {
        progress_written.wait(kReadyPollTick);
      }
      if (stop.cancelled()) break;
    }
  }

  // Stopped by the token or the guard.
  if (!ended) {
    const bool stop_asked = stop.cancelled();
    if (stop_asked && out.ready_seen) let_the_encoder_catch_up(ffmpeg, progress, Clock::now() - ready_at);
    const std::array<fs::path, 2> moving{progress_path, output_path};
    const bool clean = finish_ffmpeg(ffmpeg, moving);
    if (!stop_asked && !clean) failure = kStillRunning;
  }
  // The reader's own errors, when it has ended with a failure, help explain a failed take.
  const auto bridge_status = gst ? gst->try_wait() : std::nullopt;
  const bool bridge_failed = bridge_status && !bridge_status->success();
  end_bridge();

  // The clicks and the error output.
  std::vector<ClickEvent> clicks = watch->stop_and_collect();
  std::string error_output = ffmpeg_err->text();
  if (bridge_failed) error_output += "\n" + stream.gst_launch + ": " + gst_err->text();

  // A failure so far ends the attempt.
  if (failure) return fail(EngineError::capture_failed(failure_with_tail(*failure, error_output)));

  // A frame written after the last look still counts as ready.
  if (!out.ready_seen && progress_has_frame(progress.read())) {
    ready.set();
    out.ready_seen = true;
  }
  std::error_code size_error;
  const std::uintmax_t bytes = fs::file_size(fs::path(request.output), size_error);
  if (size_error || bytes == 0) return fail(EngineError::capture_failed("Linux recording file is empty"));

  const auto elapsed = std::chrono::duration<double>(Clock::now() - started_at).count();
  double seconds = elapsed;
  if (request.seconds != 0 && !stop.cancelled()) {
    seconds = static_cast<double>(
        std::min<std::uint64_t>(request.seconds, std::numeric_limits<std::uint32_t>::max()));
  }
  clicks::store_recorded(request.output, std::move(clicks));
  out.result =
      RecordReport{kestro::json::from_utf8_lossy(request.output), static_cast<std::uint64_t>(bytes), seconds};
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool progress_has_frame(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\r', start), text.find('\n', start));
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (const std::size_t at = line.find("frame="); at != std::string_view::npos) {
      std::string_view value = line.substr(at + 6);
      value = value.substr(0, value.find("frame="));
      value = kestro::json::trim_start(value);
      std::size_t digits = 0;
      while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
      std::uint64_t number = 0;
      if (digits > 0) {
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + digits, number);
        if (ec == std::errc() && ptr == value.data() + digits && number > 0) return true;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

fs::path progress_path_for(const fs::path& output) {
  fs::path path = output;
  path.replace_extension("progress");
  return path;
}

std::optional<std::chrono::milliseconds> process_cpu_time(pid_t pid) {
  const auto stat = kestro::sys::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // "pid (name) state ppid …": the name may hold blanks and parentheses, so fields count from the last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::array<std::uint64_t, 2> ticks{};
  for (int field = 3, taken = 0; field <= 15 && taken < 2; ++field) {
    rest = kestro::json::trim_start(rest);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, ticks[taken]);
      if (ec != std::errc()) return std::nullopt;
      ++taken;
    }
    rest.remove_prefix(end);
  }
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return std::nullopt;
  return std::chrono::milliseconds((ticks[0] + ticks[1]) * 1000 / static_cast<std::uint64_t>(per_second));
}

namespace {

// What can be seen of a stopping ffmpeg's work: its CPU time and the size and time of the files it writes.
struct WorkMark {
  std::optional<std::chrono::milliseconds> cpu;
  std::vector<std::pair<std::uintmax_t, fs::file_time_type>> files;

  static WorkMark of(pid_t pid, std::span<const fs::path> files) {
    WorkMark mark{process_cpu_time(pid), {}};
    for (const fs::path& file : files) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(file, ec);
      const fs::file_time_type time = ec ? fs::file_time_type{} : fs::last_write_time(file, ec);
      mark.files.emplace_back(ec ? 0 : size, ec ? fs::file_time_type{} : time);
    }
    return mark;
  }
  // True when `now` shows work done since this mark.
  bool worked_by(const WorkMark& now) const {
    if (files != now.files) return true;
    return cpu && now.cpu && *now.cpu >= *cpu + kStopWork;
  }
};

}  // namespace

bool finish_ffmpeg(kestro::sys::Child& child, std::span<const fs::path> moving_files) {
  child.interrupt();
  const Clock::time_point interrupted = Clock::now();
  WorkMark mark = WorkMark::of(child.pid(), moving_files);
  Clock::time_point worked_at = interrupted;
  while (true) {
    if (const auto status = child.try_wait()) return status->success();
    const Clock::time_point now = Clock::now();
    if (now - interrupted >= kStopCeiling) {
      spdlog::warn("ffmpeg was still at work {} s after the interrupt and is killed", kStopCeiling.count());
      break;
    }
    if (WorkMark seen = WorkMark::of(child.pid(), moving_files); mark.worked_by(seen)) {
      mark = std::move(seen);
      worked_at = now;
    } else if (now - worked_at >= kStopGrace) {
      spdlog::warn("ffmpeg showed no work for {} ms after the interrupt and is killed", kStopGrace.count());
      break;
    }
    std::this_thread::sleep_for(kStopTick);
  }
  child.kill();
  return child.wait().success();
}

bool finish_ffmpeg(kestro::sys::Child& child) {
  return finish_ffmpeg(child, {});
}

bool devices_list_has_input(std::string_view devices_text, std::string_view name) {
  bool listing = false;
  std::size_t start = 0;
  while (start < devices_text.size()) {
    std::size_t end = devices_text.find('\n', start);
    if (end == std::string_view::npos) end = devices_text.size();
    std::string_view line = devices_text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!listing) {
      listing = kestro::json::trim(line) == "--";
      continue;
    }
    // " DE name   description": the flags in columns 1 and 2, then the names, separated by commas.
    if (line.size() < 4 || line[1] != 'D') continue;
    std::string_view names = kestro::json::trim_start(line.substr(3));
    names = names.substr(0, names.find_first_of(" \t"));
    while (!names.empty()) {
      const std::size_t comma = names.find(',');
      if (names.substr(0, comma) == name) return true;
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool ffmpeg_has_input_device(const std::string& program, std::string_view name) {
  std::string resolved = program;
  if (program.find('/') == std::string::npos) {
    if (auto found = kestro::sys::find_program(program)) resolved = found->string();
  }
  struct stat st {};
  const bool known_file = ::stat(resolved.c_str(), &st) == 0;
  const std::string key =
      fmt::format("{}\n{}\n{}.{}\n{}", resolved, name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);

  static std::mutex mutex;
  static std::map<std::string, bool> answers;
  if (known_file) {
    std::lock_guard lock(mutex);
    if (const auto it = answers.find(key); it != answers.end()) return it->second;
  }
  kestro::sys::ProcessSpec spec;
  spec.program = resolved;
  spec.args = {"-hide_banner", "-devices"};
  const auto listed = kestro::sys::run(spec, std::chrono::seconds(10));
  const bool has = listed && !listed->timed_out && devices_list_has_input(listed->out, name);
  if (known_file && listed && !listed->timed_out) {
    std::lock_guard lock(mutex);
    answers[key] = has;
  }
  return has;
}

std::optional<std::string> route_pipewire_input_to_stdin(std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 3 < args.size(); ++i) {
    if (args[i] == "-f" && args[i + 1] == "pipewire" && args[i + 2] == "-i") {
      std::string node = args[i + 3];
      args[i + 1] = "yuv4mpegpipe";
      args[i + 3] = "pipe:0";
      return node;
    }
  }
  return std::nullopt;
}

std::vector<std::string> pipewire_bridge_args(std::string_view node, std::optional<int> pipewire_fd,
                                              std::uint32_t fps, std::uint32_t keepalive_ms) {
  std::vector<std::string> args{"-e", "-q", "pipewiresrc"};
  if (pipewire_fd) args.push_back(fmt::format("fd={}", *pipewire_fd));
  args.insert(args.end(), {fmt::format("path={}", node), "do-timestamp=true",
                           fmt::format("keepalive-time={}", keepalive_ms), "!", "videorate", "!",
                           fmt::format("video/x-raw,framerate={}/1", fps), "!", "videoconvert", "!",
                           "video/x-raw,format=I420", "!", "y4menc", "!", "fdsink", "fd=1"});
  return args;
}

std::expected<RecordReport, EngineError> run_ffmpeg_once(const RecordRequest& request, const LinuxHost& host,
                                                         const kestro::sys::CancelToken& stop,
                                                         const kestro::sys::ReadySignal& ready,
                                                         const ScreenStream& stream) {
  return attempt(request, host, stop, ready, stream).result;
}

std::expected<RecordReport, EngineError> record_to_file(const RecordRequest& request,
                                                        const kestro::sys::CancelToken& stop,
                                                        const RecordOptions& options) {
  // The desktop, and the portal on Wayland without a fixed node.
  const LinuxHost host = LinuxHost::detect(options.render_node);
  std::optional<PortalGrant> grant;  // held until the last attempt is over
  PortalOutcome outcome = PortalOutcome::not_asked();
  if (host.wayland && (!host.portal_node || host.portal_node->empty())) {
    auto granted = open_xdg_portal_screencast(request.show_cursor, stop, std::nullopt, options.portal);
    if (granted) {
      outcome = PortalOutcome::granted(granted->node);
      grant.emplace(std::move(*granted));
    } else {
      spdlog::warn("screen share failed err=\"{}\"", granted.error().to_string());
      outcome = PortalOutcome::failed(std::move(granted.error()));
    }
  }

  // The capture host, from the desktop and the portal's answer.
  auto selected = select_capture_host(host, std::move(outcome));
  if (!selected) return std::unexpected(std::move(selected.error()));
  ScreenStream stream;
  stream.gst_launch = options.gst_launch;
  stream.bubble = options.bubble.get();
  if (grant && selected->wayland) stream.pipewire_fd = grant->pipewire_fd;

  // R5, R6.
  AttemptResult first = attempt(request, *selected, stop, options.ready, stream);
  if (first.result) return std::move(first.result);
  // A second attempt would write over the first one's file: only when nothing was recorded yet.
  if (!selected->vaapi || first.ready_seen || stop.cancelled()) return std::move(first.result);
  spdlog::warn("VAAPI capture failed; trying the software encoder err=\"{}\"",
               first.result.error().to_string());
  LinuxHost software = *selected;
  software.vaapi = false;
  AttemptResult second = attempt(request, software, stop, options.ready, stream);
  if (second.result) return std::move(second.result);
  return std::move(first.result);
}

}  // namespace kestro::capture
