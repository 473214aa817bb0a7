// What rendering click zooms costs ffmpeg: a 10 s 1080p30 range (lavfi testsrc2) through the zoom filter
// with 1, 10 and 50 zoomed clicks spread over the range, each run followed by the same command with a constant
// zoompan of the same size (the bare peer), once zoomed in by 1.5 all the time and once not zoomed at all
// (zoompan then scales nothing). Every filter text goes to ffmpeg as a filter script file: with 50 clicks it is
// longer than the 128 KiB one argument may hold.
//   time         wall-clock seconds of the zoom filter's ffmpeg run (manual time)
//   bare_s       the peer zoomed by 1.5, measured right after it in the same iteration
//   flat_s       the peer at zoom 1, measured right after that
//   ratio        zoom filter / peer zoomed by 1.5, over all iterations
//   ratio_flat   zoom filter / peer at zoom 1
//   text_bytes   length of the zoom filter text

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestro::project::ClickEvent;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;
constexpr std::uint64_t RANGE_MS = 10000;

std::vector<ClickEvent> spread_clicks(int count) {
  std::vector<ClickEvent> events;
  for (int i = 0; i < count; ++i) {
    const auto time_ms = static_cast<std::uint64_t>((i + 0.5) * RANGE_MS / count);
    events.push_back(ClickEvent{.id = "click-" + std::to_string(i + 1),
                                .time_ms = time_ms,
                                .x = static_cast<std::int32_t>(100 + (i * 373) % 1700),
                                .y = static_cast<std::int32_t>(80 + (i * 211) % 900),
                                .display_id = 0,
                                .button = 0,
                                .kind = "single",
                                .key = {},
                                .zoom = kestro::project::default_zoom()});
  }
  return events;
}

// Seconds ffmpeg takes over the range with the filter script at `script`; negative when it failed.
double run_ffmpeg(const std::string& ffmpeg, const std::filesystem::path& script) {
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg;
  spec.args = {"-v",  "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-filter_script:v",
               script.string(), "-f", "null", "-"};
  const auto start = Clock::now();
  const auto out = kestro::sys::run(spec, 300s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!out || !out->status.success()) return -1;
  return seconds;
}

void BM_ZoomFilter(benchmark::State& state) {
  const auto ffmpeg = kestro::sys::find_program("ffmpeg");
  auto dir = kestro::sys::TempDir::create({}, "kestro-zoom-bench-");
  if (!ffmpeg || !dir) {
    state.SkipWithError("ffmpeg or a temporary folder is missing");
    return;
  }
  const auto text = kestro::project::zoom_filter(WIDTH, HEIGHT, spread_clicks(static_cast<int>(state.range(0))), 0,
                                                 30, RANGE_MS);
  const std::string bare = "zoompan=z='1.5':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1920x1080:fps=30";
  const auto zoom_script = dir->path() / "zoom.txt";
  const std::string flat = "zoompan=z='1':x='0':y='0':d=1:s=1920x1080:fps=30";
  const auto bare_script = dir->path() / "bare.txt";
  const auto flat_script = dir->path() / "flat.txt";
  if (!text || !kestro::sys::write_file_atomic(zoom_script, *text) ||
      !kestro::sys::write_file_atomic(bare_script, bare) || !kestro::sys::write_file_atomic(flat_script, flat)) {
    state.SkipWithError("no filter text");
    return;
  }
  double zoom_total = 0;
  double bare_total = 0;
  double flat_total = 0;
  for (auto _ : state) {
    const double zoom_s = run_ffmpeg(ffmpeg->string(), zoom_script);
    const double bare_s = run_ffmpeg(ffmpeg->string(), bare_script);
    const double flat_s = run_ffmpeg(ffmpeg->string(), flat_script);
    if (zoom_s < 0 || bare_s < 0 || flat_s < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(zoom_s);
    zoom_total += zoom_s;
    bare_total += bare_s;
    flat_total += flat_s;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_s"] = bare_total / n;
  state.counters["flat_s"] = flat_total / n;
  state.counters["ratio"] = zoom_total / bare_total;
  state.counters["ratio_flat"] = zoom_total / flat_total;
  state.counters["text_bytes"] = static_cast<double>(text->size());
}

BENCHMARK(BM_ZoomFilter)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
