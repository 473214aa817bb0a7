// The take commands of the editor folder.
//
// Click zooms: "apply_take_zoom" (the module operation behind it) on a take with 10,000 click events and a
// motion side file, beside the same work done by hand through the records in this run: read the timeline,
// edit the zoom, write the timeline, read the motion file, re-project, write it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/take_motion.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::project;

struct ClickTake {
  kestro::sys::TempDir dir;
  fs::path take;
};

const ClickTake* click_take() {
  static std::optional<ClickTake> made = []() -> std::optional<ClickTake> {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::nullopt;
    ClickTake t{std::move(*dir), {}};
    t.take = t.dir.path() / "long.mp4";
    if (!kestro::sys::write_file_atomic(t.take, "media")) return std::nullopt;
    Timeline timeline;
    timeline.duration_ms = 10'000 * 300;
    for (int i = 0; i < 10'000; ++i) {
      ClickEvent e;
      e.id = "click-" + std::to_string(i + 1);
      e.time_ms = static_cast<std::uint64_t>(i) * 300;
      e.x = i % 1920;
      e.y = i % 1080;
      e.kind = "single";
      if (i % 10 == 0) e.zoom = default_zoom();
      timeline.events.push_back(std::move(e));
    }
    if (!write_take_timeline(t.take, timeline)) return std::nullopt;
    if (!sync_motion_file(take_motion_path(t.take), timeline.events)) return std::nullopt;
    return t;
  }();
  return made ? &*made : nullptr;
}

void BM_ApplyTakeZoom(benchmark::State& state) {
  const ClickTake* t = click_take();
  if (t == nullptr) return state.SkipWithError("no take");
  bool on = true;
  for (auto _ : state) {
    auto done = on ? kestrova::editor::edit_take_zoom(t->take, "apply", "click-5001", {}, 0.5f, {}, {})
                   : kestrova::editor::edit_take_zoom(t->take, "remove", "click-5001", {}, {}, {}, {});
    if (!done) return state.SkipWithError(done.error().c_str());
    on = !on;
  }
}
BENCHMARK(BM_ApplyTakeZoom)->Unit(benchmark::kMillisecond);

void BM_ApplyTakeZoomByHand(benchmark::State& state) {
  const ClickTake* t = click_take();
  if (t == nullptr) return state.SkipWithError("no take");
  bool on = true;
  for (auto _ : state) {
    auto timeline = load_take_timeline(t->take);
    if (!timeline) return state.SkipWithError("unreadable timeline");
    auto edited = on ? apply_zoom_edit(timeline->events, "click-5001", {}, 0.5f, {}, {})
                     : remove_zoom_edit(timeline->events, "click-5001", {});
    if (!edited || !write_take_timeline(t->take, *timeline)) return state.SkipWithError("edit");
    auto spec = load_motion(take_motion_path(t->take));
    if (!spec) return state.SkipWithError("unreadable motion");
    project_events(*spec, timeline->events);
    if (!save_motion(take_motion_path(t->take), *spec)) return state.SkipWithError("motion write");
    on = !on;
  }
}
BENCHMARK(BM_ApplyTakeZoomByHand)->Unit(benchmark::kMillisecond);

// The event view the command answers, built from the 10,000 events.
void BM_EventsView(benchmark::State& state) {
  const ClickTake* t = click_take();
  if (t == nullptr) return state.SkipWithError("no take");
  const auto events = load_take_timeline(t->take)->events;
  for (auto _ : state) benchmark::DoNotOptimize(events_value(events));
}
BENCHMARK(BM_EventsView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
