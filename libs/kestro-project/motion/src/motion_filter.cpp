// The motion screen filter (zooms, pans and overlays) and the combined picture and export filters.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "motion_glyphs.hpp"
#include "motion_pass.hpp"

namespace kestro::project {

namespace {

constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr std::uint32_t BLACK = 0;
constexpr std::size_t RECTS_PER_PASS = 48;

struct Anchor {
  std::int64_t x;
  std::int64_t y;
};

// The position of the instance's marker; the frame's centre when the marker is not among the events.
Anchor anchor_of(const MotionInstance& instance, const std::vector<ClickEvent>& events, std::uint32_t width,
                 std::uint32_t height) {
  for (const auto& e : events) {
    if (e.id == instance.marker_id) return {e.x, e.y};
  }
  return {width / 2, height / 2};
}

std::string instance_envelope(const MotionInstance& i, std::string_view variable, std::uint64_t start_ms) {
  return envelope_expr(variable, i.params.easing,
                       static_cast<double>(i.at_ms) / 1000.0 - static_cast<double>(start_ms) / 1000.0,
                       std::max(static_cast<double>(i.params.duration_ms) / 2000.0, 0.001),
                       static_cast<double>(i.params.hold_ms) / 1000.0);
}

std::string fps_text(double fps) {
  return std::isfinite(fps) && fps >= 1.0 ? fmt_num(fps) : "30";
}

// Click zooms and pans in one zoompan: the zoom's window, moved by the pans' shift, with an extra zoom that
// makes room for the shift.
std::string pan_zoompan(std::uint32_t width, std::uint32_t height, const std::vector<ClickEvent>& events,
                        const std::vector<const MotionInstance*>& pans, double fps, std::uint64_t start_ms,
                        std::uint64_t end_ms) {
  std::vector<std::string> amounts;
  std::vector<std::string> xs;
  std::vector<std::string> ys;
  for (const auto& e : events) {
    if (!zoom_overlaps(e, start_ms, end_ms)) continue;
    amounts.push_back(amount_expr(e, start_ms));
    xs.push_back(std::to_string(e.x));
    ys.push_back(std::to_string(e.y));
  }
  std::string z0 = "0";
  std::string cx = "iw/2";
  std::string cy = "ih/2";
  if (!amounts.empty()) {
    z0 = nested(amounts);
    cx = pick_center(amounts, xs);
    cy = pick_center(amounts, ys);
  }
  std::string ax = "0";
  std::string ay = "0";
  for (const MotionInstance* pan : pans) {
    const std::string e = instance_envelope(*pan, "time", start_ms);
    ax = fmt::format("({})+({})*({})", ax, fmt_num(pan->params.dx), e);
    ay = fmt::format("({})+({})*({})", ay, fmt_num(pan->params.dy), e);
  }
  const std::string s = fmt::format("min(0.95,max(abs({}),abs({})))", ax, ay);
  const std::string f = fmt::format("max(0.05,1-0.5*({}))", z0);
  const std::string z = fmt::format("(1/({}))*(1/max(0.05,1-({})))", f, s);
  const std::string bx = fmt::format("min(max(({0})-iw*({1})/2,0),iw-iw*({1}))", cx, f);
  const std::string by = fmt::format("min(max(({0})-ih*({1})/2,0),ih-ih*({1}))", cy, f);
  const std::string xe = fmt::format("min(max(({})+iw*({})/2+({})*iw-iw/zoom/2,0),iw-iw/zoom)", bx, f, ax);
  const std::string ye = fmt::format("min(max(({})+ih*({})/2+({})*ih-ih/zoom/2,0),ih-ih/zoom)", by, f, ay);
  return fmt::format("zoompan=z='{}':x='{}':y='{}':d=1:s={}x{}:fps={}", z, xe, ye, width, height,
                     fps_text(fps));
}

struct Box {
  std::int64_t left;
  std::int64_t top;
  std::int64_t width;
  std::int64_t height;
  std::uint32_t colour;
  std::string_view weight;
  std::string text;
  std::uint32_t text_colour;
  std::int64_t text_x0;
};

Box box_of(const MotionInstance& i, Anchor a, std::uint32_t width, std::uint32_t height) {
  const std::int64_t w = width;
  const std::int64_t h = height;
  if (i.preset == "callout") {
    const std::int64_t cw = std::min<std::int64_t>(w, 220);
    const std::int64_t ch = std::min<std::int64_t>(h, 72);
    const std::int64_t left = std::min(std::max<std::int64_t>(a.x, 0), w - cw);
    const std::int64_t top = std::min(std::max<std::int64_t>(a.y, 0), h - ch);
    return {left, top, cw, ch, WHITE, "0.88", "Callout", BLACK, left + std::min<std::int64_t>(cw, 8)};
  }
  if (i.preset == "lower-third") {
    const std::int64_t bh = h / 5 < 9 ? 8 : h / 5;
    return {0, h - bh, w, bh, BLACK, "0.72", "Lower third", WHITE, 16};
  }
  const std::int64_t hh = h / 7 < 8 ? 8 : h / 7;
  return {0, h / 10, w, hh, BLACK, "0.72", i.params.text.empty() ? "Headline" : i.params.text, WHITE, 16};
}

std::uint32_t u32(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

// The filter times, in seconds, outside which an instance's envelope is 0: its rise, hold and fall, widened
// by a few milliseconds beyond the rounding of the numbers the envelope is written with.
struct Span {
  double from;
  double to;
};

Span span_of(const MotionInstance& i, std::uint64_t start_ms) {
  const double at = static_cast<double>(i.at_ms) / 1000.0 - static_cast<double>(start_ms) / 1000.0;
  const double half = std::max(static_cast<double>(i.params.duration_ms) / 2000.0, 0.001);
  const double hold = static_cast<double>(i.params.hold_ms) / 1000.0;
  return {at - half - 0.005, at + hold + half + 0.005};
}

// A pixel rectangle, inclusive on both ends.
struct Region {
  std::int64_t left;
  std::int64_t right;
  std::int64_t top;
  std::int64_t bottom;
};

std::string region_test(const Region& r) {
  return fmt::format("between(X,{},{})*between(Y,{},{})", r.left, r.right, r.top, r.bottom);
}

// The pixels of blend_geq(mask, colour, alpha) for a mask that is 0 or 1, at a fraction of its cost: the pass
// runs only in the frames of the span (outside it alpha is 0 and the pass changes only the edges, which
// edge_copy_outside takes over), and a pixel outside the region that holds the mask, or outside the mask,
// keeps its value without the blend being computed. Inside the mask the weight (alpha)*(1) is alpha itself,
// so the blended value is the same number.
std::string span_blend(const std::optional<Region>& region, std::string_view mask, std::uint32_t colour,
                       std::string_view alpha, const Span& span) {
  const auto channel = [&](char c, std::uint32_t value) {
    std::string text =
        fmt::format("if({},{}(X,Y)*(1-({}))+{}*({}),{}(X,Y))", mask, c, alpha, value, alpha, c);
    if (region) text = fmt::format("if({},{},{}(X,Y))", region_test(*region), text, c);
    return text;
  };
  return fmt::format("geq=r='{}':g='{}':b='{}':enable='between(t,{},{})'", channel('r', colour & 0xFF),
                     channel('g', (colour >> 8) & 0xFF), channel('b', (colour >> 16) & 0xFF),
                     fmt_num(span.from), fmt_num(span.to));
}

// What a pass of weight 0 still does: geq's r(X,Y) reads the last column and row from the ones before them
// (its bilinear read stops one pixel short of the edges), so every plain pass copies column width-2 over the
// last column and row height-2 over the last row. Outside the span, where the passes are skipped, this
// filter makes the same copy; once is enough for the passes of one part.
std::string edge_copy_outside(const Span& span) {
  return fmt::format("fillborders=right=1:bottom=1:mode=smear:enable='not(between(t,{},{}))'",
                     fmt_num(span.from), fmt_num(span.to));
}

Region extent_of(std::span<const GlyphRun> runs) {
  Region r{runs.front().left, runs.front().right, runs.front().top, runs.front().bottom};
  for (const GlyphRun& run : runs) {
    r = {std::min<std::int64_t>(r.left, run.left), std::max<std::int64_t>(r.right, run.right),
         std::min<std::int64_t>(r.top, run.top), std::max<std::int64_t>(r.bottom, run.bottom)};
  }
  return r;
}

// 1 on the pixels of the runs, 0 elsewhere, for a pixel inside their extent. The runs of a text never overlap,
// so this is the value of min(1, the sum of their masks); it is written as a tree over the runs in drawing
// order (neighbours in that order lie close together), each half tested against its extent first, so a
// pixel looks at a few extents and runs rather than every run of the pass.
std::string runs_mask(std::span<const GlyphRun> runs) {
  if (runs.size() == 1) return run_mask(runs.front());
  const std::size_t half = runs.size() / 2;
  const auto branch = [](std::span<const GlyphRun> part) {
    if (part.size() == 1) return run_mask(part.front());
    return fmt::format("if({},{},0)", region_test(extent_of(part)), runs_mask(part));
  };
  return fmt::format("if({},1,{})", branch(runs.first(half)), branch(runs.subspan(half)));
}

std::string box_overlay(const MotionInstance& i, Anchor a, std::uint32_t width, std::uint32_t height,
                        std::uint64_t start_ms) {
  const Box b = box_of(i, a, width, height);
  const std::string e = per_frame(instance_envelope(i, "T", start_ms));
  const Span span = span_of(i, start_ms);
  const Region box{b.left, b.left + b.width - 1, b.top, b.top + b.height - 1};
  std::string part =
      span_blend(std::nullopt, region_test(box), b.colour, fmt::format("{}*({})", b.weight, e), span);
  const auto runs = text_runs(b.text, u32(b.text_x0), u32(b.top), u32(b.height), u32(b.left + b.width));
  for (std::size_t from = 0; from < runs.size(); from += RECTS_PER_PASS) {
    const std::size_t to = std::min(runs.size(), from + RECTS_PER_PASS);
    const std::span<const GlyphRun> group(runs.data() + from, to - from);
    part += ',';
    part += span_blend(extent_of(group), runs_mask(group), b.text_colour, e, span);
  }
  return part + "," + edge_copy_outside(span);
}

// A dark disc that travels from near the top-left corner to the marker and back. Its top-left corner stays
// between (24, 24) and the marker, so the disc never leaves the rectangle those two corners span, grown by
// its 64 pixels and a pixel of rounding on each side.
std::string bubble_overlay(const MotionInstance& i, Anchor a, std::uint64_t start_ms) {
  const std::string e = per_frame(instance_envelope(i, "T", start_ms));
  const std::int64_t x = std::max<std::int64_t>(a.x, 0);
  const std::int64_t y = std::max<std::int64_t>(a.y, 0);
  const std::string sx = fmt::format("24+({}-24)*({})", x, e);
  const std::string sy = fmt::format("24+({}-24)*({})", y, e);
  const std::string mask = fmt::format("lte(hypot(X-(({})+31.5),Y-(({})+31.5)),32)", sx, sy);
  const Region reach{std::min<std::int64_t>(x, 24) - 2, std::max<std::int64_t>(x, 24) + 66,
                     std::min<std::int64_t>(y, 24) - 2, std::max<std::int64_t>(y, 24) + 66};
  const Span span = span_of(i, start_ms);
  return fmt::format("{},{}", span_blend(reach, mask, BLACK, fmt::format("0.72*({})", e), span),
                     edge_copy_outside(span));
}

std::optional<std::string> joined(std::vector<std::string> parts) {
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, ","));
}

}  // namespace

std::optional<std::string> motion_screen_filter(std::uint32_t width, std::uint32_t height,
                                                const std::vector<ClickEvent>& events, const MotionSpec& spec,
                                                double fps, std::uint64_t start_ms, std::uint64_t end_ms) {
  if (width < 2 || height < 2) return std::nullopt;
  std::vector<const MotionInstance*> pans;
  for (const auto& i : spec.instances) {
    if (i.preset == "pan" && instance_overlaps(i, start_ms, end_ms)) pans.push_back(&i);
  }
  std::vector<std::string> parts;
  if (pans.empty()) {
    if (auto zoom = zoom_filter(width, height, events, start_ms, fps, end_ms))
      parts.push_back(std::move(*zoom));
  } else {
    parts.push_back(pan_zoompan(width, height, events, pans, fps, start_ms, end_ms));
  }
  // The overlays' passes work on planar RGB (geq's r, g and b need it). The picture is turned to packed RGB
  // once, before the first overlay, and from there to planar RGB, in which every later pass keeps it: going
  // straight to planar RGB rounds differently, and a packed round trip between overlays changes no pixel.
  bool converted = false;
  for (const auto& i : spec.instances) {
    const bool box = i.preset == "callout" || i.preset == "lower-third" || i.preset == "headline";
    if (!(box || i.preset == "bubble-move") || !instance_overlaps(i, start_ms, end_ms)) continue;
    if (!std::exchange(converted, true)) parts.emplace_back("format=rgb24");
    const Anchor a = anchor_of(i, events, width, height);
    parts.push_back(box ? box_overlay(i, a, width, height, start_ms) : bubble_overlay(i, a, start_ms));
  }
  return joined(std::move(parts));
}

std::optional<std::string> motion_picture_filter(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<ClickEvent>& events,
                                                 const MotionSpec& spec, double fps, std::uint64_t start_ms,
                                                 std::uint64_t end_ms) {
  if (width < 2 || height < 2) return std::nullopt;
  std::vector<std::string> parts;
  if (auto screen = motion_screen_filter(width, height, events, spec, fps, start_ms, end_ms)) {
    parts.push_back(std::move(*screen));
  }
  if (auto dips = motion_dip_filter(spec, start_ms, end_ms)) parts.push_back(std::move(*dips));
  return joined(std::move(parts));
}

std::optional<std::string> motion_export_filter(std::uint32_t width, std::uint32_t height,
                                                const std::vector<ClickEvent>& events, const MotionSpec& spec,
                                                double fps, std::uint64_t start_ms, std::uint64_t end_ms) {
  std::vector<std::string> parts;
  if (auto picture = motion_picture_filter(width, height, events, spec, fps, start_ms, end_ms)) {
    parts.push_back(std::move(*picture));
  }
  if (auto speed = motion_speed_filter(spec, start_ms, end_ms)) parts.push_back(std::move(*speed));
  return joined(std::move(parts));
}

}  // namespace kestro::project
