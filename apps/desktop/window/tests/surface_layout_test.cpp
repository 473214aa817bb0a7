// The live picture's layout as the page sends it, the picture's place in the frame, and the page's pixels
// that let it through.

#include "surface_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::window {
namespace {

constexpr const char* CALL = "plugin:preview|surface";

std::string layout_json(const std::string& changed = "") {
  std::string json = R"({"shown":true,"picture":true,"dimmed":false,"fit":"fit","crop":"center",)"
                     R"("frameX":116.5,"frameY":105,"frameWidth":752,"frameHeight":423,)"
                     R"("holeX":116.5,"holeY":105,"holeWidth":752,"holeHeight":300)";
  return json + changed + "}";
}

TEST(SurfaceLayout, ReadsWhatThePageSends) {
  const ipc::CallArgs args(CALL, layout_json());
  auto layout = read_surface_layout(args);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_TRUE(layout->shown);
  EXPECT_TRUE(layout->picture);
  EXPECT_FALSE(layout->dimmed);
  EXPECT_EQ(layout->frame, (SurfaceRect{116.5, 105, 752, 423}));
  EXPECT_EQ(layout->hole, (SurfaceRect{116.5, 105, 752, 300}));
  EXPECT_EQ(layout->fit, "fit");
  EXPECT_EQ(layout->crop, "center");
}

TEST(SurfaceLayout, RefusesWhatNoPageCouldMean) {
  // Later keys of the same name win in the parser: each case replaces one value.
  auto fill = read_surface_layout(ipc::CallArgs(CALL, layout_json(R"(,"fit":"fill","crop":"left")")));
  ASSERT_TRUE(fill) << fill.error();
  EXPECT_EQ(fill->fit, "fill");
  EXPECT_EQ(fill->crop, "left");
  const char* const cases[] = {
      R"(,"fit":"zoom")",      R"(,"crop":"bottom")",       R"(,"holeWidth":-1)",
      R"(,"frameX":1e300)",    R"(,"frameHeight":"tall")",  R"(,"shown":1)",
  };
  for (const char* changed : cases) {
    const ipc::CallArgs args(CALL, layout_json(changed));
    EXPECT_FALSE(read_surface_layout(args)) << changed;
  }
  EXPECT_FALSE(read_surface_layout(ipc::CallArgs(CALL, R"({"shown":false})")));
  EXPECT_FALSE(read_surface_layout(ipc::CallArgs(CALL, "not json")));
}

TEST(SurfaceLayout, PicturesArePlacedAsTheStylesheetWouldPlaceThem) {
  struct Case {
    const char* fit;
    const char* crop;
    std::uint32_t width, height;
    SurfaceRect expected;
  };
  // A 400x200 frame at (10, 20).
  const Case cases[] = {
      {"fit", "center", 1600, 1000, {10 + 40, 20, 320, 200}},    // a wider frame: bars left and right
      {"fit", "center", 1600, 400, {10, 20 + 50, 400, 100}},     // a wider picture: bars above and below
      {"fit", "top", 1600, 400, {10, 20, 400, 100}},             // center top
      {"fit", "left", 1600, 1000, {10, 20, 320, 200}},           // left center
      {"fill", "center", 1600, 1000, {10, 20 - 25, 400, 250}},   // covers the frame, cut evenly
      {"fill", "top", 1600, 1000, {10, 20, 400, 250}},           // covers it, cut at the bottom
      {"fill", "left", 1000, 1000, {10, 20 - 100, 400, 400}},    // left: only across, still centred down
      {"stretch", "left", 1600, 1000, {10, 20, 400, 200}},       // the frame exactly, whatever the crop
      {"fit", "center", 0, 0, {10, 20, 400, 200}},               // no picture size: the frame
  };
  for (const Case& c : cases) {
    SurfaceLayout layout;
    layout.frame = {10, 20, 400, 200};
    layout.fit = c.fit;
    layout.crop = c.crop;
    const SurfaceRect placed = picture_placement(layout, c.width, c.height);
    EXPECT_DOUBLE_EQ(placed.x, c.expected.x) << c.fit << " " << c.crop << " " << c.width << "x" << c.height;
    EXPECT_DOUBLE_EQ(placed.y, c.expected.y) << c.fit << " " << c.crop << " " << c.width << "x" << c.height;
    EXPECT_DOUBLE_EQ(placed.width, c.expected.width) << c.fit << " " << c.crop;
    EXPECT_DOUBLE_EQ(placed.height, c.expected.height) << c.fit << " " << c.crop;
  }
}

TEST(SurfaceLayout, OnlyTheBareFramesOwnColourTurnsClear) {
  const std::uint32_t frame = 0xff000000U | FRAME_COLOUR;
  // Two rows of three, one pixel of padding per row that must never be touched.
  std::vector<std::uint32_t> pixels = {
      frame,       0xffffffffU, frame,       frame,  // the last is padding
      0x800b0e14U, 0xff0b0e15U, frame,       frame,  // half-clear frame colour, a near miss
  };
  clear_colour(pixels.data(), 4, 3, 2, FRAME_COLOUR);
  const std::vector<std::uint32_t> expected = {
      0, 0xffffffffU, 0, frame,
      0x800b0e14U, 0xff0b0e15U, 0, frame,
  };
  EXPECT_EQ(pixels, expected);
}

}  // namespace
}  // namespace kestrova::window
