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

Region hull(const Region& a, const Region& b) {
  return {std::min(a.left, b.left), std::max(a.right, b.right), std::min(a.top, b.top),
          std::max(a.bottom, b.bottom)};
}

Region region_of(const GlyphRun& run) {
  return {run.left, run.right, run.top, run.bottom};
}

// 1 when the point (x, y), two expressions, lies in the rectangle, else 0.
std::string inside(const Region& r, std::string_view x, std::string_view y) {
  return fmt::format("between({},{},{})*between({},{},{})", x, r.left, r.right, y, r.top, r.bottom);
}

// 1 on the pixels of the runs, 0 elsewhere. The runs of a text never overlap; the test is a tree over the
// runs in drawing order (neighbours in that order lie close together), each half tested against its extent
// first, so a point looks at a few extents and runs rather than every run.
std::string runs_test(std::span<const GlyphRun> runs, std::string_view x, std::string_view y) {
  if (runs.empty()) return "0";
  if (runs.size() == 1) return inside(region_of(runs.front()), x, y);
  const std::size_t half = runs.size() / 2;
  const auto branch = [&](std::span<const GlyphRun> part) {
    if (part.size() == 1) return inside(region_of(part.front()), x, y);
    Region extent = region_of(part.front());
    for (const GlyphRun& run : part) extent = hull(extent, region_of(run));
    return fmt::format("if({},{},0)", inside(extent, x, y), runs_test(part, x, y));
  };
  return fmt::format("if({},1,{})", branch(runs.first(half)), branch(runs.subspan(half)));
}

// One overlay is a few colour blends, each over its mask at a weight that follows the envelope: a box
// overlay blends its box and then its text, a run group after another; a disc blends once. Each blend, as
// blend_geq writes it, is a pass over the whole frame that also copies column width-2 over the last column
// and row height-2 over the last row (geq's r(X,Y) stops one pixel short of the edges). The same pixels come
// from one fillborders, which makes that copy, and one pass over the rectangle that holds the masks, done on
// a crop of the frame that is laid back over it. The crop carries in its alpha plane which blends fall on
// each pixel; the weight is worked out once a frame.
//
// The copies between the blends change what the last column and row see: there the blends before the last
// one fall as they fall on the column or row next to it, the last one as it falls on the pixel itself.
struct FrameSize {
  std::int64_t width;
  std::int64_t height;
};

// The rectangle of the crop: the masks' hull, inside the frame, reaching the last column or row when it
// reaches the one before (the copy carries a blended pixel there).
Region crop_of(Region hull_of_masks, FrameSize f) {
  Region r{std::max<std::int64_t>(hull_of_masks.left, 0), std::min(hull_of_masks.right, f.width - 1),
           std::max<std::int64_t>(hull_of_masks.top, 0), std::min(hull_of_masks.bottom, f.height - 1)};
  if (r.right >= f.width - 2) r.right = f.width - 1;
  if (r.bottom >= f.height - 2) r.bottom = f.height - 1;
  return r;
}

// The numbers a pass needs in every frame, worked out at the first pixel of each frame and kept in the
// expression's variables from 4 on; variable 0 holds the frame time they were worked out for, 1 the
// envelope, 2 whether there are any. Each `constants` entry is an expression that may read the envelope as
// ld(1); entry k goes to variable 4 + k. Every plane of a geq has its own expression, and so its own
// variables.
std::string frame_constants(const std::string& envelope, const std::vector<std::string>& constants) {
  std::string stores = fmt::format("st(1,{})", envelope);
  for (std::size_t k = 0; k < constants.size(); ++k) stores += fmt::format("+st({},{})", 4 + k, constants[k]);
  return fmt::format("if(ld(2)*eq(ld(0),T),0,{}+st(0,T)+st(2,1))", stores);
}

// The blend of a channel's value (kept in variable 3) towards a colour: the value times 1 - weight (variable
// `keep`) plus the colour times the weight (variable `keep` + 1), truncated as a pass's 8-bit result is.
std::string blended(int keep) {
  return fmt::format("st(3,trunc(ld(3)*ld({})+ld({})))", keep, keep + 1);
}

// 1 - weight and colour value times weight, as blend_geq works them out.
std::vector<std::string> blend_terms(std::uint32_t colour_value, std::string_view weight) {
  return {fmt::format("1-({})", weight), fmt::format("{}*({})", colour_value, weight)};
}

std::string enable_in(const Span& span) {
  return fmt::format("enable='between(t,{},{})'", fmt_num(span.from), fmt_num(span.to));
}

// The per-pixel pass over the crop: each channel starts from the picture's value and takes the blends it
// names; the crop then replaces its rectangle of the frame. `sources` are whole chains that the crop's
// filters read (labels of this overlay), `crop` the filters from the frame to the pass.
//
// The crop branch gives one frame for each frame of the picture, so the overlay never needs to repeat the
// crop's last frame. Told so (repeatlast=0), it no longer keeps its own reference to the frame it lays the
// crop over; by the time the crop arrives the crop branch has converted its pixels and let go of the frame
// too, and the overlay writes into the frame in place. Otherwise it copies the whole frame in every frame,
// outside the span as well, where it passes the frame on untouched.
std::string laid_back(std::string_view label, std::string_view sources, std::string_view crop,
                      std::string_view pass, std::string_view at_x, std::string_view at_y, const Span& span) {
  return fmt::format(
      "fillborders=right=1:bottom=1:mode=smear,split[{0}f][{0}c];{1}[{0}c]{2},geq={3}:i=nearest:{4}"
      "[{0}d];[{0}f][{0}d]overlay=x={5}:y={6}:format=gbrp:repeatlast=0:{4}",
      label, sources, crop, pass, enable_in(span), at_x, at_y);
}

std::string box_overlay(const MotionInstance& i, Anchor a, FrameSize f, std::uint64_t start_ms,
                        std::string_view label) {
  const Box b = box_of(i, a, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height));
  const std::string e = instance_envelope(i, "T", start_ms);
  const Span span = span_of(i, start_ms);
  const Region box{b.left, b.left + b.width - 1, b.top, b.top + b.height - 1};
  const auto runs = text_runs(b.text, u32(b.text_x0), u32(b.top), u32(b.height), u32(b.left + b.width));
  Region masks = box;
  for (const GlyphRun& run : runs) masks = hull(masks, region_of(run));
  const Region crop = crop_of(masks, f);

  // Which blends fall on a pixel of the crop, as a number: 1 for the box, plus 2 for each text blend. The
  // last blend is the last run group's (the box's when there is no text); every blend before it is tested
  // at the pixel moved off the last column and row.
  const std::string x = fmt::format("X+{}", crop.left);
  const std::string y = fmt::format("Y+{}", crop.top);
  const std::string cx = fmt::format("min({},{})", x, f.width - 2);
  const std::string cy = fmt::format("min({},{})", y, f.height - 2);
  const std::size_t last_from = runs.empty() ? 0 : (runs.size() - 1) / RECTS_PER_PASS * RECTS_PER_PASS;
  const std::span<const GlyphRun> all(runs);
  std::string code = runs.empty() ? inside(box, x, y) : inside(box, cx, cy);
  if (!runs.empty()) {
    code += fmt::format("+2*({})", runs_test(all.first(last_from), cx, cy));
    code += fmt::format("+2*({})", runs_test(all.subspan(last_from), x, y));
  }
  // A pixel takes two text blends only where a run group meets the last column or row.
  const bool twice = std::ranges::any_of(
      runs, [&](const GlyphRun& r) { return r.right >= f.width - 2 || r.bottom >= f.height - 2; });
  // Variables 4 and 5: the box's blend terms; 6 and 7: the text's.
  const std::string box_weight = fmt::format("{}*(ld(1))", b.weight);
  const auto channel = [&](int shift) {
    const auto part = [&](std::uint32_t colour) { return (colour >> shift) & 0xFF; };
    std::vector<std::string> constants = blend_terms(part(b.colour), box_weight);
    for (auto& term : blend_terms(part(b.text_colour), "ld(1)")) constants.push_back(std::move(term));
    return constants;
  };
  // Most pixels of a box take the box's blend alone: they go the short way.
  const auto expression = [&](char c, int shift) {
    std::string text = fmt::format("st(3,{}(X,Y));st(8,alpha(X,Y));if(mod(ld(8),2),{});if(gte(ld(8),2),{})",
                                   c, blended(4), blended(6));
    if (twice) text += fmt::format(";if(gte(ld(8),4),{})", blended(6));
    return fmt::format("{};if(eq(alpha(X,Y),1),trunc({}(X,Y)*ld(4)+ld(5)),{};ld(3))",
                       frame_constants(e, channel(shift)), c, text);
  };
  const std::string pass =
      fmt::format("r='{}':g='{}':b='{}':a=255", expression('r', 0), expression('g', 8), expression('b', 16));
  const std::int64_t cw = crop.right - crop.left + 1;
  const std::int64_t ch = crop.bottom - crop.top + 1;
  // The blends a pixel takes are the same in every frame: they are worked out once, on one still frame that
  // is repeated for every frame of the picture.
  const std::string still =
      fmt::format("color=c=black:s={}x{}:r=1:d=1,format=gray,geq=lum='{}',loop=loop=-1:size=1[{}m];", cw, ch,
                  code, label);
  const std::string crop_chain =
      fmt::format("crop={1}:{2}:{3}:{4},format=gbrap[{0}k];[{0}k][{0}m]alphamerge=shortest=1", label, cw, ch,
                  crop.left, crop.top);
  return laid_back(label, still, crop_chain, pass, std::to_string(crop.left), std::to_string(crop.top), span);
}

// A dark disc that travels from near the top-left corner to the marker and back. Its pixels lie within a
// 66-pixel square whose corner sits a pixel above and left of the disc's: the pass runs on that square,
// cut out where the disc is in each frame.
std::string bubble_overlay(const MotionInstance& i, Anchor a, FrameSize f, std::uint64_t start_ms,
                           std::string_view label) {
  const std::int64_t x = std::max<std::int64_t>(a.x, 0);
  const std::int64_t y = std::max<std::int64_t>(a.y, 0);
  const std::int64_t cw = std::min<std::int64_t>(f.width, 66);
  const std::int64_t ch = std::min<std::int64_t>(f.height, 66);
  // The square's corner, in the frame's time variable of the filter that reads it.
  const auto corner = [&](std::string_view t, std::int64_t to, std::int64_t limit) {
    return fmt::format("clip(floor(24+({}-24)*({}))-1,0,{})", to, instance_envelope(i, t, start_ms), limit);
  };
  // Variables 4 and 5: the blend terms; 6 and 7: the disc's centre less the square's corner.
  const std::string weight = "0.72*(ld(1))";
  std::vector<std::string> constants = blend_terms(0, weight);
  constants.push_back(fmt::format("(24+({}-24)*(ld(1)))+31.5-{}", x, corner("T", x, f.width - cw)));
  constants.push_back(fmt::format("(24+({}-24)*(ld(1)))+31.5-{}", y, corner("T", y, f.height - ch)));
  const std::string first = frame_constants(instance_envelope(i, "T", start_ms), constants);
  const auto channel = [&](char c) {
    return fmt::format("{};st(3,{}(X,Y));if(lte(hypot(X-ld(6),Y-ld(7)),32),{});ld(3)", first, c, blended(4));
  };
  const std::string pass =
      fmt::format("r='{}':g='{}':b='{}':a=255", channel('r'), channel('g'), channel('b'));
  const std::string at_x = corner("t", x, f.width - cw);
  const std::string at_y = corner("t", y, f.height - ch);
  const std::string crop_chain = fmt::format("crop=w={}:h={}:x='{}':y='{}',format=gbrap", cw, ch, at_x, at_y);
  return laid_back(label, "", crop_chain, pass, fmt::format("'{}'", at_x), fmt::format("'{}'", at_y),
                   span_of(i, start_ms));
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
  int overlays = 0;
  for (const auto& i : spec.instances) {
    const bool box = i.preset == "callout" || i.preset == "lower-third" || i.preset == "headline";
    if (!(box || i.preset == "bubble-move") || !instance_overlaps(i, start_ms, end_ms)) continue;
    if (!std::exchange(converted, true)) parts.emplace_back("format=rgb24,format=gbrp");
    const Anchor a = anchor_of(i, events, width, height);
    const FrameSize f{width, height};
    const std::string label = fmt::format("mo{}", overlays++);
    parts.push_back(box ? box_overlay(i, a, f, start_ms, label) : bubble_overlay(i, a, f, start_ms, label));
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
