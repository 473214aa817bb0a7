// One read-change-write of a large studio catalog (10,000 takes, each with a transcript: about 10 MB of
// pretty text), beside the same bytes parsed and dumped by a general JSON library, and the share of the
// sequence spent in fsync.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

#ifdef KESTRO_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using namespace kestro::project;

constexpr int kTakes = 10000;

Catalog large_catalog() {
  Catalog catalog = default_catalog();
  catalog.projects.emplace_back().id = "proj-1";
  catalog.projects.back().name = "Launch";
  for (int take = 0; take < kTakes; ++take) {
    const std::string path = "/home/me/Videos/take-" + std::to_string(100000 + take) + ".mp4";
    LibraryRow& row = catalog.rows.emplace_back();
    row.path = path;
    row.scene = "screen_and_camera";
    row.created_unix_ms = 1718000000000u + static_cast<std::uint64_t>(take) * 60000u;
    row.thumbnail = path + ".jpg";
    row.tags = {"demo", "launch"};
    row.project_id = take % 2 == 0 ? "proj-1" : "";
    row.title = "Take " + std::to_string(take);
    CaptionDocument& doc = catalog.captions[path];
    doc.status.state = "ready";
    doc.status.reason = "";
    for (std::uint64_t cue = 0; cue < 2; ++cue) {
      doc.status.cues.push_back(
          TranscriptCue{cue * 2500, cue * 2500 + 2400, "and this is where the next part of the demo starts"});
    }
  }
  catalog.seq = 1;
  return catalog;
}

struct Fixture {
  kestro::sys::TempDir dir;
  fs::path folder;
  std::string text;
};

Fixture& fixture() {
  static Fixture f = [] {
    auto dir = kestro::sys::TempDir::create({}, "catalog-bench-");
    if (!dir) std::abort();
    fs::path folder = dir->path() / "library";
    const Catalog catalog = large_catalog();
    if (!update_catalog(folder, [&](Catalog& c) -> std::expected<void, std::string> {
          c = catalog;
          return {};
        })) {
      std::abort();
    }
    std::string text = *write_catalog(catalog);
    return Fixture{std::move(*dir), std::move(folder), std::move(text)};
  }();
  return f;
}

// The change a slider move makes: one project's mix.
std::expected<void, std::string> move_slider(Catalog& catalog) {
  catalog.projects.front().mix.mic = catalog.projects.front().mix.mic > 0.5 ? 0.25 : 0.75;
  return {};
}

void BM_CatalogReadChangeWrite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!update_catalog(f.folder, move_slider)) state.SkipWithError("the write sequence failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
  state.counters["file_MB"] = static_cast<double>(f.text.size()) / 1e6;
}
BENCHMARK(BM_CatalogReadChangeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sequence with the save's steps spelled out (temporary file, write, fsync, rename, folder fsync)
// and the two fsync calls timed: `fsync_share` is the part of the whole read-change-write spent in them.
void BM_CatalogReadChangeWriteFsyncShare(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Fixture& f = fixture();
  const fs::path target = f.folder / CATALOG_FILE;
  const fs::path temp = f.folder / ".bench-timed.tmp";
  Clock::duration total{};
  Clock::duration in_fsync{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto lock = lock_catalog(f.folder);
    auto catalog = load_catalog(f.folder);
    if (!lock || !catalog || !prepare_catalog(*catalog) || !move_slider(*catalog)) {
      state.SkipWithError("the read failed");
      break;
    }
    const auto text = write_catalog(*catalog);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written =
        fd >= 0 && ::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
    const auto sync_start = Clock::now();
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    in_fsync += Clock::now() - sync_start;
    if (fd >= 0) ::close(fd);
    if (!written || !synced || std::rename(temp.c_str(), target.c_str()) != 0)
      state.SkipWithError("the write failed");
    const int dir = ::open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto dir_start = Clock::now();
    if (dir >= 0) ::fsync(dir);
    in_fsync += Clock::now() - dir_start;
    if (dir >= 0) ::close(dir);
    lock->release();
    total += Clock::now() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
  state.counters["fsync_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(in_fsync).count(),
                                                  benchmark::Counter::kAvgIterations);
  state.counters["fsync_share"] =
      total.count() > 0 ? static_cast<double>(in_fsync.count()) / total.count() : 0.0;
}
BENCHMARK(BM_CatalogReadChangeWriteFsyncShare)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the atomic save (temporary file, fsync, rename, folder fsync) of the same bytes.
void BM_CatalogAtomicSaveOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!kestro::sys::write_file_atomic(f.folder / CATALOG_FILE, f.text, 0666))
      state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_CatalogAtomicSaveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parse and pretty-write in memory through the records.
void BM_CatalogParseAndWrite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto catalog = read_catalog(f.text);
    if (!catalog) state.SkipWithError("read failed");
    auto text = write_catalog(*catalog);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_CatalogParseAndWrite)->Unit(benchmark::kMillisecond);

#ifdef KESTRO_HAVE_NLOHMANN
// The same bytes parsed into a general JSON tree (keys in file order) and dumped with the same indent.
void BM_NlohmannParseAndDump(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto doc = nlohmann::ordered_json::parse(f.text);
    auto text = doc.dump(2);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_NlohmannParseAndDump)->Unit(benchmark::kMillisecond);

// The same with its sorted-key tree (ordered_json inserts keys in linear time, which a 10,000-entry map
// feels).
void BM_NlohmannSortedParseAndDump(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(f.text);
    auto text = doc.dump(2);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_NlohmannSortedParseAndDump)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
