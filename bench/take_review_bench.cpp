// The editor's scrub and the review of a long take, through the dispatcher as the front end calls them, beside
// their parts run bare in the same run.
//
// Scrub: "editor_take" with action "scrub" on a 10-minute MP4 and a 10-minute WebM take, with a catalog of 5,000
// caption documents in the library folder. The editor view measures the take on every call (a box walk for the
// MP4, ffprobe for the WebM) and reads the catalog for the current project's name when the payload names no
// project; the editor screen names it, so each scrub is run both ways. Beside them: a bare ffprobe of the WebM
// (the arguments the length lookup uses), a bare load of the catalog, and a direct `edit_take` scrub of each
// take; also the dispatcher's hop alone and the operation called on this thread. At the end the ratio of each
// dispatched scrub to the sum of its parts is printed.
//
// Review: "review_take" of the 10-minute MP4 (its transcript is deferred: no transcriber runs), beside a bare
// load and save of the catalog (the review files an "edit" recovery offer through the catalog).
//
// The two takes are made once with lavfi at 160x90 and kept beside this program ("take-media/"); later runs
// reuse them. The catalog and the takes' copies live in a temporary KESTROVA_HOME made per run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/storage.hpp"
#include "editor/editor_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "library/media.hpp"
#include "session/session.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int CAPTION_DOCS = 5000;
constexpr std::uint64_t TAKE_MS = 600'000;

// The mean wall time per iteration of each benchmark that ran, in ms, for the ratios printed at the end.
std::map<std::string, double>& means() {
  static std::map<std::string, double> m;
  return m;
}

void keep_mean(benchmark::State& state, const std::string& name, Clock::duration spent) {
  if (state.iterations() == 0 || state.error_occurred()) return;
  means()[name] =
      std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(state.iterations());
}

// The CPU time of the whole process (every thread, this one and the dispatcher's), in ms.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool run_program(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  const auto out = kestro::sys::run(spec, 600s);
  return out && out->status.success();
}

// A 10-minute take in the cache folder beside this program, made when it is missing (written under a temporary
// name and renamed, so an interrupted run leaves no half file behind).
std::optional<fs::path> cached_take(const std::string& name, std::vector<std::string> codecs) {
  std::error_code ec;
  const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path() / "take-media";
  if (ec) return std::nullopt;
  fs::create_directories(dir, ec);
  const fs::path out = dir / name;
  if (fs::is_regular_file(out, ec) && fs::file_size(out, ec) > 0) return out;
  const fs::path part = dir / (name + ".part" + out.extension().string());
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=s=160x90:r=5:d=600", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=600"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), {"-shortest", part.string()});
  if (!run_program("ffmpeg", std::move(args))) return std::nullopt;
  fs::rename(part, out, ec);
  if (ec) return std::nullopt;
  return out;
}

struct Fixture {
  kestro::sys::TempDir home;
  fs::path library;
  fs::path mp4;
  fs::path webm;
};

project::CaptionDocument caption_document(int n) {
  project::CaptionDocument doc;
  doc.status.state = "ready";
  doc.status.reason = "";
  for (std::uint64_t i = 0; i < 12; ++i) {
    doc.status.cues.push_back({i * 2000, i * 2000 + 1800,
                               "Take " + std::to_string(n) + ": here we open the settings and pick a folder"});
  }
  return doc;
}

const Fixture* fixture() {
  static std::optional<Fixture> made = []() -> std::optional<Fixture> {
    const auto mp4 = cached_take("take-10min.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                    "yuv420p", "-c:a", "aac", "-b:a", "48k"});
    const auto webm = cached_take("take-10min.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
                                                      "-b:v", "60k", "-c:a", "libopus", "-b:a", "32k"});
    if (!mp4 || !webm) return std::nullopt;
    auto home = kestro::sys::TempDir::create();
    if (!home) return std::nullopt;
    ::setenv("KESTROVA_HOME", home->path().c_str(), 1);
    Fixture f{std::move(*home), kestrova::app::library_root(), {}, {}};
    std::error_code ec;
    fs::create_directories(f.library, ec);
    f.mp4 = f.library / "take-long.mp4";
    f.webm = f.library / "take-long.webm";
    if (!fs::copy_file(*mp4, f.mp4, ec) || !fs::copy_file(*webm, f.webm, ec)) return std::nullopt;

    project::Catalog catalog;
    project::NamedProject launch;
    launch.id = "proj-1";
    launch.name = "Launch";
    catalog.projects.push_back(std::move(launch));
    catalog.current_project = "proj-1";
    for (int i = 0; i < CAPTION_DOCS; ++i) {
      catalog.captions.emplace((f.library / ("take-" + std::to_string(1'700'000'000'000LL + i) + ".mp4")).string(),
                               caption_document(i));
    }
    if (!project::save_catalog(f.library, catalog)) return std::nullopt;
    // The first view of each take decodes its sound for the waveform and probes it for sound once; both are
    // kept for the process, as in the program after the take was first opened.
    for (const fs::path& take : {f.mp4, f.webm}) {
      if (!project::edit_take(take, "open", kestro::json::Value::object({{"durationMs", TAKE_MS}}))) {
        return std::nullopt;
      }
      (void)kestrova::library::media_has_audio(take);
    }
    return f;
  }();
  return made ? &*made : nullptr;
}

// One call through the dispatcher against the benchmark's session, waited for.
kestrova::ipc::Answer dispatch(std::string name, std::string args) {
  static const auto session = std::make_shared<kestrova::session::AppSession>(
      kestrova::session::SessionState{}, "/nonexistent", std::nullopt);
  std::atomic<bool> done{false};
  kestrova::ipc::Answer answer;
  kestrova::ipc::invoke(*session, std::move(name), std::move(args), [&](kestrova::ipc::Answer a) {
    answer = std::move(a);
    done.store(true);
    done.notify_one();
  });
  done.wait(false);
  return answer;
}

std::string quoted(const fs::path& p) {
  return kestro::json::to_string(kestro::json::Value(p.string()));
}

// Playhead positions spread over the take.
std::uint64_t position(std::int64_t i) {
  return static_cast<std::uint64_t>(i * 7919 % static_cast<std::int64_t>(TAKE_MS));
}

// A scrub as the editor screen sends it (naming its project), or without a project, so that the view reads the
// catalog for the current project's name.
void scrub_through_dispatcher(benchmark::State& state, bool webm, bool named, const char* name) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture (ffmpeg, temp folder or catalog)");
  const fs::path& take = webm ? f->webm : f->mp4;
  std::int64_t i = 0;
  const double cpu_before = process_cpu_ms();
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::uint64_t at = position(++i);
    const auto answer = dispatch("editor_take", R"({"path":)" + quoted(take) + R"(,"action":"scrub","payload":{"atMs":)" +
                                                    std::to_string(at) + (named ? R"(,"project":"Launch"}})" : "}}"));
    if (!answer.ok || answer.body.find("\"playheadMs\":" + std::to_string(at)) == std::string::npos) {
      return state.SkipWithError(("scrub failed: " + answer.body.substr(0, 200)).c_str());
    }
  }
  keep_mean(state, name, Clock::now() - start);
  state.counters["process_cpu_ms_per_call"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}

void BM_ScrubDispatchedMp4(benchmark::State& state) {
  scrub_through_dispatcher(state, false, true, "scrub_mp4");
}
BENCHMARK(BM_ScrubDispatchedMp4)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrubDispatchedWebm(benchmark::State& state) {
  scrub_through_dispatcher(state, true, true, "scrub_webm");
}
BENCHMARK(BM_ScrubDispatchedWebm)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrubDispatchedMp4NoProject(benchmark::State& state) {
  scrub_through_dispatcher(state, false, false, "scrub_mp4_no_project");
}
BENCHMARK(BM_ScrubDispatchedMp4NoProject)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrubDispatchedWebmNoProject(benchmark::State& state) {
  scrub_through_dispatcher(state, true, false, "scrub_webm_no_project");
}
BENCHMARK(BM_ScrubDispatchedWebmNoProject)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void edit_take_direct(benchmark::State& state, bool webm, const char* name) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const fs::path& take = webm ? f->webm : f->mp4;
  std::int64_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::uint64_t at = position(++i);
    auto view = project::edit_take(take, "scrub",
                                   kestro::json::Value::object({{"atMs", at}, {"durationMs", TAKE_MS},
                                                                {"project", "Launch"}}));
    if (!view) return state.SkipWithError(view.error().c_str());
  }
  keep_mean(state, name, Clock::now() - start);
}

void BM_EditTakeDirectMp4(benchmark::State& state) {
  edit_take_direct(state, false, "edit_mp4");
}
BENCHMARK(BM_EditTakeDirectMp4)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditTakeDirectWebm(benchmark::State& state) {
  edit_take_direct(state, true, "edit_webm");
}
BENCHMARK(BM_EditTakeDirectWebm)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFfprobeWebm(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!run_program("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                                 fs::absolute(f->webm).string()})) {
      return state.SkipWithError("ffprobe failed");
    }
  }
  keep_mean(state, "ffprobe_webm", Clock::now() - start);
}
BENCHMARK(BM_BareFfprobeWebm)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCatalogLoad(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  std::size_t docs = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto catalog = project::load_catalog(f->library);
    if (!catalog) return state.SkipWithError(catalog.error().c_str());
    docs = catalog->captions.size();
  }
  keep_mean(state, "catalog_load", Clock::now() - start);
  state.counters["caption_docs"] = static_cast<double>(docs);
  state.counters["catalog_bytes"] = static_cast<double>(fs::file_size(f->library / "studio-catalog.json"));
}
BENCHMARK(BM_BareCatalogLoad)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two other steps of the editor view, apart: the length lookup of the MP4 and the current project's name.
void BM_MediaDurationMp4(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!kestrova::library::media_duration_ms(f->mp4)) return state.SkipWithError("no length");
  }
  keep_mean(state, "duration_mp4", Clock::now() - start);
}
BENCHMARK(BM_MediaDurationMp4)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The operation behind the row without a project, called on this thread: the editor view without the hop to
// the blocking pool (whose threads hand the parsed catalog's memory back to the system after each call).
void BM_EditorTakeOperationMp4NoProject(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  std::int64_t i = 0;
  const double cpu_before = process_cpu_ms();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto view = kestrova::editor::editor_take(f->mp4.string(), "scrub",
                                             kestro::json::Value::object({{"atMs", position(++i)}}));
    if (!view) return state.SkipWithError(view.error().c_str());
  }
  keep_mean(state, "operation_mp4_no_project", Clock::now() - start);
  state.counters["process_cpu_ms_per_call"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EditorTakeOperationMp4NoProject)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dispatcher's hop to the blocking pool and back, with a job that costs next to nothing: "take_duration_ms"
// of the MP4 (a box walk).
void BM_DurationDispatchedMp4(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    const auto answer = dispatch("take_duration_ms", R"({"path":)" + quoted(f->mp4) + "}");
    if (!answer.ok) return state.SkipWithError("no length");
  }
  keep_mean(state, "hop", Clock::now() - start);
}
BENCHMARK(BM_DurationDispatchedMp4)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurrentProjectName(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (kestrova::editor::current_project_name() != "Launch") return state.SkipWithError("wrong project");
  }
  keep_mean(state, "project_name", Clock::now() - start);
}
BENCHMARK(BM_CurrentProjectName)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReviewTakeDispatched10Min(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    const auto answer = dispatch("review_take", R"({"path":)" + quoted(f->mp4) + "}");
    if (!answer.ok || answer.body.find("\"deferred\"") == std::string::npos) {
      return state.SkipWithError(("review failed: " + answer.body.substr(0, 200)).c_str());
    }
  }
  keep_mean(state, "review", Clock::now() - start);
}
BENCHMARK(BM_ReviewTakeDispatched10Min)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCatalogLoadAndSave(benchmark::State& state) {
  const Fixture* f = fixture();
  if (!f) return state.SkipWithError("no fixture");
  const auto start = Clock::now();
  for (auto _ : state) {
    auto catalog = project::load_catalog(f->library);
    if (!catalog || !project::save_catalog(f->library, *catalog)) return state.SkipWithError("catalog");
  }
  keep_mean(state, "catalog_load_save", Clock::now() - start);
}
BENCHMARK(BM_BareCatalogLoadAndSave)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_ratio(const char* what, const char* whole, std::initializer_list<const char*> parts) {
  const auto& m = means();
  if (!m.contains(whole)) return;
  double sum = 0;
  std::string names;
  for (const char* p : parts) {
    if (!m.contains(p)) return;
    sum += m.at(p);
    names += names.empty() ? p : std::string(" + ") + p;
  }
  std::printf("%s: %.2f ms against %s = %.2f ms: %.2fx\n", what, m.at(whole), names.c_str(), sum,
              sum > 0 ? m.at(whole) / sum : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio("scrub of the WebM as the screen sends it", "scrub_webm", {"ffprobe_webm", "catalog_load", "edit_webm"});
  print_ratio("scrub of the WebM without a project", "scrub_webm_no_project",
              {"ffprobe_webm", "catalog_load", "edit_webm"});
  print_ratio("scrub of the MP4 as the screen sends it", "scrub_mp4", {"catalog_load", "edit_mp4"});
  print_ratio("scrub of the MP4 without a project", "scrub_mp4_no_project", {"catalog_load", "edit_mp4"});
  print_ratio("review of the 10-minute MP4", "review", {"catalog_load_save"});
  return 0;
}
