/*
 * Works out where the camera bubble sits on the screen and keeps its timeline of segments.
 * Placements are boxes in ten-thousandths of the screen, sized to keep the shape's pixel aspect
 * and fitted inside the screen. Segments are built from timed move samples and are then cut,
 * restyled and renumbered by chrome marks. Single segments can be split, copied to all or reset by
 * id, and ids of the form "bubble-N" guide the number a split takes. A project's last placement
 * can be saved to and loaded from a file in its folder, and both ways go through the same shape
 * and number checks.
 */
#include "kestro/project/bubbles/bubbles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "kestro/json/text.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace {

using protocol::NormRect;

// One whole side of the screen in NormRect units, so 2200 means 22% of it.
constexpr std::uint32_t FULL = 10000;
// Range every stored size is clamped into by clamp_size.
constexpr double SMALLEST_SIZE = 0.12;
constexpr double LARGEST_SIZE = 0.6;
// Lowest size placed_fraction and cutout_bubble_box accept before working out a box.
constexpr double SIZE_FLOOR = 0.02;
constexpr double DEFAULT_SIZE = 0.22;
constexpr double DEFAULT_CUTOUT_SIZE = 0.34;
constexpr double CUTOUT_SCALE_MIN = 0.5;
constexpr double CUTOUT_SCALE_MAX = 3.0;
// A zero screen side is treated as 16 wide or 9 tall, which keeps the aspect divisions in
// placed_fraction and cutout_bubble_box off zero.
constexpr std::uint32_t ZERO_WIDTH_AS = 16;
constexpr std::uint32_t ZERO_HEIGHT_AS = 9;
// A move closer than this to the last kept one on every one of x, y and size starts no segment.
constexpr double MOVE_EPSILON = 0.0001;
// Ids are this prefix and a decimal number; segment_number reads it back.
constexpr std::string_view SEGMENT_ID_PREFIX = "bubble-";

// Nearest integer, halves away from zero, saturated into u32 (NaN and negatives give 0).
std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  // Written as !(r > 0) so that NaN, which fails every comparison, also gives 0.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

double finite_or(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

// The screen with a zero side replaced.
std::pair<std::uint32_t, std::uint32_t> screen_of(std::uint32_t width, std::uint32_t height) {
  return {width == 0 ? ZERO_WIDTH_AS : width, height == 0 ? ZERO_HEIGHT_AS : height};
}

// A non-finite position counts as 1.0, the far end of the box's travel.
double unit_position(double v) {
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0;
}

// Fits a raw box of w x h into the screen keeping its aspect, then places it at (x, y) of its free travel.
NormRect fit_and_place(std::uint32_t w, std::uint32_t h, double x, double y) {
  // When a side is over FULL, both sides are scaled down by the same factor. Example: 20000 x
  // 15000 becomes 13333 x 10000, and then 10000 x 7500, which keeps 4:3. Sides already inside are
  // raised to at least 1.
  if (h <= FULL) {
    if (w <= FULL) {
      w = std::max<std::uint32_t>(w, 1);
    } else {
      h = static_cast<std::uint32_t>(std::uint64_t{h} * FULL / w);
      w = FULL;
    }
  } else {
    w = static_cast<std::uint32_t>(std::uint64_t{w} * FULL / h);
    h = FULL;
    if (w > FULL) {
      h = static_cast<std::uint32_t>(std::uint64_t{FULL} * FULL / w);
      w = FULL;
    } else {
      w = std::max<std::uint32_t>(w, 1);
    }
  }
  h = std::max<std::uint32_t>(h, 1);
  // The position is a fraction of the free travel FULL - side. Example: w = 2200 and x = 1 give a
  // left edge of 7800, flush with the right edge.
  return NormRect{round_u32(unit_position(x) * (FULL - w)), round_u32(unit_position(y) * (FULL - h)), w, h};
}

// Saturates, so the largest u64 maps to itself rather than wrapping to 0.
std::uint64_t plus_one(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

std::string segment_id(std::uint64_t n) {
  return fmt::format("{}{}", SEGMENT_ID_PREFIX, n);
}

bool finite_placement(double x, double y, double size) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(size);
}

double clamp_size(double size) {
  return std::clamp(size, SMALLEST_SIZE, LARGEST_SIZE);
}

double clamp_unit(double v) {
  return std::clamp(v, 0.0, 1.0);
}

std::vector<BubbleSegment>::iterator find_segment(std::vector<BubbleSegment>& segments, std::string_view id) {
  return std::find_if(segments.begin(), segments.end(), [&](const BubbleSegment& s) { return s.id == id; });
}

// N of an id "bubble-N" (an optional leading "+"), when N is an unsigned decimal that fits 64 bits.
std::optional<std::uint64_t> segment_number(std::string_view id) {
  if (!id.starts_with(SEGMENT_ID_PREFIX)) return std::nullopt;
  std::string_view digits = id.substr(SEGMENT_ID_PREFIX.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The region of a placement, or nothing when its shape is unknown or a number is not finite.
std::optional<ProjectCameraRegion> checked_region(double x, double y, double size, std::string_view shape) {
  // The stored region holds the canonical shape name and clamped numbers.
  auto canonical = parse_bubble_shape(shape);
  if (!canonical || !finite_placement(x, y, size)) return std::nullopt;
  return ProjectCameraRegion{clamp_unit(x), clamp_unit(y), clamp_size(size), std::move(*canonical)};
}

}  // namespace

std::string unknown_camera_shape(std::string_view lowered) {
  return fmt::format("unknown camera shape {}", lowered);
}

std::string unknown_cutout_quality(std::string_view lowered) {
  return fmt::format("unknown cutout quality {}", lowered);
}

std::string unknown_bubble_segment(std::string_view id) {
  return fmt::format("unknown bubble segment {}", id);
}

std::expected<std::string, std::string> parse_bubble_shape(std::string_view text) {
  // Input is trimmed and lowered before matching, and the error names the lowered word.
  const std::string word = json::ascii_lower(json::trim(text));
  struct Alias {
    std::string_view text;
    std::string_view shape;
  };
  static constexpr Alias ALIASES[] = {
      {"circle", "circle"},
      {"square", "square"},
      {"1:1", "square"},
      {"rounded-square", "rounded-square"},
      {"rounded_square", "rounded-square"},
      {"rounded square", "rounded-square"},
      {"rounded", "rounded-square"},
      {"round", "rounded-square"},
      {"cutout", "cutout"},
      {"widescreen", "widescreen"},
      {"wide", "widescreen"},
      {"16:9", "widescreen"},
      {"portrait", "portrait"},
      {"9:16", "portrait"},
  };
  for (const Alias& a : ALIASES) {
    if (a.text == word) return std::string(a.shape);
  }
  return std::unexpected(unknown_camera_shape(word));
}

std::expected<std::string, std::string> parse_cutout_quality(std::string_view text) {
  std::string word = json::ascii_lower(json::trim(text));
  if (word == "fast" || word == "balanced" || word == "accurate") return word;
  return std::unexpected(unknown_cutout_quality(word));
}

NormRect placed_fraction(std::string_view shape, std::uint32_t screen_width, std::uint32_t screen_height,
                         double x, double y, double size) {
  // A non-finite size falls back to 0.22, and any finite size is raised to at least 0.02.
  size = std::isfinite(size) ? std::max(size, SIZE_FLOOR) : DEFAULT_SIZE;
  const auto [sw, sh] = screen_of(screen_width, screen_height);
  // Box height over box width, in pixels, as numerator / denominator.
  double num = 1.0;
  double den = 1.0;
  if (shape == "portrait") {
    num = 16.0;
    den = 9.0;
  } else if (shape == "widescreen") {
    num = 9.0;
    den = 16.0;
  }
  // The width is a fraction of the screen width. The height is scaled by sw/sh so the box has
  // num/den pixel aspect. Example: a circle of 0.22 on 1920x1080 gives w = 2200 and h = 3911, and
  // both come to about 422 pixels.
  const std::uint32_t w = round_u32(size * FULL);
  const std::uint32_t h = round_u32(double(sw) * size * num / (double(sh) * den) * FULL);
  return fit_and_place(w, h, x, y);
}

NormRect bubble_box(std::string_view shape, std::uint32_t screen_width, std::uint32_t screen_height, double x,
                    double y, double size) {
  // Because of the clamp, sizes reaching placed_fraction are already 0.12 to 0.6.
  return placed_fraction(shape, screen_width, screen_height, x, y, clamp_size(finite_or(size, DEFAULT_SIZE)));
}

NormRect cutout_bubble_box(std::uint32_t screen_width, std::uint32_t screen_height, double x, double y,
                           double size, double scale) {
  size = finite_or(size, DEFAULT_CUTOUT_SIZE);
  scale = finite_or(scale, 1.0);
  // The size clamp and the cutout scale clamp (0.5 to 3) multiply, which can give up to 1.8 before
  // the cap below.
  double s = clamp_size(size) * std::clamp(scale, CUTOUT_SCALE_MIN, CUTOUT_SCALE_MAX);
  const auto [sw, sh] = screen_of(screen_width, screen_height);
  // A square never grows taller than the screen nor wider than it.
  s = std::min(s, std::min(double(sh) / double(sw), 1.0));
  s = std::max(s, SIZE_FLOOR);
  const std::uint32_t w = round_u32(s * FULL);
  const std::uint32_t h = round_u32(s * double(sw) / double(sh) * FULL);
  return fit_and_place(w, h, x, y);
}

std::expected<std::vector<BubbleSegment>, std::string> segments_from_moves(
    std::uint64_t length_ms, std::string_view shape, const std::vector<MoveSample>& moves) {
  auto canonical = parse_bubble_shape(shape);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // A zero length is treated as 1 ms so the single segment still spans time.
  const std::uint64_t length = std::max<std::uint64_t>(length_ms, 1);

  std::vector<MoveSample> sorted = moves;
  if (sorted.empty()) {
    // With no moves, one default placement starts at 0.
    sorted.push_back({0, SEGMENT_DEFAULT_X, SEGMENT_DEFAULT_Y, SEGMENT_DEFAULT_SIZE});
  } else {
    // The sort is stable, so samples with equal times keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MoveSample& a, const MoveSample& b) { return a.time_ms < b.time_ms; });
  }

  std::vector<MoveSample> kept;
  for (const MoveSample& m : sorted) {
    // One non-finite sample fails the whole call.
    if (!finite_placement(m.x, m.y, m.size)) return std::unexpected(std::string(NOT_FINITE_POSITION));
    const MoveSample c{m.time_ms, clamp_unit(m.x), clamp_unit(m.y), clamp_size(m.size)};
    if (!kept.empty()) {
      const MoveSample& last = kept.back();
      // The comparison is with the last kept sample, not the previous input, so a slow drift
      // starts a new segment once it passes the epsilon.
      if (std::abs(c.x - last.x) < MOVE_EPSILON && std::abs(c.y - last.y) < MOVE_EPSILON &&
          std::abs(c.size - last.size) < MOVE_EPSILON) {
        continue;
      }
    }
    kept.push_back(c);
  }

  std::vector<BubbleSegment> segments;
  segments.reserve(kept.size());
  const std::size_t n = kept.size();
  for (std::size_t i = 0; i < n; ++i) {
    BubbleSegment s;
    s.id = segment_id(i + 1);
    s.x = kept[i].x;
    s.y = kept[i].y;
    s.size = kept[i].size;
    s.shape = *canonical;
    if (i == 0) {
      s.start_ms = 0;
      // The first segment always starts at 0, whatever its sample time. It ends at the next sample
      // time, capped at length and at least 1.
      s.end_ms = n == 1 ? length : std::max<std::uint64_t>(std::min(length, kept[1].time_ms), 1);
    } else {
      s.start_ms = std::min(length, kept[i].time_ms);
      const std::uint64_t bound = i + 1 == n ? length : std::min(length, kept[i + 1].time_ms);
      // A sample at or past its bound, such as a duplicate time or one beyond length, gets a 1 ms
      // span.
      s.end_ms = kept[i].time_ms < bound ? bound : plus_one(s.start_ms);
    }
    segments.push_back(std::move(s));
  }

  // No overlaps and no empty spans.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    BubbleSegment& s = segments[i];
    // Each start is pushed to its predecessor's end. Example: length 10 with samples at 0, 20 and
    // 30 gives [0,10), [10,11) and then [11,12), so segments can run past length.
    s.start_ms = std::max(s.start_ms, segments[i - 1].end_ms);
    if (s.start_ms >= s.end_ms) s.end_ms = plus_one(s.start_ms);
  }
  BubbleSegment& last = segments.back();
  // The last segment always reaches at least length.
  last.end_ms = std::max(last.end_ms, length);
  if (last.start_ms >= last.end_ms) last.end_ms = plus_one(last.start_ms);
  return segments;
}

void apply_chrome_marks(std::vector<BubbleSegment>& segments, const std::vector<ChromeMark>& marks) {
  // With nothing to apply, segments and their ids stay as they are.
  if (marks.empty() || segments.empty()) return;
  std::vector<ChromeMark> sorted = marks;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ChromeMark& a, const ChromeMark& b) { return a.time_ms < b.time_ms; });

  // The mark in force at `t`: the last (in sorted order) whose time is not after it.
  const auto mark_at = [&](std::uint64_t t) -> const ChromeMark* {
    // upper_bound finds the first mark strictly after t, so among marks at the same time the last
    // in sorted order is in force.
    const auto after = std::upper_bound(sorted.begin(), sorted.end(), t,
                                        [](std::uint64_t v, const ChromeMark& m) { return v < m.time_ms; });
    // Before every mark there is none, and a piece keeps the segment's own look.
    return after == sorted.begin() ? nullptr : &*std::prev(after);
  };

  std::vector<BubbleSegment> pieces;
  for (const BubbleSegment& s : segments) {
    std::vector<std::uint64_t> cuts;
    for (const ChromeMark& m : sorted) {
      // Only marks strictly inside a segment cut it. A mark at its start still restyles it through
      // mark_at.
      if (m.time_ms > s.start_ms && m.time_ms < s.end_ms) cuts.push_back(m.time_ms);
    }
    // unique only drops adjacent repeats, which is enough because the marks were sorted.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());  // already ascending
    std::uint64_t start = s.start_ms;
    // n cuts give n + 1 pieces, which end to end cover the segment's span exactly.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      BubbleSegment piece = s;
      piece.start_ms = start;
      piece.end_ms = i < cuts.size() ? cuts[i] : s.end_ms;
      // The mark in force may be one from before the segment began.
      if (const ChromeMark* m = mark_at(piece.start_ms)) {
        piece.shape = m->shape;
        piece.look = m->look;
        piece.border = m->border;
        piece.mirror = m->mirror;
        piece.hidden = m->hidden;
      }
      start = piece.end_ms;
      pieces.push_back(std::move(piece));
    }
  }
  // Every piece is renumbered from 1, so old ids no longer refer to the same spans.
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].id = segment_id(i + 1);
  segments = std::move(pieces);
}

std::expected<void, std::string> set_bubble(std::vector<BubbleSegment>& segments, std::string_view id,
                                            double x, double y, double size, std::string_view shape) {
  auto canonical = parse_bubble_shape(shape);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // Checks run in order: shape, then numbers, then the id lookup. Nothing changes on any error.
  if (!finite_placement(x, y, size)) return std::unexpected(std::string(NOT_FINITE_POSITION));
  const auto it = find_segment(segments, id);
  if (it == segments.end()) return std::unexpected(unknown_bubble_segment(id));
  it->x = clamp_unit(x);
  it->y = clamp_unit(y);
  it->size = clamp_size(size);
  it->shape = std::move(*canonical);
  return {};
}

std::expected<BubbleSegment, std::string> seed_bubble(std::uint64_t length_ms, std::string_view shape,
                                                      double x, double y, double size) {
  auto canonical = parse_bubble_shape(shape);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!finite_placement(x, y, size)) return std::unexpected(std::string(NOT_FINITE_POSITION));
  BubbleSegment s;
  s.id = segment_id(1);
  s.start_ms = 0;
  s.end_ms = std::max<std::uint64_t>(length_ms, 1);
  s.x = clamp_unit(x);
  s.y = clamp_unit(y);
  s.size = clamp_size(size);
  s.shape = std::move(*canonical);
  return s;
}

std::expected<std::string, std::string> split_bubble(std::vector<BubbleSegment>& segments,
                                                     std::string_view id) {
  const auto it = find_segment(segments, id);
  if (it == segments.end()) return std::unexpected(unknown_bubble_segment(id));
  const std::uint64_t start = it->start_ms;
  const std::uint64_t end = it->end_ms;
  // Written as start + half the gap, which cannot overflow. Example: [0,1) gives middle 0, which
  // is not inside, so it reports too short.
  const std::uint64_t middle = end < start ? start : start + (end - start) / 2;
  if (!(middle > start && middle < end)) return std::unexpected(std::string(SEGMENT_TOO_SHORT));

  // Ids that do not read as "bubble-N" are ignored. With none, the new segment becomes bubble-1.
  std::uint64_t largest = 0;
  bool any = false;
  for (const BubbleSegment& s : segments) {
    if (const auto n = segment_number(s.id)) {
      largest = any ? std::max(largest, *n) : *n;
      any = true;
    }
  }
  // One above the largest; the largest u64 has no successor and keeps its own number.
  const std::uint64_t number = any ? plus_one(largest) : 1;

  BubbleSegment second = *it;
  second.id = segment_id(number);
  second.start_ms = middle;
  // The original keeps its id and ends at the middle, and the copy takes the rest.
  it->end_ms = middle;
  // The id is copied before second is moved into the vector.
  std::string new_id = second.id;
  segments.insert(std::next(it), std::move(second));
  return new_id;
}

std::expected<void, std::string> apply_bubble_to_all(std::vector<BubbleSegment>& segments,
                                                     std::string_view id) {
  const auto it = find_segment(segments, id);
  if (it == segments.end()) return std::unexpected(unknown_bubble_segment(id));
  // Only the placement and shape are copied. Times, look, border, mirror and hidden stay per
  // segment.
  const BubbleSegment source = *it;
  for (BubbleSegment& s : segments) {
    s.x = source.x;
    s.y = source.y;
    s.size = source.size;
    s.shape = source.shape;
  }
  return {};
}

std::expected<void, std::string> reset_bubble_default(std::vector<BubbleSegment>& segments,
                                                      std::string_view id) {
  const auto it = find_segment(segments, id);
  if (it == segments.end()) return std::unexpected(unknown_bubble_segment(id));
  // Look is left as it was, while border, mirror and hidden are cleared.
  it->x = SEGMENT_DEFAULT_X;
  it->y = SEGMENT_DEFAULT_Y;
  it->size = SEGMENT_DEFAULT_SIZE;
  it->shape = "widescreen";
  it->border = false;
  it->mirror = false;
  it->hidden = false;
  return {};
}

kestro::json::Value bubbles_value(const std::vector<BubbleSegment>& segments) {
  return kestro::json::to_value(segments);
}

std::optional<ProjectCameraRegion> load_project_camera_region(const std::filesystem::path& project_folder) {
  const auto text = kestro::sys::read_file(project_folder / CAMERA_REGION_FILE);
  // A missing file, invalid UTF-8 or failed parse all give no region rather than an error.
  if (!text || !kestro::json::is_valid_utf8(*text)) return std::nullopt;
  const auto region = kestro::json::from_str<ProjectCameraRegion>(*text);
  if (!region) return std::nullopt;
  // The loaded values pass the same checks and clamps as stored ones.
  return checked_region(region->x, region->y, region->size, region->shape);
}

std::expected<void, std::string> remember_project_camera_region(const std::filesystem::path& project_folder,
                                                                const ProjectCameraRegion& region) {
  std::error_code ec;
  // The error_code overload reports a failure as false instead of throwing.
  if (!std::filesystem::is_directory(project_folder, ec)) {
    return std::unexpected(std::string(PROJECT_NOT_ON_DISK));
  }
  auto canonical = parse_bubble_shape(region.shape);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!finite_placement(region.x, region.y, region.size)) {
    return std::unexpected(std::string(NOT_FINITE_POSITION));
  }
  // The file holds the canonical shape and clamped numbers, not the caller's raw input.
  const ProjectCameraRegion stored{clamp_unit(region.x), clamp_unit(region.y), clamp_size(region.size),
                                   std::move(*canonical)};
  // Replaced whole through a temporary file: a reader or a crash never meets half a file.
  if (auto written = kestro::sys::write_file_atomic(project_folder / CAMERA_REGION_FILE,
                                                    kestro::json::to_string_pretty(stored));
      !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::optional<ProjectCameraRegion> project_camera_region_from_bubbles(
    const std::vector<BubbleSegment>& segments) {
  // The region is taken from the last segment, which is where the bubble sits at the end of the
  // take.
  if (segments.empty()) return std::nullopt;
  const BubbleSegment& last = segments.back();
  return checked_region(last.x, last.y, last.size, last.shape);
}

}  // namespace kestro::project
