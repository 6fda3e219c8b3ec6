// The picture operations the library's objects share: FlipRows, SwapChromaPlanes and the records that
// AllocPicture makes.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <ostream>
#include <vector>

#include "core/picture.h"

namespace {

using namespace vexlo;

struct FlipCase {
  int width, height, bytes_per_pixel;
};
// Printed as the case's test name, so that ctest lists the case and not its bytes.
std::ostream& operator<<(std::ostream& os, const FlipCase& c) {
  return os << c.width << "x" << c.height << "_" << c.bytes_per_pixel << "bytes";
}
class FlipRowsTable : public ::testing::TestWithParam<FlipCase> {};

// Row i ends where row height - 1 - i was; a middle row stays; bytes past the picture are untouched.
TEST_P(FlipRowsTable, ReversesRowOrder) {
  const FlipCase c = GetParam();
  const size_t row = size_t(c.width) * c.bytes_per_pixel;
  std::vector<uint8_t> block(row * c.height + 8);
  std::iota(block.begin(), block.end(), uint8_t(1));
  const std::vector<uint8_t> before = block;
  FlipRows(c.width, c.height, block.data(), c.bytes_per_pixel);
  for (int y = 0; y < c.height; ++y)
    EXPECT_EQ(std::memcmp(&block[y * row], &before[(c.height - 1 - y) * row], row), 0) << "row " << y;
  EXPECT_EQ(std::memcmp(&block[row * c.height], &before[row * c.height], 8), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FlipRowsTable,
                         ::testing::Values(FlipCase{4, 0, 3}, FlipCase{4, 1, 3}, FlipCase{4, 2, 3}, FlipCase{4, 3, 3},
                                           FlipCase{5, 3, 4}, FlipCase{33, 17, 3}, FlipCase{1, 4, 4},
                                           // rows longer than the 4 KiB piece the rows are moved in
                                           FlipCase{1500, 3, 3}),
                         ::testing::PrintToStringParamName());

TEST(FlipRows, ZeroRowsTouchNothing) {
  uint8_t byte = 7;
  FlipRows(4, 0, &byte, 3);
  FlipRows(4, -3, &byte, 3);
  FlipRows(0, 3, &byte, 3);
  FlipRows(4, 3, nullptr, 3);
  EXPECT_EQ(byte, 7);
}

// Rows further apart than their length: only the rows move, the bytes between them stay.
TEST(FlipRows, StridedRowsKeepTheirPadding) {
  const int w = 3, h = 3, bpp = 3, stride = 12;
  std::vector<uint8_t> block(stride * h);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < stride; ++i) block[y * stride + i] = uint8_t(i < w * bpp ? 10 * (y + 1) + i : 0xEE);
  FlipRows(w, h, block.data(), bpp, stride);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < stride; ++i)
      EXPECT_EQ(block[y * stride + i], i < w * bpp ? 10 * (h - y) + i : 0xEE) << y << "," << i;
}

TEST(SwapChromaPlanes, ExchangesPlanes1And2Only) {
  uint8_t a, b, c, d;
  VFrameData r{{&a, &b, &c, &d}, {5, 3, 4, 1}};
  SwapChromaPlanes(&r);
  EXPECT_EQ(r.data[0], &a);
  EXPECT_EQ(r.data[1], &c);
  EXPECT_EQ(r.data[2], &b);
  EXPECT_EQ(r.data[3], &d);
  EXPECT_EQ(r.linesize[0], 5);
  EXPECT_EQ(r.linesize[1], 3);
  EXPECT_EQ(r.linesize[2], 4);
  EXPECT_EQ(r.linesize[3], 1);
}

// A record whose owner exchanged its chroma planes (the code 4 rule) is still released whole: the
// picture keeps its own block (a sanitizer build checks that nothing leaks or is freed twice).
TEST(AllocPicture, ReleasedWholeWhateverThePlanePointers) {
  VFrameData* r = AllocPicture(AV_PIX_FMT_YUV420P, 33, 17);
  ASSERT_NE(r, nullptr);
  std::memset(r->data[0], 0, 33 * 17 + 2 * 17 * 9);
  SwapChromaPlanes(r);
  FreePicture(r);
  FreePicture(nullptr);
  EXPECT_EQ(AllocPicture(AV_PIX_FMT_NONE, 4, 4), nullptr);
  EXPECT_EQ(AllocPicture(AV_PIX_FMT_BGR24, 0, 4), nullptr);
}

}  // namespace
