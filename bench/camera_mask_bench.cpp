// What the live camera bubble's shape costs: the overlay graph custom_camera_overlay writes for a round or
// rounded bubble of 28% by 34% of a 1080p screen (with and without its ring), run by the real ffmpeg over a
// recorded 640x480 camera file and a 1080p screen, beside the one-pass form that works the shape out on every
// frame (geq=lum='if(ring,188,p(X,Y))':...:a='if(inside,255,0)') and beside a square bubble, which has no
// shape to cut. The cost per frame is a run over 150 frames less a run over one frame, divided by 149, so
// ffmpeg's start is left out; peak memory is each run's, from /usr/bin/time.
//   ms_built, ms_one_pass, ms_square   milliseconds per frame
//   one_pass_x_built                   how many times the built graph's cost the one-pass form's is
//   MiB_built, MiB_one_pass            peak memory of the 150-frame runs

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;

constexpr int FRAMES = 150;

const std::string CIRCLE = "((X+0.5)/W-0.5)*((X+0.5)/W-0.5)+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)";
const std::string ROUND =
    R"(hypot(max(abs(X+0.5-W/2)-(W/2-0.22*min(W\,H))\,0)\,max(abs(Y+0.5-H/2)-(H/2-0.22*min(W\,H))\,0)))";
const std::string RADIUS = R"(0.22*min(W\,H))";

std::string one_pass(const std::string& ring, const std::string& inside) {
  const std::string planes = ring.empty() ? "lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)'"
                                          : "lum='if(" + ring + R"(\,188\,p(X,Y))':cb='if()" + ring +
                                                R"(\,22\,cb(X,Y))':cr='if()" + ring + R"(\,168\,cr(X,Y))')";
  return ",geq=" + planes + ":a='if(" + inside + R"(\,255\,0)')";
}

struct Look {
  const char* name;
  BubblePaint paint;
  std::string mask;
};

const Look& look(int i) {
  static const std::vector<Look> looks = {
      {"circle", {true, false, false, false}, one_pass("", "lte(" + CIRCLE + R"(\,0.25))")},
      {"circle with ring", {true, false, true, false},
       one_pass("gt(" + CIRCLE + R"(\,(0.5-4/min(W\,H))*(0.5-4/min(W\,H)))*lte()" + CIRCLE + R"(\,0.25))",
                "lte(" + CIRCLE + R"(\,0.25))")},
      {"rounded square", {false, true, false, false}, one_pass("", "lte(" + ROUND + R"(\,)" + RADIUS + ")")},
      {"rounded square with ring", {false, true, true, false},
       one_pass("lte(" + ROUND + R"(\,)" + RADIUS + ")*gt(" + ROUND + R"(\,)" + RADIUS + "-4)",
                "lte(" + ROUND + R"(\,)" + RADIUS + ")")},
  };
  return looks[static_cast<std::size_t>(i)];
}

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

// Seconds and peak KiB of ffmpeg running the graph over `frames` frames.
std::pair<double, double> run(const std::string& graph, int frames) {
  kestro::sys::ProcessSpec spec;
  spec.program = "/usr/bin/time";
  spec.args = {"-f", "%M", "ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30",
               "-i", camera_file()->string(), "-filter_complex", graph, "-map", "[vout]", "-frames:v",
               std::to_string(frames), "-f", "null", "-"};
  const auto start = std::chrono::steady_clock::now();
  const auto out = kestro::sys::run(spec, std::chrono::seconds(600));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out || !out->status.success()) return {-1, 0};
  std::string_view err = out->err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
  const auto line = err.rfind('\n');
  return {s, std::atof(std::string(err.substr(line == std::string_view::npos ? 0 : line + 1)).c_str())};
}

// Milliseconds per frame beyond ffmpeg's start, and the peak memory of the long run in MiB.
std::pair<double, double> per_frame(const std::string& graph) {
  const auto many = run(graph, FRAMES);
  const auto one = run(graph, 1);
  if (many.first < 0 || one.first < 0) return {-1, 0};
  return {(many.first - one.first) / (FRAMES - 1) * 1000.0, many.second / 1024.0};
}

void BM_BubbleShape(benchmark::State& state) {
  const Look& l = look(static_cast<int>(state.range(0)));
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
  const std::string plain = graph->substr(0, from) + l.mask + graph->substr(to + 10);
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
