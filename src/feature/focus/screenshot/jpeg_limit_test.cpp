#include "feature/focus/screenshot/jpeg_limit.hpp"

#include <gtest/gtest.h>

#include <random>

namespace sorvane::focus {
namespace {

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 gen(7);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(gen());
  return px;
}

TEST(JpegLimit, FitsTheSideAndTheByteLimit) {
  auto px = noise(400, 100);
  const RgbaView image{400, 100, px};
  auto full = encode_jpeg_within_limit(image, 1920, 78, 1 << 22);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 400u);
  EXPECT_EQ(full->height, 100u);
  EXPECT_EQ(full->bytes[0], 0xFF);
  EXPECT_EQ(full->bytes[1], 0xD8);

  auto small = encode_jpeg_within_limit(image, 120, 55, 1 << 22);
  EXPECT_EQ(small->width, 120u);
  EXPECT_EQ(small->height, 30u);

  // Just below the full-size length: one step down to three quarters.
  auto shrunk = encode_jpeg_within_limit(image, 1920, 78, full->bytes.size() - 1);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->width, 300u);
  EXPECT_LE(shrunk->bytes.size(), full->bytes.size() - 1);

  auto hopeless = encode_jpeg_within_limit(image, 1920, 78, 100);
  ASSERT_FALSE(hopeless);
  EXPECT_EQ(hopeless.error(), "JPEG exceeds hard limit of 100 bytes");
}

// The shrinking ends before the side falls below 16 px, even when a smaller
// picture would fit.
TEST(JpegLimit, StopsBeforeSixteenPixels) {
  auto px = noise(400, 400);
  const RgbaView image{400, 400, px};
  const auto at = [&](std::uint32_t side) {
    return encode_jpeg(scale_to_rgb(image, side, side), side, side, 78)->size();
  };
  // 400 → 300 → 225 → 168 → 126 → 94 → 70 → 52 → 39 → 29 → 21 → 15
  ASSERT_LT(at(15), at(21));
  auto r = encode_jpeg_within_limit(image, 1920, 78, at(15));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JPEG exceeds hard limit of " + std::to_string(at(15)) + " bytes");
  EXPECT_EQ(encode_jpeg_within_limit(image, 1920, 78, at(21))->width, 21u);
}

TEST(JpegLimit, ScalingAveragesAndKeepsColour) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 4; ++i) px.insert(px.end(), {200, 100, 0, 255});
  px.insert(px.end(), {0, 0, 0, 255});
  auto rgb = scale_to_rgb({4, 1, std::span(px).first(16)}, 2, 1);
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{200, 100, 0, 200, 100, 0}));
  std::vector<std::uint8_t> two{0, 0, 0, 255, 100, 50, 10, 255};
  EXPECT_EQ(scale_to_rgb({2, 1, two}, 1, 1), (std::vector<std::uint8_t>{50, 25, 5}));
  EXPECT_FALSE(encode_jpeg_within_limit({5, 5, two}, 10, 50, 1000));
}

}  // namespace
}  // namespace sorvane::focus
