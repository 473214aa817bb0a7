// What a quick take costs the program, through the dispatcher, on a private X server (1280x720) and sound
// server with the real ffmpeg:
//   BM_StartRecordingToAnswer  from invoking "start_recording" to its answer "recording" (the guards, the
//                              preview stop, the capture request with its source listing, the live-take
//                              worker, host detection, planning, ffmpeg's start, its first progress frame,
//                              and the two polls: the recorder's 50 ms and the start's 20 ms)
//   BM_BareFfmpegToFrame       the same ffmpeg arguments (planned beforehand from the same capture request,
//                              not timed) started directly, until the progress file first shows a frame
//                              (looked at every 2 ms): what ffmpeg alone needs
//   BM_TakeCpu30s              CPU time used by this process (ffmpeg not counted) during a 30 s take
//                              started and stopped through the dispatcher
// Times are wall-clock per take, reported as manual time; the two first run in the same process, one after
// the other, so they see the same machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "capture_request/capture_request.hpp"
#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "recording/capture_engine.hpp"
#include "session/capture_services.hpp"
#include "take_timing.hpp"
#include "take_world.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrova::ipc::Answer;

// The shared set-up, and the take engine of the capture stand-in pointed at a render node that does not exist
// (so the take encodes in software, as on a machine without a GPU).
struct World : kestro::bench::TakeWorld {
  kestro::capture::RecordOptions options;

  World() : TakeWorld("kestrova-quick-record-bench-") {
    if (!error.empty()) return;
    options.render_node = (dir->path() / "no-render-node").string();
    session->services.capture.take_engine = [o = options] {
      return std::make_shared<kestrova::recording::CaptureEngine>(o);
    };
  }
};

World& world() {
  static World w;
  return w;
}

Answer call(const std::string& name, const std::string& args = "") {
  return kestro::bench::call(*world().session, name, args);
}

void BM_StartRecordingToAnswer(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    const Clock::time_point asked = Clock::now();
    const Answer started = call("start_recording");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    if (started.body != "\"recording\"") return state.SkipWithError(started.body.c_str());
    const Answer stopped = call("stop_recording");
    if (stopped.body != "\"stopped\"") return state.SkipWithError(stopped.body.c_str());
    w.clear_takes();
  }
}
BENCHMARK(BM_StartRecordingToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareFfmpegToFrame(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  int n = 0;
  for (auto _ : state) {
    // The arguments the take would run with, from the same capture request (not timed).
    const fs::path output = w.dir->path() / "takes" / ("bare-" + std::to_string(n++) + ".mp4");
    auto request = kestrova::capture_request::studio_capture_request(*w.session, output, std::nullopt);
    if (!request) return state.SkipWithError(request.error().c_str());
    request->apply_take_plan();
    const auto host = kestro::capture::LinuxHost::detect(w.options.render_node);
    const auto seconds = kestro::bench::bare_ffmpeg_to_frame(*request, host);
    if (!seconds) return state.SkipWithError(seconds.error().c_str());
    state.SetIterationTime(*seconds);
  }
}
BENCHMARK(BM_BareFfmpegToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TakeCpu30s(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    const Answer started = call("start_recording");
    if (started.body != "\"recording\"") return state.SkipWithError(started.body.c_str());
    const double cpu_before = kestro::bench::cpu_seconds();
    const Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(30s);
    const double cpu = kestro::bench::cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const Answer stopped = call("stop_recording");
    if (stopped.body != "\"stopped\"") return state.SkipWithError(stopped.body.c_str());
    state.SetIterationTime(wall);
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    w.clear_takes();
  }
}
BENCHMARK(BM_TakeCpu30s)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
