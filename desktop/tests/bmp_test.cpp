#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "desktop/ocr.h"

namespace desktop {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(CaptureToBmp, ThreeByTwoHeaderAndPixels) {
  capture::CapturedImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 24; ++i) image.pixels.push_back(i);
  const std::vector<std::uint8_t> bmp = capture_to_bmp(image);
  ASSERT_EQ(bmp.size(), 78u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(u32_at(bmp, 2), 78u);   // file size
  EXPECT_EQ(u32_at(bmp, 6), 0u);    // reserved
  EXPECT_EQ(u32_at(bmp, 10), 54u);  // pixel offset
  EXPECT_EQ(u32_at(bmp, 14), 40u);  // information header size
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 18)), 3);
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 22)), -2);  // top-down rows
  EXPECT_EQ(u16_at(bmp, 26), 1);
  EXPECT_EQ(u16_at(bmp, 28), 32);
  EXPECT_EQ(u32_at(bmp, 30), 0u);
  EXPECT_EQ(u32_at(bmp, 34), 24u);  // image size
  for (std::size_t at : {38u, 42u, 46u, 50u}) EXPECT_EQ(u32_at(bmp, at), 0u) << at;
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end()), image.pixels);
}

TEST(CaptureToBmp, WholeHeaderBytes) {
  const capture::CapturedImage image{1, 1, {0xAA, 0xBB, 0xCC, 0xDD}};
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0, 0, 0, 0, 0, 4, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // resolutions and colour counts
      0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(capture_to_bmp(image), expected);
}

}  // namespace
}  // namespace desktop
