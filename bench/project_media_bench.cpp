// The studio's commands on an open project, each beside the same work done by hand in this run:
//   - a zoom command ("studio_set_zoom") on a timeline of 10,000 clicks, beside one load and one save of that
//     timeline by the project store;
//   - a poster ("studio_span_poster") of a 1080p screen track, beside the same ffmpeg command run directly;
//   - the camera mix ("studio_export_mix") of a 1080p screen with 1, 10 and 50 bubble segments, beside the same
//     graph and arguments run directly. The mix holds the command thread for its whole run.
//   - BM_MixByLength: the mix graph of 1, 5 and 10 segments over takes of 5, 10 and 20 seconds run directly,
//     beside the earlier forms that shape a camera copy per segment: the mix's cost should grow with the
//     take's length, not with segments times length.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/bubble_mix.hpp"
#include "editor/ffmpeg_run.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "timed_child.hpp"
#include "timeline/project_media.hpp"
#include "timeline/project_timeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::project;
using kestrova::session::AppSession;

constexpr int MIX_SECONDS = 5;

bool ffmpeg(std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = std::move(args);
  auto child = kestro::sys::Child::spawn(spec);
  return child && child->wait().success();
}

struct Project {
  kestro::sys::TempDir dir;
  fs::path folder;
  std::unique_ptr<AppSession> session;
};

Project* project() {
  static std::optional<Project> made = []() -> std::optional<Project> {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::nullopt;
    Project p{std::move(*dir), {}, nullptr};
    p.folder = p.dir.path() / "project";
    const fs::path media = p.dir.path();
    const std::string d = std::to_string(MIX_SECONDS);
    if (!ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + d, "-c:v", "libx264",
                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", (media / "screen.mp4").string()}) ||
        !ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=30:d=" + d, "-c:v", "libx264",
                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", (media / "camera.mp4").string()}) ||
        !ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=" + d, "-c:a", "aac",
                 (media / "mic.m4a").string()})) {
      return std::nullopt;
    }
    Timeline t;
    t.tracks = {{"display-1", "Screen", "display", (media / "screen.mp4").string()},
                {"camera-0", "Camera", "camera", (media / "camera.mp4").string()},
                {"mic-0", "Microphone", "microphone", (media / "mic.m4a").string()}};
    t.duration_ms = MIX_SECONDS * 1000;
    for (int i = 0; i < 10'000; ++i) {
      ClickEvent e;
      e.id = "click-" + std::to_string(i + 1);
      e.time_ms = static_cast<std::uint64_t>(i) * 300;
      e.x = i % 1920;
      e.y = i % 1080;
      e.kind = "single";
      if (i % 10 == 0) e.zoom = default_zoom();
      t.events.push_back(std::move(e));
    }
    if (!save_timeline(p.folder, t)) return std::nullopt;
    p.session = std::make_unique<AppSession>(kestrova::session::SessionState{}, fs::path("/nonexistent"),
                                             std::nullopt);
    *p.session->iso.open_project.lock_ignoring_poison() = p.folder;
    return p;
  }();
  return made ? &*made : nullptr;
}

// `n` equal bubble segments over `seconds`, circles and rounded squares by turns.
std::vector<BubbleSegment> equal_segments(int n, int seconds) {
  std::vector<BubbleSegment> spans;
  const std::uint64_t span = static_cast<std::uint64_t>(seconds) * 1000 / static_cast<std::uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    BubbleSegment s;
    s.id = "bubble-" + std::to_string(i + 1);
    s.start_ms = span * static_cast<std::uint64_t>(i);
    s.end_ms = span * static_cast<std::uint64_t>(i + 1);
    s.shape = i % 2 ? "rounded-square" : "circle";
    s.x = (i % 5) / 4.0;
    spans.push_back(s);
  }
  return spans;
}

// The timeline with `n` equal bubble segments and no clicks (the mix's own cost, without zooms).
void set_segments(Project& p, int n) {
  auto t = load_timeline(p.folder);
  t->events.clear();
  t->bubbles = equal_segments(n, MIX_SECONDS);
  (void)save_timeline(p.folder, *t);
  fs::remove(p.folder / "motion.json");
}

void BM_StudioSetZoom(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  bool on = true;
  for (auto _ : state) {
    auto done = kestrova::timeline::studio_set_zoom(*p->session, {"click-5002"}, on);
    if (!done) return state.SkipWithError(done.error().c_str());
    on = !on;
  }
}
BENCHMARK(BM_StudioSetZoom)->Unit(benchmark::kMillisecond);

void BM_TimelineLoadAndSave(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  for (auto _ : state) {
    auto t = load_timeline(p->folder);
    if (!t || !save_timeline(p->folder, *t)) return state.SkipWithError("store");
  }
}
BENCHMARK(BM_TimelineLoadAndSave)->Unit(benchmark::kMillisecond);

void BM_SpanPoster(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  set_segments(*p, 2);
  for (auto _ : state) {
    auto done = kestrova::timeline::studio_span_poster(*p->session, "bubble-2");
    if (!done) return state.SkipWithError(done.error().c_str());
  }
}
BENCHMARK(BM_SpanPoster)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SpanPosterByHand(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  const fs::path out = p->dir.path() / "hand.jpg";
  for (auto _ : state) {
    if (!ffmpeg({"-y", "-hide_banner", "-loglevel", "error", "-ss", "2.500", "-i",
                 (p->dir.path() / "screen.mp4").string(), "-frames:v", "1", "-q:v", "3", out.string()})) {
      return state.SkipWithError("ffmpeg");
    }
  }
}
BENCHMARK(BM_SpanPosterByHand)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ExportMix(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  set_segments(*p, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto done = kestrova::timeline::studio_export_mix(*p->session);
    if (!done) return state.SkipWithError(done.error().c_str());
  }
}
BENCHMARK(BM_ExportMix)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportMixByHand(benchmark::State& state) {
  Project* p = project();
  if (p == nullptr) return state.SkipWithError("no project");
  set_segments(*p, static_cast<int>(state.range(0)));
  const auto t = load_timeline(p->folder);
  const MotionSpec plan = derive_motion({});
  auto video = kestrova::editor::mix_video_filter(t->bubbles, 1920, 1080, {}, 30, plan, t->duration_ms);
  if (!video) return state.SkipWithError(video.error().c_str());
  std::string graph = video->graph;
  const std::string audio = kestrova::editor::attach_mix_audio(graph, 1, false, std::nullopt);
  const fs::path media = p->dir.path();
  const fs::path script = media / "graph.txt";
  std::FILE* f = std::fopen(script.c_str(), "wb");
  std::fwrite(graph.data(), 1, graph.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    if (!ffmpeg({"-y", "-hide_banner", "-loglevel", "error", "-i", (media / "screen.mp4").string(), "-i",
                 (media / "camera.mp4").string(), "-i", (media / "mic.m4a").string(), "-filter_complex_script",
                 script.string(), "-map", video->label, "-map", audio, "-c:v", "libx264", "-preset", "veryfast",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", (media / "hand.mp4").string()})) {
      return state.SkipWithError("ffmpeg");
    }
  }
}
BENCHMARK(BM_ExportMixByHand)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

// The media of a take `seconds` long: a 1080p screen and a 640x480 camera.
const fs::path* take_media(int seconds) {
  static std::map<int, std::optional<kestro::sys::TempDir>> made;
  auto& dir = made[seconds];
  if (!dir) {
    auto created = kestro::sys::TempDir::create();
    if (!created) return nullptr;
    dir.emplace(std::move(*created));
    const std::string d = std::to_string(seconds);
    if (!ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + d, "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 (dir->path() / "screen.mp4").string()}) ||
        !ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=30:d=" + d, "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 (dir->path() / "camera.mp4").string()})) {
      dir.reset();
      return nullptr;
    }
  }
  return &dir->path();
}

// The graph with its camera part written in an earlier form, the overlays being the built graph's. Every
// segment has a camera copy of its own, running the per-pixel pass of its shape chain (geq) either over the
// whole take (`windowed` false: the plain form, each copy also scaled on its own) or, for a circle or rounded
// square, from a second before its span to its end, never for a hidden one (`windowed` true: the form before
// the masks were made once, where the copies that share a head share one scaled camera picture).
std::string copy_per_segment(const std::string& graph, std::vector<BubbleSegment> spans, bool windowed) {
  std::ranges::stable_sort(spans, [](const BubbleSegment& a, const BubbleSegment& b) {
    return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
  });
  std::string out;
  if (!windowed) {
    out = fmt::format("[1:v]split={}", spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) out += fmt::format("[c{}]", i);
    out += ';';
    for (std::size_t i = 0; i < spans.size(); ++i) {
      out += fmt::format("[c{}]{}[s{}];", i, shape_chain(spans[i], 1920, 1080), i);
    }
    return out + graph.substr(graph.find("[0:v][s0]overlay="));
  }
  std::vector<std::string> heads;
  std::vector<std::vector<std::size_t>> copies;
  std::vector<std::string> tails;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const BubbleSegment& s = spans[i];
    const std::string chain = shape_chain(s, 1920, 1080);
    const std::size_t cut = chain.find(",crop=");
    std::string tail = chain.substr(cut + 1);
    if (s.shape == "circle" || s.shape == "rounded-square") {
      const std::uint64_t from = s.start_ms > 1000 ? s.start_ms - 1000 : 0;
      tail += s.hidden ? ":enable='0'"
                       : fmt::format(":enable='between(t\\,{:.3f}\\,{:.3f})'", from / 1000.0, s.end_ms / 1000.0);
    }
    tails.push_back(std::move(tail));
    const auto known = std::ranges::find(heads, chain.substr(0, cut));
    if (known == heads.end()) {
      heads.push_back(chain.substr(0, cut));
      copies.push_back({i});
    } else {
      copies[static_cast<std::size_t>(known - heads.begin())].push_back(i);
    }
  }
  if (heads.size() > 1) {
    out += fmt::format("[1:v]split={}", heads.size());
    for (std::size_t k = 0; k < heads.size(); ++k) out += fmt::format("[h{}]", k);
    out += ';';
  }
  for (std::size_t k = 0; k < heads.size(); ++k) {
    out += (heads.size() > 1 ? fmt::format("[h{}]", k) : std::string("[1:v]")) + heads[k];
    if (copies[k].size() == 1) {
      out += fmt::format(",{}[s{}];", tails[copies[k][0]], copies[k][0]);
      continue;
    }
    out += fmt::format(",split={}", copies[k].size());
    for (const std::size_t i : copies[k]) out += fmt::format("[c{}]", i);
    out += ';';
    for (const std::size_t i : copies[k]) out += fmt::format("[c{}]{}[s{}];", i, tails[i], i);
  }
  return out + graph.substr(graph.find("[0:v][s0]overlay="));
}

// The mix graph of 1, 5 and 10 segments over takes of 5, 10 and 20 seconds, run directly in three forms one
// after the other: the built graph (one shaped picture per different look, its masks made once), the form
// before it (a copy per segment, the per-pixel pass around its span only) and the plain form (a copy per
// segment, scaled and shaped over the whole take). Counters: s_built, s_windowed, s_plain (wall seconds),
// cpu_built, cpu_windowed, cpu_plain (processor seconds, user and system), and the peak memory of each in MiB.
void BM_MixByLength(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  const fs::path* media = take_media(seconds);
  if (media == nullptr) return state.SkipWithError("no media");
  const std::vector<BubbleSegment> spans = equal_segments(segments, seconds);
  auto video = kestrova::editor::mix_video_filter(spans, 1920, 1080, {}, 30, derive_motion({}),
                                                  static_cast<std::uint64_t>(seconds) * 1000);
  if (!video) return state.SkipWithError(video.error().c_str());
  const std::string forms[] = {video->graph, copy_per_segment(video->graph, spans, true),
                               copy_per_segment(video->graph, spans, false)};
  const char* names[] = {"built", "windowed", "plain"};
  double total[3] = {0, 0, 0};
  double cpu[3] = {0, 0, 0};
  double peak[3] = {0, 0, 0};
  state.SetLabel(std::to_string(segments) + " segments, " + std::to_string(seconds) + " s");
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const fs::path script = *media / (std::string(names[k]) + ".txt");
      std::FILE* f = std::fopen(script.c_str(), "wb");
      std::fwrite(forms[k].data(), 1, forms[k].size(), f);
      std::fclose(f);
      const auto cost = kestro::bench::timed_child(kestro::sys::ffmpeg_bin().native(), {"-y", "-hide_banner", "-loglevel", "error", "-i",
                                          (*media / "screen.mp4").string(), "-i", (*media / "camera.mp4").string(),
                                          "-filter_complex_script", script.string(), "-map", video->label, "-c:v",
                                          "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                          (*media / "out.mp4").string()});
      if (cost.seconds < 0) return state.SkipWithError("ffmpeg");
      total[k] += cost.seconds;
      cpu[k] += cost.cpu_seconds;
      peak[k] = std::max(peak[k], cost.peak_mib);
    }
  }
  const double n = static_cast<double>(state.iterations());
  for (int k = 0; k < 3; ++k) {
    state.counters[std::string("s_") + names[k]] = total[k] / n;
    state.counters[std::string("cpu_") + names[k]] = cpu[k] / n;
    state.counters[std::string("MiB_") + names[k]] = peak[k];
  }
}
BENCHMARK(BM_MixByLength)
    ->ArgsProduct({{1, 5, 10}, {5, 10, 20}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
