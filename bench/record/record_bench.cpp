// What a take costs the program, on a private X server (1280x720) and sound server, with the real
// ffmpeg:
//   BM_RecordToReady        from the engine's record call to its ready signal (host detection, planning,
//                           ffmpeg's start, its first progress frame, and the recorder's 50 ms poll)
//   BM_BareFfmpegToFrame    the same ffmpeg arguments (planned beforehand, not timed) started directly,
//                           until its progress file first shows a frame (looked at every 2 ms): what
//                           ffmpeg alone needs
//   BM_TakeCpu30s           CPU time used by this process (ffmpeg not counted) during a 30 s take
// All times are wall-clock per take, reported as manual time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "engine_take.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/engine/record.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "recording_world.hpp"
#include "take_timing.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct World : kestro::bench::RecordingWorld {
  World() : RecordingWorld("kestro-record-bench-") {}
};

World& world() {
  static World w;
  return w;
}

void BM_RecordToReady(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  int n = 0;
  for (auto _ : state) {
    const auto request = w.take_request(n++);
    const Clock::time_point asked = Clock::now();
    auto take = kestro::bench::EngineTake::start(request, w.record_options());
    take.wait_ready(1ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    take.stop.cancel();
    auto report = take.outcome.get();
    if (!report) return state.SkipWithError(report.error().to_string().c_str());
    fs::remove(request.output);
  }
}
BENCHMARK(BM_RecordToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareFfmpegToFrame(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  int n = 0;
  for (auto _ : state) {
    const auto request = w.take_request(100 + n++);
    // The recorder's own arguments, planned for the same host (not timed).
    const auto host = kestro::capture::LinuxHost::detect(w.record_options().render_node);
    const auto seconds = kestro::bench::bare_ffmpeg_to_frame(request, host);
    if (!seconds) return state.SkipWithError(seconds.error().c_str());
    state.SetIterationTime(*seconds);
  }
}
BENCHMARK(BM_BareFfmpegToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TakeCpu30s(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    const auto request = w.take_request(1000);
    auto take = kestro::bench::EngineTake::start(request, w.record_options());
    take.wait_ready(1ms);
    const double cpu_before = kestro::bench::cpu_seconds();
    const Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(30s);
    const double cpu = kestro::bench::cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    take.stop.cancel();
    auto report = take.outcome.get();
    if (!report) return state.SkipWithError(report.error().to_string().c_str());
    state.SetIterationTime(wall);
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    fs::remove(request.output);
  }
}
BENCHMARK(BM_TakeCpu30s)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
