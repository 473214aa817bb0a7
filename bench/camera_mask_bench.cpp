// What the live camera bubble's shape costs: the overlay graph custom_camera_overlay writes for a round or
// rounded bubble of 28% by 34% of a 1080p screen (with and without its ring), run by the real ffmpeg over a
// recorded 640x480 camera file and a 1080p screen, beside the one-pass form that works the shape out on every
// frame (geq=lum='if(ring,188,p(X,Y))':...:a='if(inside,255,0)') and beside a square bubble, which has no
// shape to cut. The cost per frame is the processor time (user and system) of a run over 150 frames less that
// of a run over one frame, divided by 149, so ffmpeg's start is left out; peak memory is each run's, from
// /usr/bin/time.
//   ms_built, ms_one_pass, ms_square   processor milliseconds per frame
//   one_pass_x_built                   how many times the built graph's cost the one-pass form's is
//   MiB_built, MiB_one_pass            peak memory of the 150-frame runs

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "one_pass_shape.hpp"
#include "timed_child.hpp"

namespace {

using namespace kestro::capture;

constexpr int FRAMES = 150;

struct Look {
  const char* name;
  BubblePaint paint;
};

const Look LOOKS[] = {
    {"circle", {true, false, false, false}},
    {"circle with ring", {true, false, true, false}},
    {"rounded square", {false, true, false, false}},
    {"rounded square with ring", {false, true, true, false}},
};

const std::filesystem::path* camera_file() {
  static std::optional<kestro::sys::TempDir> dir = [] {
    auto made = kestro::sys::TempDir::create({}, "kestro-mask-bench-");
    std::optional<kestro::sys::TempDir> kept;
    if (!made) return kept;
    kestro::sys::ProcessSpec spec;
    spec.program = "ffmpeg";
    spec.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=30:d=" + std::to_string(FRAMES / 30 + 1),
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 (made->path() / "camera.mp4").string()};
    const auto out = kestro::sys::run(spec, std::chrono::seconds(300));
    if (out && out->status.success()) kept.emplace(std::move(*made));
    return kept;
  }();
  static const std::filesystem::path path = dir ? dir->path() / "camera.mp4" : std::filesystem::path();
  return dir ? &path : nullptr;
}

// What ffmpeg running the graph over `frames` frames costs.
kestro::bench::ChildCost run(const std::string& graph, int frames) {
  return kestro::bench::timed_child(
      "ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-i",
                 camera_file()->string(), "-filter_complex", graph, "-map", "[vout]", "-frames:v",
                 std::to_string(frames), "-f", "null", "-"});
}

// Processor milliseconds per frame beyond ffmpeg's start, and the peak memory of the long run in MiB.
std::pair<double, double> per_frame(const std::string& graph) {
  const auto many = run(graph, FRAMES);
  const auto one = run(graph, 1);
  if (many.seconds < 0 || one.seconds < 0) return {-1, 0};
  return {(many.cpu_seconds - one.cpu_seconds) / (FRAMES - 1) * 1000.0, many.peak_mib};
}

void BM_BubbleShape(benchmark::State& state) {
  const Look& l = LOOKS[state.range(0)];
  state.SetLabel(l.name);
  if (camera_file() == nullptr) return state.SkipWithError("no camera file");
  RecordRequest request;
  request.regions = {kestro::capture::NormRect{0, 0, 10000, 10000}, kestro::capture::NormRect{7000, 6000, 2800, 3400}};
  const auto graph = custom_camera_overlay(request, ScreenSize{1920, 1080}, "", l.paint);
  const auto square = custom_camera_overlay(request, ScreenSize{1920, 1080}, "", BubblePaint{});
  if (!graph || !square) return state.SkipWithError("no graph");
  const auto from = graph->find(",format=yuva420p,extractplanes=");
  const auto to = graph->find("alphamerge");
  if (from == std::string::npos || to == std::string::npos) return state.SkipWithError("no shape in the graph");
  const std::string plain = graph->substr(0, from) + test::one_pass_shape(l.paint) + graph->substr(to + 10);
  std::pair<double, double> built, pass, bare;
  for (auto _ : state) {
    built = per_frame(*graph);
    pass = per_frame(plain);
    bare = per_frame(*square);
    if (built.first < 0 || pass.first < 0 || bare.first < 0) return state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(built.first / 1000.0);
  }
  state.counters["ms_built"] = built.first;
  state.counters["ms_one_pass"] = pass.first;
  state.counters["ms_square"] = bare.first;
  state.counters["one_pass_x_built"] = pass.first / built.first;
  state.counters["MiB_built"] = built.second;
  state.counters["MiB_one_pass"] = pass.second;
}
BENCHMARK(BM_BubbleShape)->DenseRange(0, 3)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
