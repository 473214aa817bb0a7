// The camera bubble's words, boxes, segments and the project camera region file.

#include "kestro/project/bubbles/bubbles.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"

namespace {

using namespace kestro::project;
using kestro::protocol::NormRect;
namespace fs = std::filesystem;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Formats a rectangle as x,y,width,height so that a failed comparison prints the numbers it got.
// The expected values below show that NormRect fields are whole numbers on a 0 to 10000 scale of
// the screen.
std::string describe(const NormRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// ---- words

TEST(BubbleWords, ShapesTakeTheirAliasesAndRefuseTheRest) {
  // Each case pairs an input text with the canonical shape it must parse to. When shape is empty,
  // the case instead gives the exact error text expected.
  struct Case {
    std::string text;
    std::string shape;  // empty: refused
    std::string error;
  };
  // Outer blanks are trimmed and ASCII letters are lowered before matching. A refusal echoes that
  // trimmed, lowered text after the prefix: "Ovals" reports "ovals", and blank input reports
  // nothing after "shape ".
  const Case cases[] = {
      {" Rounded Square ", "rounded-square", ""},
      {"ROUND", "rounded-square", ""},
      {"rounded_square", "rounded-square", ""},
      {"\u00a0rounded\u2003", "rounded-square", ""},  // Unicode blanks are trimmed too
      {"16:9", "widescreen", ""},
      {"Wide", "widescreen", ""},
      {"9:16", "portrait", ""},
      {"1:1", "square", ""},
      {"circle", "circle", ""},
      {"CUTOUT", "cutout", ""},
      {"Ovals", "", "unknown camera shape ovals"},
      {"", "", "unknown camera shape "},
      {"  \t ", "", "unknown camera shape "},
      {"rounded  square", "", "unknown camera shape rounded  square"},  // inner blanks are not folded
      {"CÍRCLE", "", "unknown camera shape cÍrcle"},                    // only A to Z are lowered
  };
  // has_value is asserted before the value or the error is read, because reading the wrong side of
  // the result would be invalid.
  for (const Case& c : cases) {
    const auto got = parse_bubble_shape(c.text);
    if (c.shape.empty()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.shape) << c.text;
    }
  }
}

// An unknown or blank quality is refused here, with no fallback value. The trailing newline in
// "FAST\n" shows that qualities are trimmed the same way as shapes.
TEST(BubbleWords, CutoutQualitiesHaveNoDefault) {
  EXPECT_EQ(parse_cutout_quality(" Balanced").value(), "balanced");
  EXPECT_EQ(parse_cutout_quality("FAST\n").value(), "fast");
  EXPECT_EQ(parse_cutout_quality("accurate").value(), "accurate");
  EXPECT_EQ(parse_cutout_quality("Medium").error(), "unknown cutout quality medium");
  EXPECT_EQ(parse_cutout_quality(" ").error(), "unknown cutout quality ");
}

// ---- boxes

TEST(BubbleBoxes, PlaceFitAndClamp) {
  // Op selects which of the three box functions a case runs. Cutout ignores shape, and only Cutout
  // reads scale.
  enum Op { Box, Placed, Cutout };
  struct Case {
    const char* name;
    Op op;
    std::string shape;
    std::uint32_t w, h;
    double x, y, size, scale;
    NormRect want;
  };
  // Expected rectangles are in ten-thousandths of the screen. A 0.22 circle on 1920x1080 is 2200
  // wide and 2200*1920/1080, about 3911, tall, which makes it square in pixels. x=1 and y=1 then
  // give 10000-2200=7800 and 10000-3911=6089. A portrait box of the same 422.4 px width is 16/9
  // taller, 750.9 px, or 6953 of 1080. When a side would pass 10000, it is capped and the other
  // side shrinks to keep the ratio. Placed boxes keep a 0.02 floor: 200 wide and 356 tall.
  const Case cases[] = {
      {"circle bottom right", Box, "circle", 1920, 1080, 1, 1, 0.22, 0, {7800, 6089, 2200, 3911}},
      {"circle top left", Box, "circle", 1920, 1080, 0, 0, 0.22, 0, {0, 0, 2200, 3911}},
      {"16:9 on 16:9 has equal fractions",
       Box,
       "widescreen",
       1920,
       1080,
       1,
       1,
       0.22,
       0,
       {7800, 7800, 2200, 2200}},
      {"portrait", Box, "portrait", 1920, 1080, 1, 1, 0.22, 0, {7800, 3047, 2200, 6953}},
      {"portrait too tall", Box, "portrait", 1920, 1080, 0.5, 0.5, 0.6, 0, {3418, 0, 3164, 10000}},
      {"very wide screen", Box, "circle", 3840, 1000, 0.5, 0.5, 0.6, 0, {3698, 0, 2604, 10000}},
      {"NaN size on a 0x0 screen", Box, "circle", 0, 0, 0.5, 0.5, NaN, 0, {3900, 3045, 2200, 3911}},
      {"NaN x is the right edge", Box, "circle", 1920, 1080, NaN, 0, 0.3, 0, {7000, 0, 3000, 5333}},
      {"infinite y is the bottom", Box, "circle", 1920, 1080, 0, -INF, 0.3, 0, {0, 4667, 3000, 5333}},
      {"positions clamp", Box, "circle", 1920, 1080, -3, 7, 0.3, 0, {0, 4667, 3000, 5333}},
      {"size clamps to 0.6", Box, "square", 1000, 1000, 0, 0, 2, 0, {0, 0, 6000, 6000}},
      {"size clamps to 0.12", Box, "square", 1000, 1000, 0, 0, 0.01, 0, {0, 0, 1200, 1200}},
      {"infinite size counts as 0.22", Box, "square", 1000, 1000, 0, 0, INF, 0, {0, 0, 2200, 2200}},
      {"an alias is square", Box, "wide", 1000, 1000, 0, 0, 0.3, 0, {0, 0, 3000, 3000}},
      {"zero width alone counts as 16", Box, "circle", 0, 1080, 0, 0, 0.22, 0, {0, 0, 2200, 33}},
      {"placed keeps the 0.02 floor", Placed, "circle", 1920, 1080, 0, 0, 0.01, 0, {0, 0, 200, 356}},
      {"placed, too wide", Placed, "widescreen", 1000, 3000, 0, 0, 5, 0, {0, 0, 10000, 1875}},
      {"placed, too tall", Placed, "circle", 1000, 100, 0.5, 0.5, 5, 0, {4500, 0, 1000, 10000}},
      {"placed, too tall then too wide",
       Placed,
       "widescreen",
       1500,
       1000,
       0.5,
       0.5,
       5,
       0,
       {0, 781, 10000, 8438}},
      {"placed, enormous size", Placed, "circle", 1920, 1080, 0.5, 0.5, 1e300, 0, {0, 0, 10000, 10000}},
      {"cutout", Cutout, "", 1920, 1080, 1, 1, 0.34, 1, {6600, 3956, 3400, 6044}},
      {"cutout capped at the screen height", Cutout, "", 1920, 1080, 1, 1, 0.34, 3, {4375, 0, 5625, 10000}},
      {"cutout NaN size and scale", Cutout, "", 1920, 1080, 0.5, 0.5, NaN, NaN, {3300, 1978, 3400, 6044}},
      {"cutout on a tall screen is capped by its width",
       Cutout,
       "",
       1000,
       2000,
       0,
       0,
       0.6,
       3,
       {0, 0, 10000, 5000}},
      {"cutout scale below range", Cutout, "", 1000, 1000, 0, 0, 0.2, 0.1, {0, 0, 1000, 1000}},
  };
  // Cutout worked numbers: size 0.34 at scale 1 is 3400 wide and 3400*1920/1080, about 6044, tall.
  // At scale 3 the box would pass the screen height, so the height caps at 10000 and the width
  // falls to 10000*1080/1920 = 5625.
  for (const Case& c : cases) {
    NormRect got;
    switch (c.op) {
      case Box:
        got = bubble_box(c.shape, c.w, c.h, c.x, c.y, c.size);
        break;
      case Placed:
        got = placed_fraction(c.shape, c.w, c.h, c.x, c.y, c.size);
        break;
      case Cutout:
        got = cutout_bubble_box(c.w, c.h, c.x, c.y, c.size, c.scale);
        break;
    }
    // The comparison uses NormRect equality over all four fields. The message names the case and
    // prints the rectangle actually returned.
    EXPECT_EQ(got, c.want) << c.name << ": got " << describe(got);
  }
}

// Whatever comes in, a box lies on the screen with both sides at least 1.
TEST(BubbleBoxes, EveryBoxStaysOnTheScreen) {
  // The fixed seed 7 makes every run draw the same 20000 inputs, so any failure repeats.
  std::mt19937_64 rng(7);
  // The specials are NaN, both infinities, zero, a negative value, tiny and huge values, and both
  // ends of the unit range. The sides include 0 and the largest uint32 so that arithmetic on sides
  // is pushed to its limits.
  const double specials[] = {NaN, INF, -INF, 0, -1, 1e-9, 1e12, 0.5, 1};
  const std::uint32_t sides[] = {0, 1, 9, 16, 1080, 1920, 4294967295u};
  const char* shapes[] = {"circle", "portrait", "widescreen"};
  std::uniform_real_distribution<double> unit(-0.5, 1.5);
  std::uniform_real_distribution<double> sizes(-0.2, 4);
  // pick returns a special value about one time in four and otherwise draws from the given range.
  // Those ranges reach past 0 and 1 so that clamping is exercised.
  auto pick = [&](std::uniform_real_distribution<double>& d) {
    return rng() % 4 == 0 ? specials[rng() % std::size(specials)] : d(rng);
  };
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t w = rng() % 3 == 0 ? sides[rng() % std::size(sides)] : std::uint32_t(rng() % 8000);
    const std::uint32_t h = rng() % 3 == 0 ? sides[rng() % std::size(sides)] : std::uint32_t(rng() % 8000);
    const double x = pick(unit), y = pick(unit), size = pick(sizes), scale = pick(sizes);
    const char* shape = shapes[rng() % std::size(shapes)];
    // All three box functions are held to the same invariants for each input.
    for (const NormRect& r : {placed_fraction(shape, w, h, x, y, size), bubble_box(shape, w, h, x, y, size),
                              cutout_bubble_box(w, h, x, y, size, scale)}) {
      ASSERT_GE(r.width, 1u) << describe(r);
      ASSERT_GE(r.height, 1u) << describe(r);
      ASSERT_LE(r.width, 10000u) << describe(r);
      ASSERT_LE(r.height, 10000u) << describe(r);
      // The test compares x with 10000 minus width rather than x+width with 10000, which avoids
      // unsigned wraparound. This is valid because width was just asserted to be at most 10000.
      ASSERT_LE(r.x, 10000u - r.width) << describe(r);
      ASSERT_LE(r.y, 10000u - r.height) << describe(r);
    }
  }
}

// ---- segments

struct Span {
  // Span reduces a segment to its time range and x so the case tables stay short. The defaulted ==
  // compares all three fields.
  std::uint64_t start, end;
  double x;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<BubbleSegment>& segments) {
  std::vector<Span> out;
  for (const auto& s : segments) out.push_back({s.start_ms, s.end_ms, s.x});
  return out;
}

std::vector<std::string> ids(const std::vector<BubbleSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.id);
  return out;
}

// This operator lets gtest print Span values when two vectors differ.
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << s.start << "-" << s.end << "@" << s.x;
}

TEST(BubbleSegments, MovesBecomeSpansThatCoverTheTake) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t length;
    std::vector<MoveSample> moves;
    std::vector<Span> want;
  };
  // An x change of 0.00005 adds no span, while a y change of 0.00015 does, so the threshold lies
  // between them. Every span lasts at least 1 ms: two moves at 0 give 0-1 and 1-500, a move past
  // the 1000 ms take gives 1000-1001, and length 0 gives 0-1. Sorting is stable. The first move
  // always starts at 0. Values are clamped before they are compared, so 5.0 after 1.0 adds
  // nothing. At the uint64 maximum, the end saturates instead of wrapping.
  const Case cases[] = {
      {"no moves, no length", 0, {}, {{0, 1, 1.0}}},
      {"no moves", 5000, {}, {{0, 5000, 1.0}}},
      {"a tiny move is dropped",
       1000,
       {{0, 0.5, 0.5, 0.3}, {400, 0.50005, 0.5, 0.3}, {800, 0.2, 0.5, 0.3}},
       {{0, 800, 0.5}, {800, 1000, 0.2}}},
      {"a change of 0.00015 is kept",
       1000,
       {{0, 0.5, 0.5, 0.3}, {400, 0.5, 0.50015, 0.3}},
       {{0, 400, 0.5}, {400, 1000, 0.5}}},
      {"two moves at 0",
       1000,
       {{0, 0.1, 0.5, 0.3}, {0, 0.2, 0.5, 0.3}, {500, 0.3, 0.5, 0.3}},
       {{0, 1, 0.1}, {1, 500, 0.2}, {500, 1000, 0.3}}},
      {"a move after the end",
       1000,
       {{0, 0.1, 0.5, 0.3}, {2000, 0.2, 0.5, 0.3}},
       {{0, 1000, 0.1}, {1000, 1001, 0.2}}},
      {"moves out of order are sorted",
       1000,
       {{600, 0.6, 0, 0.3}, {0, 0.1, 0, 0.3}, {300, 0.3, 0, 0.3}},
       {{0, 300, 0.1}, {300, 600, 0.3}, {600, 1000, 0.6}}},
      {"equal times keep their order",
       1000,
       {{200, 0.7, 0, 0.3}, {0, 0.1, 0, 0.3}, {200, 0.8, 0, 0.3}},
       {{0, 200, 0.1}, {200, 201, 0.7}, {201, 1000, 0.8}}},
      {"the first move's time is not used", 1000, {{400, 0.4, 0, 0.3}}, {{0, 1000, 0.4}}},
      {"the clamped value is compared", 1000, {{0, 1.0, 0, 0.3}, {300, 5.0, 0, 0.3}}, {{0, 1000, 1.0}}},
      {"a span at the very end saturates",
       MAX,
       {{0, 0.1, 0, 0.3}, {MAX, 0.2, 0, 0.3}},
       {{0, MAX, 0.1}, {MAX, MAX, 0.2}}},
  };
  for (const Case& c : cases) {
    const auto got = segments_from_moves(c.length, "circle", c.moves);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(spans(*got), c.want) << c.name;
    std::vector<std::string> numbered;
    // Ids must run bubble-1, bubble-2 and so on in span order, whatever order the input moves came
    // in.
    for (std::size_t i = 1; i <= got->size(); ++i) numbered.push_back("bubble-" + std::to_string(i));
    EXPECT_EQ(ids(*got), numbered) << c.name;
  }
}

TEST(BubbleSegments, MovedSegmentsAreClampedAndPlain) {
  // x -3 clamps to 0, size 2 clamps to 0.6, and size 0.01 clamps to 0.12. " Wide " is trimmed and
  // lowered to widescreen. Moved segments get the default look with border, mirror and hidden all
  // off.
  const auto got = segments_from_moves(1000, " Wide ", {{0, -3, 0.5, 2}, {500, 0.5, 0.5, 0.01}});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].x, 0.0);
  EXPECT_EQ((*got)[0].size, 0.6);
  EXPECT_EQ((*got)[1].size, 0.12);
  for (const auto& s : *got) {
    EXPECT_EQ(s.shape, "widescreen");
    EXPECT_EQ(s.look, SEGMENT_DEFAULT_LOOK);
    EXPECT_FALSE(s.border || s.mirror || s.hidden);
  }
}

TEST(BubbleSegments, MovesRefuseUnknownShapesAndNonFiniteNumbers) {
  // The shape is checked even when there are no moves. A non-finite x, y or size in any sample,
  // even one after a valid sample, refuses the whole list.
  EXPECT_EQ(segments_from_moves(1000, "oval", {}).error(), "unknown camera shape oval");
  for (const MoveSample& bad :
       {MoveSample{500, 0.5, NaN, 0.3}, MoveSample{500, INF, 0.5, 0.3}, MoveSample{500, 0.5, 0.5, NaN}}) {
    EXPECT_EQ(segments_from_moves(1000, "circle", {{0, 0.1, 0.1, 0.3}, bad}).error(),
              "camera position must be a finite number");
  }
}

// mark builds a chrome mark that differs from what segment() produces: border and mirror are on
// and crop is set. A test can therefore tell which pieces took the mark's look.
ChromeMark mark(std::uint64_t t, std::string shape, double crop, bool hidden = false) {
  ChromeMark m;
  m.time_ms = t;
  m.shape = std::move(shape);
  m.look = SEGMENT_DEFAULT_LOOK;
  m.look.crop = crop;
  m.border = true;
  m.mirror = true;
  m.hidden = hidden;
  return m;
}

// segment builds a plain circle at y 0.5 and size 0.3 with the default look and all flags off. The
// caller chooses the id, the times and x.
BubbleSegment segment(std::string id, std::uint64_t start, std::uint64_t end, double x) {
  BubbleSegment s;
  s.id = std::move(id);
  s.start_ms = start;
  s.end_ms = end;
  s.x = x;
  s.y = 0.5;
  s.size = 0.3;
  s.shape = "circle";
  return s;
}

TEST(BubbleSegments, LookChangesCutSegmentsAndTakeOverLooks) {
  // Piece keeps the fields a mark may change (shape, crop, border) next to the ones it must
  // preserve (id, times, x).
  struct Piece {
    std::string id;
    std::uint64_t start, end;
    double x;
    std::string shape;
    double crop;
    bool border;
    bool operator==(const Piece&) const = default;
  };
  const auto pieces = [](const std::vector<BubbleSegment>& g) {
    std::vector<Piece> out;
    for (const auto& s : g) out.push_back({s.id, s.start_ms, s.end_ms, s.x, s.shape, s.look.crop, s.border});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<BubbleSegment> segments;
    std::vector<ChromeMark> marks;
    std::vector<Piece> want;
  };
  // A mark strictly inside a segment cuts it there. The part before the mark keeps its own look,
  // while each part from the mark onward, including later whole segments, takes the mark's shape,
  // crop and border. A mark at a segment's start changes the whole segment without cutting it. A
  // mark at the end of the take changes nothing. After a cut, ids are renumbered in order, so the
  // old bubble-2 becomes bubble-3.
  const Case cases[] = {
      {"a mark at 0 does not cut; the whole segment takes it",
       {segment("bubble-1", 0, 1000, 0.4)},
       {mark(0, "square", 2)},
       {{"bubble-1", 0, 1000, 0.4, "square", 2, true}}},
      {"a mark at the end does not cut",
       {segment("bubble-1", 0, 1000, 0.4)},
       {mark(1000, "square", 2)},
       {{"bubble-1", 0, 1000, 0.4, "circle", 1, false}}},
      {"two marks at one time cut once; the later one counts",
       {segment("bubble-1", 0, 1000, 0.4), segment("bubble-2", 1000, 2000, 0.7)},
       {mark(300, "square", 2), mark(300, "cutout", 1.5)},
       {{"bubble-1", 0, 300, 0.4, "circle", 1, false},
        {"bubble-2", 300, 1000, 0.4, "cutout", 1.5, true},
        {"bubble-3", 1000, 2000, 0.7, "cutout", 1.5, true}}},
      {"marks out of order are sorted",
       {segment("bubble-1", 0, 1000, 0.4)},
       {mark(600, "portrait", 1.2), mark(200, "square", 2)},
       {{"bubble-1", 0, 200, 0.4, "circle", 1, false},
        {"bubble-2", 200, 600, 0.4, "square", 2, true},
        {"bubble-3", 600, 1000, 0.4, "portrait", 1.2, true}}},
      {"no marks change nothing",
       {segment("bubble-7", 0, 1000, 0.4)},
       {},
       {{"bubble-7", 0, 1000, 0.4, "circle", 1, false}}},
  };
  for (const Case& c : cases) {
    std::vector<BubbleSegment> g = c.segments;
    apply_chrome_marks(g, c.marks);
    EXPECT_EQ(pieces(g), c.want) << c.name;
  }

  // A hidden mark cuts like any other mark. The second piece takes hidden and mirror from the mark
  // but keeps the segment's own y and size, which marks do not carry.
  std::vector<BubbleSegment> hidden{segment("bubble-1", 0, 1000, 0.4)};
  apply_chrome_marks(hidden, {mark(400, "circle", 1, true)});
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_FALSE(hidden[0].hidden);
  EXPECT_TRUE(hidden[1].hidden && hidden[1].mirror);
  EXPECT_EQ(hidden[1].y, 0.5);
  EXPECT_EQ(hidden[1].size, 0.3);

  // An empty list stays empty, so marks alone never create segments.
  std::vector<BubbleSegment> none;
  apply_chrome_marks(none, {mark(0, "square", 2)});
  EXPECT_TRUE(none.empty());
}

TEST(BubbleSegments, SetBubbleChecksInOrderAndClamps) {
  const std::vector<BubbleSegment> start{segment("bubble-1", 0, 500, 0.4),
                                         segment("bubble-2", 500, 1000, 0.6)};
  struct Case {
    const char* id;
    double x, y, size;
    const char* shape;
    std::string error;
  };
  // The order of these cases reveals the order of the checks. The shape is checked first, so an
  // unknown id with a bad shape reports the shape. Finiteness comes next, and the id comes last;
  // ids are matched exactly, case included. Every refusal must leave the list unchanged.
  const Case refused[] = {
      {"nope", 0.5, 0.5, 0.3, "oval", "unknown camera shape oval"},  // shape before anything else
      {"nope", NaN, 0.5, 0.3, "circle", "camera position must be a finite number"},
      {"bubble-1", 0.5, 0.5, INF, "circle", "camera position must be a finite number"},
      {"nope", 0.5, 0.5, 0.3, "circle", "unknown bubble segment nope"},
      {"Bubble-1", 0.5, 0.5, 0.3, "circle", "unknown bubble segment Bubble-1"},
  };
  for (const Case& c : refused) {
    std::vector<BubbleSegment> g = start;
    EXPECT_EQ(set_bubble(g, c.id, c.x, c.y, c.size, c.shape).error(), c.error) << c.id;
    EXPECT_EQ(g, start) << c.id;
  }
  std::vector<BubbleSegment> g = start;
  g[1].hidden = true;
  // Accepted values are clamped: x 1.5 becomes 1, y -1 becomes 0, and size 0.9 becomes 0.6.
  // "ROUND" resolves to rounded-square. Only the named segment changes, and it keeps its times and
  // its hidden flag.
  ASSERT_TRUE(set_bubble(g, "bubble-2", 1.5, -1, 0.9, "ROUND"));
  EXPECT_EQ(g[0], start[0]);
  EXPECT_EQ((std::vector{g[1].x, g[1].y, g[1].size}), (std::vector{1.0, 0.0, 0.6}));
  EXPECT_EQ(g[1].shape, "rounded-square");
  EXPECT_EQ(g[1].start_ms, 500u);
  EXPECT_TRUE(g[1].hidden);
}

TEST(BubbleSegments, SeedGivesOneWholeSegment) {
  // A zero length still yields a 0-1 span. x 2 clamps to 1 and size 0.05 clamps to 0.12.
  const auto seeded = seed_bubble(0, "16:9", 2, 0.25, 0.05);
  ASSERT_TRUE(seeded.has_value());
  EXPECT_EQ(seeded->id, "bubble-1");
  EXPECT_EQ(spans({*seeded}), (std::vector<Span>{{0, 1, 1.0}}));
  EXPECT_EQ(seeded->y, 0.25);
  EXPECT_EQ(seeded->size, 0.12);
  EXPECT_EQ(seeded->shape, "widescreen");
  EXPECT_EQ(seeded->look, SEGMENT_DEFAULT_LOOK);
  EXPECT_EQ(seed_bubble(90000, "circle", 0, 0, 0.3)->end_ms, 90000u);
  // The shape is checked before the NaN x, so "blob" reports the shape; a valid shape with NaN x
  // reports the number.
  EXPECT_EQ(seed_bubble(100, "blob", NaN, 0, 0.3).error(), "unknown camera shape blob");
  EXPECT_EQ(seed_bubble(100, "circle", NaN, 0, 0.3).error(), "camera position must be a finite number");
}

TEST(BubbleSegments, SplitNumbersTheNewHalfAfterTheLargestId) {
  struct Case {
    const char* name;
    // Segment i spans bounds[i] to bounds[i+1], so the first three segments last 3, 7 and 1 ms.
    std::vector<std::string> ids;  // segments 0-3, 3-10, 10-11, ...
    std::string split;
    std::string new_id;  // empty: refused with `error`
    std::string error;
  };
  // The new id is one past the largest number found after "bubble-". A leading plus and leading
  // zeros are accepted, so bubble-+8 gives 9 and bubble-007 gives 8. A bare sign, non-digits and
  // values past 64 bits are skipped. With no numbered id, numbering starts at 1. The 1 ms segment
  // from 10 to 11 cannot be split.
  const Case cases[] = {
      {"next number", {"bubble-1", "bubble-2"}, "bubble-1", "bubble-3", ""},
      {"ids that are no numbers do not count", {"bubble-2", "bubble-x"}, "bubble-x", "bubble-3", ""},
      {"a plus sign counts", {"bubble-+8", "bubble-2"}, "bubble-2", "bubble-9", ""},
      {"leading zeros count", {"bubble-007", "other"}, "other", "bubble-8", ""},
      {"no numbered id starts at 1", {"a", "b"}, "a", "bubble-1", ""},
      {"numbers past 64 bits do not count",
       {"bubble-18446744073709551616", "bubble-4"},
       "bubble-4",
       "bubble-5",
       ""},
      {"a sign alone does not count", {"bubble-1", "bubble-+", "bubble--3"}, "bubble-1", "bubble-2", ""},
      {"unknown id", {"bubble-1"}, "bubble-9", "", "unknown bubble segment bubble-9"},
      {"too short",
       {"bubble-1", "bubble-2", "bubble-3"},
       "bubble-3",
       "",
       "that segment is too short to split"},
  };
  const std::uint64_t bounds[] = {0, 3, 10, 11};
  for (const Case& c : cases) {
    std::vector<BubbleSegment> g;
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      g.push_back(segment(c.ids[i], bounds[i], bounds[i + 1], 0.5));
    // A copy is kept so the test can check that a refusal leaves the list untouched.
    const auto before = g;
    const auto got = split_bubble(g, c.split);
    if (c.new_id.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      EXPECT_EQ(g, before) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.new_id) << c.name;
    ASSERT_EQ(g.size(), before.size() + 1) << c.name;
  }

  // Splitting 0-3 gives 0-1 and 1-3. The new half is inserted right after the original rather than
  // at the end, and it copies the original's x and border.
  std::vector<BubbleSegment> g{segment("bubble-1", 0, 3, 0.2), segment("bubble-2", 3, 10, 0.8)};
  g[0].border = true;
  ASSERT_EQ(split_bubble(g, "bubble-1").value(), "bubble-3");
  EXPECT_EQ(ids(g), (std::vector<std::string>{"bubble-1", "bubble-3", "bubble-2"}));
  EXPECT_EQ(spans(g), (std::vector<Span>{{0, 1, 0.2}, {1, 3, 0.2}, {3, 10, 0.8}}));
  EXPECT_TRUE(g[1].border);
  std::vector<BubbleSegment> one{segment("bubble-1", 0, 1, 0.2)};
  EXPECT_EQ(split_bubble(one, "bubble-1").error(), "that segment is too short to split");
  // A segment whose end comes before its start counts as too short; it is not read as a wrapped
  // length.
  std::vector<BubbleSegment> backwards{segment("bubble-1", 9, 2, 0.2)};
  EXPECT_EQ(split_bubble(backwards, "bubble-1").error(), "that segment is too short to split");
}

TEST(BubbleSegments, ApplyToAllAndResetTouchOnlyPlacement) {
  std::vector<BubbleSegment> g{segment("bubble-1", 0, 500, 0.2), segment("bubble-2", 500, 1000, 0.8)};
  g[1].shape = "square";
  g[1].size = 0.5;
  g[0].look.crop = 2;
  g[0].hidden = true;
  // Only x, size and shape are copied from bubble-2 to every segment. Each segment keeps its own
  // times, its look crop and its hidden flag.
  ASSERT_TRUE(apply_bubble_to_all(g, "bubble-2"));
  EXPECT_EQ(g[0].x, 0.8);
  EXPECT_EQ(g[0].size, 0.5);
  EXPECT_EQ(g[0].shape, "square");
  EXPECT_EQ(g[0].look.crop, 2);
  EXPECT_TRUE(g[0].hidden);
  EXPECT_EQ(spans(g), (std::vector<Span>{{0, 500, 0.8}, {500, 1000, 0.8}}));

  g[0].border = g[0].mirror = true;
  // A reset puts x and y at 1, size at 0.22 and shape at widescreen, and clears border, mirror and
  // hidden. The look and the other segments are left as they were.
  ASSERT_TRUE(reset_bubble_default(g, "bubble-1"));
  EXPECT_EQ((std::vector{g[0].x, g[0].y, g[0].size}), (std::vector{1.0, 1.0, 0.22}));
  EXPECT_EQ(g[0].shape, "widescreen");
  EXPECT_FALSE(g[0].border || g[0].mirror || g[0].hidden);
  EXPECT_EQ(g[0].look.crop, 2);
  EXPECT_EQ(g[1].shape, "square");

  // Unknown ids, the empty one included, are refused without touching the list.
  const auto before = g;
  EXPECT_EQ(apply_bubble_to_all(g, "x").error(), "unknown bubble segment x");
  EXPECT_EQ(reset_bubble_default(g, "").error(), "unknown bubble segment ");
  EXPECT_EQ(g, before);
}

TEST(BubbleSegments, ValueCarriesEveryKeyAndListsCompareExactly) {
  const auto made = segments_from_moves(1000, "circle", {});
  ASSERT_TRUE(made.has_value());
  // Each segment becomes one object with its keys in alphabetical order and the look nested
  // inside. Floating fields print with a trailing .0. A take with no moves places the bubble at x
  // 1, y 1, size 0.22.
  const kestro::json::Value v = bubbles_value(*made);
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(
      kestro::json::to_string(v[0]),
      R"({"border":false,"end_ms":1000,"hidden":false,"id":"bubble-1","look":{"border":false,"crop":1.0,)"
      R"("edge":0.35,"feather":0.0,"feather_opacity":1.0,"pan_x":0.0,"pan_y":0.0,"radius":0.22,"scale":1.0,)"
      R"("shadow":false,"size":0.22,"threshold":0.45},"mirror":false,"shape":"circle","size":0.22,)"
      R"("start_ms":0,"x":1.0,"y":1.0})");
  EXPECT_EQ(bubbles_value({}), kestro::json::Value(kestro::json::Array{}));

  // List equality compares every field, down into the nested look. Because NaN is unequal to
  // itself, two copies that both hold NaN compare unequal.
  std::vector<BubbleSegment> a = *made;
  std::vector<BubbleSegment> b = *made;
  EXPECT_EQ(a, b);
  b[0].look.edge = 0.36;
  EXPECT_NE(a, b);
  b = a;
  a[0].x = b[0].x = NaN;
  EXPECT_NE(a, b);  // a NaN equals nothing, not even itself
  EXPECT_NE(*made, std::vector<BubbleSegment>{});
}

// ---- project camera region

class CameraRegion : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with a unique name and creates that folder, so each test gets its
  // own empty project folder.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-region-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // Removal errors are ignored so that cleanup can never fail a test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Writes raw bytes and replaces the whole previous file, so each case can reuse the same path.
  void write(std::string_view text) const {
    std::ofstream(folder_ / "camera-region.json", std::ios::binary) << text;
  }
  std::string stored() const {
    std::ifstream in(folder_ / "camera-region.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path folder_;
};

TEST_F(CameraRegion, LoadsOnlyWhatReadsWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ProjectCameraRegion> want;
  };
  // A file loads only if it parses completely as UTF-8 JSON and holds x, y, size and shape exactly
  // once each, or those four in that order as an array. Numbers must not be null, and the shape
  // must be known. Any flaw gives nullopt rather than an error. Values are clamped and shape
  // aliases are resolved on load.
  const Case cases[] = {
      {"capital alias", R"({"x":0.5,"y":0.25,"size":0.3,"shape":"Round"})",
       ProjectCameraRegion{0.5, 0.25, 0.3, "rounded-square"}},
      {"clamped", R"({"shape":"circle","size":9,"y":-2,"x":3})", ProjectCameraRegion{1, 0, 0.6, "circle"}},
      {"positional", R"([0, 1, 0.2, "wide"])", ProjectCameraRegion{0, 1, 0.2, "widescreen"}},
      {"unknown shape", R"({"x":0.5,"y":0.5,"size":0.3,"shape":"oval"})", std::nullopt},
      {"missing key", R"({"x":0.5,"y":0.5,"shape":"circle"})", std::nullopt},
      {"repeated key", R"({"x":0.5,"x":0.5,"y":0.5,"size":0.3,"shape":"circle"})", std::nullopt},
      {"trailing text", R"({"x":0.5,"y":0.5,"size":0.3,"shape":"circle"} x)", std::nullopt},
      {"null number", R"({"x":null,"y":0.5,"size":0.3,"shape":"circle"})", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not UTF-8", "{\"x\":0.5,\"y\":0.5,\"size\":0.3,\"shape\":\"circle\",\"note\":\"\xff\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load_project_camera_region(folder_), c.want) << c.name;
  }
  // A missing file and a missing folder both give nullopt.
  fs::remove(folder_ / "camera-region.json");
  EXPECT_EQ(load_project_camera_region(folder_), std::nullopt);
  EXPECT_EQ(load_project_camera_region(folder_ / "missing"), std::nullopt);
}

TEST_F(CameraRegion, RememberWritesClampedPrettyTextOrRefuses) {
  // x 1.5 is stored as 1.0 and size 0.05 as 0.12, and the shape is trimmed and lowered. The text
  // uses a two-space indent, keeps the key order x, y, size, shape, and has no trailing newline.
  ASSERT_TRUE(remember_project_camera_region(folder_, {1.5, 0.25, 0.05, " Portrait"}));
  EXPECT_EQ(stored(), "{\n  \"x\": 1.0,\n  \"y\": 0.25,\n  \"size\": 0.12,\n  \"shape\": \"portrait\"\n}");
  EXPECT_EQ(load_project_camera_region(folder_), (ProjectCameraRegion{1, 0.25, 0.12, "portrait"}));

  // A refused write must leave the stored file byte for byte as it was. The shape is checked
  // before the numbers, so "oval" paired with -INF reports the shape.
  const std::string kept = stored();
  EXPECT_EQ(remember_project_camera_region(folder_, {0.5, 0.5, 0.3, "oval"}).error(),
            "unknown camera shape oval");
  EXPECT_EQ(remember_project_camera_region(folder_, {0.5, NaN, 0.3, "circle"}).error(),
            "camera position must be a finite number");
  EXPECT_EQ(remember_project_camera_region(folder_, {0.5, 0.5, -INF, "oval"}).error(),
            "unknown camera shape oval");
  EXPECT_EQ(stored(), kept);

  // A plain file, a missing path and an empty path all count as no project, and the missing folder
  // must not be created.
  std::ofstream(folder_ / "a-file") << "x";
  for (const fs::path& p : {folder_ / "a-file", folder_ / "missing", fs::path()}) {
    EXPECT_EQ(remember_project_camera_region(p, {0.5, 0.5, 0.3, "circle"}).error(),
              "that project is not on disk")
        << p;
  }
  EXPECT_FALSE(fs::exists(folder_ / "missing"));

  // A folder that cannot be written to answers the system's sentence.
  if (::geteuid() != 0) {
    // This part runs only for users other than root, because root is not stopped by permission
    // bits.
    fs::create_directory(folder_ / "locked");
    // With read and execute only, the folder can be entered and listed, but no file can be created
    // in it.
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto refused = remember_project_camera_region(folder_ / "locked", {0.5, 0.5, 0.3, "circle"});
    // Write access is restored before any assertion can end the test, so TearDown can still remove
    // the folder.
    fs::permissions(folder_ / "locked", fs::perms::owner_all);
    ASSERT_FALSE(refused.has_value());
    // The error text is the system's message followed by the OS error number.
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  }
}

TEST(CameraRegionFromBubbles, TakesTheLastSegment) {
  EXPECT_EQ(project_camera_region_from_bubbles({}), std::nullopt);
  std::vector<BubbleSegment> g{segment("bubble-1", 0, 5, 0.1), segment("bubble-2", 5, 9, 1.5)};
  g[1].shape = "9:16";
  g[1].size = 0.9;
  // The last segment is used: x 1.5 clamps to 1, size 0.9 clamps to 0.6, and 9:16 resolves to
  // portrait. An unknown shape or a NaN y gives nullopt instead.
  EXPECT_EQ(project_camera_region_from_bubbles(g), (ProjectCameraRegion{1, 0.5, 0.6, "portrait"}));
  g[1].shape = "blob";
  EXPECT_EQ(project_camera_region_from_bubbles(g), std::nullopt);
  g[1].shape = "circle";
  g[1].y = NaN;
  EXPECT_EQ(project_camera_region_from_bubbles(g), std::nullopt);
}

}  // namespace
