// The motion preset catalog, placing a preset at a marker, and the output formats.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "kestro/json/text.hpp"
#include "kestro/project/motion/motion.hpp"
#include "motion_geometry.hpp"

namespace kestro::project {

using motion_geometry::even_size;
using motion_geometry::place;

namespace {

// Every preset built here starts enabled with no vertical offset, and shape and text default to
// empty views.
MotionParams params_of(float magnitude, std::uint64_t duration_ms, std::uint64_t hold_ms,
                       std::string_view easing, float dx, float rate, std::string_view shape = {},
                       std::string_view text = {}) {
  MotionParams p;
  p.magnitude = magnitude;
  p.duration_ms = duration_ms;
  p.hold_ms = hold_ms;
  p.easing = easing;
  p.enabled = true;
  p.dx = dx;
  p.dy = 0.0f;
  p.shape = shape;
  p.text = text;
  p.rate = rate;
  return p;
}

}  // namespace

// Builds a fresh vector on each call, so callers may move entries out of it; these ids are what
// find_preset matches after normalising the name.
std::vector<MotionPreset> preset_catalog() {
  return {
      preset("click-zoom", "camera", "Click zoom", params_of(1.0f, 800, 0, "ease-in-out", 0.0f, 1.0f)),
      preset("pan", "camera", "Pan", params_of(0.0f, 1200, 0, "ease-in-out", 0.08f, 1.0f)),
      preset("bubble-move", "camera", "Bubble move",
             params_of(0.0f, 900, 0, "ease-in-out", 0.0f, 1.0f, "round")),
      preset("lower-third", "panel", "Lower third", params_of(1.0f, 600, 2000, "ease-out", 0.0f, 1.0f)),
      preset("callout", "panel", "Callout", params_of(1.0f, 500, 1200, "ease-out", 0.0f, 1.0f)),
      preset("headline", "headline", "Headline",
             params_of(1.0f, 400, 1200, "ease-out", 0.0f, 1.0f, {}, "Headline")),
      preset("speed-ramp", "camera", "Speed ramp", params_of(0.0f, 1000, 0, "ease-in-out", 0.0f, 0.5f)),
      preset("transition", "panel", "Transition", params_of(1.0f, 240, 0, "ease-out", 0.0f, 1.0f)),
  };
}

MotionPreset preset(std::string_view id, std::string_view klass, std::string_view label,
                    const MotionParams& params) {
  return {.id = std::string(id), .klass = std::string(klass), .label = std::string(label), .params = params};
}

std::expected<MotionPreset, std::string> find_preset(std::string_view name) {
  // The name is trimmed, lowercased and has its underscores turned into hyphens before the aliases
  // are tried, so " Speed_Ramp " and "speed" both reach speed-ramp. An unknown name yields
  // PRESET_REFUSAL.
  std::string key = kestro::json::ascii_lower(kestro::json::trim(name));
  std::replace(key.begin(), key.end(), '_', '-');
  if (key == "zoom" || key == "clickzoom")
    key = "click-zoom";
  else if (key == "speed" || key == "speedramp")
    key = "speed-ramp";
  else if (key == "bubble" || key == "camera-bubble")
    key = "bubble-move";
  else if (key == "lowerthird")
    key = "lower-third";
  for (auto& entry : preset_catalog()) {
    if (entry.id == key) return std::move(entry);
  }
  return std::unexpected(std::string(PRESET_REFUSAL));
}

std::expected<void, std::string> apply_motion_preset(std::vector<ClickEvent>& events, MotionSpec& spec,
                                                     std::string_view preset_name, std::string_view marker) {
  // Every refusal below returns before events or spec are touched.
  auto found = find_preset(preset_name);
  if (!found) return std::unexpected(std::move(found.error()));
  const MotionPreset& p = *found;
  const std::string_view id = kestro::json::trim(marker);
  if (id.empty()) return std::unexpected(std::string("name one marker"));
  const auto event =
      std::find_if(events.begin(), events.end(), [&](const ClickEvent& e) { return e.id == id; });
  if (event == events.end()) return std::unexpected(fmt::format("no marker {}", id));

  // click-zoom writes a zoom edit onto the marker itself rather than adding an instance, and a
  // marker that already has a zoom keeps it unchanged.
  if (p.id == "click-zoom") {
    if (event->kind == "key") return std::unexpected(std::string("a key marker cannot zoom"));
    if (!event->zoom) {
      ZoomEdit zoom;
      // A zero duration falls back to 800 ms, an empty easing falls back to ease-in-out, and the
      // magnitude is raised to at least 1.
      zoom.duration_ms = p.params.duration_ms == 0 ? 800 : p.params.duration_ms;
      zoom.easing = p.params.easing.empty() ? "ease-in-out" : p.params.easing;
      zoom.magnitude = std::max(p.params.magnitude, 1.0f);
      event->zoom = std::move(zoom);
    }
  } else {
    // Instances are keyed by preset and marker. Applying the same pair again re-enables the
    // instance and moves it to the marker's current time, keeping its params, instead of adding a
    // second one.
    const auto placed =
        std::find_if(spec.instances.begin(), spec.instances.end(),
                     [&](const MotionInstance& i) { return i.preset == p.id && i.marker_id == id; });
    if (placed != spec.instances.end()) {
      placed->params.enabled = true;
      placed->at_ms = event->time_ms;
      placed->klass = p.klass;
    } else {
      // A new instance's id joins the preset and the marker, so callout at marker m3 becomes
      // "callout-m3".
      spec.instances.push_back({.id = fmt::format("{}-{}", p.id, id),
                                .preset = p.id,
                                .klass = p.klass,
                                .at_ms = event->time_ms,
                                .marker_id = std::string(id),
                                .params = p.params});
    }
  }
  // Runs after both branches, including when nothing was changed.
  project_events(spec, events);
  return {};
}

std::expected<std::string, std::string> normalize_format(std::string_view format) {
  const std::string_view trimmed = kestro::json::trim(format);
  // Blank input means 16:9. An x is read as a colon after lowercasing, so "9X16" becomes "9:16".
  if (trimmed.empty()) return std::string("16:9");
  std::string key = kestro::json::ascii_lower(trimmed);
  std::replace(key.begin(), key.end(), 'x', ':');
  if (key == "1:1" || key == "square") return std::string("1:1");
  if (key == "16:9" || key == "landscape") return std::string("16:9");
  if (key == "9:16" || key == "portrait") return std::string("9:16");
  return std::unexpected(std::string(FORMAT_REFUSAL));
}

std::expected<FormatWindow, std::string> format_window(std::string_view format, std::uint32_t width,
                                                       std::uint32_t height, std::int32_t cx,
                                                       std::int32_t cy) {
  auto f = normalize_format(format);
  if (!f) return std::unexpected(std::move(f.error()));
  // The frame sizes are rounded down to even first, and every window size and start below comes
  // from them.
  const std::int64_t w = even_size(width);
  const std::int64_t h = even_size(height);
  auto window = [](std::int64_t x, std::int64_t y, std::int64_t ww, std::int64_t hh) {
    return FormatWindow{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                        static_cast<std::uint32_t>(ww), static_cast<std::uint32_t>(hh)};
  };
  // 16:9 returns the whole evened frame whatever its own aspect, and ignores cx and cy.
  if (*f == "16:9") return window(0, 0, w, h);
  if (*f == "9:16") {
    // A frame at least as wide as 9:16 keeps its full height and narrows around cx. Example:
    // 1920x1080 gives ww = even(607) = 606 and, for cx 960, a start of 657 rounded down to 656.
    if (w * 16 >= h * 9) {
      const std::int64_t ww =
          std::min(even_size(static_cast<std::int64_t>(static_cast<double>(h) * 9.0 / 16.0)), w);
      return window(place(cx, ww, w), 0, ww, h);
    }
    // A frame narrower than 9:16 keeps its full width and crops its height around cy; for example,
    // 1000x2000 gives hh = even(1777) = 1776.
    const std::int64_t hh =
        std::min(even_size(static_cast<std::int64_t>(static_cast<double>(w) * 16.0 / 9.0)), h);
    return window(0, place(cy, hh, h), w, hh);
  }
  // 1:1 takes the shorter side as the square, so 1920x1080 centred at 960,540 gives a 1080 square
  // starting at x 420, y 0.
  const std::int64_t s = std::min(w, h);
  return window(place(cx, s, w), place(cy, s, h), s, s);
}

}  // namespace kestro::project
