/*
 * Checks the installed bubble geometry from both sides. A preview still must paint a saved circle
 * bubble in its box, and the capture-side bubble source must report the cutout box and the look
 * scale. The fixture installs the geometry in SetUp and removes both installed hooks in TearDown.
 */
#include "camera/bubble_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kestro/project/bubbles/shape_look.hpp"
#include "camera/camera_bubble.hpp"
#include "preview/picture.hpp"
#include "studio_files.hpp"

namespace kestrova::camera {
namespace {

namespace fs = std::filesystem;
using kestro::protocol::NormRect;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb GREY{200, 200, 200};
constexpr Rgb RED{220, 20, 20};

// Fills an opaque RGBA picture of one colour, 4 bytes per pixel, then JPEG-encodes it. value()
// throws if encoding fails.
preview::JpegData solid_jpeg(std::uint32_t w, std::uint32_t h, Rgb c) {
  preview::RgbaPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = c.r;
    p.pixels[i + 1] = c.g;
    p.pixels[i + 2] = c.b;
    p.pixels[i + 3] = 255;
  }
  return preview::encode_jpeg(p).value();
}

// The 24-per-channel tolerance absorbs JPEG loss.
bool near(const std::uint8_t* p, Rgb c) {
  return std::abs(p[0] - c.r) <= 24 && std::abs(p[1] - c.g) <= 24 && std::abs(p[2] - c.b) <= 24;
}

class BubbleGeometry : public ::testing::Test {
 protected:
  void SetUp() override { install_camera_bubble_geometry(); }
  void TearDown() override {
    preview::install_bubble_looks(std::nullopt);
    kestro::capture::install_bubble_source(nullptr);
  }
  const fs::path& root() const { return fixture_.root(); }
  testing::RootFixture fixture_;
};

// A still of the preview with a saved circle bubble: the camera shows inside the circle that the bubble's
// box encloses, and the screen everywhere else.
TEST_F(BubbleGeometry, PreviewStillPaintsTheSavedBubbleInItsBox) {
  CameraBubble saved;
  saved.shape = "circle";
  saved.x = 0.25;
  saved.y = 0.75;
  saved.size = 0.3;
  // The bubble is saved on display 2 and loaded back from display 2, which exercises the
  // per-display round trip.
  saved.display_id = 2;
  ASSERT_TRUE(save_camera_bubble(root(), saved));
  const CameraBubble bubble = load_camera_bubble(root(), 2);
  const preview::StillBubble still{bubble.x,     bubble.y,      bubble.size,   bubble.display_id,
                          bubble.shape, bubble.mirror, bubble.border, bubble.hidden};

  constexpr std::uint32_t W = 640, H = 360;
  // A grey 640x360 screen and a red 320x240 camera.
  const auto composed = preview::compose_preview_still_framed(solid_jpeg(W, H, GREY), solid_jpeg(320, 240, RED), still,
                                                     false, "", "", root());
  ASSERT_TRUE(composed.has_value()) << composed.error();
  ASSERT_TRUE(composed->has_value());
  const auto picture = preview::decode_jpeg(**composed);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, W);

  // A circle box is square in pixels: 192 x 192 on 640 x 360; the painter keeps the smaller side.
  const NormRect box = bubble_camera_region(bubble, W, H);
  EXPECT_EQ(box, (NormRect{1750, 3500, 3000, 5333}));
  // Tracing the box: left is 1750*640/10000 = 112 and top is 3500*360/10000 = 126. The sides are
  // 192 and 5333*360/10000 = 191, so side is 191 and the centre is (207, 221).
  const std::uint32_t left = box.x * W / 10000, top = box.y * H / 10000;
  const std::uint32_t side = std::min(box.width * W / 10000, box.height * H / 10000);
  const std::uint32_t cx = left + side / 2, cy = top + side / 2;
  EXPECT_TRUE(near(picture->at(cx, cy), RED));
  // The probes sit 3 to 4 px inside and outside each edge of the circle.
  EXPECT_TRUE(near(picture->at(left + 3, cy), RED));
  EXPECT_TRUE(near(picture->at(left + side - 4, cy), RED));
  EXPECT_TRUE(near(picture->at(cx, top + 3), RED));
  EXPECT_TRUE(near(picture->at(left + 3, top + 3), GREY));  // the box's corner lies outside the circle
  EXPECT_TRUE(near(picture->at(left - 4, cy), GREY));
  EXPECT_TRUE(near(picture->at(left + side + 4, cy), GREY));
  EXPECT_TRUE(near(picture->at(cx, top - 4), GREY));
  // A far corner of the frame must still show the screen.
  EXPECT_TRUE(near(picture->at(W - 10, 10), GREY));
}

TEST_F(BubbleGeometry, CaptureBuilderGetsTheCutoutGeometry) {
  const auto source = kestro::capture::installed_bubble_source();
  // With x and y at 1, the box sits flush in the bottom-right corner: 6600+3400 and 3956+6044 both
  // reach 10000.
  EXPECT_EQ(source->cutout_bubble_box(1920, 1080, 1, 1, 0.34, 1), (NormRect{6600, 3956, 3400, 6044}));

  kestro::project::ShapeLook look = kestro::project::default_shape_look("cutout", 0.3, false);
  look.scale = 2;
  const std::string book = kestro::project::write_shape_look("[]", 3, "cutout", 0.3, look, false);
  // Scale 2 is stored only for display 3. Display 1 and an unparsable book both fall back to 1.0.
  EXPECT_EQ(source->look_scale_from_book(book, 3, "cutout", 0.3), 2.0);
  EXPECT_EQ(source->look_scale_from_book(book, 1, "cutout", 0.3), 1.0);
  EXPECT_EQ(source->look_scale_from_book("not json", 3, "cutout", 0.3), 1.0);
  EXPECT_FALSE(source->live_bubble().has_value());  // nothing is live here
}

}  // namespace
}  // namespace kestrova::camera
