// Caption export: burning 100 cues into a 60 s 1080p take through export_captions, beside the same ffmpeg
// command run by hand; and "captions_export" without burn on a catalog of 5,000 caption documents, beside a
// bare catalog load and the two sidecar writes alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog_captions.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::project;

// A fixture, built once and shared by every benchmark, holds a temporary folder with a 60 s 1080p
// take made by ffmpeg, a 100-cue caption document, and a library catalog of 5,000 other two-cue
// documents plus the take's own, saved under the catalog lock. The burn benchmarks then re-encode
// that take, while the rest read or write the saved catalog and its sidecars.
constexpr int kDocuments = 5000;

struct Fixture {
  // value() is taken unchecked, so a folder that cannot be made ends the run before any benchmark
  // starts.
  kestro::sys::TempDir dir = kestro::sys::TempDir::create({}, "caption-bench-").value();
  fs::path library = dir.path() / "library";
  fs::path take = dir.path() / "talk.mp4";
  CaptionDocument document;

  Fixture() {
    kestro::sys::ProcessSpec spec;
    spec.program = "ffmpeg";
    spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i", "sine=frequency=300:duration=60", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                 take.native()};
    auto made = kestro::sys::run(spec, std::chrono::minutes(5));
    // A failed take is only reported; the fixture is still built and the burn benchmarks then skip
    // with an error.
    if (!made || !made->status.success()) std::fprintf(stderr, "could not make the take\n");
    // Cues are 550 ms long every 600 ms: cue 0 spans 0–550 ms and cue 99 spans 59400–59950 ms, all
    // inside the 60 s take.
    for (std::uint64_t cue = 0; cue < 100; ++cue) {
      document.status.cues.push_back({cue * 600, cue * 600 + 550, "cue number " + std::to_string(cue)});
    }
    document.status = transcript_from_cues(document.status.cues);
    Catalog catalog = default_catalog();
    for (int i = 0; i < kDocuments; ++i) {
      // Keys run from take-100000.mp4 to take-104999.mp4, so none repeat and the catalog holds
      // 5,000 of them plus the take.
      CaptionDocument& doc = catalog.captions["/home/me/Videos/take-" + std::to_string(100000 + i) + ".mp4"];
      doc.status = transcript_from_cues({{0, 2400, "and this is where the demo starts"}, {2500, 4900, "next"}});
    }
    // Keyed by the same native path that BM_ExportWithoutBurn sends as "path".
    catalog.captions[take.native()] = document;
    // The lock lives to the end of the constructor, so the save happens under it; the save's
    // result is not checked.
    auto lock = lock_catalog(library).value();
    (void)save_catalog(library, catalog);
  }
};

Fixture& fixture() {
  // A function-local static, so the costly setup runs on the first benchmark's call and nowhere
  // else.
  static Fixture f;
  return f;
}

void BM_BurnThroughExport(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto answer = export_captions(f.library, f.take, "talk", f.document, true);
    if (!answer || (*answer)["burned"].as_bool() != true) state.SkipWithError("burn failed");
  }
}
// Only two iterations, since each one is a full 60 s encode.
BENCHMARK(BM_BurnThroughExport)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BurnByHand(benchmark::State& state) {
  Fixture& f = fixture();
  (void)write_caption_export(f.library, "talk", f.document);
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = {"-y",  "-i",   f.take.native(), "-vf", caption_burn_filter(f.library / "talk.srt", f.document.style),
               "-c:a", "copy", (f.dir.path() / "by-hand.mp4").native()};
  for (auto _ : state) {
    auto out = kestro::sys::run(spec, std::chrono::minutes(10));
    if (!out || !out->status.success()) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_BurnByHand)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ExportWithoutBurn(benchmark::State& state) {
  Fixture& f = fixture();
  const kestro::json::Value payload = kestro::json::Value::object({{"path", f.take.native()}});
  for (auto _ : state) {
    auto answer = studio_dispatch(f.library, "captions_export", payload);
    if (!answer) state.SkipWithError("export failed");
  }
}
BENCHMARK(BM_ExportWithoutBurn)->Unit(benchmark::kMillisecond);

void BM_BareCatalogLoad(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(load_catalog(f.library));
}
BENCHMARK(BM_BareCatalogLoad)->Unit(benchmark::kMillisecond);

void BM_SidecarWrites(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(write_caption_export(f.library, "talk", f.document));
}
BENCHMARK(BM_SidecarWrites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
