// A take's length as the library and the editor find it (media_duration_ms), beside a bare ffprobe of the same
// file with the same arguments, in one run:
//   - a 2-minute 1080p30 MP4 with sound whose movie header is at the end (ffmpeg's default, no +faststart):
//     the box walk finds it with a few preads, whatever lies before it
//   - a 20 s WebM (VP8 and Vorbis): no boxes to walk, so ffprobe is asked
// The files are made once with lavfi sources (not timed).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "library/media.hpp"

namespace {

namespace fs = std::filesystem;

bool run(std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = std::move(args);
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  auto out = kestro::sys::run(spec, std::chrono::minutes(10));
  return out && out->status.success();
}

struct Files {
  kestro::sys::TempDir dir = kestro::sys::TempDir::create({}, "kestrova-media-facts-bench-").value();
  fs::path mp4 = dir.path() / "long take.mp4";
  fs::path webm = dir.path() / "short take.webm";
  std::string error;

  Files() {
    if (!run({"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=s=1920x1080:r=30:d=120", "-f", "lavfi", "-i", "sine=frequency=300:duration=120", "-c:v",
              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", mp4.native()})) {
      error = "could not make the MP4";
    } else if (!run({"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=s=640x360:r=30:d=20", "-f", "lavfi", "-i", "sine=frequency=300:duration=20", "-c:v",
                     "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis", "-shortest",
                     webm.native()})) {
      error = "could not make the WebM";
    }
  }
};

Files& files() {
  static Files f;
  return f;
}

void duration(benchmark::State& state, const fs::path& path) {
  std::uint64_t ms = 0;
  for (auto _ : state) {
    const auto found = kestrova::library::media_duration_ms(path);
    if (!found) return state.SkipWithError("no length");
    ms = *found;
  }
  state.counters["length_ms"] = static_cast<double>(ms);
}

void bare_ffprobe(benchmark::State& state, const fs::path& path) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path.native()};
  for (auto _ : state) {
    auto out = kestro::sys::run(spec, std::chrono::minutes(1));
    if (!out || !out->status.success()) return state.SkipWithError("ffprobe failed");
  }
}

void BM_DurationMp4MovieHeaderAtEnd(benchmark::State& state) {
  if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
  state.counters["mib"] = static_cast<double>(fs::file_size(files().mp4)) / (1 << 20);
  duration(state, files().mp4);
}
BENCHMARK(BM_DurationMp4MovieHeaderAtEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareFfprobeMp4(benchmark::State& state) {
  if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
  bare_ffprobe(state, files().mp4);
}
BENCHMARK(BM_BareFfprobeMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_DurationWebm(benchmark::State& state) {
  if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
  duration(state, files().webm);
}
BENCHMARK(BM_DurationWebm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_BareFfprobeWebm(benchmark::State& state) {
  if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
  bare_ffprobe(state, files().webm);
}
BENCHMARK(BM_BareFfprobeWebm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
