// Speed ramps as a setpts time map and an atempo audio graph, and transitions as dips to black.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"
#include "motion_pass.hpp"

namespace kestro::project {

namespace {

// Preset names matched exactly against each instance's preset: speed_pieces and rate_at read only
// speed-ramp instances, and motion_dip_filter reads only transitions.
constexpr std::string_view SPEED_RAMP = "speed-ramp";
constexpr std::string_view TRANSITION = "transition";

// A number rounded the way the filter texts write it.
double written(double value) {
  // Formats with fmt_num and parses the text back, so cut points and rates computed here equal the
  // numbers the filter text will carry; if the parse fails, out keeps 0.0.
  const std::string text = fmt_num(value);
  double out = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

// Subtracts in double, so the result is negative when the instance sits before the range start,
// for example at_ms 1200 and start_ms 2000 give -0.8.
double seconds_from(std::uint64_t at_ms, std::uint64_t start_ms) {
  return static_cast<double>(at_ms) / 1000.0 - static_cast<double>(start_ms) / 1000.0;
}

double half_of(const MotionInstance& i) {
  // Half the instance duration in seconds, floored at 1 ms so a zero-length instance still has a
  // width: 800 ms gives 0.4, 0 ms gives 0.001.
  return std::max(static_cast<double>(i.params.duration_ms) / 2000.0, 0.001);
}

// The strongest deviation from normal speed of the enabled ramps at a moment of the take, in single
// precision; the first of equal ones wins.
float rate_at(const std::vector<MotionInstance>& instances, std::uint64_t t_ms) {
  // Starting at 1.0 means a moment covered by no active ramp plays at normal speed.
  float best = 1.0f;
  for (const auto& i : instances) {
    if (i.preset != SPEED_RAMP || !i.params.enabled) continue;
    const float e = effect_envelope(i.params.easing, t_ms, i.at_ms, i.params.duration_ms, i.params.hold_ms);
    // Written as a negated comparison so a NaN envelope is skipped too.
    if (!(e > 0.0f)) continue;
    // Rates at or below 0.05, zero and negatives included, fall back to half speed.
    const float rate = i.params.rate <= 0.05f ? 0.5f : i.params.rate;
    // Blends linearly from 1 toward the ramp's rate by the envelope: envelope 0.5 with rate 0.5
    // gives 0.75.
    const float candidate = 1.0f + e * (rate - 1.0f);
    // Strict comparison keeps the earlier of equal deviations, so 0.5 then 1.5 (both 0.5 away from
    // 1) keeps 0.5.
    if (std::fabs(candidate - 1.0f) > std::fabs(best - 1.0f)) best = candidate;
  }
  return best;
}

// A stretch of the range, in seconds from start_ms, covered by one speed ramp.
struct Span {
  double a;
  double b;
};

// One stretch of sound: from start to end (open to the end of the sound when none) at a rate.
struct AudioSegment {
  double start;
  std::optional<double> end;
  double rate;
};

// Rates within 0.02 of 1 give no filter at all. Otherwise whole halvings and doublings are peeled
// off until the rest lies between 0.5 and 2: rate 0.25 gives ",atempo=0.5,atempo=0.5" and rate 4
// gives ",atempo=2,atempo=2". The leading comma lets the caller append the text straight after
// asetpts.
std::string tempo_chain(double rate) {
  if (std::fabs(rate - 1.0) < 0.02) return {};
  std::vector<std::string> factors;
  double rest = rate;
  while (rest < 0.499) {
    factors.emplace_back("atempo=0.5");
    rest *= 2.0;
  }
  while (rest > 2.001) {
    factors.emplace_back("atempo=2");
    rest /= 2.0;
  }
  factors.push_back("atempo=" + fmt_num(rest));
  return fmt::format(",{}", fmt::join(factors, ","));
}

}  // namespace

std::vector<SpeedPiece> speed_pieces(const std::vector<MotionInstance>& instances, std::uint64_t start_ms,
                                     std::uint64_t end_ms) {
  // Zero when the range is inverted, which clips every span to its own start so it is dropped
  // below.
  const double length = end_ms < start_ms ? 0.0 : static_cast<double>(end_ms - start_ms) / 1000.0;
  std::vector<Span> spans;
  for (const auto& i : instances) {
    if (i.preset != SPEED_RAMP || !instance_overlaps(i, start_ms, end_ms)) continue;
    const double t = seconds_from(i.at_ms, start_ms);
    const double half = half_of(i);
    const double hold = static_cast<double>(i.params.hold_ms) / 1000.0;
    // The span runs from half a duration before the instance to half a duration plus the hold
    // after it, clipped to the range: at 1000 ms into the range with duration 800 and hold 200 it
    // is 0.6 to 1.6 s. b is never left below a.
    const double a = std::max(t - half, 0.0);
    double b = t + half + hold;
    b = std::min(b, std::max(length, a));
    b = std::max(b, a);
    // Spans shorter than 20 ms add no pieces.
    if (b - a >= 0.02) spans.push_back({a, b});
  }
  if (spans.empty()) return {};

  std::vector<double> cuts;
  for (const auto& s : spans) {
    // Each span is cut into eighths, nine points with both ends: 0.6 to 1.6 gives 0.6, 0.725, …
    // 1.6, each rounded as the filter text will write it.
    for (int k = 0; k <= 8; ++k) cuts.push_back(written(s.a + (s.b - s.a) * (k * 0.125)));
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<double> points;
  for (const double c : cuts) {
    // After sorting, a cut closer than 0.5 ms to the last kept one is dropped, so overlapping
    // spans do not make slivers.
    if (points.empty() || std::fabs(c - points.back()) >= 0.0005) points.push_back(c);
  }

  std::vector<SpeedPiece> pieces;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double p = points[k];
    const double q = points[k + 1];
    // Pieces under 4 ms are skipped; the caller then plays that gap at normal speed.
    if (q - p < 0.004) continue;
    const double m = (p + q) / 2.0;
    // A piece counts only if its midpoint lies in some span (1 ms slack), so the stretch between
    // two separate spans stays at normal speed.
    const bool inside = std::any_of(spans.begin(), spans.end(),
                                    [&](const Span& s) { return s.a - 0.001 <= m && m <= s.b + 0.001; });
    if (!inside) continue;
    const double ms = std::round(m * 1000.0);
    // The midpoint goes back to take time in whole milliseconds, never before start_ms.
    const std::uint64_t t_ms = (ms > 0.0 ? static_cast<std::uint64_t>(ms) : 0) + start_ms;
    // Each piece plays at one rate sampled at its midpoint and held to 0.25 to 4, so the ramp
    // becomes a staircase of at most eight steps per span.
    const double rate = std::clamp(static_cast<double>(rate_at(instances, t_ms)), 0.25, 4.0);
    pieces.push_back({p, q, written(rate)});
  }
  return pieces;
}

std::optional<std::string> motion_speed_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                               std::uint64_t end_ms) {
  const auto pieces = speed_pieces(spec.instances, start_ms, end_ms);
  if (pieces.empty()) return std::nullopt;
  struct Segment {
    double s0, s1, rate, out;
  };
  std::vector<Segment> segments;
  double prev = 0.0;
  double out = 0.0;
  for (const auto& piece : pieces) {
    // A gap before a piece becomes a normal-speed segment so output time keeps counting through
    // it.
    if (piece.start > prev + 0.0005) {
      segments.push_back({prev, piece.start, 1.0, out});
      out += piece.start - prev;
    }
    segments.push_back({piece.start, piece.end, piece.rate, out});
    // A piece's output length is its input length over its rate: 0.5 s at rate 0.5 lasts 1 s.
    out += (piece.end - piece.start) / piece.rate;
    prev = piece.end;
  }
  // Past the last piece, time runs at normal speed from where the pieces left it.
  std::string acc = fmt::format("({}+(T-{}))", fmt_num(out), fmt_num(prev));
  // Wrapping from the last segment back makes the first segment whose end is after T win. One
  // piece from 1 to 2 s at 0.5 gives if(lt(T,1),(0+(T-0)/1),if(lt(T,2),(1+(T-1)/0.5),(3+(T-2)))).
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    const std::string seg =
        fmt::format("({}+(T-{})/{})", fmt_num(it->out), fmt_num(it->s0), fmt_num(it->rate));
    acc = fmt::format("if(lt(T,{}),{},{})", fmt_num(it->s1), seg, acc);
  }
  // The time map is in seconds; dividing by TB turns it back into timestamp units.
  return fmt::format("setpts='({})/TB'", acc);
}

std::optional<std::string> motion_audio_from(const MotionSpec& spec, std::uint64_t start_ms,
                                             std::uint64_t end_ms, std::string_view input) {
  const auto pieces = speed_pieces(spec.instances, start_ms, end_ms);
  if (pieces.empty()) return std::nullopt;
  std::vector<AudioSegment> segments;
  double prev = 0.0;
  for (const auto& piece : pieces) {
    // The same gap rule as motion_speed_filter, so sound and picture change speed at the same cut
    // points.
    if (piece.start > prev + 0.0005) segments.push_back({prev, piece.start, 1.0});
    segments.push_back({piece.start, piece.end, piece.rate});
    prev = piece.end;
  }
  // The last segment has no end, so the sound after the final piece is kept whole.
  segments.push_back({prev, std::nullopt, 1.0});
  const std::size_t n = segments.size();

  // The input is split once per segment; each copy is trimmed to its stretch, restamped from zero
  // so concat can join it, slowed or sped by its atempo chain, and the copies are joined in order
  // into [aout].
  std::string graph = fmt::format("{}asplit={}", input, n);
  for (std::size_t k = 0; k < n; ++k) graph += fmt::format("[s{}]", k);
  for (std::size_t k = 0; k < n; ++k) {
    const AudioSegment& s = segments[k];
    const std::string trim = s.end ? fmt::format("atrim=start={}:end={}", fmt_num(s.start), fmt_num(*s.end))
                                   : fmt::format("atrim=start={}", fmt_num(s.start));
    graph += fmt::format(";[s{0}]{1},asetpts=PTS-STARTPTS{2}[o{0}]", k, trim, tempo_chain(s.rate));
  }
  graph += ';';
  for (std::size_t k = 0; k < n; ++k) graph += fmt::format("[o{}]", k);
  graph += fmt::format("concat=n={}:v=0:a=1[aout]", n);
  return graph;
}

std::optional<std::string> motion_audio_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                               std::uint64_t end_ms) {
  // Reads the first input's audio stream.
  return motion_audio_from(spec, start_ms, end_ms, "[0:a]");
}

std::string dip_filter(const MotionInstance& instance, std::uint64_t start_ms) {
  const double t = seconds_from(instance.at_ms, start_ms);
  const double half = half_of(instance);
  const double hold = static_cast<double>(instance.params.hold_ms) / 1000.0;
  // A dip whose fade-out would start before the range is drawn frame by frame, multiplying each
  // channel by one minus the envelope; otherwise a fade out and a fade in are enough.
  if (t - half < 0.0) {
    // Past the dip's end (a few milliseconds beyond the rounding of its numbers) the envelope is 0 and the
    // pass would only copy the column and row before the last over the last ones (geq reads the edges one
    // pixel short): from then on fillborders makes that copy instead.
    const std::string e = per_frame(envelope_expr("T", instance.params.easing, t, half, hold));
    // The window is widened by 5 ms on each side to cover the rounding of its numbers.
    const std::string from = fmt_num(t - half - 0.005);
    const std::string to = fmt_num(t + hold + half + 0.005);
    return fmt::format(
        "format=rgb24,geq=r='r(X,Y)*(1-({0}))':g='g(X,Y)*(1-({0}))':b='b(X,Y)*(1-({0}))'"
        ":enable='between(t,{1},{2})',fillborders=right=1:bottom=1:mode=smear:enable='not(between(t,{1},{2}))'",
        e, from, to);
  }
  // Fade to black over half a duration, stay black through the hold, fade back over the other
  // half: at t 2, half 0.4 and hold 0.2 the fade-out starts at 1.6 and the fade-in runs 2.2 to
  // 2.6.
  return fmt::format(
      "fade=t=out:st={0}:d={1}:enable='between(t,{0},{2})',fade=t=in:st={2}:d={1}:enable='between(t,{2},{3})"
      "'",
      fmt_num(t - half), fmt_num(half), fmt_num(t + hold), fmt_num(t + hold + half));
}

std::optional<std::string> motion_dip_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                             std::uint64_t end_ms) {
  std::vector<std::string> dips;
  for (const auto& i : spec.instances) {
    if (i.preset == TRANSITION && instance_overlaps(i, start_ms, end_ms))
      dips.push_back(dip_filter(i, start_ms));
  }
  if (dips.empty()) return std::nullopt;
  // Each overlapping transition adds its own filters, joined into one chain in instance order.
  return fmt::format("{}", fmt::join(dips, ","));
}

}  // namespace kestro::project
