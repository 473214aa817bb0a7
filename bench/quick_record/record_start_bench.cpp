// How long the Record button takes, on a private 1920x1080 X server and sound server with the real ffmpeg:
//   program  from invoking "start_recording" through the dispatcher, as the page does, with the Studio's live
//            preview running and showing pictures, to its answer "recording" (the preview's hand-over, the
//            capture request, the live take, host detection, planning, ffmpeg's start, its first
//            progress frame, and noticing it)
//   bare     the same ffmpeg arguments (planned beforehand from the same capture request, not timed) started
//            directly on the same Studio screen (the preview running and showing pictures), until the
//            progress file first shows a frame (looked at every 2 ms): what ffmpeg alone needs there
// The sides take turns round by round (the first side of each round moves on by one), in one run, so they see
// the same machine; medians are printed with the load average. A first round of every side, not counted,
// warms the servers and the disk cache (the very first take of a sound server starts a second later).
//   quiet    bare ffmpeg on a quiet screen (the preview stopped a second before), three ways: the take's
//            arguments (both inputs), its picture alone (the same request without sound) and its sound alone
//            (the take's sound inputs encoded as the take does, ready at ffmpeg's first progress report,
//            since a file of sound alone counts no frames): the slower input alone is what a start cannot
//            undercut
// Before each side the bench pauses for a random time up to 2 s: the test sound server's null sink renders up
// to 2 s ahead while nobody records it, so a recorder of its monitor gets its first sound at a point of that
// cycle, and a fixed rhythm would hand every side the same point. While the Studio is shown the program keeps
// that sink paced in short blocks (kestro::capture::SinkPacer), for every side above alike; two sides more
// show what the pace is worth:
//   unpaced  bare ffmpeg on a quiet screen with the Studio out of sight (its preview and the sink's pace
//            ended), the take's arguments and its sound alone, each after a random pause once the pace has
//            ended; the Studio is shown again afterwards, and the sink given one of its longest blocks (2 s)
//            to take up the pace again before the next side
// ffmpeg's own start (0.5 to 2.5 s here, from one round to the next, on both sides) dwarfs the program's
// part, so the program side also gives what follows ffmpeg's first frame:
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
#include <random>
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
    session->services.capture.take_engine = [o = options](kestrova::session::AppSession& taking) {
      return kestrova::recording::capture_engine(taking, o);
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
    for (auto at = text.find("progress="); at != std::string::npos; at = text.find("progress=", at + 1))
      ++reports;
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
// not there before and whose command line carries "-progress" (a forked child shows the bench's own command
// line until its exec). `exec_at` is when it was first seen.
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

// The Studio before a take without its preview: nothing else grabs the screen.
void screen_quiet(World& w) {
  kestrova::preview::stop_preview(*w.session);
  std::this_thread::sleep_for(1s);
}

// What a quiet-screen side starts: the take's inputs, the picture alone or the sound alone.
enum class Inputs { Both, Picture, Sound };

// The sound alone: the take's sound inputs (every "-f pulse -i NAME" of its arguments), mixed as the take
// mixes two, encoded as the take encodes them, into `output`.
std::vector<std::string> sound_alone_args(const std::vector<std::string>& take, const fs::path& output) {
  std::vector<std::string> args{"-nostdin", "-y"};
  int sources = 0;
  for (std::size_t i = 0; i + 3 < take.size(); ++i) {
    if (take[i] == "-f" && take[i + 1] == "pulse" && take[i + 2] == "-i") {
      args.insert(args.end(), {"-thread_queue_size", "1024", "-f", "pulse", "-i", take[i + 3]});
      ++sources;
    }
  }
  if (sources == 2) {
    args.insert(args.end(),
                {"-filter_complex", "[0:a][1:a]amix=inputs=2:duration=longest[aout]", "-map", "[aout]"});
  }
  args.insert(args.end(), {"-c:a", "aac", output.string()});
  return args;
}

// Where a bare side runs: beside the Studio's preview, on a quiet screen, or on a quiet screen with the
// Studio out of sight (its sound sink not paced).
enum class Screen { Studio, Quiet, Unpaced };

// The Studio out of sight: the preview and the sound sink's pace end. Then a random pause up to 2 s, so that
// the side meets the sink's long blocks at a random point.
void studio_out_of_sight(World& w, std::mt19937& random) {
  kestrova::preview::set_preview_seen(*w.session, false);
  kestrova::preview::wait_for_preview_sight(*w.session);
  std::this_thread::sleep_for(1s);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
}

// The Studio shown again, and the sink given time to render one of its longest blocks, after which it keeps
// the pace.
void studio_in_sight(World& w) {
  kestrova::preview::set_preview_seen(*w.session, true);
  kestrova::preview::wait_for_preview_sight(*w.session);
  std::this_thread::sleep_for(2100ms);
}

// Bare ffmpeg with the take's arguments, or with its picture or its sound alone (planned before the clock
// starts).
std::optional<double> bare_side(World& w, Screen screen, Inputs inputs, int n, std::string& why,
                                std::mt19937& random) {
  const fs::path output = w.takes() / ((screen == Screen::Studio ? "bare-" : "quiet-") + std::to_string(n) +
                                       (inputs == Inputs::Sound ? ".m4a" : ".mp4"));
  auto request = kestrova::capture_request::studio_capture_request(*w.session, output, std::nullopt);
  if (!request) {
    why = request.error();
    return std::nullopt;
  }
  request->apply_take_plan();
  if (inputs == Inputs::Picture) request->system_audio = request->microphone = false;
  const auto host = kestro::capture::LinuxHost::detect(w.options.render_node);
  auto args = kestro::capture::linux_ffmpeg_args_for(*request, host);
  if (!args) {
    why = args.error().to_string();
    return std::nullopt;
  }
  if (inputs == Inputs::Sound) {
    *args = sound_alone_args(*args, output);
    if (args->size() <= 5) {
      why = "the take records no sound";
      return std::nullopt;
    }
  }
  if (screen == Screen::Quiet) {
    screen_quiet(w);
  } else if (screen == Screen::Unpaced) {
    studio_out_of_sight(w, random);
  } else if (!studio_shown(w, why)) {
    return std::nullopt;
  }
  const auto progress = kestro::capture::progress_path_for(output);
  const auto seconds =
      inputs == Inputs::Sound
          ? kestro::bench::bare_ffmpeg_until(
                std::move(*args), progress,
                [](std::string_view text) { return text.find("progress=") != std::string_view::npos; })
          : kestro::bench::bare_ffmpeg_until(std::move(*args), progress, [](std::string_view text) {
              return kestro::capture::progress_has_frame(text);
            });
  w.clear_takes();
  std::error_code ec;
  fs::remove(output, ec);
  if (screen == Screen::Unpaced) studio_in_sight(w);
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
    } else if (!arg.starts_with(
                   "--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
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
  // The sides of a round, in the order of the first round.
  struct Side {
    const char* name;
    std::vector<double> ms;
  };
  std::vector<Side> sides{{"program", {}}, {"bare", {}},    {"both", {}},         {"picture", {}},
                          {"sound", {}},   {"unpaced", {}}, {"unpaced sound", {}}};
  ProgramParts parts;
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pause_ms(0, 2000);
  const auto run_side = [&](std::size_t side, int round, std::string& why,
                            ProgramParts& into) -> std::optional<double> {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    switch (side) {
      case 0:
        return program_side(w, why, into);
      case 1:
        return bare_side(w, Screen::Studio, Inputs::Both, round, why, random);
      case 2:
        return bare_side(w, Screen::Quiet, Inputs::Both, round, why, random);
      case 3:
        return bare_side(w, Screen::Quiet, Inputs::Picture, round, why, random);
      case 4:
        return bare_side(w, Screen::Quiet, Inputs::Sound, round, why, random);
      case 5:
        return bare_side(w, Screen::Unpaced, Inputs::Both, round, why, random);
      default:
        return bare_side(w, Screen::Unpaced, Inputs::Sound, round, why, random);
    }
  };
  {
    std::string why;
    ProgramParts warm_up;
    for (std::size_t side = 0; side < sides.size(); ++side) {
      if (!run_side(side, -1, why, warm_up)) {
        std::fprintf(stderr, "record_start_bench: %s\n", why.c_str());
        return 1;
      }
    }
  }
  for (int round = 0; round < rounds; ++round) {
    std::string why;
    for (std::size_t turn = 0; turn < sides.size(); ++turn) {
      const std::size_t side = (turn + static_cast<std::size_t>(round)) % sides.size();
      const auto seconds = run_side(side, round, why, parts);
      if (!seconds) {
        std::fprintf(stderr, "record_start_bench: %s\n", why.c_str());
        return 1;
      }
      sides[side].ms.push_back(*seconds * 1000.0);
      std::printf("round %d %-13s %8.1f ms\n", round + 1, sides[side].name, *seconds * 1000.0);
      std::fflush(stdout);
    }
  }
  const std::vector<double>& program = sides[0].ms;
  const std::vector<double>& bare = sides[1].ms;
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
  std::printf(
      "program's own part (both):        median %.1f ms; ffmpeg exec to first frame in the program "
      "rounds: median %.1f ms\n",
      kestro::bench::median(parts.own), kestro::bench::median(parts.ffmpeg));
  std::printf("difference %+.1f ms, ratio %.2fx, %d rounds, load %s -> %s\n", p - b, b > 0 ? p / b : 0.0,
              rounds, load_before.c_str(), kestro::bench::load_average().c_str());
  // On a quiet screen: the take's inputs together against each alone, and the answer against the slower
  // alone.
  const double both = kestro::bench::median(sides[2].ms);
  const double picture = kestro::bench::median(sides[3].ms);
  const double sound = kestro::bench::median(sides[4].ms);
  const double slower = std::max(picture, sound);
  std::printf(
      "quiet screen, bare ffmpeg: both inputs median %.1f ms, picture alone %.1f ms, sound alone %.1f ms\n",
      both, picture, sound);
  std::printf("against the slower input alone: both %.2fx, start_recording answer %.2fx\n",
              slower > 0 ? both / slower : 0.0, slower > 0 ? p / slower : 0.0);
  std::printf(
      "the sound sink not paced (the Studio out of sight): both inputs median %.1f ms, sound alone %.1f ms\n",
      kestro::bench::median(sides[5].ms), kestro::bench::median(sides[6].ms));
  return 0;
}
