// Reading and writing a large take timeline: 10,000 click events (a third with zooms), 2,000 transcript cues
// and 1,000 bubble segments, in the pretty form of the files and the compact form of the replies; the value
// form and a whole-timeline copy (what the editor's undo keeps); and the project store's save and load on a
// real temporary folder (atomic write with fsync).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kestro/json/json.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/model/store.hpp"

namespace {

using namespace kestro::project;

// Builds the timeline in plain values: cue i runs from i*1800 to i*1800+1700 ms (cue 2: 3600 to
// 5300), click i sits at i*360 ms, and bubble i fills i*3600 to (i+1)*3600 ms, so bubbles touch
// end to start.
Timeline large_timeline() {
  Timeline t = quick_timeline("/home/ann/Videos/Kestrova/take-2024-05-01.mp4", 3'600'000, {});
  t.transcript.state = "ready";
  t.transcript.reason = "";
  for (int i = 0; i < 2000; ++i) {
    t.transcript.cues.push_back(
        {.start_ms = static_cast<std::uint64_t>(i) * 1800,
         .end_ms = static_cast<std::uint64_t>(i) * 1800 + 1700,
         .text = "So here we open the settings and pick the recording folder, line " + std::to_string(i)});
  }
  for (int i = 0; i < 10000; ++i) {
    // x is (i*37)%3840-100, so it ranges from -100 to 3739 and includes negative values;
    // display_id alternates 1 and 2, button cycles 0 to 2.
    ClickEvent e{.id = "click-" + std::to_string(i + 1),
                 .time_ms = static_cast<std::uint64_t>(i) * 360,
                 .x = (i * 37) % 3840 - 100,
                 .y = (i * 53) % 2160,
                 .display_id = static_cast<std::uint32_t>(1 + i % 2),
                 .button = static_cast<std::uint8_t>(i % 3),
                 .kind = i % 10 == 0 ? "key" : "single",
                 .key = std::nullopt,
                 .zoom = std::nullopt};
    // Same i%10 test as kind, so only "key" clicks carry a key name.
    if (i % 10 == 0) e.key = "Ctrl+S";
    // i%3==0 gives 3,334 zoomed clicks of 10,000; i=0 and i=30 are both keys and zoomed.
    if (i % 3 == 0) e.zoom = ZoomEdit{.magnitude = 0.7f, .duration_ms = 800, .easing = "ease-in-out"};
    t.events.push_back(std::move(e));
  }
  for (int i = 0; i < 1000; ++i) {
    // Odd i are circles without border, even i rounded squares with border; every seventh segment
    // (i=0, 7, 14…) is hidden.
    BubbleSegment s{.id = "bubble-" + std::to_string(i + 1),
                    .start_ms = static_cast<std::uint64_t>(i) * 3600,
                    .end_ms = static_cast<std::uint64_t>(i + 1) * 3600,
                    .x = (i % 100) / 100.0,
                    .y = 1.0 - (i % 50) / 50.0,
                    .size = 0.12 + (i % 48) / 100.0,
                    .shape = i % 2 ? "circle" : "rounded-square",
                    .border = i % 2 == 0,
                    .mirror = false,
                    .hidden = i % 7 == 0,
                    .look = SEGMENT_DEFAULT_LOOK};
    // Overrides the default look's crop per segment, stepping 1.0 to 1.9 in tenths.
    s.look.crop = 1.0 + (i % 10) / 10.0;
    t.bubbles.push_back(std::move(s));
  }
  return t;
}

// Function-local static: built once on first use, and every benchmark reads the same const
// instance, so building stays out of the timed loops.
const Timeline& timeline() {
  static const Timeline t = large_timeline();
  return t;
}

void ReadPretty(benchmark::State& state) {
  // Serialized before the loop so only parsing is timed.
  const std::string text = kestro::json::to_string_pretty(timeline());
  for (auto _ : state) {
    auto t = kestro::json::from_str<Timeline>(text);
    benchmark::DoNotOptimize(t);
  }
  // Throughput counts the whole input text once per iteration; the "bytes" counter records its
  // size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ReadPretty)->Unit(benchmark::kMillisecond);

void ReadCompact(benchmark::State& state) {
  const std::string text = kestro::json::to_string(timeline());
  for (auto _ : state) {
    auto t = kestro::json::from_str<Timeline>(text);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ReadCompact)->Unit(benchmark::kMillisecond);

void WritePretty(benchmark::State& state) {
  // Every iteration serializes the same timeline, so the last size equals each iteration's size.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kestro::json::to_string_pretty(timeline());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WritePretty)->Unit(benchmark::kMillisecond);

void WriteCompact(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kestro::json::to_string(timeline());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteCompact)->Unit(benchmark::kMillisecond);

void ToValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = kestro::json::to_value(timeline());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(ToValue)->Unit(benchmark::kMillisecond);

void CopyTimeline(benchmark::State& state) {
  for (auto _ : state) {
    // Copy construction duplicates every event, cue and bubble, the cost an undo snapshot pays.
    Timeline copy = timeline();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyTimeline)->Unit(benchmark::kMillisecond);

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place; if it fails path_ stays empty and the save benchmarks
    // get an empty folder.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void SaveTimeline(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    // Every iteration writes the same folder again, so from the second run on it replaces an
    // existing file.
    if (!save_timeline(folder.path(), timeline())) state.SkipWithError("save failed");
  }
}
BENCHMARK(SaveTimeline)->Unit(benchmark::kMillisecond);

void LoadTimeline(benchmark::State& state) {
  Folder folder;
  // One untimed save first, so each timed iteration loads the same file.
  if (!save_timeline(folder.path(), timeline())) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto t = load_timeline(folder.path());
    // A failed load marks the benchmark with an error instead of crashing on the empty result.
    if (!t) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(LoadTimeline)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs each benchmark registered above.
BENCHMARK_MAIN();
