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

std::string shape_mask(const BubbleSegment& s, const ShapeLook& look) {
  if (s.shape == "circle") {
    if (!s.border) {
      return fmt::format(",geq=lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lte({}\\,0.25)\\,255\\,0)'",
                         CIRCLE_DISTANCE);
    }
    const std::string ring = fmt::format("gt({0}\\,{1})*lte({0}\\,0.25)", CIRCLE_DISTANCE, CIRCLE_INNER);
    return fmt::format(
        ",geq=lum='if({0}\\,188\\,p(X,Y))':cb='if({0}\\,22\\,cb(X,Y))':cr='if({0}\\,168\\,cr(X,Y))'"
        ":a='if(lte({1}\\,0.25)\\,255\\,0)'",
        ring, CIRCLE_DISTANCE);
  }
  if (s.shape == "rounded-square") {
    const double r = std::isfinite(look.radius) ? std::clamp(look.radius, 0.0, 0.5) : 0.22;
    const std::string k = fmt::format("{:.4f}*min(W\\,H)", r);
    const std::string e = fmt::format(
        "hypot(max(abs(X+0.5-W/2)-(W/2-{0})\\,0)\\,max(abs(Y+0.5-H/2)-(H/2-{0})\\,0))", k);
    if (!s.border) {
      return fmt::format(",geq=lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lte({}\\,{})\\,255\\,0)'", e, k);
    }
    const std::string ring = fmt::format("lte({0}\\,{1})*gt({0}\\,{1}-4)", e, k);
    return fmt::format(
        ",geq=lum='if({0}\\,188\\,p(X,Y))':cb='if({0}\\,22\\,cb(X,Y))':cr='if({0}\\,168\\,cr(X,Y))'"
        ":a='if(lte({1}\\,{2})\\,255\\,0)'",
        ring, e, k);
  }
  return {};
}

// The times at which a segment's camera copy needs its per-pixel mask, as the geq's timeline option. The
// overlay shows the copy from the segment's start to its end, each time with the newest camera frame, so a
// frame from before the start can be on show at the start: the mask runs from a second before the start to
// the end, and never for a hidden segment. The copy's other frames are never shown.
std::string mask_window(const BubbleSegment& s) {
  if (s.hidden) return ":enable='0'";
  const std::uint64_t from = s.start_ms > 1000 ? s.start_ms - 1000 : 0;
  return fmt::format(":enable='between(t\\,{}\\,{})'", seconds3(from), seconds3(s.end_ms));
}

// A segment's shape chain in two parts: the head (mirror, pixel format and scale) depends only on the
// picture the bubble is cut from, the tail (crop, mask, border) on where it is cut.
struct ShapeParts {
  std::string head;
  std::string tail;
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
          fmt::format("crop={0}:{1}:(in_w-{0})/2*(1+{2}):(in_h-{1})/2*(1+{3}){4}{5}", w, h,
                      plain_number(look.pan_x), plain_number(look.pan_y), shape_mask(s, look),
                      boxed ? SQUARE_BORDER : "")};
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
  const ShapeParts parts = shape_parts(s, width, height);
  return parts.head + "," + parts.tail;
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

  // The copies that share a head share its work: the camera picture is mirrored, converted and scaled once
  // for each different head, and only then split into the copies, each cropped and masked on its own. A
  // circle's or rounded square's mask, the one per-pixel pass of a copy, runs only where the copy can be
  // seen. So the cost grows with the take's length and the number of different bubble sizes, not with the
  // number of segments.
  const std::size_t n = sorted.size();
  std::vector<std::string> heads;
  std::vector<std::vector<std::size_t>> copies;  // the segments of each head, in order
  std::vector<std::string> tails;
  for (std::size_t i = 0; i < n; ++i) {
    ShapeParts parts = shape_parts(*sorted[i], width, height);
    if (sorted[i]->shape == "circle" || sorted[i]->shape == "rounded-square") parts.tail += mask_window(*sorted[i]);
    tails.push_back(std::move(parts.tail));
    const auto known = std::ranges::find(heads, parts.head);
    if (known == heads.end()) {
      heads.push_back(std::move(parts.head));
      copies.push_back({i});
    } else {
      copies[static_cast<std::size_t>(known - heads.begin())].push_back(i);
    }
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
    if (copies[k].size() == 1) {
      graph += fmt::format(",{}[s{}];", tails[copies[k][0]], copies[k][0]);
      continue;
    }
    graph += fmt::format(",split={}", copies[k].size());
    for (const std::size_t i : copies[k]) graph += fmt::format("[c{}]", i);
    graph += ';';
    for (const std::size_t i : copies[k]) graph += fmt::format("[c{}]{}[s{}];", i, tails[i], i);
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
