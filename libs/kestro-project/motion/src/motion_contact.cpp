// The motion state at a moment, computed numerically, and the contact sheet of a plan.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/file.hpp"
#include "motion_geometry.hpp"

namespace kestro::project {

using motion_geometry::even_size;
using motion_geometry::place;

namespace {

// Each contact-sheet image is this many pixels across and down, whatever the picture's size.
constexpr int SHEET_W = 160;
constexpr int SHEET_H = 90;

float envelope_of(const MotionInstance& i, std::uint64_t t) {
  return effect_envelope(i.params.easing, t, i.at_ms, i.params.duration_ms, i.params.hold_ms);
}

bool is_overlay(std::string_view preset) {
  return preset == "callout" || preset == "lower-third" || preset == "bubble-move" || preset == "headline";
}

// A callout and a lower third show fixed labels. A bubble move shows its shape, "round" when none
// is set. Any other preset shows its text, or "Headline" when the text is empty.
std::string overlay_text(const MotionInstance& i) {
  if (i.preset == "callout") return "Callout";
  if (i.preset == "lower-third") return "Lower third";
  if (i.preset == "bubble-move") return i.params.shape.empty() ? "round" : i.params.shape;
  return i.params.text.empty() ? "Headline" : i.params.text;
}

// Whether t lies in the instance's span, both ends included.
bool covers(const MotionInstance& i, std::uint64_t t) {
  // The span is the same as in instance_overlaps, but here both ends are included and the end
  // saturates. At 1000 with duration 400 and hold 100, the times 800 and 1300 are both covered.
  const std::uint64_t half = i.params.duration_ms / 2;
  const std::uint64_t from = half > i.at_ms ? 0 : i.at_ms - half;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t to =
      i.at_ms > max - std::max<std::uint64_t>(half, 1) ? max : i.at_ms + std::max<std::uint64_t>(half, 1);
  to = to > max - i.params.hold_ms ? max : to + i.params.hold_ms;
  return from <= t && t <= to;
}

// The image is a binary PPM of SHEET_W by SHEET_H, white where the crop falls once scaled into the
// sheet and black elsewhere. The start is floored and the end ceiled, so the edges round outward.
// For width 1920, crop_x 480 and crop_w 960 the white columns are 40 to 119. A zero size is
// treated as 1.
std::string ppm_of(const MotionFrame& f, std::uint32_t width, std::uint32_t height) {
  const double wd = width == 0 ? 1.0 : width;
  const double hd = height == 0 ? 1.0 : height;
  auto at_least_zero = [](double v) { return v < 0.0 ? 0 : static_cast<std::int64_t>(v); };
  const std::int64_t x0 = at_least_zero(std::floor(f.crop_x / wd * SHEET_W));
  const std::int64_t y0 = at_least_zero(std::floor(f.crop_y / hd * SHEET_H));
  // The box is at least one pixel wide and high, even when the crop scales to less than a pixel.
  const std::int64_t x1 =
      std::max(at_least_zero(std::ceil((double(f.crop_x) + f.crop_w) / wd * SHEET_W)), x0 + 1);
  const std::int64_t y1 =
      std::max(at_least_zero(std::ceil((double(f.crop_y) + f.crop_h) / hd * SHEET_H)), y0 + 1);
  std::string out = fmt::format("P6\n{} {}\n255\n", SHEET_W, SHEET_H);
  out.reserve(out.size() + SHEET_W * SHEET_H * 3);
  for (std::int64_t i = 0; i < SHEET_H; ++i) {
    for (std::int64_t j = 0; j < SHEET_W; ++j) {
      const char v = x0 <= j && j < x1 && y0 <= i && i < y1 ? '\xFF' : '\0';
      out.append(3, v);
    }
  }
  return out;
}

}  // namespace

// The frame is built in order: the format is checked; the centre comes from the zoom or the
// nearest click; the format window is set; the zoom shrinks it; pans shift and shrink it; then one
// pass over the instances picks the overlay, rate, fade and preset.
std::expected<MotionFrame, std::string> frame_at(const std::vector<ClickEvent>& events,
                                                 const MotionSpec& spec, std::uint64_t t,
                                                 std::string_view format, std::uint32_t width,
                                                 std::uint32_t height) {
  auto f = normalize_format(format);
  if (!f) return std::unexpected(std::move(f.error()));

  // The strongest zoom at t names the centre; without one, the nearest click does.
  float amount = 0.0f;
  const ClickEvent* zoomed = nullptr;
  for (const auto& e : events) {
    if (!e.zoom) continue;
    // The strength is the magnitude clamped to [0, 1] times the zoom's envelope at t. The strict
    // comparison keeps the first event among equally strong ones.
    const float a = std::clamp(e.zoom->magnitude, 0.0f, 1.0f) *
                    zoom_envelope(e.zoom->easing, t, e.time_ms, e.zoom->duration_ms);
    if (a > 0.0f && a > amount) {
      amount = a;
      zoomed = &e;
    }
  }
  // With no zoom and no click the centre is the frame's middle.
  std::int64_t cx = width / 2;
  std::int64_t cy = height / 2;
  std::optional<std::string> marker_id;
  if (zoomed) {
    cx = zoomed->x;
    cy = zoomed->y;
    marker_id = zoomed->id;
  } else if (const auto nearest = nearest_click_index(events, t)) {
    cx = events[*nearest].x;
    cy = events[*nearest].y;
    marker_id = events[*nearest].id;
  }

  const auto window =
      format_window(*f, width, height, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
  if (!window) return std::unexpected(window.error());
  std::int64_t left = window->left;
  std::int64_t top = window->top;
  std::int64_t cw = window->width;
  std::int64_t chh = window->height;

  if (amount > 0.001f) {
    // A full zoom halves the window: v = 1 - 0.5 * amount, kept within [0.05, 1]. shrink rounds n
    // * v down to an even number, at least 2 and at most n; n = 1080 with v = 0.5 gives 540.
    const double v = std::clamp(1.0 - 0.5 * std::min(static_cast<double>(amount), 1.0), 0.05, 1.0);
    const std::int64_t wn = even_size(cw);
    const std::int64_t hn = even_size(chh);
    auto shrink = [&](std::int64_t n) {
      const std::int64_t s = 2 * static_cast<std::int64_t>(std::floor(static_cast<double>(n) * v / 2.0));
      return std::min(s == 0 ? 2 : s, n);
    };
    const std::int64_t nw = shrink(wn);
    const std::int64_t nh = shrink(hn);
    // The smaller window is placed inside the old one using the centre's offset from the old
    // window's left and top.
    left = left + place(cx - left, nw, wn);
    top = top + place(cy - top, nh, hn);
    cw = nw;
    chh = nh;
  }

  float px = 0.0f;
  float py = 0.0f;
  for (const auto& i : spec.instances) {
    if (i.preset != "pan" || !i.params.enabled) continue;
    const float e = envelope_of(i, t);
    // The negated test also skips a NaN envelope.
    if (!(e > 0.0f)) continue;
    px += e * i.params.dx * static_cast<float>(width);
    py += e * i.params.dy * static_cast<float>(height);
  }
  const std::int64_t ix = std::lround(px);
  const std::int64_t iy = std::lround(py);
  if (ix != 0 || iy != 0) {
    const std::int64_t we = even_size(width);
    const std::int64_t he = even_size(height);
    // The window shrinks by the larger fraction of the frame the shift covers, capped at 0.95. A
    // 192-pixel shift across an even width of 1920 is 0.1, so k is 0.9 and the window keeps 90% of
    // its size. k never drops below 0.05.
    double k = std::max(std::fabs(static_cast<double>(ix)) / static_cast<double>(we),
                        std::fabs(static_cast<double>(iy)) / static_cast<double>(he));
    k = std::max(1.0 - std::min(k, 0.95), 0.05);
    const std::int64_t nw = std::min(even_size(std::llround(static_cast<double>(cw) * k)), we);
    const std::int64_t nh = std::min(even_size(std::llround(static_cast<double>(chh) * k)), he);
    // The current window's centre is moved by the shift, and the new window is placed within the
    // whole even-sized frame.
    left = place(left + cw / 2 + ix, nw, we);
    top = place(top + chh / 2 + iy, nh, he);
    cw = nw;
    chh = nh;
  }

  const MotionInstance* overlay = nullptr;
  float overlay_e = 0.0f;
  std::string preset = "none";
  const MotionInstance* covering = nullptr;
  float rate = 1.0f;
  float fade = 0.0f;
  for (const auto& i : spec.instances) {
    if (!i.params.enabled) continue;
    const float e = envelope_of(i, t);
    if (is_overlay(i.preset) && e > 0.001f && (!overlay || e > overlay_e)) {
      overlay = &i;
      overlay_e = e;
    }
    // With >=, a later instance of equal duration replaces an earlier one, so the longest-running
    // covering instance wins and ties go to the last.
    if (covers(i, t) && (!covering || i.params.duration_ms >= covering->params.duration_ms)) covering = &i;
    if (i.preset == "speed-ramp" && e > 0.0f) {
      // A rate of 0.05 or less counts as 0.5. The envelope blends from 1 towards r (r 2 at half
      // strength gives 1.5), and the ramp furthest from 1 wins.
      const float r = i.params.rate <= 0.05f ? 0.5f : i.params.rate;
      const float candidate = 1.0f + e * (r - 1.0f);
      if (std::fabs(candidate - 1.0f) > std::fabs(rate - 1.0f)) rate = candidate;
    }
    if (i.preset == "transition") fade = std::max(fade, e);
  }
  // The marker's own preset comes first, then the covering instance's, and "none" when neither
  // gives one.
  if (marker_id) preset = preset_on(spec, *marker_id);
  if (preset == "none" && covering) preset = covering->preset;

  MotionFrame frame;
  frame.time_ms = t;
  frame.format = *f;
  frame.preset = preset;
  frame.amount = amount;
  frame.crop_x = static_cast<std::uint32_t>(left);
  frame.crop_y = static_cast<std::uint32_t>(top);
  frame.crop_w = static_cast<std::uint32_t>(cw);
  frame.crop_h = static_cast<std::uint32_t>(chh);
  if (overlay) {
    frame.overlay = overlay_text(*overlay);
    frame.overlay_kind = overlay->preset;
  }
  frame.rate = rate;
  frame.fade = fade;
  return frame;
}

// The sheet holds one frame per beat, then five frames spread evenly over the rise and fall of the
// shortest enabled instance with a nonzero duration. An empty result is an error.
std::expected<std::vector<MotionFrame>, std::string> contact_sheet(const std::vector<ClickEvent>& events,
                                                                   const MotionSpec& spec,
                                                                   std::string_view format,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height) {
  std::vector<MotionFrame> frames;
  for (const auto& beat : spec.beats) {
    auto frame = frame_at(events, spec, beat.time_ms, format, width, height);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frame->reason = "beat";
    // When nothing in the plan names a preset at the beat's time, the frame takes the beat's own.
    if (frame->preset == "none") frame->preset = beat.preset;
    frames.push_back(std::move(*frame));
  }
  const MotionInstance* sampled = nullptr;
  for (const auto& i : spec.instances) {
    if (!i.params.enabled || i.params.duration_ms == 0) continue;
    // The shortest duration is sampled; on ties the first one stays.
    if (!sampled || i.params.duration_ms < sampled->params.duration_ms) sampled = &i;
  }
  if (sampled) {
    const std::uint64_t half = sampled->params.duration_ms / 2;
    const std::uint64_t s = half > sampled->at_ms ? 0 : sampled->at_ms - half;
    const std::uint64_t e = sampled->at_ms + half;
    // Quarter steps across the span, hold left out: at 1000 with duration 400 the frames fall at
    // 800, 900, 1000, 1100 and 1200.
    const std::uint64_t step = std::max<std::uint64_t>(e - s, 1);
    for (std::uint64_t k = 0; k <= 4; ++k) {
      auto frame = frame_at(events, spec, s + k * step / 4, format, width, height);
      if (!frame) return std::unexpected(std::move(frame.error()));
      frame->reason = "transition";
      frame->preset = sampled->preset;
      frames.push_back(std::move(*frame));
    }
  }
  if (frames.empty()) return std::unexpected(std::string(NO_BEATS));
  return frames;
}

// An empty list is refused before the folder is made. contact.json is written first, then
// frame-001.ppm and on, numbered from 1 in three digits. The first failure stops the writing and
// leaves the files already written in place.
std::expected<void, std::string> write_contact_sheet(const std::filesystem::path& folder,
                                                     const std::vector<MotionFrame>& frames,
                                                     std::uint32_t width, std::uint32_t height) {
  if (frames.empty()) return std::unexpected(std::string(NO_BEATS));
  if (auto made = kestro::sys::create_dirs(folder); !made)
    return std::unexpected(kestro::sys::error_text(made.error()));
  auto text = kestro::json::to_file_text(frames);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = kestro::sys::write_file_atomic(folder / "contact.json", *text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const auto path = folder / fmt::format("frame-{:03}.ppm", n + 1);
    if (auto written = kestro::sys::write_file_atomic(path, ppm_of(frames[n], width, height)); !written) {
      return std::unexpected(kestro::sys::error_text(written.error()));
    }
  }
  return {};
}

}  // namespace kestro::project
