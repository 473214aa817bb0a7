// The take editor's heavy paths.
//
// Waveform: the first waveform of a 60-minute stereo 48 kHz take (two ffmpeg decodes, streamed), beside one
// decode of the same take to raw s16le by ffmpeg run by hand in this run; the same first view through the
// editor's "open", which holds the take's lock for its whole run; warm views from memory and from the side file;
// the process's peak memory before and after the first waveform.
//
// Undo history: an edit and a view of a take whose history holds 20 snapshots of a timeline with 2,000
// transcript cues, beside one parse and rewrite of that history file by the record codec.
//
// The 60-minute take is made once per run: one minute of a 440 Hz tone encoded to AAC, joined 60 times by
// stream copy.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/editor/editor_wave.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::project;
using namespace std::chrono_literals;

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool run_ffmpeg(std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = std::move(args);
  const auto out = kestro::sys::run(spec, 600s);
  return out && out->status.success();
}

// The 60-minute take, made on first use.
struct LongTake {
  kestro::sys::TempDir dir;
  std::filesystem::path take;
};
const LongTake* long_take() {
  static std::optional<LongTake> made = []() -> std::optional<LongTake> {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::nullopt;
    const auto minute = dir->path() / "minute.m4a";
    if (!run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=60", "-af",
                     "volume=4,aformat=channel_layouts=stereo", "-c:a", "aac", "-b:a", "128k", minute.string()})) {
      return std::nullopt;
    }
    std::string list;
    for (int i = 0; i < 60; ++i) list += "file '" + minute.string() + "'\n";
    const auto list_file = dir->path() / "list.txt";
    if (!kestro::sys::write_file_atomic(list_file, list)) return std::nullopt;
    const auto take = dir->path() / "hour.mp4";
    if (!run_ffmpeg({"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list_file.string(), "-c", "copy",
                     take.string()})) {
      return std::nullopt;
    }
    return LongTake{std::move(*dir), take};
  }();
  return made ? &*made : nullptr;
}

void forget_waveform(const std::filesystem::path& take) {
  wave_cache::cache_clear();
  for (const auto& p : wave_json_candidates(take)) std::filesystem::remove(p);
}

void BareDecode60Min(benchmark::State& state) {
  const LongTake* t = long_take();
  if (!t) return state.SkipWithError("could not make the 60-minute take");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    kestro::sys::ProcessSpec spec;
    spec.program = kestro::sys::ffmpeg_bin().native();
    spec.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", t->take.string(), "-vn", "-ac", "2",
                 "-ar", "48000", "-f", "s16le", "-"};
    spec.err = kestro::sys::ProcessSpec::Io::Null;
    spec.on_out = kestro::sys::OutputHandler::chunks([&](std::string_view b) { bytes += b.size(); });
    auto child = kestro::sys::Child::spawn(spec);
    if (!child || !child->wait().success()) return state.SkipWithError("ffmpeg failed");
  }
  state.counters["pcm_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BareDecode60Min)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void FirstWaveform60Min(benchmark::State& state) {
  const LongTake* t = long_take();
  if (!t) return state.SkipWithError("could not make the 60-minute take");
  std::size_t peaks = 0;
  long rss_before = 0, rss_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_waveform(t->take);
    rss_before = max_rss_kib();
    state.ResumeTiming();
    peaks = take_waveform(t->take).size();
    rss_after = max_rss_kib();
  }
  state.counters["peaks"] = static_cast<double>(peaks);
  state.counters["maxrss_before_KiB"] = static_cast<double>(rss_before);
  state.counters["maxrss_after_KiB"] = static_cast<double>(rss_after);
  state.counters["wave_json_bytes"] =
      static_cast<double>(std::filesystem::file_size(wave_json_candidates(t->take).front()));
}
BENCHMARK(FirstWaveform60Min)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The editor's "open" of the take with nothing cached: the take's lock is held for all of it.
void FirstOpenHoldsLock60Min(benchmark::State& state) {
  const LongTake* t = long_take();
  if (!t) return state.SkipWithError("could not make the 60-minute take");
  for (auto _ : state) {
    state.PauseTiming();
    forget_waveform(t->take);
    std::filesystem::remove(editor_doc_path(t->take));
    state.ResumeTiming();
    auto view = edit_take(t->take, "open", kestro::json::Value::object({{"durationMs", 3'600'000}}));
    if (!view || (*view)["waveform"].size() != MAX_PEAKS) return state.SkipWithError("no waveform");
  }
}
BENCHMARK(FirstOpenHoldsLock60Min)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void WarmWaveformFromMemory(benchmark::State& state) {
  const LongTake* t = long_take();
  if (!t) return state.SkipWithError("could not make the 60-minute take");
  if (take_waveform(t->take).empty()) return state.SkipWithError("no waveform");
  for (auto _ : state) benchmark::DoNotOptimize(take_waveform(t->take));
}
BENCHMARK(WarmWaveformFromMemory)->Unit(benchmark::kMicrosecond);

void WarmWaveformFromFile(benchmark::State& state) {
  const LongTake* t = long_take();
  if (!t) return state.SkipWithError("could not make the 60-minute take");
  if (take_waveform(t->take).empty()) return state.SkipWithError("no waveform");
  for (auto _ : state) {
    wave_cache::cache_clear();
    benchmark::DoNotOptimize(take_waveform(t->take));
  }
}
BENCHMARK(WarmWaveformFromFile)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------------------

// A take (not media: its one failed decode is remembered, so its waveform is empty at once) with an editor document and a history of 20 snapshots,
// each holding two copies of a timeline with 2,000 cues, as the editor writes them.
struct EditedTake {
  kestro::sys::TempDir dir;
  std::filesystem::path take;
};
const EditedTake* edited_take() {
  static std::optional<EditedTake> made = []() -> std::optional<EditedTake> {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::nullopt;
    const auto take = dir->path() / "talk.mp4";
    if (!kestro::sys::write_file_atomic(take, "not media")) return std::nullopt;
    Timeline t = quick_timeline(take.string(), 3'600'000, {});
    t.transcript.state = "ready";
    t.transcript.reason = "";
    for (std::uint64_t i = 0; i < 2000; ++i) {
      t.transcript.cues.push_back({i * 1800, i * 1800 + 1700,
                                   "So here we open the settings and pick the recording folder, line " +
                                       std::to_string(i)});
    }
    t.tracks.push_back({"audio", "Audio", "audio", take.string()});
    t.tracks.push_back({"input", "Inputs", "input", ""});
    EditorDoc doc;
    doc.project = "Quick takes";
    doc.timeline = t;
    std::vector<UndoSnap> snaps(UNDO_LIMIT, UndoSnap{.timeline = t, .editor = doc});
    if (!save_all(take, t, doc) || !write_undo(take, snaps)) return std::nullopt;
    (void)take_waveform(take);  // its one decode attempt happens here, not in the first measured edit
    return EditedTake{std::move(*dir), take};
  }();
  return made ? &*made : nullptr;
}

void EditWith20Snapshots(benchmark::State& state) {
  const EditedTake* e = edited_take();
  if (!e) return state.SkipWithError("could not write the history");
  bool hide = true;
  for (auto _ : state) {
    auto view = edit_take(e->take, hide ? "hide" : "show", kestro::json::Value::object({{"track", "audio"}}));
    if (!view || (*view)["undo"] != kestro::json::Value(UNDO_LIMIT)) return state.SkipWithError("edit failed");
    hide = !hide;
  }
  state.counters["history_bytes"] = static_cast<double>(std::filesystem::file_size(edit_undo_path(e->take)));
  state.counters["document_bytes"] = static_cast<double>(std::filesystem::file_size(editor_doc_path(e->take)));
}
BENCHMARK(EditWith20Snapshots)->Iterations(6)->Unit(benchmark::kMillisecond);

void ViewWith20Snapshots(benchmark::State& state) {
  const EditedTake* e = edited_take();
  if (!e) return state.SkipWithError("could not write the history");
  for (auto _ : state) {
    auto view = edit_take(e->take, "get", kestro::json::Value::object());
    if (!view) return state.SkipWithError("view failed");
  }
}
BENCHMARK(ViewWith20Snapshots)->Unit(benchmark::kMillisecond);

// The floor both are measured against: read the history file, parse it, write it back whole.
void HistoryParseAndRewrite(benchmark::State& state) {
  const EditedTake* e = edited_take();
  if (!e) return state.SkipWithError("could not write the history");
  const auto path = edit_undo_path(e->take);
  for (auto _ : state) {
    const auto text = kestro::sys::read_file(path);
    auto snaps = kestro::json::from_str<std::vector<UndoSnap>>(*text);
    if (!snaps) return state.SkipWithError("history did not read");
    const auto out = kestro::json::to_file_text(*snaps);
    if (!out || !kestro::sys::write_file_atomic(path, *out)) return state.SkipWithError("history not written");
  }
}
BENCHMARK(HistoryParseAndRewrite)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
