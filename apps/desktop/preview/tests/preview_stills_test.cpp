#include "preview/preview_stills.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "preview/picture.hpp"
#include "studio_files.hpp"

namespace kestrova::preview {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb RED{220, 20, 20};
constexpr Rgb BLUE{20, 20, 220};
constexpr Rgb GREEN{20, 200, 20};
constexpr Rgb GREY{200, 200, 200};

RgbaPicture solid(std::uint32_t w, std::uint32_t h, Rgb colour) {
  RgbaPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.at(x, y);
      q[0] = colour.r;
      q[1] = colour.g;
      q[2] = colour.b;
      q[3] = 255;
    }
  }
  return p;
}

// Left half one colour, right half another.
RgbaPicture halves(std::uint32_t w, std::uint32_t h, Rgb left, Rgb right) {
  RgbaPicture p = solid(w, h, left);
  RgbaPicture r = solid(w - w / 2, h, right);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = w / 2; x < w; ++x) std::copy_n(r.at(x - w / 2, y), 4, p.at(x, y));
  }
  return p;
}

JpegData jpeg_of(const RgbaPicture& picture) {
  auto jpeg = encode_jpeg(picture);
  EXPECT_TRUE(jpeg);
  return jpeg.value_or(JpegData{});
}

StillOutcome no_picture() {
  return std::optional<JpegData>();
}
StillOutcome picture_of(const JpegData& jpeg) {
  return std::optional<JpegData>(jpeg);
}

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
  const JpegData frame = jpeg_of(halves(1920, 1080, RED, BLUE));

  EXPECT_EQ(fit_preview_jpeg_framed(frame, false, "left", "9:16"), frame);  // no fill: the same bytes

  auto left = fit_preview_jpeg_framed(frame, true, "left", "9:16");
  ASSERT_TRUE(left);
  auto picture = decode_jpeg(*left);
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(607u, 1080u));
  EXPECT_TRUE(near(picture->at(300, 540), RED));

  auto centre = decode_jpeg(fit_preview_jpeg_framed(frame, true, "center", "9:16").value());
  ASSERT_TRUE(centre);
  EXPECT_TRUE(near(centre->at(10, 540), RED));    // 656 + 10 < 960
  EXPECT_TRUE(near(centre->at(600, 540), BLUE));  // 656 + 600 > 960

  auto stretched = stretch_preview_jpeg(jpeg_of(halves(1280, 1024, RED, BLUE)));
  ASSERT_TRUE(stretched);
  auto wide = decode_jpeg(*stretched);
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::pair(wide->width, wide->height), std::pair(1820u, 1024u));
  EXPECT_TRUE(near(wide->at(400, 500), RED));
  EXPECT_TRUE(near(wide->at(1400, 500), BLUE));

  const JpegData nearly = jpeg_of(solid(1920, 1081, GREY));
  EXPECT_EQ(stretch_preview_jpeg(nearly), nearly);

  const JpegData garbage = {0xFF, 0xD8, 0x00, 0x01, 0x02};
  auto bad = stretch_preview_jpeg(garbage);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

TEST(StillGeometryTest, ResizeAveragesWhenShrinking) {
  // Alternating black and white columns shrunk to a quarter come out grey, not black or white.
  RgbaPicture stripes = solid(64, 4, Rgb{0, 0, 0});
  for (std::uint32_t x = 1; x < 64; x += 2) {
    for (std::uint32_t y = 0; y < 4; ++y) std::fill_n(stripes.at(x, y), 3, 255);
  }
  const RgbaPicture small = resize_picture(stripes, 16, 4);
  for (std::uint32_t x = 1; x < 15; ++x) EXPECT_NEAR(small.at(x, 2)[0], 128, 20) << x;
}

TEST(StillCompositionTest, FramedAndStretchedChoices) {
  const fs::path root = "/nonexistent";
  const JpegData frame = jpeg_of(solid(320, 180, GREY));
  StillBubble bubble;
  bubble.shape = "circle";

  EXPECT_EQ(compose_preview_still_framed(std::nullopt, frame, bubble, false, "center", "16:9", root),
            no_picture());
  EXPECT_EQ(
      compose_preview_still_framed(JpegData{}, std::nullopt, std::nullopt, true, "center", "16:9", root),
      no_picture());
  EXPECT_EQ(compose_preview_still_stretched(JpegData{}, std::nullopt, std::nullopt, root), no_picture());
  // Without a bubble to paint and without fill: the preview's bytes as they are.
  EXPECT_EQ(compose_preview_still_framed(frame, std::nullopt, bubble, false, "center", "16:9", root),
            picture_of(frame));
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
  for (std::uint32_t y = 0; y < 7; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) EXPECT_TRUE(inside_preview_mask(x, y, 9, 7, MASK_BOX, 0.3));
  }
  // Ellipse: corners out, centre and edge middles in.
  EXPECT_FALSE(inside_preview_mask(0, 0, 10, 10, MASK_ELLIPSE, 0));
  EXPECT_TRUE(inside_preview_mask(5, 5, 10, 10, MASK_ELLIPSE, 0));
  EXPECT_TRUE(inside_preview_mask(0, 5, 10, 10, MASK_ELLIPSE, 0));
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
  EXPECT_TRUE(inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, -1.0));
  EXPECT_FALSE(inside_preview_mask(0, 0, 20, 20, MASK_ROUNDED, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(inside_preview_mask(1, 1, 20, 20, MASK_ROUNDED, std::numeric_limits<double>::quiet_NaN()));
}

BubblePlacement box_placement(PixelRect box, std::uint8_t kind, bool border, bool shadow) {
  BubblePlacement p;
  p.box = box;
  p.window = {0, 0, 8, 8};
  p.kind = kind;
  p.border = border;
  p.shadow = shadow;
  return p;
}

TEST(BubblePaintTest, BorderRingRegions) {
  RgbaPicture canvas = solid(40, 30, GREEN);
  const RgbaPicture camera = solid(8, 8, BLUE);
  paint_bubble_into(canvas, camera, box_placement({10, 5, 12, 10}, MASK_BOX, true, false));
  const Rgb border{BORDER_RGBA[0], BORDER_RGBA[1], BORDER_RGBA[2]};
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool in_box = x >= 10 && x < 22 && y >= 5 && y < 15;
      const bool in_ring = in_box && (x < 13 || x >= 19 || y < 8 || y >= 12);
      const Rgb want = !in_box ? GREEN : in_ring ? border : BLUE;
      EXPECT_TRUE(exactly(canvas.at(x, y), want)) << x << "," << y;
    }
  }

  // A box under 7 pixels on a side is all ring.
  RgbaPicture small = solid(20, 20, GREEN);
  paint_bubble_into(small, camera, box_placement({2, 2, 6, 9}, MASK_BOX, true, false));
  for (std::uint32_t y = 2; y < 11; ++y) {
    for (std::uint32_t x = 2; x < 8; ++x) EXPECT_TRUE(exactly(small.at(x, y), border)) << x << "," << y;
  }

  // An ellipse: the corners keep the screen; its ring follows the curve.
  RgbaPicture round = solid(40, 40, GREEN);
  paint_bubble_into(round, camera, box_placement({0, 0, 30, 30}, MASK_ELLIPSE, true, false));
  EXPECT_TRUE(exactly(round.at(0, 0), GREEN));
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
      const bool in_shadow = !in_box && x >= 11 && x < 21 && y >= 11 && y < 19;
      const Rgb want = in_box ? BLUE : in_shadow ? dark : GREY;
      EXPECT_TRUE(exactly(canvas.at(x, y), want)) << x << "," << y;
    }
  }
  // Cut at the picture's edges.
  RgbaPicture edge = solid(12, 12, GREY);
  paint_bubble_into(edge, camera, box_placement({4, 4, 8, 8}, MASK_BOX, false, true));
  EXPECT_TRUE(exactly(edge.at(11, 11), BLUE));
  EXPECT_TRUE(exactly(edge.at(3, 11), GREY));
}

// Stand-in for the camera bubble code's geometry: a fixed box, the whole camera picture, a look with or
// without a shadow. It records what it is asked.
struct FixedLooks {
  kestro::protocol::NormRect box;
  bool shadow = false;
  std::vector<std::string> asked;

  BubbleLooks looks() {
    BubbleLooks l;
    l.stored_shape_look = [this](const fs::path&, std::uint32_t display, std::string_view shape, double,
                                 bool) {
      asked.push_back("look " + std::to_string(display) + " " + std::string(shape));
      kestro::project::ShapeLook look{};
      look.crop = 1;
      look.scale = 1;
      look.radius = 0.22;
      look.shadow = shadow;
      return look;
    };
    l.bubble_camera_region = [this](const StillBubble&, std::uint32_t w, std::uint32_t h) {
      asked.push_back("region " + std::to_string(w) + "x" + std::to_string(h));
      return box;
    };
    l.cutout_bubble_box = [this](std::uint32_t, std::uint32_t, double, double, double, double) {
      asked.push_back("cutout");
      return box;
    };
    l.picture_window = [](std::uint32_t w, std::uint32_t h, std::uint32_t, std::uint32_t, double, double,
                          double, double) {
      return PixelRect{0, 0, w, h};
    };
    return l;
  }
};

class PaintPreviewBubbleTest : public ::testing::Test {
 protected:
  void TearDown() override { install_bubble_looks(std::nullopt); }
};

TEST_F(PaintPreviewBubbleTest, BoxesOfTheBubbleCode) {
  const JpegData screen = jpeg_of(solid(400, 200, GREY));
  const JpegData camera = jpeg_of(halves(160, 160, RED, BLUE));
  StillBubble bubble;
  bubble.display_id = 3;

  // Without the bubble code the screen comes back alone.
  auto alone = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(alone);
  EXPECT_TRUE(near(alone->at(300, 150), GREY));

  FixedLooks fixed;
  fixed.box = {5000, 5000, 5000, 5000};  // the lower right quarter: 200,100 200x100
  install_bubble_looks(fixed.looks());

  bubble.shape = "widescreen";
  auto painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_EQ(fixed.asked, (std::vector<std::string>{"look 3 widescreen", "region 400x200"}));
  EXPECT_TRUE(near(painted->at(199, 150), GREY));
  EXPECT_TRUE(near(painted->at(230, 150), RED));
  EXPECT_TRUE(near(painted->at(370, 150), BLUE));

  // Mirrored: the camera is flipped before it is cut.
  bubble.mirror = true;
  painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(230, 150), BLUE));
  EXPECT_TRUE(near(painted->at(370, 150), RED));
  bubble.mirror = false;

  // A circle (and a square) takes the smaller side: 100x100 at 200,100.
  bubble.shape = "circle";
  painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(350, 150), GREY));
  EXPECT_TRUE(near(painted->at(275, 150), BLUE));  // the right half of the camera's window
  EXPECT_TRUE(near(painted->at(203, 103), GREY));  // a corner outside the circle

  // A box reaching over the edges is cut there; one that starts outside paints nothing.
  fixed.box = {9000, 9000, 5000, 5000};
  bubble.shape = "square";
  painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(359, 179), GREY));
  EXPECT_FALSE(near(painted->at(365, 190), GREY));  // 20x20 square at 360,180
  fixed.box = {10000, 0, 100, 100};
  painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_TRUE(near(painted->at(399, 1), GREY));

  // A cutout takes the cutout box and never a shadow.
  fixed.asked.clear();
  fixed.box = {0, 0, 2500, 2500};
  fixed.shadow = true;
  bubble.shape = "cutout";
  painted = paint_preview_bubble(screen, camera, bubble, "/r");
  ASSERT_TRUE(painted);
  EXPECT_EQ(fixed.asked, (std::vector<std::string>{"look 3 cutout", "cutout"}));
  EXPECT_TRUE(near(painted->at(103, 55), GREY));  // where a shadow would fall

  EXPECT_EQ(paint_preview_bubble(JpegData{1, 2, 3}, camera, bubble, "/r").has_value(), false);
}

// ---- snapshot files
// -----------------------------------------------------------------------------------------------

class SnapshotFilesTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }
  testing::RootFixture fixture_;
};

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
  ASSERT_TRUE(write_preview_snapshot_with_note(root(), 44, JpegData{}, "Preview stopped."));
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())),
            R"({"stamp":44,"ok":false,"note":"Preview stopped."})");
  ASSERT_TRUE(write_preview_snapshot_with_note(root(), 45, std::nullopt, ""));
  EXPECT_EQ(read_text(preview_snapshot_result_path(root())),
            R"({"stamp":45,"ok":false,"note":"No picture yet"})");
  EXPECT_EQ(read_text(preview_snapshot_jpeg_path(root())), bytes);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fixture_.settings())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(SnapshotFilesTest, OnlyTheSnapshotIsHandedOn) {
  const auto not_on_disk = std::unexpected(std::string("that still is not on disk"));
  EXPECT_EQ(preview_still_file(root(), ""), not_on_disk);
  EXPECT_EQ(preview_still_file(root(), preview_snapshot_jpeg_path(root()).string()), not_on_disk);
  ASSERT_TRUE(write_preview_snapshot(root(), 1, jpeg_of(solid(4, 4, GREY))));
  const fs::path other = fixture_.settings() / "other.jpg";
  write_text(other, "x");
  EXPECT_EQ(preview_still_file(root(), other.string()), std::unexpected(std::string("that still is not the preview snapshot")));
  EXPECT_EQ(preview_still_file(root(), fixture_.settings().string()), not_on_disk);  // a folder
  const fs::path roundabout = fixture_.settings() / ".." / ".kestrova" / "preview-snapshot.jpg";
  EXPECT_EQ(preview_still_file(root(), roundabout.string()),
            fs::canonical(preview_snapshot_jpeg_path(root())));
  EXPECT_EQ(copy_preview_still_image(root(), other.string()),
            std::unexpected(std::string("that still is not the preview snapshot")));
  EXPECT_EQ(reveal_preview_still(root(), "/no/such/still.jpg"), not_on_disk);
}

TEST(CopyStillArgvTest, XclipWithoutAShell) {
  EXPECT_EQ(copy_still_image_argv("linux", "/home/u/.kestrova/preview-snapshot.jpg"),
            (std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "image/jpeg", "-i",
                                      "/home/u/.kestrova/preview-snapshot.jpg"}));
}

}  // namespace
}  // namespace kestrova::preview
