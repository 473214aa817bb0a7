// The expression helpers of the motion filters and the overlay text glyphs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"

namespace {

using namespace kestro::project;

// 0.0625 and 0.1875 are exact binary ties and round to even (0.062, 0.188), while 0.0005 is stored
// slightly above half and rounds up; tiny negatives keep their sign as "-0", and 1e20 prints every
// digit with no exponent.
TEST(MotionExpr, FmtNumRoundsTheBinaryValueToThreeDecimals) {
  const std::vector<std::pair<double, std::string>> cases{
      {1, "1"},          {0.4, "0.4"},    {29.97, "29.97"},    {1.0 / 3, "0.333"},
      {0.0004, "0"},     {-0.0004, "-0"}, {12.3456, "12.346"}, {0.0625, "0.062"},
      {0.1875, "0.188"}, {-1, "-1"},      {0.0005, "0.001"},   {1e20, "100000000000000000000"},
      {0, "0"},          {2.5, "2.5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(fmt_num(value), text) << value;
}

TEST(MotionExpr, FmtNumIgnoresTheProcessLocale) {
  // Switches the global C locale to one with a comma decimal point when it is installed, else
  // C.UTF-8, then restores the saved name so later tests are unaffected.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(fmt_num(0.125), "0.125");
  std::setlocale(LC_ALL, saved.c_str());
}

// The left half takes n/2 terms rounded down and the right half the rest: five split 2 and 3,
// three split 1 and 2; no terms gives "0".
TEST(MotionExpr, BalancedSumNestsByHalves) {
  EXPECT_EQ(balanced_sum({}), "0");
  EXPECT_EQ(balanced_sum({"a"}), "a");
  EXPECT_EQ(balanced_sum({"a", "b", "c"}), "(a+(b+c))");
  EXPECT_EQ(balanced_sum({"a", "b", "c", "d"}), "((a+b)+(c+d))");
  EXPECT_EQ(balanced_sum({"a", "b", "c", "d", "e"}), "((a+b)+(c+(d+e)))");
}

TEST(MotionExpr, EnvelopeExpressionByEasing) {
  // The linear trapezoid is 0 until one ramp before at, 1 from at to at + hold, and falls to 0 one
  // ramp later; here at = 1, ramp = 0.3, hold = 2.
  const std::string base = "max(0,1-max(0,(1)-T)/0.3-max(0,T-((1)+2))/0.3)";
  EXPECT_EQ(envelope_expr("T", "ease-out", 1, 0.3, 2), "(1-pow(1-(" + base + "),2))");
  EXPECT_EQ(envelope_expr("T", "ease-in", 1, 0.3, 2), "pow((" + base + "),2)");
  EXPECT_EQ(envelope_expr("T", "linear", 1, 0.3, 2), base);
  const std::string pan = "max(0,1-max(0,(1)-time)/0.6-max(0,time-((1)+0))/0.6)";
  // ease-in-out is smoothstep x·x·(3 − 2x), with the base written out in full each time.
  EXPECT_EQ(envelope_expr("time", "ease-in-out", 1, 0.6, 0),
            "((" + pan + ")*(" + pan + ")*(3-2*(" + pan + ")))");
  // Easing names match case-sensitively, so "Ease-Out" gets the smoothstep form; a zero ramp is
  // written as 0.001 so the division stays finite.
  EXPECT_EQ(
      envelope_expr("T", "Ease-Out", -0.5, 0, 0),
      "((max(0,1-max(0,(-0.5)-T)/0.001-max(0,T-((-0.5)+0))/0.001))*(max(0,1-max(0,(-0.5)-T)/0.001-max(0,T-((-"
      "0.5)+0))/0.001))*(3-2*(max(0,1-max(0,(-0.5)-T)/0.001-max(0,T-((-0.5)+0))/0.001))))");
}

TEST(MotionExpr, EffectEnvelopeRisesHoldsAndFalls) {
  struct Case {
    const char* easing;
    std::uint64_t t, at, duration, hold;
    float value;
  };
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // The rise takes half the duration, so at 5000 with 400 it runs 4800–5000, holds to 6200 and is
  // gone by 6400. At 4900 linear 0.5 becomes 0.25 for ease-in and 0.75 for ease-out. An unknown
  // easing at 4850 gives smoothstep of 0.25: 0.0625 × 2.5 = 0.15625. The MAX row checks that at +
  // hold does not overflow, and t = 0 with at = 100 gives 1 − 100/500 = 0.8.
  const std::vector<Case> cases{
      {"ease-out", 4799, 5000, 400, 1200, 0.0f},  {"ease-out", 4800, 5000, 400, 1200, 0.0f},
      {"ease-out", 5000, 5000, 400, 1200, 1.0f},  {"ease-out", 6200, 5000, 400, 1200, 1.0f},
      {"ease-out", 6401, 5000, 400, 1200, 0.0f},  {"linear", 4900, 5000, 400, 1200, 0.5f},
      {"linear", 6300, 5000, 400, 1200, 0.5f},    {"ease-in", 4900, 5000, 400, 1200, 0.25f},
      {"ease-out", 4900, 5000, 400, 1200, 0.75f}, {"ease-in-out", 4900, 5000, 400, 1200, 0.5f},
      {"anything", 4850, 5000, 400, 0, 0.15625f}, {"linear", 5000, 5000, 0, 0, 1.0f},
      {"linear", 5001, 5000, 0, 0, 0.0f},         {"linear", 5300, 5000, 0, 300, 1.0f},
      {"linear", 4999, 5000, 0, 300, 0.0f},       {"linear", MAX, MAX - 5, 0, MAX, 1.0f},
      {"linear", 0, 100, 1000, 0, 0.8f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(effect_envelope(c.easing, c.t, c.at, c.duration, c.hold), c.value)
        << c.easing << " t=" << c.t << " at=" << c.at;
  }
}

TEST(MotionExpr, BlendGeqTakesRedFromTheLowestByte) {
  // Red is read from the lowest byte: 0x123456 gives red 0x56 = 86, green 0x34 = 52 and blue 0x12
  // = 18, each blended in by (P)·(M).
  EXPECT_EQ(blend_geq("M", 16777215, "P"),
            "geq=r='r(X,Y)*(1-((P)*(M)))+255*((P)*(M))':g='g(X,Y)*(1-((P)*(M)))+255*((P)*(M))':"
            "b='b(X,Y)*(1-((P)*(M)))+255*((P)*(M))'");
  EXPECT_EQ(blend_geq("M", 255, "P"),
            "geq=r='r(X,Y)*(1-((P)*(M)))+255*((P)*(M))':g='g(X,Y)*(1-((P)*(M)))+0*((P)*(M))':"
            "b='b(X,Y)*(1-((P)*(M)))+0*((P)*(M))'");
  EXPECT_NE(blend_geq("M", 0x123456, "P").find("+86*((P)*(M))':g="), std::string::npos);
  EXPECT_NE(blend_geq("M", 0x123456, "P").find("+52*((P)*(M))':b="), std::string::npos);
  EXPECT_NE(blend_geq("M", 0x123456, "P").find("+18*((P)*(M))'"), std::string::npos);
}

TEST(MotionGlyphs, CalloutAndLowerThirdRectangles) {
  // The scale is the smaller of h/9 and the width up to the limit divided by the text's units, six
  // per glyph: min(72/9, 212/42) = 5. Rows are centred, so the top is 50 + (72 − 35)/2 = 68.
  const auto callout = text_rects("Callout", 108, 50, 72, 320);
  ASSERT_EQ(callout.size(), 67u);
  EXPECT_EQ(callout.front(), "between(X,113,127)*between(Y,68,72)");
  EXPECT_EQ(callout[1], "between(X,108,112)*between(Y,73,77)");
  EXPECT_EQ(callout.back(), "between(X,298,302)*between(Y,98,102)");

  // Here 216/9 = 24 is below 1904/66, so the scale is 24 and the top is 864 + (216 − 168)/2 = 888.
  const auto lower = text_rects("Lower third", 16, 864, 216, 1920);
  ASSERT_EQ(lower.size(), 106u);
  EXPECT_EQ(lower.front(), "between(X,16,39)*between(Y,888,911)");

  // 154/9 gives 17, so the top is 108 + (154 − 119)/2 = 125 in integer division.
  const auto headline = text_rects("Headline", 16, 108, 154, 1920);
  ASSERT_FALSE(headline.empty());
  EXPECT_EQ(headline.front(), "between(X,16,32)*between(Y,125,141)");  // s 17, text top 125
  EXPECT_EQ(headline[1], "between(X,84,100)*between(Y,125,141)");
}

TEST(MotionGlyphs, CharactersSizingAndCutOff) {
  // Case folds for ASCII letters only; characters without a glyph keep a gap of 3 pixels of the scale.
  EXPECT_EQ(text_rects("Hello, world", 0, 0, 27, 1000), text_rects("HELLO, WORLD", 0, 0, 27, 1000));
  auto a_then_a = text_rects("A", 0, 0, 27, 1000);
  const auto second = text_rects("A", 27, 0, 27, 1000);  // s 3: 6·3 for the A and 3·3 for the comma
  a_then_a.insert(a_then_a.end(), second.begin(), second.end());
  EXPECT_EQ(text_rects("A,A", 0, 0, 27, 1000), a_then_a);
  // The two-byte é leaves a single 3-unit gap, the same as the comma.
  EXPECT_EQ(text_rects("A\u00e9A", 0, 0, 27, 1000), a_then_a);
  EXPECT_TRUE(text_rects("   ", 0, 0, 27, 1000).empty());
  // At scale 3 the dash is five cells, 15 pixels wide, on the middle row 4, pixels 12 to 14.
  EXPECT_EQ(text_rects("-", 0, 0, 27, 1000), std::vector<std::string>{"between(X,0,14)*between(Y,12,14)"});

  // OK! counts 15 units (its last character has no glyph): 42/15 gives 2, where 14 units would give 3.
  EXPECT_EQ(text_rects("OK!", 0, 0, 90, 42).front(), "between(X,2,7)*between(Y,38,39)");

  // A box too short for seven rows still uses 2 and starts the rows at its top.
  EXPECT_EQ(text_rects("O", 0, 500, 10, 1000).front(), "between(X,2,7)*between(Y,500,501)");

  // A text wider than the box is cut at the first character whose columns reach the limit.
  EXPECT_EQ(text_rects("AAAA", 0, 0, 27, 12), text_rects("AA", 0, 0, 27, 12));
  EXPECT_EQ(text_rects("AA", 0, 0, 27, 12).size(), 24u);
  // When the start is already past the limit, no rectangles are returned.
  EXPECT_TRUE(text_rects("A", 100, 0, 27, 50).empty());

  // Rectangles per character: W 17, M 16, N 15.
  EXPECT_EQ(text_rects("W", 0, 0, 27, 1000).size(), 17u);
  EXPECT_EQ(text_rects("M", 0, 0, 27, 1000).size(), 16u);
  EXPECT_EQ(text_rects("N", 0, 0, 27, 1000).size(), 15u);
}

}  // namespace
