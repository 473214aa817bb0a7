// The zooms of a range of a take rendered by one ffmpeg zoompan filter whose zoom and centre are
// expressions of the frame time. Numbers are formatted without the locale.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kestro/json/text.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

std::string fmt_seconds(double value) {
  // to_chars rounds the exact binary value, halfway cases to the even digit, and ignores the locale.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-") return "0";
  return text;
}

// A single item comes back as it is; an empty list gives the constant 0.
std::string nested(const std::vector<std::string>& items) {
  if (items.empty()) return "0";
  // Built from the back: max(a,max(b,c)).
  std::string acc = items.back();
  for (std::size_t i = items.size() - 1; i-- > 0;) acc = fmt::format("max({},{})", items[i], acc);
  return acc;
}

// A triangle over the frame time peaking at the event, half a duration wide on each side, eased
// like zoom_envelope and scaled by the magnitude held to 0 to 1. An event 1.5 s into the range
// with 800 ms, linear and magnitude 0.8 gives 0.8*(max(0,1-abs(time-1.5)/0.4)).
std::string amount_expr(const ClickEvent& event, std::uint64_t start_ms) {
  if (!event.zoom) return "0";
  const ZoomEdit& zoom = *event.zoom;
  const std::string t =
      fmt_seconds((static_cast<double>(event.time_ms) - static_cast<double>(start_ms)) / 1000.0);
  const std::string w = fmt_seconds(std::max(static_cast<double>(zoom.duration_ms) / 2000.0, 0.001));
  // fmax/fmin also turn a NaN into 0.
  const float m = std::fmin(std::fmax(zoom.magnitude, 0.0f), 1.0f);
  const std::string base = fmt::format("max(0,1-abs(time-{})/{})", t, w);
  std::string eased;
  if (zoom.easing == "linear") {
    eased = base;
  } else if (zoom.easing == "ease-in") {
    eased = fmt::format("pow({},2)", base);
  } else if (zoom.easing == "ease-out") {
    eased = fmt::format("(1-pow(1-({}),2))", base);
  } else {
    eased = fmt::format("pow({0},2)*(3-2*({0}))", base);
  }
  return fmt::format("{}*({})", fmt_seconds(m), eased);
}

// Picks the coordinate of the strongest event at each frame, the earlier event winning a tie. With
// three events: if(gte(a0,max(a1,a2)),c0,if(gte(a1,a2),c1,c2)).
std::string pick_center(const std::vector<std::string>& amounts, const std::vector<std::string>& coordinates) {
  const std::size_t n = std::min(amounts.size(), coordinates.size());
  if (n == 0) return "0";
  std::string acc = coordinates[n - 1];
  if (n == 1) return acc;
  // The strongest of the events after i, grown from the back alongside the chain.
  std::string later = amounts[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) {
    acc = fmt::format("if(gte({},{}),{},{})", amounts[i], later, coordinates[i], acc);
    if (i > 0) later = fmt::format("max({},{})", amounts[i], later);
  }
  return acc;
}

std::optional<std::string> zoom_filter(std::uint32_t width, std::uint32_t height,
                                       const std::vector<ClickEvent>& events, std::uint64_t start_ms, double fps,
                                       std::uint64_t end_ms) {
  // Frames under two pixels either way give no filter.
  if (width < 2 || height < 2) return std::nullopt;
  std::vector<std::string> amounts;
  std::vector<std::string> xs;
  std::vector<std::string> ys;
  for (const auto& event : events) {
    if (!zoom_overlaps(event, start_ms, end_ms)) continue;
    amounts.push_back(amount_expr(event, start_ms));
    xs.push_back(std::to_string(event.x));
    ys.push_back(std::to_string(event.y));
  }
  if (amounts.empty()) return std::nullopt;
  // Zoom is one over this divisor, taken from the strongest event: amount 1 gives zoom 2 and
  // amount 0 gives 1. The 0.05 floor keeps the division bounded.
  const std::string divisor = fmt::format("max(0.05,1-0.5*({}))", nested(amounts));
  // A frame rate that is not finite or is under 1 falls back to 30.
  const std::string rate = fmt_seconds(std::isfinite(fps) && fps >= 1.0 ? fps : 30.0);
  // The top-left corner is the centre minus half the visible size, clamped so the window stays
  // inside the frame; d=1 makes one output frame per input frame.
  return fmt::format(
      "zoompan=z='1/({})':x='min(max(({})-iw/zoom/2,0),iw-iw/zoom)':y='min(max(({})-ih/zoom/2,0),ih-ih/zoom)'"
      ":d=1:s={}x{}:fps={}",
      divisor, pick_center(amounts, xs), pick_center(amounts, ys), width, height, rate);
}

// Exactly one of ids, preset or kind must be given, and blank text counts as absent.
std::expected<void, std::string> zoom_clicks(std::vector<ClickEvent>& events, const std::vector<std::string>& ids,
                                             std::optional<std::string_view> preset,
                                             std::optional<std::string_view> kind) {
  const std::string_view wanted_preset = preset ? kestro::json::trim(*preset) : std::string_view();
  const std::string_view wanted_kind = kind ? kestro::json::trim(*kind) : std::string_view();
  const int ways = static_cast<int>(!wanted_kind.empty()) + static_cast<int>(!ids.empty()) +
                   static_cast<int>(!wanted_preset.empty());
  if (ways != 1) return std::unexpected(std::string("use one of --ids, --preset, or --kind"));
  if (!wanted_preset.empty()) return suggest_zooms(events, wanted_preset);
  if (!ids.empty()) return set_selection_zoom(events, ids, true);

  const std::string requested = kestro::json::ascii_lower(wanted_kind);
  std::string_view cls;
  std::vector<std::string_view> matches;
  // Each accepted spelling maps to a family of stored kinds: single also matches "click", and drag
  // matches drag, drag_end and drag_start.
  if (requested == "single" || requested == "click") {
    cls = "single";
    matches = {"single", "click"};
  } else if (requested == "double" || requested == "double-click" || requested == "double_click") {
    cls = "double";
    matches = {"double"};
  } else if (requested == "drag" || requested == "drag_end" || requested == "drag_start") {
    cls = "drag";
    matches = {"drag", "drag_end", "drag_start"};
  } else {
    return std::unexpected(std::string("kind is single, double, or drag"));
  }
  bool matched = false;
  for (auto& event : events) {
    if (std::find(matches.begin(), matches.end(), event.kind) == matches.end()) continue;
    matched = true;
    // Markers that already have a zoom keep it; the call still succeeds as long as one marker of
    // the family exists.
    if (!event.zoom) event.zoom = default_zoom();
  }
  if (!matched) return std::unexpected(fmt::format("no {} clicks on this take", cls));
  return {};
}

}  // namespace kestro::project
