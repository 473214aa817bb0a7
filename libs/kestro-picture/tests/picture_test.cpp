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
