// What stopping a take costs, on a private X server (1280x720) and sound server with the real ffmpeg, on the
// machine as it is ("busy:0") and with busy loops on twice as many processors as it has ("busy:1"). Each take
// records 5 s after its first frame; the time is from the stop to the end of ffmpeg.
//   BM_StopTake          the recorder: MP4 with its index written at the end, the fastest x264 preset, the
//                        encoder left to catch up with the take, ffmpeg waited for while it works
//   BM_StopBare/form:0   the recorder's ffmpeg arguments with x264's default preset (medium), started directly,
//                        interrupted and waited for: what the take cost before (and "over_4s" is the share of
//                        takes a kill after a fixed 4 s grace cut off, leaving a file without its index)
//   BM_StopBare/form:1   the recorder's arguments writing fragmented MP4 (an empty index first, a fragment per key
//                        frame), which stays playable when ffmpeg is killed
// Counters: bytes of the file, its length by ffprobe (s), the share of files that play (1 = all), and the share
// of stops longer than 4 s (what a kill after a fixed 4 s grace would have cut off).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine_take.hpp"
#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/engine/record.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "measure.hpp"
#include "recording_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestro::bench::Clock;

constexpr auto kTakeLength = 5s;

struct World : kestro::bench::RecordingWorld {
  World() : RecordingWorld("kestro-stop-bench-") {}
};

World& world() {
  static World w;
  return w;
}

// What one stopped take left behind.
struct Stopped {
  double seconds = 0;  // from the stop to ffmpeg's end
  double bytes = 0;
  double length = 0;  // ffprobe's, 0 when the file does not play
};

struct Tally {
  double bytes = 0, length = 0, plays = 0, over_grace = 0;
  int takes = 0;
  void add(const Stopped& s) {
    bytes += s.bytes;
    length += s.length;
    plays += s.length > 0 ? 1 : 0;
    over_grace += s.seconds > 4.0 ? 1 : 0;
    ++takes;
  }
  void report(benchmark::State& state) const {
    const double n = takes > 0 ? takes : 1;
    state.counters["bytes"] = bytes / n;
    state.counters["length_s"] = length / n;
    state.counters["plays"] = plays / n;
    state.counters["over_4s"] = over_grace / n;
  }
};

void measure_file(Stopped& s, const fs::path& file) {
  std::error_code ec;
  s.bytes = static_cast<double>(fs::file_size(file, ec));
  if (auto probed = kestro::testing::probe_media(file)) s.length = probed->duration;
  fs::remove(file, ec);
}

void BM_StopTake(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::optional<kestro::testing::BusyLoops> busy;
  if (state.range(0) != 0) busy.emplace(2 * std::max(1u, std::thread::hardware_concurrency()));
  Tally tally;
  int n = 0;
  for (auto _ : state) {
    const auto request = w.take_request(n++);
    auto take = kestro::bench::EngineTake::start(request, w.record_options());
    take.wait_ready(5ms);
    std::this_thread::sleep_for(kTakeLength);
    const auto asked = Clock::now();
    take.stop.cancel();
    auto report = take.outcome.get();
    Stopped s;
    s.seconds = kestro::bench::since(asked);
    state.SetIterationTime(s.seconds);
    if (!report) return state.SkipWithError(report.error().to_string().c_str());
    measure_file(s, request.output);
    tally.add(s);
  }
  tally.report(state);
  state.counters["load"] = std::stod(kestro::bench::load_average());
}
BENCHMARK(BM_StopTake)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_StopBare(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::optional<kestro::testing::BusyLoops> busy;
  if (state.range(0) != 0) busy.emplace(2 * std::max(1u, std::thread::hardware_concurrency()));
  const auto host = kestro::capture::LinuxHost::detect(w.record_options().render_node);
  Tally tally;
  int n = 100;
  for (auto _ : state) {
    const auto request = w.take_request(n++);
    auto args = kestro::capture::linux_ffmpeg_args_for(request, host);
    if (!args) return state.SkipWithError(args.error().to_string().c_str());
    const fs::path progress = kestro::capture::progress_path_for(request.output);
    const std::string output = args->back();
    args->pop_back();
    if (state.range(1) == 0) {
      const auto preset = std::find(args->begin(), args->end(), "-preset");
      if (preset != args->end()) args->erase(preset, preset + 2);
    } else {
      args->insert(args->end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
    }
    args->insert(args->end(), {"-progress", progress.string(), output});
    kestro::sys::ProcessSpec spec;
    spec.program = kestro::sys::ffmpeg_bin().native();
    spec.args = *args;
    spec.in = kestro::sys::ProcessSpec::Io::Null;
    spec.out = kestro::sys::ProcessSpec::Io::Null;
    spec.err = kestro::sys::ProcessSpec::Io::Null;
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return state.SkipWithError("ffmpeg did not start");
    while (!kestro::capture::progress_has_frame(kestro::sys::read_file(progress).value_or("")) && !child->try_wait()) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(kTakeLength);
    const auto asked = Clock::now();
    child->interrupt();
    (void)child->wait();
    Stopped s;
    s.seconds = kestro::bench::since(asked);
    state.SetIterationTime(s.seconds);
    std::error_code ec;
    fs::remove(progress, ec);
    measure_file(s, output);
    tally.add(s);
  }
  tally.report(state);
  state.counters["load"] = std::stod(kestro::bench::load_average());
}
BENCHMARK(BM_StopBare)
    ->ArgNames({"busy", "form"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
