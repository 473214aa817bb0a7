// The ffmpeg graph of the camera bubble laid over a separately recorded screen.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"

namespace kestro::project {

namespace fs = std::filesystem;

namespace {

// Squared distance of the pixel's centre from the frame's centre, in frame units.
constexpr std::string_view CIRCLE_DISTANCE = "((X+0.5)/W-0.5)*((X+0.5)/W-0.5)+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)";
// Square of the ring's inner radius: half the frame less 4 pixels of the shorter side.
constexpr std::string_view CIRCLE_INNER = "(0.5-4/min(W\\,H))*(0.5-4/min(W\\,H))";
constexpr std::string_view SQUARE_BORDER = ",drawbox=x=0:y=0:w=iw:h=ih:t=4:color=0xF5C400";

// The segment's box in ten-thousandths of the screen.
protocol::NormRect segment_box(const BubbleSegment& s, std::uint32_t width, std::uint32_t height) {
  if (s.shape == "cutout") return cutout_bubble_box(width, height, s.x, s.y, s.size, s.look.scale);
  return bubble_box(s.shape, width, height, s.x, s.y, s.size);
}

std::uint64_t scaled(std::uint32_t part, std::uint32_t side) {
  return static_cast<std::uint64_t>(part) * side / 10000;
}

std::uint64_t even_at_least_2(std::uint64_t v) {
  v -= v % 2;
  return v < 2 ? 2 : v;
}

// The shortest text that reads back as the same number, never with an exponent; zero is "0".
std::string plain_number(double v) {
  if (v == 0.0 || !std::isfinite(v)) return "0";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string seconds3(std::uint64_t ms) {
  return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
}

// A circle's or rounded square's cut: the alpha condition of the pixels inside the shape and, with a
// border, the condition of the ring's pixels; both empty for the other shapes. Each is an expression in X, Y,
// W and H, so it gives the same answer for every frame of one size.
struct ShapeCut {
  std::string inside;
  std::string ring;
};

ShapeCut shape_cut(const BubbleSegment& s, const ShapeLook& look) {
  if (s.shape == "circle") {
    return {fmt::format("lte({}\\,0.25)", CIRCLE_DISTANCE),
            s.border ? fmt::format("gt({0}\\,{1})*lte({0}\\,0.25)", CIRCLE_DISTANCE, CIRCLE_INNER) : std::string()};
  }
  if (s.shape == "rounded-square") {
    const double r = std::isfinite(look.radius) ? std::clamp(look.radius, 0.0, 0.5) : 0.22;
    const std::string k = fmt::format("{:.4f}*min(W\\,H)", r);
    const std::string e = fmt::format(
        "hypot(max(abs(X+0.5-W/2)-(W/2-{0})\\,0)\\,max(abs(Y+0.5-H/2)-(H/2-{0})\\,0))", k);
    return {fmt::format("lte({}\\,{})", e, k),
            s.border ? fmt::format("lte({0}\\,{1})*gt({0}\\,{1}-4)", e, k) : std::string()};
  }
  return {};
}

// The cut as one per-pixel pass over each frame.
std::string shape_mask(const ShapeCut& cut) {
  if (cut.inside.empty()) return {};
  if (cut.ring.empty()) {
    return fmt::format(",geq=lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if({}\\,255\\,0)'", cut.inside);
  }
  return fmt::format(
      ",geq=lum='if({0}\\,188\\,p(X,Y))':cb='if({0}\\,22\\,cb(X,Y))':cr='if({0}\\,168\\,cr(X,Y))'"
      ":a='if({1}\\,255\\,0)'",
      cut.ring, cut.inside);
}

// A segment's shape chain in parts: the head (mirror, pixel format and scale) depends only on the picture the
// bubble is cut from, the crop (with the square border) on where it is cut, the cut on its size alone.
struct ShapeParts {
  std::string head;
  std::string crop;
  ShapeCut cut;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
};

ShapeParts shape_parts(const BubbleSegment& s, std::uint32_t width, std::uint32_t height) {
  const protocol::NormRect box = segment_box(s, width, height);
  std::uint64_t w = even_at_least_2(scaled(box.width, width));
  std::uint64_t h = even_at_least_2(scaled(box.height, height));
  if (s.shape == "circle" || s.shape == "square") w = h = std::min(w, h);

  const ShapeLook look = clamp_shape_look(s.look);
  double zoom = s.shape == "cutout" ? look.crop : look.crop * look.scale;
  if (!std::isfinite(zoom) || zoom < 0.05) zoom = 1.0;
  const auto cover = [zoom](std::uint64_t side) {
    return std::max(static_cast<std::uint64_t>(std::round(zoom * static_cast<double>(side))), side);
  };

  const bool alpha = s.shape == "circle" || s.shape == "rounded-square";
  const bool boxed = s.border && s.shape != "circle" && s.shape != "rounded-square" && s.shape != "cutout";
  return {fmt::format("{}format={},scale={}:{}:force_original_aspect_ratio=increase", s.mirror ? "hflip," : "",
                      alpha ? "yuva420p" : "yuv420p", cover(w), cover(h)),
          fmt::format("crop={0}:{1}:(in_w-{0})/2*(1+{2}):(in_h-{1})/2*(1+{3}){4}", w, h, plain_number(look.pan_x),
                      plain_number(look.pan_y), boxed ? SQUARE_BORDER : ""),
          shape_cut(s, look), w, h};
}

// The filters after a look's crop that give the frames of its per-pixel pass (shape_mask) without working the
// shape out again on every frame; `j` names the look's labels, `out` is the label the result goes to.
//
// The pass reads each pixel with p(X,Y), cb(X,Y) and cr(X,Y), which interpolate with the last column and row
// clamped to the one before them: so every plane's last column and row show the one before (two fillborders
// passes, one for the full-size planes and one, two pixels wide, for the half-size chroma planes, merged
// plane by plane). The ring's pixels are then cleared (and with a mask that is 0 there and 255 elsewhere) and
// painted (or with the ring colour on 0), and the alpha plane becomes the inside mask. Every mask is worked out
// once, on a single frame of the bubble's size by the same expressions, and held for the whole take.
std::string cut_once(const ShapeParts& parts, std::size_t j, std::string_view out) {
  const std::string size = fmt::format("color=c=black:s={}x{}:r=1:d=1", parts.w, parts.h);
  std::string text = fmt::format(
      ",split=2[e{0}a][e{0}b];[e{0}a]fillborders=right=1:bottom=1:mode=smear[e{0}c];"
      "[e{0}b]fillborders=right=2:bottom=2:mode=smear[e{0}d];[e{0}c][e{0}d]mergeplanes=0x00111203:yuva420p",
      j);
  if (!parts.cut.ring.empty()) {
    text += fmt::format(
        "[e{0}e];{1},format=yuva420p,geq=lum='if({2}\\,0\\,255)':cb='if({2}\\,0\\,255)':"
        "cr='if({2}\\,0\\,255)':a='255'[e{0}k];{1},format=yuva420p,geq=lum='if({2}\\,188\\,0)':"
        "cb='if({2}\\,22\\,0)':cr='if({2}\\,168\\,0)':a='0'[e{0}p];[e{0}e][e{0}k]blend=all_mode=and[e{0}f];"
        "[e{0}f][e{0}p]blend=all_mode=or",
        j, size, parts.cut.ring);
  }
  text += fmt::format("[e{0}g];{1},format=gray,geq=lum='if({2}\\,255\\,0)'[e{0}m];[e{0}g][e{0}m]alphamerge{3}", j,
                      size, parts.cut.inside, out);
  return text;
}

// The shape chain of the parts as one text, its cut as the per-pixel pass.
std::string whole_chain(const ShapeParts& parts) {
  return parts.head + "," + parts.crop + shape_mask(parts.cut);
}

// The path's components without empty and "." ones past the first, as ffmpeg's caller compares them.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const fs::path& part : p) {
    if (!parts.empty() && (part.empty() || part == ".")) continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::string shape_chain(const BubbleSegment& s, std::uint32_t width, std::uint32_t height) {
  return whole_chain(shape_parts(s, width, height));
}

std::expected<std::string, std::string> bubble_mix_filter(const std::vector<BubbleSegment>& segments,
                                                          std::uint32_t width, std::uint32_t height) {
  if (segments.empty()) return std::unexpected(std::string(NO_BUBBLE_SEGMENT));
  if (width < 2 || height < 2) return std::unexpected(std::string(NO_SCREEN_SIZE));
  std::vector<const BubbleSegment*> sorted;
  sorted.reserve(segments.size());
  for (const BubbleSegment& s : segments) sorted.push_back(&s);
  std::ranges::stable_sort(sorted, [](const BubbleSegment* a, const BubbleSegment* b) {
    return std::pair(a->start_ms, a->end_ms) < std::pair(b->start_ms, b->end_ms);
  });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->start_ms < sorted[i - 1]->end_ms) return std::unexpected(std::string(SEGMENTS_OVERLAP));
  }

  // The camera part works per look, not per segment: segments whose chains are the same text show the same
  // frames, so they share one shaped picture, split only where it meets their overlays. The looks that share
  // a head share its work too: the camera picture is mirrored, converted and scaled once for each different
  // head, then split into its looks, each cropped and cut on its own, the cut's masks made once (cut_once).
  // A hidden segment is never on show: it takes the crop alone. So the work on every frame grows with the
  // number of different looks and the take's length; a segment adds only its overlay.
  const std::size_t n = sorted.size();
  struct LookPlan {
    ShapeParts parts;
    std::string chain;
    std::vector<std::size_t> segments;  // in order
  };
  std::vector<LookPlan> looks;
  std::vector<std::string> heads;
  std::vector<std::vector<std::size_t>> head_looks;  // the looks of each head, in order
  for (std::size_t i = 0; i < n; ++i) {
    ShapeParts parts = shape_parts(*sorted[i], width, height);
    if (sorted[i]->hidden) parts.cut = {};
    std::string chain = whole_chain(parts);
    const auto known = std::ranges::find(looks, chain, &LookPlan::chain);
    if (known != looks.end()) {
      known->segments.push_back(i);
      continue;
    }
    const std::size_t j = looks.size();
    const auto head = std::ranges::find(heads, parts.head);
    if (head == heads.end()) {
      heads.push_back(parts.head);
      head_looks.push_back({j});
    } else {
      head_looks[static_cast<std::size_t>(head - heads.begin())].push_back(j);
    }
    looks.push_back({std::move(parts), std::move(chain), {i}});
  }
  std::string graph;
  if (heads.size() > 1) {
    graph += fmt::format("[1:v]split={}", heads.size());
    for (std::size_t k = 0; k < heads.size(); ++k) graph += fmt::format("[h{}]", k);
    graph += ';';
  }
  for (std::size_t k = 0; k < heads.size(); ++k) {
    graph += heads.size() > 1 ? fmt::format("[h{}]", k) : std::string("[1:v]");
    graph += heads[k];
    if (head_looks[k].size() > 1) {
      graph += fmt::format(",split={}", head_looks[k].size());
      for (const std::size_t j : head_looks[k]) graph += fmt::format("[c{}]", j);
      graph += ';';
    }
    for (const std::size_t j : head_looks[k]) {
      const LookPlan& look = looks[j];
      const std::string out = look.segments.size() == 1 ? fmt::format("[s{}]", look.segments[0])
                                                         : fmt::format("[l{}]", j);
      graph += head_looks[k].size() > 1 ? fmt::format("[c{}]", j) : std::string(",");
      graph += look.parts.crop;
      // fillborders needs a plane wider and taller than its border: a bubble under 4 pixels (on a screen a few
      // dozen pixels wide) keeps the per-pixel pass.
      if (look.parts.cut.inside.empty()) {
        graph += out;
      } else if (look.parts.w < 4 || look.parts.h < 4) {
        graph += shape_mask(look.parts.cut) + out;
      } else {
        graph += cut_once(look.parts, j, out);
      }
      graph += ';';
      if (look.segments.size() > 1) {
        graph += fmt::format("{}split={}", out, look.segments.size());
        for (const std::size_t i : look.segments) graph += fmt::format("[s{}]", i);
        graph += ';';
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const BubbleSegment& s = *sorted[i];
    const bool last = i + 1 == n;
    const protocol::NormRect box = segment_box(s, width, height);
    const std::string input = i == 0 ? std::string("[0:v]") : fmt::format("[o{}]", i - 1);
    const std::string output = last ? std::string("[vout]") : fmt::format("[o{}]", i);
    const std::string enable =
        s.hidden ? std::string("0")
                 : fmt::format("gte(t\\,{})*{}(t\\,{})", seconds3(s.start_ms), last ? "lte" : "lt",
                               seconds3(s.end_ms));
    graph += fmt::format("{}[s{}]overlay={}:{}:enable='{}'{}", input, i, scaled(box.x, width),
                         scaled(box.y, height), enable, output);
    if (!last) graph += ';';
  }
  return graph;
}

std::expected<std::string, std::string> bubble_mix_graph(const std::vector<BubbleSegment>& segments,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::optional<std::string_view> screen_chain) {
  auto filter = bubble_mix_filter(segments, width, height);
  if (!filter || !screen_chain) return filter;
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  std::string_view chain = *screen_chain;
  const auto first = chain.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return filter;
  chain = chain.substr(first, chain.find_last_not_of(SPACE) - first + 1);
  if (const auto at = filter->find("[0:v]"); at != std::string::npos) filter->replace(at, 5, "[zscreen]");
  return fmt::format("[0:v]{}[zscreen];{}", chain, *filter);
}

MixAudio bubble_mix_audio(std::size_t tracks) {
  if (tracks == 0) return {"", "0:a:0?"};
  if (tracks == 1) return {"", "2:a:0"};
  std::string graph;
  for (std::size_t i = 0; i < tracks; ++i) graph += fmt::format("[{}:a]", i + 2);
  graph += fmt::format("amix=inputs={}:duration=longest:dropout_transition=0[aout]", tracks);
  return {std::move(graph), "[aout]"};
}

std::expected<void, std::string> mix_output_spares(const std::vector<fs::path>& inputs, const fs::path& output) {
  const std::vector<fs::path> out_parts = components(output);
  for (const fs::path& input : inputs) {
    bool same = components(input) == out_parts;
    if (!same) {
      std::error_code a_error;
      std::error_code b_error;
      const fs::path a = fs::canonical(input, a_error);
      const fs::path b = fs::canonical(output, b_error);
      same = !a_error && !b_error && a == b;
    }
    if (same) return std::unexpected(std::string(MIX_OVERWRITES_INPUT));
  }
  return {};
}

}  // namespace kestro::project
