#include "kestro/picture/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kestro::picture {
namespace {

RgbaPicture solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) std::copy(rgb.begin(), rgb.end(), picture.at(x, y));
  }
  return picture;
}

// A 3x2 picture whose every pixel is told apart by its red value: 10 * (y * 3 + x) + 10.
RgbaPicture numbered() {
  RgbaPicture picture = solid(3, 2, {0, 0, 0});
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x)
      picture.at(x, y)[0] = static_cast<std::uint8_t>(10 * (y * 3 + x) + 10);
  }
  return picture;
}

std::vector<int> reds(const RgbaPicture& picture) {
  std::vector<int> out;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) out.push_back(picture.at(x, y)[0]);
  }
  return out;
}

TEST(PictureJpegTest, EncodedPicturesDecodeToTheirSizeAndColour) {
  for (const auto& [width, height] : {std::pair{1u, 1u}, std::pair{17u, 9u}, std::pair{640u, 360u}}) {
    auto jpeg = encode_jpeg(solid(width, height, {200, 40, 90}));
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 2u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    auto back = decode_jpeg(*jpeg);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    ASSERT_EQ(back->pixels.size(), std::size_t{width} * height * 4);
    const std::uint8_t* middle = back->at(width / 2, height / 2);
    EXPECT_NEAR(middle[0], 200, 6);
    EXPECT_NEAR(middle[1], 40, 6);
    EXPECT_NEAR(middle[2], 90, 6);
    EXPECT_EQ(middle[3], 255);
  }
}

// A picture whose left half is one colour and right half another, for telling where the decoder put pixels.
RgbaPicture halves(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture = solid(width, height, {220, 30, 30});
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = width / 2; x < width; ++x) {
      std::uint8_t* p = picture.at(x, y);
      p[0] = 30;
      p[2] = 220;
    }
  }
  return picture;
}

TEST(PictureJpegTest, ScaledSizesCoverWhatIsAskedAndNothingLarger) {
  struct Case {
    PictureSize full, at_least, expected;
  };
  const Case cases[] = {
      {{1920, 1080}, {1920, 1080}, {1920, 1080}},  // shown at its own size
      {{1920, 1080}, {2400, 1400}, {1920, 1080}},  // shown larger: never enlarged
      {{1920, 1080}, {676, 423}, {960, 540}},      // 3/8 (720x405) would be too short
      {{1920, 1080}, {700, 400}, {720, 405}},
      {{1920, 1080}, {1, 1}, {240, 135}},          // an eighth is the least
      {{1601, 1001}, {800, 500}, {801, 501}},      // odd sizes round up as the decoder does
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_jpeg_size(c.full, c.at_least), c.expected)
        << c.full.width << "x" << c.full.height << " for " << c.at_least.width << "x" << c.at_least.height;
  }
}

TEST(PictureJpegTest, DecodesIntoRowsAtItsOwnOrAScaledSize) {
  auto jpeg = encode_jpeg(halves(64, 32), 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_EQ(jpeg_size(*jpeg), (PictureSize{64, 32}));
  JpegDecoder decoder;
  for (const PictureSize size : {PictureSize{64, 32}, PictureSize{32, 16}, PictureSize{8, 4}}) {
    // Rows wider than the picture, with a guard after the last one that must stay untouched.
    const std::size_t stride = size.width * 4 + 12;
    std::vector<std::uint8_t> rows(stride * size.height + 16, 0x5a);
    auto decoded = decoder.decode_bgrx(*jpeg, size, rows.data(), stride);
    ASSERT_TRUE(decoded) << decoded.error();
    const std::uint8_t* left = rows.data() + (size.height / 2) * stride + 0;
    const std::uint8_t* right = rows.data() + (size.height / 2) * stride + (size.width - 1) * 4;
    EXPECT_NEAR(left[2], 220, 12) << size.width;  // B, G, R, X: red on the left
    EXPECT_NEAR(left[0], 30, 12) << size.width;
    EXPECT_NEAR(right[0], 220, 12) << size.width;  // blue on the right
    EXPECT_NEAR(right[2], 30, 12) << size.width;
    for (std::size_t i = stride * size.height; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0x5a) << size.width;
  }
}

TEST(PictureJpegTest, DecodingRefusesSizesTheDecoderWouldNotMake) {
  auto jpeg = encode_jpeg(halves(64, 32));
  ASSERT_TRUE(jpeg) << jpeg.error();
  std::vector<std::uint8_t> rows(64 * 4 * 32 * 4);
  JpegDecoder decoder;
  EXPECT_FALSE(decoder.decode_bgrx(*jpeg, PictureSize{63, 32}, rows.data(), 64 * 4));
  EXPECT_FALSE(decoder.decode_bgrx(*jpeg, PictureSize{128, 64}, rows.data(), 128 * 4));
  EXPECT_FALSE(decoder.decode_bgrx(*jpeg, PictureSize{64, 32}, rows.data(), 64 * 4 - 1));  // rows too short
  EXPECT_FALSE(decoder.decode_bgrx(*jpeg, PictureSize{}, rows.data(), 0));
  const std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0x00};
  EXPECT_FALSE(jpeg_size(broken));
  EXPECT_FALSE(decoder.size(broken));
  EXPECT_FALSE(decoder.decode_bgrx(broken, PictureSize{64, 32}, rows.data(), 64 * 4));
}

// The live preview's decoder takes picture after picture; one that breaks off must not spoil the next.
TEST(PictureJpegTest, OneDecoderTakesAStreamOfPicturesThroughAFailure) {
  auto wide = encode_jpeg(halves(64, 32), 95);
  auto tall = encode_jpeg(solid(16, 48, {30, 200, 30}), 95);
  ASSERT_TRUE(wide && tall);
  std::vector<std::uint8_t> cut(wide->begin(), wide->begin() + static_cast<std::ptrdiff_t>(wide->size() / 2));
  JpegDecoder decoder;
  std::vector<std::uint8_t> rows(64 * 48 * 4);
  ASSERT_TRUE(decoder.decode_bgrx(*wide, PictureSize{64, 32}, rows.data(), 64 * 4));
  // A picture cut short: an error or a warning with grey rows, never a crash or a stuck decoder.
  (void)decoder.decode_bgrx(cut, PictureSize{64, 32}, rows.data(), 64 * 4);
  EXPECT_FALSE(decoder.decode_bgrx(std::vector<std::uint8_t>{0xFF, 0xD8, 0x00}, PictureSize{64, 32}, rows.data(),
                                   64 * 4));
  ASSERT_EQ(decoder.size(*tall), (PictureSize{16, 48}));
  ASSERT_TRUE(decoder.decode_bgrx(*tall, PictureSize{16, 48}, rows.data(), 16 * 4));
  const std::uint8_t* middle = rows.data() + 24 * 16 * 4 + 8 * 4;
  EXPECT_NEAR(middle[1], 200, 12);  // green
  EXPECT_NEAR(middle[0], 30, 12);
  ASSERT_TRUE(decoder.decode_bgrx(*wide, PictureSize{32, 16}, rows.data(), 32 * 4));
  EXPECT_NEAR(rows[8 * 32 * 4 + 2], 220, 12);  // red on the left again
}

TEST(PictureJpegTest, WhatCannotBeCodedIsAnError) {
  EXPECT_EQ(encode_jpeg(RgbaPicture{}).error(), "the picture to encode is empty");
  const std::vector<std::vector<std::uint8_t>> not_jpeg = {
      {}, {0xFF, 0xD8, 0x00, 0x01, 0x02}, {'G', 'I', 'F', '8'}};
  for (const auto& bytes : not_jpeg) {
    auto picture = decode_jpeg(bytes);
    ASSERT_FALSE(picture) << bytes.size();
    EXPECT_FALSE(picture.error().empty());
  }
}

TEST(PictureOperationsTest, CropAndMirrorMovePixelsExactly) {
  EXPECT_EQ(reds(crop_picture(numbered(), 1, 0, 2, 2)), (std::vector<int>{20, 30, 50, 60}));
  EXPECT_EQ(reds(crop_picture(numbered(), 0, 1, 3, 1)), (std::vector<int>{40, 50, 60}));
  RgbaPicture mirrored = numbered();
  mirror_picture(mirrored);
  EXPECT_EQ(reds(mirrored), (std::vector<int>{30, 20, 10, 60, 50, 40}));
}

TEST(PictureOperationsTest, ResizeAveragesWhenShrinking) {
  // Alternating black and white columns shrunk to a quarter come out grey, not black or white.
  RgbaPicture stripes = solid(64, 4, {0, 0, 0});
  for (std::uint32_t x = 1; x < 64; x += 2) {
    for (std::uint32_t y = 0; y < 4; ++y) std::fill_n(stripes.at(x, y), 3, 255);
  }
  const RgbaPicture small = resize_picture(stripes, 16, 4);
  ASSERT_EQ(small.width, 16u);
  ASSERT_EQ(small.height, 4u);
  for (std::uint32_t x = 1; x < 15; ++x) EXPECT_NEAR(small.at(x, 2)[0], 128, 20) << x;
}

}  // namespace
}  // namespace kestro::picture
