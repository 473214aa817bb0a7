// The motion plan's side file and the projection of click markers into it.

#include "kestro/project/motion/motion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace {

// Instances with this preset belong to project_events: each call erases all of them and rebuilds
// them from the zoomed clicks, and preset_on picks one of them before any other preset on the same
// marker.
constexpr std::string_view CLICK_ZOOM = "click-zoom";

// The formats a plan gets when it has none, both in empty_spec and when project_events meets an
// empty list.
std::vector<std::string> default_formats() {
  return {"16:9", "9:16", "1:1"};
}

// The sum, or the largest uint64 when it would wrap: a = max - 3 and b = 5 give max, not 1.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

// The plan lives beside the take, at the side path take_side_path builds with the ".motion.json"
// ending.
std::filesystem::path take_motion_path(const std::filesystem::path& take) {
  return take_side_path(take, ".motion.json");
}

// A file that cannot be read and one that does not parse as a MotionSpec both give none, so a
// caller cannot tell a missing plan from a damaged one.
std::optional<MotionSpec> load_motion(const std::filesystem::path& path) {
  const auto bytes = kestro::sys::read_file(path);
  if (!bytes) return std::nullopt;
  auto spec = kestro::json::from_str<MotionSpec>(*bytes);
  if (!spec) return std::nullopt;
  return std::move(*spec);
}

std::expected<void, std::string> save_motion(const std::filesystem::path& path, const MotionSpec& spec) {
  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = kestro::sys::create_dirs(parent); !made)
      return std::unexpected(kestro::sys::error_text(made.error()));
  }
  // The text is made before the old file is touched, so a plan that cannot be written out leaves
  // the file on disk as it was.
  auto text = kestro::json::to_file_text(spec);
  if (!text) return std::unexpected(std::move(text.error()));

  // What is there now must not be lost: a file that cannot be read stops the save, and one that does not
  // read as a plan (a hand edit gone wrong, a newer program's form) is kept beside it.
  const auto reads = [](std::string_view old) { return kestro::json::from_str<MotionSpec>(old).has_value(); };
  if (auto kept = kestro::sys::keep_if_damaged(path, reads); !kept) {
    return std::unexpected(kestro::sys::error_text(kept.error()));
  }
  // The new text goes in only after keep_if_damaged has dealt with the old file; any failure on
  // the way returns its error text.
  if (auto written = kestro::sys::write_file_atomic(path, *text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

// Version and seed start at 1 because project_events treats 0 in either as unset.
MotionSpec empty_spec() {
  MotionSpec spec;
  spec.version = 1;
  spec.seed = 1;
  spec.formats = default_formats();
  return spec;
}

// A rendered output gets a fresh plan beside it, which replaces whatever plan was at that side
// path.
std::expected<void, std::string> mark_rendered_output(const std::filesystem::path& output) {
  return save_motion(take_motion_path(output), empty_spec());
}

// The plan is updated in four steps: zero version or seed and empty formats are filled in;
// click-zoom instances are rebuilt from the events; the other instances are moved to their
// markers' times; beats and cues are rebuilt from scratch.
void project_events(MotionSpec& spec, const std::vector<ClickEvent>& events) {
  if (spec.version == 0) spec.version = 1;
  if (spec.seed == 0) spec.seed = 1;
  if (spec.formats.empty()) spec.formats = default_formats();

  std::erase_if(spec.instances, [](const MotionInstance& i) { return i.preset == CLICK_ZOOM; });
  // After the erase, indices below kept hold only instances that are not click zooms. The new
  // zooms are appended after them, so the retiming loop below never touches the instances made
  // here.
  const std::size_t kept = spec.instances.size();
  for (const auto& event : events) {
    if (!event.zoom) continue;
    MotionInstance zoom;
    // The id follows the event id, so two events with the same id give two instances with the same
    // id.
    zoom.id = fmt::format("click-zoom-{}", event.id);
    zoom.preset = CLICK_ZOOM;
    zoom.klass = "camera";
    zoom.at_ms = event.time_ms;
    zoom.marker_id = event.id;
    zoom.params.magnitude = event.zoom->magnitude;
    zoom.params.duration_ms = event.zoom->duration_ms;
    zoom.params.hold_ms = 0;
    zoom.params.easing = event.zoom->easing;
    zoom.params.enabled = true;
    zoom.params.rate = 1.0f;
    spec.instances.push_back(std::move(zoom));
  }
  // An instance follows its marker: the first event with a matching id sets at_ms. An instance
  // whose marker is not among the events keeps its time.
  for (std::size_t i = 0; i < kept; ++i) {
    auto& instance = spec.instances[i];
    const auto marker = std::find_if(events.begin(), events.end(),
                                     [&](const ClickEvent& e) { return e.id == instance.marker_id; });
    if (marker != events.end()) instance.at_ms = marker->time_ms;
  }

  spec.beats.clear();
  spec.beats.reserve(events.size());
  for (const auto& event : events) {
    // preset_on reads the instances rebuilt above, so the beat of a zoomed click is anchored to
    // "click-zoom".
    std::string anchored = preset_on(spec, event.id);
    spec.beats.push_back({.id = fmt::format("beat-{}", event.id),
                          .time_ms = event.time_ms,
                          .purpose = event.kind,
                          .enter = anchored,
                          .exit = "hold",
                          .preset = anchored});
  }
  // One cue per beat, at the beat's time, with the click's kind as its kind.
  spec.cues.clear();
  spec.cues.reserve(spec.beats.size());
  for (const auto& beat : spec.beats) {
    spec.cues.push_back(
        {.id = fmt::format("cue-{}", beat.id), .time_ms = beat.time_ms, .kind = beat.purpose});
  }
}

MotionSpec derive_motion(const std::vector<ClickEvent>& events) {
  MotionSpec spec = empty_spec();
  project_events(spec, events);
  return spec;
}

std::expected<MotionSpec, std::string> sync_motion_file(const std::filesystem::path& path,
                                                        const std::vector<ClickEvent>& events) {
  // A missing or damaged file starts from the empty plan. A damaged file is then kept beside the
  // new one by save_motion.
  MotionSpec spec = load_motion(path).value_or(empty_spec());
  project_events(spec, events);
  if (auto saved = save_motion(path, spec); !saved) return std::unexpected(std::move(saved.error()));
  return spec;
}

// Only enabled instances on the marker count. A click zoom wins at once; otherwise the shortest
// preset name wins, the first one on ties ("pan" beats "callout"); with none the result is "none".
std::string preset_on(const MotionSpec& spec, std::string_view marker_id) {
  const MotionInstance* best = nullptr;
  for (const auto& instance : spec.instances) {
    if (instance.marker_id != marker_id || !instance.params.enabled) continue;
    if (instance.preset == CLICK_ZOOM) return std::string(CLICK_ZOOM);
    if (!best || instance.preset.size() < best->preset.size()) best = &instance;
  }
  return best ? best->preset : "none";
}

// The span runs from at_ms - duration/2, floored at 0, to at_ms + max(half, 1) + hold, end
// excluded. It overlaps when it meets [start_ms, end_ms). Example: at 1000, duration 400, hold 100
// gives 800..1300, which misses a window starting at 1300.
bool instance_overlaps(const MotionInstance& instance, std::uint64_t start_ms, std::uint64_t end_ms) {
  if (!instance.params.enabled) return false;
  const std::uint64_t half = instance.params.duration_ms / 2;
  const std::uint64_t span_start = half > instance.at_ms ? 0 : instance.at_ms - half;
  if (span_start >= end_ms) return false;
  // At least 1 ms past at_ms, so an instance with zero duration and zero hold still overlaps the
  // window holding its own moment.
  const std::uint64_t span_end = add_saturating(
      add_saturating(instance.at_ms, std::max<std::uint64_t>(half, 1)), instance.params.hold_ms);
  return start_ms < span_end;
}

}  // namespace kestro::project
