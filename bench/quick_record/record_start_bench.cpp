// How long the Record button takes, on a private 1920x1080 X server and sound server with the real ffmpeg:
//   program  from invoking "start_recording" through the dispatcher, as the page does, with the Studio's live
//            preview running and showing pictures, to its answer "recording" (the preview's hand-over, the
//            capture request, the live-take worker, host detection, planning, ffmpeg's start, its first
//            progress frame, and noticing it)
//   bare     the same ffmpeg arguments (planned beforehand from the same capture request, not timed) started
//            directly on the same Studio screen (the preview running and showing pictures), until the progress
//            file first shows a frame (looked at every 2 ms): what ffmpeg alone needs there
// The two sides alternate round by round (the first side of each round swaps), in one run, so they see the
// same machine; medians are printed with the load average. A first round of both, not counted, warms the
// servers and the disk cache (the very first take of a sound server starts a second later).
// ffmpeg's own start (0.5 to 2.5 s here, from one round to the next, on both sides) dwarfs the program's part,
// so the program side also gives what follows ffmpeg's first frame:
//   after frame  from the write of the take's first progress report (the progress file's time once the answer
//                is in; ffmpeg writes its next report half a second later) to the answer. The file system
//                stamps times from a clock that may lag a tick behind: a few ms too long at most.
//   before exec  from the invoke to ffmpeg's exec, seen among this process's children (looked at every ms);
//                with the above, the program's own part, and the rest ffmpeg's own start.
//
//   record_start_bench [--rounds N]   (default 5)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_request/capture_request.hpp"
#include "kestro/capture/linux_plan.hpp"
#include "kestro/sys/file.hpp"
#include "measure.hpp"
#include "preview/preview_commands.hpp"
#include "recording/capture_engine.hpp"
#include "session/capture_services.hpp"
#include "take_timing.hpp"
#include "take_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestro::bench::Clock;

kestro::testing::XvfbServer::Options full_hd() {
  kestro::testing::XvfbServer::Options screen;
  screen.width = 1920;
  screen.height = 1080;
  return screen;
}

// The shared set-up on a 1080p screen, its takes encoded in software (a render node that does not exist).
struct World : kestro::bench::TakeWorld {
  kestro::capture::RecordOptions options;

  World() : TakeWorld("kestrova-record-start-bench-", std::nullopt, full_hd()) {
    if (!error.empty()) return;
    options.render_node = (dir->path() / "no-render-node").string();
    session->services.capture.take_engine = [o = options] {
      return std::make_shared<kestrova::recording::CaptureEngine>(o);
    };
  }

  // True once the Studio's preview shows a picture (looked at every 10 ms, up to 20 s).
  bool preview_shows() const {
    const auto give_up = Clock::now() + 20s;
    while (Clock::now() < give_up) {
      const auto frame = kestrova::preview::preview_frame(*session, 0);
      if (frame && !frame->jpeg.empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// The Studio as the user sees it before a take: the preview has been showing pictures for a second.
bool studio_shown(World& w, std::string& why) {
  if (auto started = kestrova::preview::restart_preview_now(*w.session); !started || !w.preview_shows()) {
    why = "the preview showed no picture";
    return false;
  }
  std::this_thread::sleep_for(1s);
  return true;
}

// Milliseconds from the last write of the take's progress file to `answered`; none without exactly one
// progress report in the file (a later report would hide the first frame's).
std::optional<double> after_first_frame(const World& w, fs::file_time_type answered) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(w.takes(), ec)) {
    if (entry.path().extension() != ".progress") continue;
    const std::string text = kestro::sys::read_file(entry.path()).value_or("");
    std::size_t reports = 0;
    for (auto at = text.find("progress="); at != std::string::npos; at = text.find("progress=", at + 1)) ++reports;
    const auto written = fs::last_write_time(entry.path(), ec);
    if (ec || reports != 1) return std::nullopt;
    return std::chrono::duration<double, std::milli>(answered - written).count();
  }
  return std::nullopt;
}

// The children of this process (the program runs in it), over all its threads.
std::set<int> children() {
  std::set<int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::istringstream in(kestro::sys::read_file(task.path() / "children").value_or(""));
    for (int pid = 0; in >> pid;) out.insert(pid);
  }
  return out;
}

// Watches, every millisecond, for the take's ffmpeg to appear among this process's children: a child that was
// not there before and whose command line carries "-progress" (a forked child shows the bench's own command line
// until its exec). `exec_at` is when it was first seen.
class SpawnWatch {
 public:
  SpawnWatch() : before_(children()), thread_([this] { run(); }) {}
  SpawnWatch(const SpawnWatch&) = delete;
  SpawnWatch& operator=(const SpawnWatch&) = delete;
  ~SpawnWatch() { finish(); }

  std::optional<Clock::time_point> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return exec_at_;
  }

 private:
  void run() {
    while (!stop_ && !exec_at_) {
      for (const int pid : children()) {
        if (before_.contains(pid)) continue;
        const std::string line =
            kestro::sys::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline").value_or("");
        if (line.find(std::string_view("-progress\0", 10)) != std::string::npos) {
          exec_at_ = Clock::now();
          break;
        }
      }
      if (!exec_at_) std::this_thread::sleep_for(1ms);
    }
  }

  std::set<int> before_;
  std::atomic<bool> stop_{false};
  std::optional<Clock::time_point> exec_at_;
  std::thread thread_;
};

// What one program round tells beyond its answer: the program's own time before ffmpeg's exec and after its
// first frame, and ffmpeg's own time in between.
struct ProgramParts {
  std::vector<double> before_exec, after_frame, own, ffmpeg;
};

// One "start_recording" on the Studio screen; the take is stopped and removed afterwards. `parts` gets the
// round's split when it can be told.
std::optional<double> program_side(World& w, std::string& why, ProgramParts& parts) {
  if (!studio_shown(w, why)) return std::nullopt;
  SpawnWatch spawn;
  const auto asked = Clock::now();
  const auto started = kestro::bench::call(*w.session, "start_recording");
  const auto answered_at = Clock::now();
  const double seconds = std::chrono::duration<double>(answered_at - asked).count();
  const auto answered = fs::file_time_type::clock::now();
  const auto exec_at = spawn.finish();
  if (started.body != "\"recording\"") {
    why = "start_recording: " + started.body;
    return std::nullopt;
  }
  if (const auto ms = after_first_frame(w, answered)) {
    parts.after_frame.push_back(*ms);
    if (exec_at) {
      const double before = std::chrono::duration<double, std::milli>(*exec_at - asked).count();
      const double total = std::chrono::duration<double, std::milli>(answered_at - asked).count();
      parts.before_exec.push_back(before);
      parts.own.push_back(before + *ms);
      parts.ffmpeg.push_back(total - before - *ms);
      std::printf("  before exec %.1f ms, after first frame %.1f ms\n", before, *ms);
    }
  }
  const auto stopped = kestro::bench::call(*w.session, "stop_recording");
  w.clear_takes();
  if (stopped.body != "\"stopped\"") {
    why = "stop_recording: " + stopped.body;
    return std::nullopt;
  }
  return seconds;
}

// Bare ffmpeg with the take's arguments, on the Studio screen.
std::optional<double> bare_side(World& w, int n, std::string& why) {
  const fs::path output = w.takes() / ("bare-" + std::to_string(n) + ".mp4");
  auto request = kestrova::capture_request::studio_capture_request(*w.session, output, std::nullopt);
  if (!request) {
    why = request.error();
    return std::nullopt;
  }
  request->apply_take_plan();
  const auto host = kestro::capture::LinuxHost::detect(w.options.render_node);
  if (!studio_shown(w, why)) return std::nullopt;
  const auto seconds = kestro::bench::bare_ffmpeg_to_frame(*request, host);
  w.clear_takes();
  std::error_code ec;
  fs::remove(output, ec);
  if (!seconds) {
    why = seconds.error();
    return std::nullopt;
  }
  return *seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
      std::fprintf(stderr, "usage: record_start_bench [--rounds N]\n");
      return 2;
    }
  }
  static World w;
  if (!w.error.empty()) {
    std::fprintf(stderr, "record_start_bench: %s\n", w.error.c_str());
    return 1;
  }
  const std::string load_before = kestro::bench::load_average();
  std::vector<double> program, bare;
  ProgramParts parts;
  {
    std::string why;
    ProgramParts warm_up;
    if (!program_side(w, why, warm_up) || !bare_side(w, -1, why)) {
      std::fprintf(stderr, "record_start_bench: %s\n", why.c_str());
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    std::string why;
    for (int side = 0; side < 2; ++side) {
      const bool program_turn = (side == 0) == (round % 2 == 0);
      const auto seconds = program_turn ? program_side(w, why, parts) : bare_side(w, round, why);
      if (!seconds) {
        std::fprintf(stderr, "record_start_bench: %s\n", why.c_str());
        return 1;
      }
      (program_turn ? program : bare).push_back(*seconds * 1000.0);
      std::printf("round %d %-7s %8.1f ms\n", round + 1, program_turn ? "program" : "bare", *seconds * 1000.0);
      std::fflush(stdout);
    }
  }
  kestrova::preview::stop_preview(*w.session);
  const double p = kestro::bench::median(program);
  const double b = kestro::bench::median(bare);
  std::printf("start_recording answer:            median %.1f ms\n", p);
  std::printf("bare ffmpeg first progress frame: median %.1f ms\n", b);
  // ffmpeg's own start varies by a second from round to round on both sides (its progress reports come every
  // half second), so the program's own part is also given apart: the time before ffmpeg's exec and after its
  // first progress report.
  std::printf("program after the first frame:    median %.1f ms (%zu of %d rounds told)\n",
              kestro::bench::median(parts.after_frame), parts.after_frame.size(), rounds);
  std::printf("program before ffmpeg's exec:     median %.1f ms (%zu of %d rounds told)\n",
              kestro::bench::median(parts.before_exec), parts.before_exec.size(), rounds);
  std::printf("program's own part (both):        median %.1f ms; ffmpeg exec to first frame in the program "
              "rounds: median %.1f ms\n",
              kestro::bench::median(parts.own), kestro::bench::median(parts.ffmpeg));
  std::printf("difference %+.1f ms, ratio %.2fx, %d rounds, load %s -> %s\n", p - b, b > 0 ? p / b : 0.0, rounds,
              load_before.c_str(), kestro::bench::load_average().c_str());
  return 0;
}
