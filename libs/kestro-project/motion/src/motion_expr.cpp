// The expression pieces shared by the motion filters: numbers, envelopes, sums and colour blends.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/project/motion/motion.hpp"

namespace kestro::project {

// Trailing zeros and then a bare point are dropped: 1.5 becomes "1.5" and 2.0 becomes "2". The
// buffer holds the longest fixed form a double can take.
std::string fmt_num(double value) {
  // to_chars rounds the exact binary value to three decimals, ties to the even digit, without the locale.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-") return "0";
  return s;
}

// The sum is split in halves recursively, so the nesting grows with log2 of the count, not the
// count: a, b, c give "(a+(b+c))".
std::string balanced_sum(const std::vector<std::string>& items) {
  if (items.empty()) return "0";
  struct Sum {
    const std::vector<std::string>& items;
    std::string operator()(std::size_t from, std::size_t to) const {
      if (to - from == 1) return items[from];
      const std::size_t mid = from + (to - from) / 2;
      return fmt::format("({}+{})", (*this)(from, mid), (*this)(mid, to));
    }
  };
  return Sum{items}(0, items.size());
}

// The expression gives the same shape as effect_envelope: a clamped linear ramp that rises over
// half before start, holds for hold and falls over half after, then eased. A half below 1 ms is
// raised so the division never meets 0.
std::string envelope_expr(std::string_view variable, std::string_view easing, double start_s, double half_s,
                          double hold_s) {
  const std::string s = fmt_num(start_s);
  const std::string h = fmt_num(std::max(half_s, 0.001));
  const std::string d = fmt_num(hold_s);
  const std::string b =
      fmt::format("max(0,1-max(0,({0})-{1})/{2}-max(0,{1}-(({0})+{3}))/{2})", s, variable, h, d);
  if (easing == "ease-out") return fmt::format("(1-pow(1-({}),2))", b);
  if (easing == "ease-in") return fmt::format("pow(({}),2)", b);
  if (easing == "linear") return b;
  return fmt::format("(({0})*({0})*(3-2*({0})))", b);
}

// The result is 1 from at_ms through at_ms + hold, 0 beyond half the duration on either side, and
// an eased ramp between. A zero duration gives a hard step. At 1000 with duration 400, t = 900
// gives r = 0.5, which is 0.5 under the default smoothstep and 0.25 under ease-in.
float effect_envelope(std::string_view easing, std::uint64_t t_ms, std::uint64_t at_ms,
                      std::uint64_t duration_ms, std::uint64_t hold_ms) {
  const std::uint64_t held_until = at_ms > std::numeric_limits<std::uint64_t>::max() - hold_ms
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : at_ms + hold_ms;
  if (duration_ms == 0) return at_ms <= t_ms && t_ms <= held_until ? 1.0f : 0.0f;
  const double t = static_cast<double>(t_ms);
  const double at = static_cast<double>(at_ms);
  const double until = static_cast<double>(held_until);
  const double half = static_cast<double>(duration_ms) * 0.5;
  if (t < at - half || t > until + half) return 0.0f;
  if (at_ms <= t_ms && t_ms <= held_until) return 1.0f;
  double r = t < at ? (t - (at - half)) / half : 1.0 - (t - until) / half;
  r = std::clamp(r, 0.0, 1.0);
  double shaped = 0.0;
  if (easing == "ease-out")
    shaped = 1.0 - (1.0 - r) * (1.0 - r);
  else if (easing == "ease-in")
    shaped = r * r;
  else if (easing == "linear")
    shaped = r;
  else
    shaped = r * r * (3.0 - 2.0 * r);
  return static_cast<float>(shaped);
}

// The colour is read with red in the low byte, green next and blue above. Each channel moves
// towards its colour by alpha times mask.
std::string blend_geq(std::string_view mask, std::uint32_t colour, std::string_view alpha) {
  const std::string a = fmt::format("({})*({})", alpha, mask);
  return fmt::format(
      "geq=r='r(X,Y)*(1-({0}))+{1}*({0})':g='g(X,Y)*(1-({0}))+{2}*({0})':b='b(X,Y)*(1-({0}))+{3}*({0})'", a,
      colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

}  // namespace kestro::project
