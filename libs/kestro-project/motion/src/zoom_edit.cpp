// Finding markers and putting zooms on them, taking them away, and reading how far a zoom is in.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "kestro/json/text.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

namespace {

// Markers of kind "key" never take a zoom and are passed over when a marker is looked up by time.
constexpr std::string_view KEY_KIND = "key";
constexpr std::string_view KEY_CANNOT_ZOOM = "a key marker cannot zoom";
constexpr std::string_view SELECT_ONE = "select at least one marker";

bool is_key(const ClickEvent& marker) { return marker.kind == KEY_KIND; }

// Absolute difference taken without unsigned wraparound.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::uint64_t clamp_duration(std::uint64_t duration_ms) {
  return std::clamp(duration_ms, MIN_ZOOM_MS, MAX_ZOOM_MS);
}

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// The zoom a length change gives: the marker's magnitude (1.0 when it had none) with the new length and easing.
ZoomEdit with_length(const ClickEvent& marker, std::uint64_t duration_ms, std::string easing) {
  // Keeps the marker's magnitude and replaces only length and easing, giving a zoom to a marker
  // that had none.
  return ZoomEdit{.magnitude = marker.zoom ? marker.zoom->magnitude : DEFAULT_ZOOM_MAGNITUDE,
                  .duration_ms = duration_ms,
                  .easing = std::move(easing)};
}

void give_default_zoom(ClickEvent& marker) {
  // Leaves a zoom already on the marker, with its magnitude, length and easing, untouched.
  if (!marker.zoom) marker.zoom = default_zoom();
}

}  // namespace

ZoomEdit default_zoom() {
  return ZoomEdit{
      .magnitude = DEFAULT_ZOOM_MAGNITUDE, .duration_ms = DEFAULT_ZOOM_MS, .easing = std::string(DEFAULT_EASING)};
}

// An id, trimmed, wins over a time; an empty or blank id falls back to the time. Ids match exactly
// and the first duplicate is found, key markers included. By time, the nearest non-key marker
// within MARKER_WINDOW_MS is taken, the earlier index winning a tie.
std::expected<std::size_t, std::string> marker_index(const std::vector<ClickEvent>& markers,
                                                     std::optional<std::string_view> id,
                                                     std::optional<std::uint64_t> time_ms) {
  const std::string_view name = id ? kestro::json::trim(*id) : std::string_view();
  if (!name.empty()) {
    for (std::size_t i = 0; i < markers.size(); ++i) {
      if (markers[i].id == name) return i;
    }
    return std::unexpected("no click named " + std::string(name));
  }
  if (!time_ms) return fail("name the click with an id or a time");
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (is_key(markers[i])) continue;
    const std::uint64_t d = distance(markers[i].time_ms, *time_ms);
    if (d > MARKER_WINDOW_MS) continue;
    if (!best || d < distance(markers[*best].time_ms, *time_ms)) best = i;
  }
  if (!best) return std::unexpected("no click within 500 ms of " + std::to_string(*time_ms));
  return *best;
}

// No distance limit here. Ties on distance go to the earlier time, then the smaller id: with
// markers at 900 and 1100 and time 1000 the one at 900 wins. Returns nothing when every marker is
// a key.
std::optional<std::size_t> nearest_click_index(const std::vector<ClickEvent>& markers, std::uint64_t time_ms) {
  std::optional<std::size_t> best;
  const auto rank = [&](const ClickEvent& m) {
    return std::tuple(distance(m.time_ms, time_ms), m.time_ms, std::string_view(m.id));
  };
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (is_key(markers[i])) continue;
    if (!best || rank(markers[i]) < rank(markers[*best])) best = i;
  }
  return best;
}

// Blank text gives DEFAULT_EASING; otherwise case and underscores are ignored and the dashes may
// be left out, so "Ease_In" gives "ease-in" and "EASEOUT" gives "ease-out". The error names the
// normalized text.
std::expected<std::string, std::string> normalize_easing(std::string_view easing) {
  const std::string_view trimmed = kestro::json::trim(easing);
  if (trimmed.empty()) return std::string(DEFAULT_EASING);
  std::string name = kestro::json::ascii_lower(trimmed);
  std::replace(name.begin(), name.end(), '_', '-');
  if (name == "linear") return std::string("linear");
  if (name == "ease-in" || name == "easein") return std::string("ease-in");
  if (name == "ease-out" || name == "easeout") return std::string("ease-out");
  if (name == "ease-in-out" || name == "easeinout") return std::string("ease-in-out");
  return std::unexpected("unknown easing " + name + ". Use linear, ease-in, ease-out, or ease-in-out.");
}

// Every check runs before the one write, so any failure leaves the markers as they were. A missing
// magnitude or easing takes the default, and a missing duration takes DEFAULT_ZOOM_MS unclamped.
std::expected<void, std::string> apply_zoom_edit(std::vector<ClickEvent>& markers, std::optional<std::string_view> id,
                                                 std::optional<std::uint64_t> time_ms, std::optional<float> magnitude,
                                                 std::optional<std::uint64_t> duration_ms,
                                                 std::optional<std::string_view> easing) {
  const auto index = marker_index(markers, id, time_ms);
  if (!index) return std::unexpected(index.error());
  float strength = magnitude.value_or(DEFAULT_ZOOM_MAGNITUDE);
  if (!std::isfinite(strength)) return fail("magnitude has to be a number");
  auto shape = normalize_easing(easing.value_or(DEFAULT_EASING));
  if (!shape) return std::unexpected(std::move(shape.error()));
  const std::uint64_t length = duration_ms ? clamp_duration(*duration_ms) : DEFAULT_ZOOM_MS;
  ClickEvent& marker = markers[*index];
  if (is_key(marker)) return fail(KEY_CANNOT_ZOOM);
  // The magnitude is held between MIN_ZOOM_MAGNITUDE and 1, so 3 becomes 1.
  strength = std::min(std::max(strength, MIN_ZOOM_MAGNITUDE), 1.0f);
  marker.zoom = ZoomEdit{.magnitude = strength, .duration_ms = length, .easing = std::move(*shape)};
  return {};
}

std::expected<void, std::string> remove_zoom_edit(std::vector<ClickEvent>& markers, std::optional<std::string_view> id,
                                                  std::optional<std::uint64_t> time_ms) {
  const auto index = marker_index(markers, id, time_ms);
  if (!index) return std::unexpected(index.error());
  // Works on any found marker, key markers included; a marker without a zoom stays without one.
  markers[*index].zoom.reset();
  return {};
}

// Ids are handled one at a time, so markers before a failing id keep their change.
std::expected<void, std::string> set_selection_zoom(std::vector<ClickEvent>& markers,
                                                    const std::vector<std::string>& ids, bool enabled) {
  if (ids.empty()) return fail(SELECT_ONE);
  for (const auto& id : ids) {
    const auto index = marker_index(markers, id, std::nullopt);
    if (!index) return std::unexpected(index.error());
    ClickEvent& marker = markers[*index];
    if (is_key(marker)) return fail(KEY_CANNOT_ZOOM);
    if (enabled) {
      give_default_zoom(marker);
    } else {
      marker.zoom.reset();
    }
  }
  return {};
}

std::expected<void, std::string> set_marker_zoom_length(std::vector<ClickEvent>& markers, std::string_view id,
                                                        std::uint64_t duration_ms, std::string_view easing) {
  const auto index = marker_index(markers, id, std::nullopt);
  if (!index) return std::unexpected(index.error());
  auto shape = normalize_easing(easing);
  if (!shape) return std::unexpected(std::move(shape.error()));
  ClickEvent& marker = markers[*index];
  marker.zoom = with_length(marker, clamp_duration(duration_ms), std::move(*shape));
  return {};
}

std::expected<void, std::string> set_selection_zoom_length(std::vector<ClickEvent>& markers,
                                                           const std::vector<std::string>& ids,
                                                           std::uint64_t duration_ms, std::string_view easing) {
  if (ids.empty()) return fail(SELECT_ONE);
  const std::uint64_t length = clamp_duration(duration_ms);
  auto shape = normalize_easing(easing);
  if (!shape) return std::unexpected(std::move(shape.error()));
  // Every id is looked up and checked before anything is written, so one unknown id or key marker
  // leaves the whole selection unchanged.
  std::vector<std::size_t> found;
  found.reserve(ids.size());
  for (const auto& id : ids) {
    const auto index = marker_index(markers, id, std::nullopt);
    if (!index) return std::unexpected(index.error());
    if (is_key(markers[*index])) return fail(KEY_CANNOT_ZOOM);
    found.push_back(*index);
  }
  // A repeated id just sets the same marker twice to the same zoom.
  for (const std::size_t i : found) markers[i].zoom = with_length(markers[i], length, *shape);
  return {};
}

// tutorial zooms single and double clicks, demo also drag starts, and talking head zooms nothing.
// Each marker not chosen loses its zoom, even one set by hand; a chosen one keeps a zoom it
// already had.
std::expected<void, std::string> suggest_zooms(std::vector<ClickEvent>& markers, std::string_view preset) {
  const std::string name = kestro::json::ascii_lower(kestro::json::trim(preset));
  bool with_drag_start = false;
  bool any = true;
  if (name == "tutorial") {
  } else if (name == "demo") {
    with_drag_start = true;
  } else if (name == "talking head" || name == "talking_head" || name == "talking-head") {
    any = false;
  } else {
    return fail("preset is tutorial, demo, or talking head");
  }
  for (auto& marker : markers) {
    const bool chosen =
        any && (marker.kind == "single" || marker.kind == "double" || (with_drag_start && marker.kind == "drag_start"));
    if (chosen) {
      give_default_zoom(marker);
    } else {
      marker.zoom.reset();
    }
  }
  return {};
}

// The zoom covers from half its length before the marker, never below 0, up to at least 1 ms after
// it, capped at the largest value, and the ranges are half-open. A marker at 1000 with 800 ms
// covers 600 to 1400, so a range starting at 1400 misses it.
bool zoom_overlaps(const ClickEvent& marker, std::uint64_t start_ms, std::uint64_t end_ms) {
  if (!marker.zoom) return false;
  const std::uint64_t half = marker.zoom->duration_ms / 2;
  const std::uint64_t begin = marker.time_ms > half ? marker.time_ms - half : 0;
  const std::uint64_t reach = std::max<std::uint64_t>(half, 1);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = marker.time_ms > max - reach ? max : marker.time_ms + reach;
  return begin < end_ms && start_ms < end;
}

// One at the marker's time, falling to zero half a duration away. With 800 ms and 200 ms away x is
// 0.5: linear gives 0.5, ease-in 0.25, ease-out 0.75, and any other name, ease-in-out included,
// gives smoothstep's 0.5. A zero duration is 1 only exactly at the marker.
float zoom_envelope(std::string_view easing, std::uint64_t at_ms, std::uint64_t time_ms, std::uint64_t duration_ms) {
  if (duration_ms == 0) return at_ms == time_ms ? 1.0f : 0.0f;
  const double half = static_cast<double>(duration_ms) * 0.5;
  const double d = std::abs(static_cast<double>(at_ms) - static_cast<double>(time_ms));
  if (d >= half) return 0.0f;
  const double x = std::clamp(1.0 - d / half, 0.0, 1.0);
  double shaped = 0;
  if (easing == "linear") {
    shaped = x;
  } else if (easing == "ease-in") {
    shaped = x * x;
  } else if (easing == "ease-out") {
    shaped = 1.0 - (1.0 - x) * (1.0 - x);
  } else {
    shaped = x * x * (3.0 - 2.0 * x);
  }
  return static_cast<float>(shaped);
}

}  // namespace kestro::project
