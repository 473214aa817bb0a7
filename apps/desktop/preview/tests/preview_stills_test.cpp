/*
 * Checks how a captured preview frame becomes a still: the crop window for fill, the stretched
 * size toward 16:9, and which mixes of screen frame, camera frame and bubble settings yield a new
 * picture. Further tests cover masking, bordering, shadowing and painting a camera bubble with the
 * look stored per display, then writing the still to disk and handing it on. Pictures are built as
 * solid or two-coloured RGBA buffers. Those that pass through JPEG are compared with a tolerance,
 * while those painted straight into RGBA are compared exactly. File tests use a fresh root from
 * the fixture.
 */
#include "preview/preview_stills.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kestro/picture/picture.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "session/camera_bubble.hpp"
#include "studio_files.hpp"

namespace kestrova::preview {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The colours sit far enough apart per channel that `near`, with its tolerance of 24, does not
// take one for another after JPEG loss.
struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb RED{220, 20, 20};
constexpr Rgb BLUE{20, 20, 220};
constexpr Rgb GREEN{20, 200, 20};
constexpr Rgb GREY{200, 200, 200};

RgbaPicture solid(std::uint32_t w, std::uint32_t h, Rgb colour) {
  // Four bytes per pixel, with the size computed in size_t so that w * h * 4 is not done in 32
  // bits.
  RgbaPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.at(x, y);
      q[0] = colour.r;
      q[1] = colour.g;
      q[2] = colour.b;
      // Alpha is always opaque.
      q[3] = 255;
    }
  }
  return p;
}

// Left half one colour, right half another.
RgbaPicture halves(std::uint32_t w, std::uint32_t h, Rgb left, Rgb right) {
  RgbaPicture p = solid(w, h, left);
  // The right part is w - w / 2 wide so odd widths are covered: for w = 5, columns 0 and 1 keep
  // the left colour and columns 2 to 4 take the right one.
  RgbaPicture r = solid(w - w / 2, h, right);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each pixel copies its four RGBA bytes from the right picture, shifted left by the left
    // half's width.
    for (std::uint32_t x = w / 2; x < w; ++x) std::copy_n(r.at(x - w / 2, y), 4, p.at(x, y));
  }
  return p;
}

// A failed encode fails the test but returns empty bytes, so the remaining checks still run.
JpegData jpeg_of(const RgbaPicture& picture) {
  auto jpeg = encode_jpeg(picture);
  EXPECT_TRUE(jpeg);
  return jpeg.value_or(JpegData{});
}

// The outcome holds an empty optional: the call worked but had no picture to give.
StillOutcome no_picture() {
  return std::optional<JpegData>();
}
StillOutcome picture_of(const JpegData& jpeg) {
  return std::optional<JpegData>(jpeg);
}

// Channels are promoted to int before subtracting, so a difference below zero stays negative and
// abs gives its size.
bool near(const std::uint8_t* p, Rgb c, int tolerance = 24) {
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
         std::abs(p[2] - c.b) <= tolerance;
}

bool exactly(const std::uint8_t* p, Rgb c) {
  return p[0] == c.r && p[1] == c.g && p[2] == c.b;
}

// ---- still geometry
// ---------------------------------------------------------------------------------------------

struct CropCase {
  std::uint32_t w, h;
  std::string crop, aspect;
  PixelRect window;
};

// A wide frame keeps its full height and cuts floor(1080 * 9 / 16) = 607 columns, which start at
// (1920 - 607) / 2 = 656 when centred. A tall frame cut to 16:9 keeps its width and cuts 607 rows
// starting at row 656. "top" moves only a vertical cut and "left" only a horizontal one. An
// unknown aspect acts as 16:9, so 1280 x 1024 gives 720 rows from row 152.
TEST(StillGeometryTest, FramedCropWindows) {
  const std::vector<CropCase> cases = {
      {1920, 1080, "center", "9:16", {656, 0, 607, 1080}},
      {1920, 1080, "left", "9:16", {0, 0, 607, 1080}},
      {1920, 1080, "top", "9:16", {656, 0, 607, 1080}},
      {1920, 1080, "center", "16:9", {0, 0, 1920, 1080}},
      {1080, 1920, "center", "16:9", {0, 656, 1080, 607}},
      {1080, 1920, "top", "16:9", {0, 0, 1080, 607}},
      {1080, 1920, "left", "16:9", {0, 656, 1080, 607}},
      {1280, 1024, "center", "anything", {0, 152, 1280, 720}},
      {1, 1000, "center", "16:9", {0, 499, 1, 1}},  // a crop of 0 rows becomes 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framed_crop_window(c.w, c.h, c.crop, c.aspect), c.window)
        << c.w << "x" << c.h << " " << c.crop << " " << c.aspect;
  }
}

// When a frame is narrower than 16:9, its width grows and rounds to the nearest pixel: 1280 * 16 /
// 9 = 2275.6 gives 2276, and a height of 1 gives 2. A frame wider than 16:9 keeps its width and
// grows its height instead, so 1920 x 800 becomes 1920 x 1080.
TEST(StillGeometryTest, StretchedSizes) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, Size>> cases = {
      {1280, 1024, Size({1820, 1024})},  // 1024 * 16 / 9 = 1820.4
      {1920, 1081, std::nullopt},        // within one hundredth of 16:9
      {1920, 1080, std::nullopt},       {1920, 800, Size({1920, 1080})},
      {1024, 1280, Size({2276, 1280})}, {1, 1, Size({2, 1})},
  };
  for (const auto& [w, h, size] : cases) EXPECT_EQ(stretched_size(w, h), size) << w << "x" << h;
}

TEST(StillGeometryTest, FillCutsTheFrameAndStretchResizesIt) {
  // Red fills columns 0 to 959 and blue 960 to 1919, so the colour found at a point shows where
  // the cut was taken.
  const JpegData frame = jpeg_of(halves(1920, 1080, RED, BLUE));

  EXPECT_EQ(fit_preview_jpeg_framed(frame, false, "left", "9:16"), frame);  // no fill: the same bytes

  auto left = fit_preview_jpeg_framed(frame, true, "left", "9:16");
  ASSERT_TRUE(left);
  auto picture = decode_jpeg(*left);
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(607u, 1080u));
  // The left cut keeps columns 0 to 606, all of them red.
  EXPECT_TRUE(near(picture->at(300, 540), RED));

  auto centre = decode_jpeg(fit_preview_jpeg_framed(frame, true, "center", "9:16").value());
  ASSERT_TRUE(centre);
  EXPECT_TRUE(near(centre->at(10, 540), RED));    // 656 + 10 < 960
  EXPECT_TRUE(near(centre->at(600, 540), BLUE));  // 656 + 600 > 960

  // 1280 wide becomes 1820, so the colour boundary moves from column 640 to about 910, with red at
  // 400 and blue at 1400.
  auto stretched = stretch_preview_jpeg(jpeg_of(halves(1280, 1024, RED, BLUE)));
  ASSERT_TRUE(stretched);
  auto wide = decode_jpeg(*stretched);
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::pair(wide->width, wide->height), std::pair(1820u, 1024u));
  EXPECT_TRUE(near(wide->at(400, 500), RED));
  EXPECT_TRUE(near(wide->at(1400, 500), BLUE));

  const JpegData nearly = jpeg_of(solid(1920, 1081, GREY));
  // A frame this close to 16:9 comes back as the very same bytes.
  EXPECT_EQ(stretch_preview_jpeg(nearly), nearly);

  // The JPEG start marker followed by junk: decoding fails and the error carries a message.
  const JpegData garbage = {0xFF, 0xD8, 0x00, 0x01, 0x02};
  auto bad = stretch_preview_jpeg(garbage);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

TEST(StillCompositionTest, FramedAndStretchedChoices) {
  // None of these cases has settings on disk to draw on, since the root does not exist.
  const fs::path root = "/nonexistent";
  const JpegData frame = jpeg_of(solid(320, 180, GREY));
  StillBubble bubble;
  bubble.shape = "circle";

  // The first argument is the screen frame and the second the camera frame. Without a screen frame
  // there is no picture, even with a camera and a bubble.
  EXPECT_EQ(compose_preview_still_framed(std::nullopt, frame, bubble, false, "center", "16:9", root),
            no_picture());
  // Empty screen bytes also count as no picture, even when fill asks for a cut.
  EXPECT_EQ(
      compose_preview_still_framed(JpegData{}, std::nullopt, std::nullopt, true, "center", "16:9", root),
      no_picture());
  EXPECT_EQ(compose_preview_still_stretched(JpegData{}, std::nullopt, std::nullopt, root), no_picture());
  // Without a bubble to paint and without fill: the preview's bytes as they are.
  EXPECT_EQ(compose_preview_still_framed(frame, std::nullopt, bubble, false, "center", "16:9", root),
            picture_of(frame));
  // A hidden bubble is not painted even with a camera frame, so both paths return the frame
  // unchanged. The stretched path can do so because 320 x 180 is already 16:9.
  bubble.hidden = true;
  EXPECT_EQ(compose_preview_still_framed(frame, frame, bubble, false, "center", "16:9", root),
            picture_of(frame));
  EXPECT_EQ(compose_preview_still_stretched(frame, frame, bubble, root), picture_of(frame));

  auto filled = compose_preview_still_framed(frame, std::nullopt, std::nullopt, true, "center", "9:16", root);
  ASSERT_TRUE(filled && *filled);
  EXPECT_EQ(decode_jpeg(**filled)->width, 101u);  // floor(0.5625 * 180)
}

// ---- masks, border and shadow
// -------------------------------------------------------------------------------------

TEST(BubbleMaskTest, Shapes) {
  // A box mask holds every pixel, whatever radius it is given.
  for (std::uint32_t y = 0; y < 7; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) EXPECT_TRUE(inside_preview_mask(x, y, 9, 7, MASK_BOX, 0.3));
  }
  // Ellipse: corners out, centre and edge middles in.
  EXPECT_FALSE(inside_preview_mask(0, 0, 10, 10, MASK_ELLIPSE, 0));
  EXPECT_TRUE(inside_preview_mask(5, 5, 10, 10, MASK_ELLIPSE, 0));
  EXPECT_TRUE(inside_preview_mask(0, 5, 10, 10, MASK_ELLIPSE, 0));
  // The ellipse is tight near the corner: (1,1) is inside while its neighbour (0,1) is outside.
  EXPECT_TRUE(inside_preview_mask(1, 1, 10, 10, MASK_ELLIPSE, 0));
  EXPECT_FALSE(inside_preview_mask(0, 1, 10, 10, MASK_ELLIPSE, 0));
  // Rounded with radius 0 is a plain rectangle; with 0.5 on a square it is the circle.
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      EXPECT_TRUE(inside_preview_mask(x, y, 20, 20, MASK_ROUNDED, 0.0));
      EXPECT_EQ(inside_preview_mask(x, y, 20, 20, MASK_ROUNDED, 0.5),
                inside_preview_mask(x, y, 20, 20, MASK_ELLIPSE, 0))
          << x << "," << y;
    }
  }
  // Out-of-range radii are clamped; a radius that is no number is 0.22.
  EXPECT_EQ(inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, 3.0),
            inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, 0.5));
  // A negative radius clamps to 0, a plain rectangle, so the corner is in. NaN gives 0.22, which
  // cuts (0,0) but keeps (1,1).
  EXPECT_TRUE(inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, -1.0));
  EXPECT_FALSE(inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(inside_preview_mask(1, 1, 20, 20, MASK_ROUNDED, std::numeric_limits<double>::quiet_NaN()));
}

// The camera window is the whole 8 x 8 camera picture used below; the box, shape and flags vary
// per test.
BubblePlacement box_placement(PixelRect box, std::uint8_t kind, bool border, bool shadow) {
  BubblePlacement p;
  p.box = box;
  p.window = {0, 0, 8, 8};
  p.kind = kind;
  p.border = border;
  p.shadow = shadow;
  return p;
}

// Painting goes straight into RGBA, so colours are compared exactly.
TEST(BubblePaintTest, BorderRingRegions) {
  RgbaPicture canvas = solid(40, 30, GREEN);
  const RgbaPicture camera = solid(8, 8, BLUE);
  paint_bubble_into(canvas, camera, box_placement({10, 5, 12, 10}, MASK_BOX, true, false));
  const Rgb border{BORDER_RGBA[0], BORDER_RGBA[1], BORDER_RGBA[2]};
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool in_box = x >= 10 && x < 22 && y >= 5 && y < 15;
      // The ring is three pixels thick on each side, so the 12 x 10 box at (10,5) shows camera
      // only in columns 13 to 18 and rows 8 to 11.
      const bool in_ring = in_box && (x < 13 || x >= 19 || y < 8 || y >= 12);
      const Rgb want = !in_box ? GREEN : in_ring ? border : BLUE;
      EXPECT_TRUE(exactly(canvas.at(x, y), want)) << x << "," << y;
    }
  }

  // A box under 7 pixels on a side is all ring.
  RgbaPicture small = solid(20, 20, GREEN);
  // The box is 6 wide, so its two three-pixel bands meet and no camera shows, even though it is 9
  // tall.
  paint_bubble_into(small, camera, box_placement({2, 2, 6, 9}, MASK_BOX, true, false));
  for (std::uint32_t y = 2; y < 11; ++y) {
    for (std::uint32_t x = 2; x < 8; ++x) EXPECT_TRUE(exactly(small.at(x, y), border)) << x << "," << y;
  }

  // An ellipse: the corners keep the screen; its ring follows the curve.
  RgbaPicture round = solid(40, 40, GREEN);
  paint_bubble_into(round, camera, box_placement({0, 0, 30, 30}, MASK_ELLIPSE, true, false));
  EXPECT_TRUE(exactly(round.at(0, 0), GREEN));
  // (15,0), the middle of the top edge, and (4,4), near the curve, both belong to the ring.
  EXPECT_TRUE(exactly(round.at(15, 0), border));
  EXPECT_TRUE(exactly(round.at(4, 4), border));
  EXPECT_TRUE(exactly(round.at(15, 15), BLUE));
}

TEST(BubblePaintTest, HardShadowIsAnLBand) {
  RgbaPicture canvas = solid(40, 30, GREY);
  const RgbaPicture camera = solid(8, 8, BLUE);
  paint_bubble_into(canvas, camera, box_placement({5, 5, 10, 8}, MASK_BOX, false, true));
  const Rgb dark{100, 100, 100};
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool in_box = x >= 5 && x < 15 && y >= 5 && y < 13;
      // The shadow is the box moved 6 pixels right and down, visible only where the box does not
      // cover it: x 11 to 20 and y 11 to 18, minus the box. On grey 200 it reads exactly 100.
      const bool in_shadow = !in_box && x >= 11 && x < 21 && y >= 11 && y < 19;
      const Rgb want = in_box ? BLUE : in_shadow ? dark : GREY;
      EXPECT_TRUE(exactly(canvas.at(x, y), want)) << x << "," << y;
    }
  }
  // Cut at the picture's edges.
  RgbaPicture edge = solid(12, 12, GREY);
  // Here the shadow would span 10 to 17 on a 12-pixel canvas. It is clipped, the box still paints
  // its last pixel, and (3,11) stays grey.
  paint_bubble_into(edge, camera, box_placement({4, 4, 8, 8}, MASK_BOX, false, true));
  EXPECT_TRUE(exactly(edge.at(11, 11), BLUE));
  EXPECT_TRUE(exactly(edge.at(3, 11), GREY));
}

// The bubble painted with the camera feature's geometry: its box, the camera picture's window and the look
// the display keeps in the shape book of the settings root.
class PaintPreviewBubbleTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }

  // The box of the still's bubble in pixels of a width x height screen.
  static PixelRect pixels(const kestro::protocol::NormRect& box, std::uint32_t width, std::uint32_t height) {
    // Box coordinates are in ten-thousandths of the screen. Each is multiplied before dividing,
    // and the division truncates.
    return {box.x * width / 10000, box.y * height / 10000, box.width * width / 10000,
            box.height * height / 10000};
  }

  testing::RootFixture fixture_;
};

TEST_F(PaintPreviewBubbleTest, TheSavedBubbleShowsTheCameraInItsBox) {
  session::CameraBubble saved;
  saved.shape = "circle";
  saved.x = 0.25;
  saved.y = 0.75;
  saved.size = 0.3;
  saved.display_id = 2;
  ASSERT_TRUE(session::save_camera_bubble(root(), saved));
  // The bubble is saved for display 2 and read back for that display, and the still is built from
  // what was loaded.
  const session::CameraBubble bubble = session::load_camera_bubble(root(), 2);
  const StillBubble still{bubble.x,     bubble.y,      bubble.size,   bubble.display_id,
                          bubble.shape, bubble.mirror, bubble.border, bubble.hidden};

  constexpr std::uint32_t W = 640, H = 360;
  // With no fill and empty crop and aspect, the screen frame keeps its size and only the bubble is
  // painted onto it.
  const auto composed = compose_preview_still_framed(
      jpeg_of(solid(W, H, GREY)), jpeg_of(solid(320, 240, RED)), still, false, "", "", root());
  // The outer result carries an error text; the inner optional is the picture.
  ASSERT_TRUE(composed.has_value()) << composed.error();
  ASSERT_TRUE(composed->has_value());
  const auto picture = decode_jpeg(**composed);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, W);

  // A circle box is square in pixels: 192 x 192 on 640 x 360; the painter keeps the smaller side.
  const kestro::protocol::NormRect box = session::bubble_camera_region(bubble, W, H);
  EXPECT_EQ(box, (kestro::protocol::NormRect{1750, 3500, 3000, 5333}));
  // On 640 x 360 the box starts at 112, 126 and is 192 wide. Its height is 5333 * 360 / 10000 =
  // 191 after truncation, so the circle's side is 191 and its centre falls at (207, 221).
  const PixelRect at = pixels(box, W, H);
  const std::uint32_t side = std::min(at.width, at.height);
  const std::uint32_t cx = at.x + side / 2, cy = at.y + side / 2;
  EXPECT_TRUE(near(picture->at(cx, cy), RED));
  // Points three pixels inside the left, right and top edges of the circle still show camera.
  EXPECT_TRUE(near(picture->at(at.x + 3, cy), RED));
  EXPECT_TRUE(near(picture->at(at.x + side - 4, cy), RED));
  EXPECT_TRUE(near(picture->at(cx, at.y + 3), RED));
  EXPECT_TRUE(near(picture->at(at.x + 3, at.y + 3), GREY));  // the box's corner lies outside the circle
  EXPECT_TRUE(near(picture->at(at.x - 4, cy), GREY));
  EXPECT_TRUE(near(picture->at(at.x + side + 4, cy), GREY));
  EXPECT_TRUE(near(picture->at(cx, at.y - 4), GREY));
  // A point far from the bubble shows the screen untouched.
  EXPECT_TRUE(near(picture->at(W - 10, 10), GREY));
}

// The bubble sits at x = 1, y = 1 with size 0.5 on display 3. Every check is made relative to the
// box that bubble_box returns, so none depends on that box's exact place.
TEST_F(PaintPreviewBubbleTest, ShapesMirrorAndTheDisplaysLook) {
  constexpr std::uint32_t W = 400, H = 200;
  const JpegData screen = jpeg_of(solid(W, H, GREY));
  const JpegData camera = jpeg_of(halves(160, 160, RED, BLUE));
  StillBubble bubble;
  bubble.display_id = 3;
  bubble.x = 1;
  bubble.y = 1;
  bubble.size = 0.5;

  // A wide bubble shows the whole width of the camera: red on its left, blue on its right.
  bubble.shape = "widescreen";
  // A widescreen box shows the camera's full width, so its left fifth is red, its right fifth
  // blue, and three pixels left of it is screen.
  PixelRect at = pixels(kestro::project::bubble_box("widescreen", W, H, 1, 1, 0.5), W, H);
  auto painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x - 3, at.y + at.height / 2), GREY));
  EXPECT_TRUE(near(painted->at(at.x + at.width / 5, at.y + at.height / 2), RED));
  EXPECT_TRUE(near(painted->at(at.x + at.width * 4 / 5, at.y + at.height / 2), BLUE));

  // Mirrored: the camera is flipped before it is cut.
  bubble.mirror = true;
  // With mirroring the same two points swap colours.
  painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x + at.width / 5, at.y + at.height / 2), BLUE));
  EXPECT_TRUE(near(painted->at(at.x + at.width * 4 / 5, at.y + at.height / 2), RED));
  bubble.mirror = false;

  // A circle takes the smaller side of its box; the box's corner lies outside it.
  bubble.shape = "circle";
  at = pixels(kestro::project::bubble_box("circle", W, H, 1, 1, 0.5), W, H);
  const std::uint32_t side = std::min(at.width, at.height);
  painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x + side / 4, at.y + side / 2), RED));
  EXPECT_TRUE(near(painted->at(at.x + side * 3 / 4, at.y + side / 2), BLUE));
  EXPECT_TRUE(near(painted->at(at.x + 2, at.y + 2), GREY));

  // The display's stored look: zoomed in and panned to the right edge, the square shows blue alone; another
  // display keeps the default look.
  kestro::project::ShapeLook right = kestro::project::default_shape_look("square", 0.5, false);
  right.crop = 2;
  right.pan_x = 1;
  // The look is stored for display 3, the square shape and size 0.5. Crop 2 zooms in and pan_x 1
  // moves to the right edge, so both sample points fall in the blue half.
  ASSERT_TRUE(session::write_stored_shape_look(root(), 3, "square", 0.5, right, false));
  bubble.shape = "square";
  at = pixels(kestro::project::bubble_box("square", W, H, 1, 1, 0.5), W, H);
  const std::uint32_t square = std::min(at.width, at.height);
  painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x + square / 5, at.y + square / 2), BLUE));
  EXPECT_TRUE(near(painted->at(at.x + square * 4 / 5, at.y + square / 2), BLUE));
  // Display 4 has no stored look, so the default one shows the camera's red left half at the left
  // fifth.
  bubble.display_id = 4;
  painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x + square / 5, at.y + square / 2), RED));

  // Screen bytes that do not decode give no picture.
  EXPECT_EQ(paint_preview_bubble(JpegData{1, 2, 3}, camera, bubble, root()).has_value(), false);
}

TEST_F(PaintPreviewBubbleTest, ACutoutTakesItsBoxAndNeverAShadow) {
  constexpr std::uint32_t W = 400, H = 200;
  const JpegData screen = jpeg_of(solid(W, H, GREY));
  const JpegData camera = jpeg_of(solid(160, 160, RED));
  StillBubble bubble;
  bubble.display_id = 1;
  bubble.x = 0.5;
  bubble.y = 0.5;
  bubble.size = 0.3;
  // Both shapes get a stored look with a shadow and scale 1.5 for display 1.
  for (const char* shape : {"square", "cutout"}) {
    kestro::project::ShapeLook look = kestro::project::default_shape_look(shape, 0.3, false);
    look.shadow = true;
    look.scale = 1.5;
    ASSERT_TRUE(session::write_stored_shape_look(root(), 1, shape, 0.3, look, false));
  }

  // A square with a shadow darkens the screen just past its right edge.
  bubble.shape = "square";
  PixelRect at = pixels(kestro::project::bubble_box("square", W, H, 0.5, 0.5, 0.3), W, H);
  // The square is painted on the smaller side of its box, so the expected box is made square too.
  at.width = at.height = std::min(at.width, at.height);
  auto painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  // One pixel past the right edge, the shadow turns grey 200 into 100.
  EXPECT_TRUE(near(painted->at(at.x + at.width + 1, at.y + at.height / 2), Rgb{100, 100, 100}));

  // A cutout: the box grows with the look's scale, and no shadow falls.
  bubble.shape = "cutout";
  at = pixels(kestro::project::cutout_bubble_box(W, H, 0.5, 0.5, 0.3, 1.5), W, H);
  // The cutout box at scale 1.5 is wider than at scale 1.0, so the stored scale is in use.
  ASSERT_GT(at.width, pixels(kestro::project::cutout_bubble_box(W, H, 0.5, 0.5, 0.3, 1.0), W, H).width);
  painted = paint_preview_bubble(screen, camera, bubble, root());
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(at.x + 2, at.y + at.height / 2), RED));
  EXPECT_TRUE(near(painted->at(at.x + at.width - 3, at.y + at.height / 2), RED));
  // The same spot just past the right edge stays grey, because the look's shadow is not drawn for
  // a cutout.
  EXPECT_TRUE(near(painted->at(at.x + at.width + 1, at.y + at.height / 2), GREY));
  EXPECT_TRUE(near(painted->at(at.x - 3, at.y + at.height / 2), GREY));
}

// ---- snapshot files
// -----------------------------------------------------------------------------------------------

class SnapshotFilesTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }
  testing::RootFixture fixture_;
};

// Each write records a stamp, whether a picture was kept and a note in the result file, while the
// picture itself goes to the JPEG file.
TEST_F(SnapshotFilesTest, StillAndOutcome) {
  const JpegData still = jpeg_of(solid(16, 9, GREY));
  ASSERT_TRUE(write_preview_snapshot(root(), 42, still));
  const std::string bytes(still.begin(), still.end());
  EXPECT_EQ(read_text(preview_snapshot_jpeg_path(root())), bytes);
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())), R"({"stamp":42,"ok":true,"note":""})");

  // A later attempt without a picture keeps the earlier still and says why.
  ASSERT_TRUE(write_preview_snapshot(root(), 43, std::nullopt));
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())),
            R"({"stamp":43,"ok":false,"note":"No picture yet"})");
  // Empty bytes count as no picture, and the given note is recorded.
  ASSERT_TRUE(write_preview_snapshot_with_note(root(), 44, JpegData{}, "Preview stopped."));
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())),
            R"({"stamp":44,"ok":false,"note":"Preview stopped."})");
  // An empty note is replaced by No picture yet.
  ASSERT_TRUE(write_preview_snapshot_with_note(root(), 45, std::nullopt, ""));
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())),
            R"({"stamp":45,"ok":false,"note":"No picture yet"})");
  // After three attempts without a picture, the JPEG file still holds the first still's bytes.
  EXPECT_EQ(read_text(preview_snapshot_jpeg_path(root())), bytes);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fixture_.settings())) {
    (void)entry;
    ++files;
  }
  // The settings folder holds just the JPEG and the result file.
  EXPECT_EQ(files, 2u);
}

TEST_F(SnapshotFilesTest, OnlyTheSnapshotIsHandedOn) {
  const auto not_on_disk = std::unexpected(std::string("that still is not on disk"));
  // Only a path that resolves to the existing snapshot JPEG is accepted. An empty path, and the
  // snapshot's own path before anything is written, are not on disk.
  EXPECT_EQ(preview_still_file(root(), ""), not_on_disk);
  EXPECT_EQ(preview_still_file(root(), preview_snapshot_jpeg_path(root()).string()), not_on_disk);
  ASSERT_TRUE(write_preview_snapshot(root(), 1, jpeg_of(solid(4, 4, GREY))));
  const fs::path other = fixture_.settings() / "other.jpg";
  write_text(other, "x");
  // Another existing file is refused as not being the snapshot, while a folder counts as not on
  // disk.
  EXPECT_EQ(preview_still_file(root(), other.string()),
            std::unexpected(std::string("that still is not the preview snapshot")));
  EXPECT_EQ(preview_still_file(root(), fixture_.settings().string()), not_on_disk);  // a folder
  const fs::path roundabout = fixture_.settings() / ".." / ".kestrova" / "preview-snapshot.jpg";
  // A path that goes up with .. and back down is resolved, and the answer is the snapshot's
  // canonical path.
  EXPECT_EQ(preview_still_file(root(), roundabout.string()),
            fs::canonical(preview_snapshot_jpeg_path(root())));
  // Copying applies the same check before doing anything.
  EXPECT_EQ(copy_preview_still_image(root(), other.string()),
            std::unexpected(std::string("that still is not the preview snapshot")));
  // Revealing a path that does not exist gives the same not on disk error.
  EXPECT_EQ(reveal_preview_still(root(), "/no/such/still.jpg"), not_on_disk);
}

TEST(CopyStillArgvTest, XclipWithoutAShell) {
  // On linux, xclip reads the file named after -i into the clipboard as image/jpeg. The path is an
  // argument of its own, so no shell parses it.
  EXPECT_EQ(copy_still_image_argv("linux", "/home/u/.kestrova/preview-snapshot.jpg"),
            (std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "image/jpeg", "-i",
                                      "/home/u/.kestrova/preview-snapshot.jpg"}));
}

}  // namespace
}  // namespace kestrova::preview
