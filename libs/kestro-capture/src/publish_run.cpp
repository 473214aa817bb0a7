// The live-stream runner: one ffmpeg per run into the destination, watched through its progress file,
// restarted after a drop once the stream was up (at most 5 times).

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <optional>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ffmpeg_launch.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "publish_progress.hpp"

namespace kestro::capture {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestro::sys::CancelToken;
using kestro::sys::ReadySignal;

// How often the run loop checks ffmpeg, reads progress and looks for a stop.
constexpr std::chrono::milliseconds kPollTick = publish::kLivePollTick;
// The live signal is set only once frames are seen and at least this long has passed since this
// run's ffmpeg was launched.
constexpr std::chrono::milliseconds kLiveAfter{500};
// Counts restarts after the first run, so one stream gets at most 6 runs.
constexpr std::uint32_t kMaxRestarts = 5;
constexpr std::size_t kLoggedChars = 400;  // of the error output, in the log line of a failed run
constexpr std::string_view kEncoderFailed = "rtmp encoder failed. ";

// ffmpeg's error output as the user may read from it: the kept end starts at a line (a cut inside an address
// would hide the address from the redaction) and is redacted whole.
std::string shown_errors(const std::string& kept, bool was_cut) {
  std::string_view text = kept;
  // When the kept text was cut, everything up to and including its first newline is dropped. For
  // "ey=abc\nerror: x\n" only "error: x\n" remains, and a cut text with no newline shows nothing.
  if (was_cut) {
    const std::size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return publish::redact_stream_secrets(text);
}

struct RunOutcome {
  // Failed is the default, so a return that sets only error reports a failure.
  enum class Kind { Stopped, Ended, Failed } kind = Kind::Failed;
  EngineError error;
  bool frames = false;  // frames were seen in this run
  std::string errors;   // Ended: the error output, as shown_errors gives it
};

// Runs one ffmpeg for the destination until it exits or stop is cancelled. On each poll tick it
// passes frame state and figures into the caller's shared objects.
RunOutcome run_live_ffmpeg(const RecordRequest& request, const LinuxHost& host, const ScreenStream& stream,
                           std::string_view address, const fs::path& progress_path, const CancelToken& stop,
                           const ReadySignal& live, publish::LiveFigures& figures, bool ever_up) {
  RunOutcome out;
  auto planned = linux_ffmpeg_args_for(request, host, stream.bubble);
  if (!planned) {
    out.error = std::move(planned.error());
    return out;
  }
  // The destination is the last argument. -progress and its file are put just before it, keeping
  // the destination last.
  std::vector<std::string> args = linux_live_output_args(std::move(*planned), address);
  std::string target = std::move(args.back());
  args.pop_back();
  args.push_back("-progress");
  args.push_back(kestro::json::from_utf8_lossy(progress_path.native()));
  args.push_back(std::move(target));

  auto launched = detail::launch_ffmpeg(std::move(args), host, request.fps, stream);
  if (!launched) {
    out.error = std::move(launched.error());
    return out;
  }
  kestro::sys::Child& ffmpeg = launched->ffmpeg;
  publish::detail_progress::ProgressReader progress(progress_path);
  const Clock::time_point started = Clock::now();

  bool ended = false;
  // If stop was already cancelled, the loop is skipped and ffmpeg is finished at once below.
  if (!stop.cancelled()) {
    while (true) {
      if (const auto status = ffmpeg.try_wait()) {
        // A negative code with no signal is a failed wait rather than an exit. It is reported as a
        // Failed run with the no-child-process text.
        if (status->code < 0 && status->signal == 0) {
          launched->end_bridge();
          out.error = EngineError::capture_failed(fmt::format(
              "ffmpeg wait: {}", kestro::sys::error_text(std::make_error_code(std::errc::no_child_process))));
          return out;
        }
        ended = true;
        break;
      }
      // The poll result is ignored; a file that cannot be read just shows no new frames this tick.
      progress.poll();
      if (progress.has_frame()) {
        out.frames = true;
        // Once frames show, live is set after 500 ms, reconnecting is cleared, and the latest
        // bitrate and drops are stored.
        if (Clock::now() - started >= kLiveAfter) live.set();
        figures.reconnecting.store(false);
        progress.tally().store(figures);
      }
      // wait_for returns true when stop is cancelled during the tick, which ends the loop with
      // ffmpeg still running.
      if (stop.wait_for(kPollTick)) break;
    }
  }
  if (!ended) {
    finish_ffmpeg(ffmpeg);
    launched->end_bridge();
    out.kind = RunOutcome::Kind::Stopped;
    // A stop before any frame in this run or an earlier one counts as a cancelled start.
    if (!out.frames && !ever_up) out.error = EngineError::capture_failed("stream cancelled");
    return out;
  }
  launched->end_bridge();
  out.kind = RunOutcome::Kind::Ended;
  const std::string kept = launched->err->text();
  // The error capture counts as cut once it has reached kKeptErrorBytes, so its first, partial
  // line is dropped.
  out.errors = shown_errors(kept, kept.size() >= detail::kKeptErrorBytes);
  return out;
}

constexpr std::string_view kStreamFolderPrefix = "kestro-live-";

// A private folder for the progress files of one stream, removed with everything in it at the end. Its name
// holds the pid, so that the next start can tell a folder whose program was killed.
std::expected<kestro::sys::TempDir, EngineError> progress_folder() {
  // The pid in the prefix is what stream_folder_pid later reads back from the folder name.
  auto made = kestro::sys::TempDir::create(kestro::sys::temp_folder(), fmt::format("{}{}-", kStreamFolderPrefix, ::getpid()));
  if (!made) {
    return std::unexpected(EngineError::capture_failed(
        fmt::format("could not make a folder for the stream: {}", kestro::sys::error_text(made.error()))));
  }
  return std::move(*made);
}

// The pid in a stream folder's name "kestro-live-{pid}-XXXXXX" (six letters or digits), or none.
std::optional<pid_t> stream_folder_pid(std::string_view name) {
  if (!name.starts_with(kStreamFolderPrefix)) return std::nullopt;
  name.remove_prefix(kStreamFolderPrefix.size());
  const std::size_t dash = name.find('-');
  // After the prefix there must be 1 to 9 digits, a dash and exactly six more characters.
  // "kestro-live-4312-a1B2c3" gives dash 4, length 11 = 4 + 7, and pid 4312. Nine digits at most
  // keep the sum within long.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() != dash + 7) return std::nullopt;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (const char c : name.substr(dash + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // All-zero digits such as "0" give no pid, because 0 names no process.
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

// Removes stream folders in the temp folder whose program has ended and returns how many went. A
// folder that fails to delete is not counted, and a directory read error ends the scan.
std::size_t remove_stale_stream_folders() {
  const fs::path temp = kestro::sys::temp_folder();
  std::error_code error;
  std::size_t removed = 0;
  for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    const auto pid = stream_folder_pid(name);
    // This program's own folders are never touched.
    if (!pid || *pid == ::getpid()) continue;
    struct stat st {};
    // lstat does not follow links, so only a real directory owned by the effective user is
    // considered.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Only a process that is gone: one that lives (whoever runs it) keeps its folder.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
    if (!ignored) {
      spdlog::info("removed the stream folder {} left by a program that ended", kestro::json::from_utf8_lossy(name));
      ++removed;
    }
  }
  return removed;
}

// Picks a capture host, then runs ffmpeg again and again under CAPTURE_GATE until stop, a failure,
// or an end that may not be restarted.
std::expected<void, EngineError> publish_request(const RecordRequest& live_request, const CancelToken& stop,
                                                 const ReadySignal& live, publish::LiveFigures& figures,
                                                 std::string_view address,
                                                 const publish::PublishOptions& options) {
  RecordRequest request = live_request;
  const std::string pid = fmt::format("{}", ::getpid());
  // The output is set to a path in the temp folder named after the pid.
  request.output = kestro::json::from_utf8_lossy((kestro::sys::temp_folder() / fmt::format("kestro-live-{}.flv", pid)).native());

  const LinuxHost detected = LinuxHost::detect(options.render_node);
  std::optional<PortalGrant> grant;
  PortalOutcome outcome = PortalOutcome::not_asked();
  // On Wayland with no portal node known, a screencast grant is requested. Granted or failed, the
  // outcome goes to select_capture_host, which decides the host.
  if (detected.wayland && (!detected.portal_node || detected.portal_node->empty())) {
    auto granted = open_xdg_portal_screencast(request.show_cursor, stop, std::nullopt, options.portal);
    if (granted) {
      outcome = PortalOutcome::granted(granted->node);
      grant.emplace(std::move(*granted));
    } else {
      outcome = PortalOutcome::failed(std::move(granted.error()));
    }
  }
  auto host = select_capture_host(detected, std::move(outcome));
  if (!host) return std::unexpected(std::move(host.error()));
  ScreenStream stream;
  stream.gst_launch = options.gst_launch;
  stream.bubble = options.bubble.get();
  // The PipeWire descriptor from the grant is used only when the chosen host is Wayland. grant
  // stays held until this function returns.
  if (grant && host->wayland) stream.pipewire_fd = grant->pipewire_fd;

  auto folder = progress_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));

  // Held through every run and restart. stop is checked again after taking it because the wait for
  // the gate can be long.
  std::unique_lock gate(CAPTURE_GATE);
  if (stop.cancelled()) return std::unexpected(EngineError::capture_failed("stream cancelled"));

  bool ever_up = false;
  std::uint32_t restarts = 0;
  while (true) {
    // Each run has its own file, numbered by restarts, so a new ffmpeg never appends to an old
    // one's progress.
    const fs::path progress_path = folder->path() / fmt::format("kestro-live-{}-{}.progress", pid, restarts);
    RunOutcome run =
        run_live_ffmpeg(request, *host, stream, address, progress_path, stop, live, figures, ever_up);
    ever_up = ever_up || run.frames;
    std::error_code ignored;
    if (run.kind == RunOutcome::Kind::Failed) {
      fs::remove(progress_path, ignored);
      return std::unexpected(std::move(run.error));
    }
    if (run.kind == RunOutcome::Kind::Stopped) {
      fs::remove(progress_path, ignored);
      // A stop is success only if some run ever showed frames.
      if (!ever_up) return std::unexpected(EngineError::capture_failed("stream cancelled"));
      return {};
    }
    // An end is restarted only once the stream was up and fewer than 5 restarts were made. After
    // the sixth run, restarts is 5 and the log shows runs=6.
    if (!ever_up || restarts >= kMaxRestarts) {
      fs::remove(progress_path, ignored);
      spdlog::warn("live encoder ended runs={} err=\"{}\"", restarts + 1,
                   kestro::json::last_chars(run.errors, kLoggedChars));
      return std::unexpected(publish::finish_live_encoder(address, kEncoderFailed, run.errors));
    }
    // Drops from the finished ffmpeg move into the carried total, so the shown count keeps growing
    // across processes.
    const std::uint64_t old_drops = figures.process_drops.exchange(0);
    figures.carried_drops.fetch_add(old_drops);
    ++restarts;
    figures.retries.store(restarts);
    figures.reconnecting.store(true);
    spdlog::info("live encoder ended; restarting restart={}", restarts);
    // The pause between runs ends early on stop, which then counts as success because the stream
    // was up.
    const bool stopped = stop.wait_for(options.restart_pause);
    fs::remove(progress_path, ignored);
    if (stopped) return {};
  }
}

}  // namespace kestro::capture

namespace kestro::capture::publish {

namespace detail_progress {

// Returns true when the file is missing, since ffmpeg may not have made it yet. Returns false only
// when an existing file cannot be opened.
bool ProgressReader::poll() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return !std::filesystem::exists(path_);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size < offset_) {  // the file was started again
    offset_ = 0;
    partial_.clear();
  }
  if (size == offset_) return true;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string added(size - offset_, '\0');
  in.read(added.data(), static_cast<std::streamsize>(added.size()));
  // Fewer bytes may arrive than the size promised, and the offset moves only by what was read.
  added.resize(static_cast<std::size_t>(in.gcount()));
  offset_ += added.size();
  partial_ += added;
  std::size_t start = 0;
  while (true) {
    // \r and \n both end a line, so "\r\n" yields one empty line, which tally_ is also given.
    const std::size_t end = partial_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    const std::string_view line(partial_.data() + start, end - start);
    tally_.line(line);
    // Frames are looked for only until the first is found, and progress_has_frame is asked only
    // about lines holding "frame=".
    if (!has_frame_ && line.find("frame=") != std::string_view::npos) has_frame_ = progress_has_frame(line);
    start = end + 1;
  }
  // An unfinished last line stays in partial_ for the next poll.
  partial_.erase(0, start);
  return true;
}

}  // namespace detail_progress

// Checks the address and stop before anything is started, resets the figures, then runs the
// prepared request.
std::expected<void, EngineError> publish_prepared(std::string_view address, const RecordRequest& request,
                                                  const kestro::sys::CancelToken& stop,
                                                  const kestro::sys::ReadySignal& live, LiveFigures& figures,
                                                  const PublishOptions& options) {
  if (auto ok = check_live_url(address); !ok) return std::unexpected(std::move(ok.error()));
  if (stop.cancelled()) return std::unexpected(EngineError::capture_failed("stream cancelled"));
  figures.reset();
  return publish_request(prepare_live_request(request), stop, live, figures, address, options);
}

}  // namespace kestro::capture::publish
