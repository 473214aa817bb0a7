// What going live costs the program, through the dispatcher, on a private X server (1280x720) and sound server,
// into nginx with its RTMP module on loopback, with the real ffmpeg:
//   BM_StartStreamToAnswer   from invoking "start_stream" to its answer "started": the guards, the preview stop,
//                            the capture request, the publisher thread, host detection, planning, ffmpeg's
//                            start and connection, its first progress frame, and the runner's rule that the
//                            stream is live once frames have flowed for half a second (so the answer can never
//                            come sooner than about bare + 500 ms)
//   BM_BareFfmpegToFrame     the same live ffmpeg arguments (planned beforehand from the same capture request,
//                            not timed) started directly, until its progress file first shows a frame (looked
//                            at every 2 ms): what ffmpeg alone needs to be up
//   BM_LiveCpu               CPU time of this process (ffmpeg not counted) while live, with "stream_stats"
//                            asked once a second as the front end does
//   BM_ProgressPoll          one poll of the runner's progress reader after ffmpeg appended one block, the
//                            file already 1 KB, 1 MB or 10 MB long (1000 polls, so it grows by 270 KB
//                            meanwhile); BM_ProgressWholeRead beside it reads the
//                            whole file each time, which is what a poll would cost without the kept offset
// Times are wall-clock, reported as manual time; the first two run in the same process one after the other.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "capture_request/capture_request.hpp"
#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "publish_progress.hpp"
#include "streaming/stream_commands.hpp"
#include "take_timing.hpp"
#include "take_world.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrova::ipc::Answer;

constexpr const char* kKey = "bench_stream_key_0123";
constexpr auto kLiveSeconds = 15s;

// The shared set-up with nginx-rtmp, and the "stream-state" events counted.
struct World : kestro::bench::TakeWorld {
  std::shared_ptr<kestro::bench::StreamEnds> ends = kestro::bench::count_stream_ends();

  World() : TakeWorld("kestrova-stream-bench-", kKey) {}
};

World& world() {
  static World w;
  return w;
}

Answer call(const std::string& name, const std::string& args = "") {
  return kestro::bench::call(*world().session, name, args);
}

std::string start_args(const World& w) { return R"({"url":")" + w.url + R"("})"; }

// Stops the stream and waits for its "stream-state", so the runner has let go of the capture gate.
bool stop_and_wait(World& w) {
  const int before = w.ends->count();
  if (call("stop_stream").body != "\"stopped\"") return false;
  return w.ends->wait_for(before + 1, 30s);
}

void BM_StartStreamToAnswer(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    const Clock::time_point asked = Clock::now();
    const Answer started = call("start_stream", start_args(w));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    if (started.body != "\"started\"") return state.SkipWithError(started.body.c_str());
    if (!stop_and_wait(w)) return state.SkipWithError("the stream did not end");
  }
}
BENCHMARK(BM_StartStreamToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareFfmpegToFrame(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  int n = 0;
  for (auto _ : state) {
    // The live arguments the runner would start, from the same capture request (not timed).
    auto request = kestrova::capture_request::studio_capture_request(
        *w.session, kestrova::session::library_of(*w.session) / "live.mp4", std::nullopt);
    if (!request) return state.SkipWithError(request.error().c_str());
    const auto live = kestro::capture::publish::prepare_live_request(*request);
    const auto host = kestro::capture::LinuxHost::detect("/dev/dri/renderD128");
    auto planned = kestro::capture::linux_ffmpeg_args_for(live, host);
    if (!planned) return state.SkipWithError(planned.error().to_string().c_str());
    auto args = kestro::capture::linux_live_output_args(std::move(*planned), w.url + "/" + kKey);
    const std::string target = args.back();
    args.pop_back();
    const fs::path progress = w.dir->path() / ("bare-" + std::to_string(n++) + ".progress");
    args.insert(args.end(), {"-progress", progress.string(), target});
    kestro::sys::ProcessSpec spec;
    spec.program = kestro::sys::ffmpeg_bin().native();
    spec.args = args;
    spec.out = kestro::sys::ProcessSpec::Io::Null;
    spec.err = kestro::sys::ProcessSpec::Io::Null;

    const auto asked = Clock::now();
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return state.SkipWithError("ffmpeg did not start");
    const auto give_up = Clock::now() + 20s;
    while (Clock::now() < give_up &&
           !kestro::capture::progress_has_frame(kestro::sys::read_file(progress).value_or(""))) {
      std::this_thread::sleep_for(2ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    kestro::capture::finish_ffmpeg(*child);
    std::error_code ec;
    fs::remove(progress, ec);
  }
}
BENCHMARK(BM_BareFfmpegToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LiveCpu(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    const Answer started = call("start_stream", start_args(w));
    if (started.body != "\"started\"") return state.SkipWithError(started.body.c_str());
    const double cpu_before = kestro::bench::cpu_seconds();
    const Clock::time_point began = Clock::now();
    std::uint64_t bitrate = 0;
    while (Clock::now() - began < kLiveSeconds) {
      std::this_thread::sleep_for(1s);
      const Answer stats = call("stream_stats");
      if (!stats.ok) return state.SkipWithError(stats.body.c_str());
      bitrate = w.session->streaming.figures->bitrate_kbps.load();
    }
    const double cpu = kestro::bench::cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    if (!stop_and_wait(w)) return state.SkipWithError("the stream did not end");
    state.SetIterationTime(wall);
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["kbps"] = static_cast<double>(bitrate);
  }
}
BENCHMARK(BM_LiveCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// One block as ffmpeg's "-progress" writes it, about 270 bytes.
const std::string& progress_block() {
  static const std::string block =
      "frame=1234\nfps=30.00\nstream_0_0_q=23.0\nbitrate=2500.1kbits/s\ntotal_size=12345678\n"
      "out_time_us=41133333\nout_time_ms=41133333\nout_time=00:00:41.133333\ndup_frames=0\ndrop_frames=3\n"
      "speed=1.00x\nprogress=continue\n";
  return block;
}

// A progress file of about `bytes`, in a folder of its own.
fs::path grown_progress_file(const kestro::sys::TempDir& dir, std::size_t bytes) {
  const fs::path path = dir.path() / ("grown-" + std::to_string(bytes) + ".progress");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < bytes; written += progress_block().size()) out << progress_block();
  return path;
}

void BM_ProgressPoll(benchmark::State& state) {
  auto dir = kestro::sys::TempDir::create({}, "kestrova-progress-bench-");
  if (!dir) return state.SkipWithError("no temporary folder");
  const fs::path path = grown_progress_file(*dir, static_cast<std::size_t>(state.range(0)));
  kestro::capture::publish::detail_progress::ProgressReader reader(path);
  reader.poll();  // the reader has followed the file so far
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (auto _ : state) {
    out << progress_block() << std::flush;  // what ffmpeg adds between two polls (not timed)
    const auto asked = Clock::now();
    benchmark::DoNotOptimize(reader.poll());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
  }
  if (reader.tally().bitrate != 2500) state.SkipWithError("the reader missed the last bitrate");
}
BENCHMARK(BM_ProgressPoll)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20);

void BM_ProgressWholeRead(benchmark::State& state) {
  auto dir = kestro::sys::TempDir::create({}, "kestrova-progress-bench-");
  if (!dir) return state.SkipWithError("no temporary folder");
  const fs::path path = grown_progress_file(*dir, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::string text = kestro::sys::read_file(path).value_or("");
    benchmark::DoNotOptimize(kestro::capture::progress_has_frame(text));
  }
}
BENCHMARK(BM_ProgressWholeRead)->Unit(benchmark::kMicrosecond)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20);

}  // namespace

BENCHMARK_MAIN();
