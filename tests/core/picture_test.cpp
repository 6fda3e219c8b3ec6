// The four picture exports as a host uses them: the layout of each type code, describing a caller's
// block, copying source first with each record's own line sizes, and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "vexlo.h"

namespace {

using namespace vexlo;

struct Layout {
  int code, width, height;
  int size;              // bytes in one contiguous block
  int linesize[3];       // planes 0 to 2; plane 3 is never used
  int offset1, offset2;  // where planes 1 and 2 start after plane 0 (-1: no such plane)
};

// Row lengths and plane offsets are FFmpeg's with an alignment of 1. A packed 4:2:2 row holds whole
// Y U Y V pairs, so an odd width rounds up to the next pair.
const Layout kLayouts[] = {
    {5, 5, 3, 27, {5, 3, 3}, 15, 21},  {4, 5, 3, 27, {5, 3, 3}, 15, 21},
    {5, 4, 2, 12, {4, 2, 2}, 8, 10},   {4, 33, 17, 561 + 2 * 17 * 9, {33, 17, 17}, 561, 561 + 153},
    {2, 4, 2, 24, {12, 0, 0}, -1, -1}, {2, 5, 3, 45, {15, 0, 0}, -1, -1},
    {3, 4, 2, 32, {16, 0, 0}, -1, -1}, {3, 5, 3, 60, {20, 0, 0}, -1, -1},
    {1, 4, 2, 16, {8, 0, 0}, -1, -1},  {1, 5, 3, 36, {12, 0, 0}, -1, -1},
};

// Printed as the case's test name, so that ctest lists the case and not its bytes.
std::ostream& operator<<(std::ostream& os, const Layout& l) {
  return os << "code" << l.code << "_" << l.width << "x" << l.height;
}
class PictureLayout : public ::testing::TestWithParam<Layout> {};

void ExpectLayout(const VFrameData& r, const uint8_t* base, const Layout& l) {
  for (int p = 0; p < 3; ++p) EXPECT_EQ(r.linesize[p], l.linesize[p]) << "plane " << p;
  EXPECT_EQ(r.linesize[3], 0);
  EXPECT_EQ(r.data[3], nullptr);
  EXPECT_EQ(r.data[0], base);
  if (l.offset1 < 0) {
    EXPECT_EQ(r.data[1], nullptr);
    EXPECT_EQ(r.data[2], nullptr);
  } else {
    EXPECT_EQ(r.data[1] - r.data[0], l.offset1);
    EXPECT_EQ(r.data[2] - r.data[0], l.offset2);
  }
}

TEST_P(PictureLayout, FillDescribesTheBlock) {
  const Layout l = GetParam();
  std::vector<uint8_t> block(size_t(l.size), 0x11);
  VFrameData r;
  std::memset(&r, 0xFF, sizeof r);
  ASSERT_EQ(FillVFrameData(&r, block.data(), l.code, l.width, l.height), l.size);
  ExpectLayout(r, block.data(), l);
  EXPECT_EQ(block, std::vector<uint8_t>(size_t(l.size), 0x11)) << "the block was touched";
}

// A record the library makes has the same layout over one block of its own, which the whole picture
// fits in (a sanitizer build catches a write past it).
TEST_P(PictureLayout, AllocGivesTheSameLayout) {
  const Layout l = GetParam();
  VFrameData* r = AllocVFrameData(l.width, l.height, l.code);
  ASSERT_NE(r, nullptr);
  ExpectLayout(*r, r->data[0], l);
  std::memset(r->data[0], 0x22, size_t(l.size));
  FreeVFrameData(r);
}

INSTANTIATE_TEST_SUITE_P(Table, PictureLayout, ::testing::ValuesIn(kLayouts), ::testing::PrintToStringParamName());

// Codes outside 1 to 5 are refused by all three: null, a negative size and the record left alone, no
// copy. So are sizes FFmpeg cannot lay out.
TEST(PictureExports, RefuseUnknownCodesAndImpossibleSizes) {
  std::vector<uint8_t> block(4096, 0x33), other(4096, 0x44);
  VFrameData source{{block.data(), nullptr, nullptr, nullptr}, {12, 0, 0, 0}};
  VFrameData destination{{other.data(), nullptr, nullptr, nullptr}, {12, 0, 0, 0}};
  for (int code : {0, 6, -1, 100, -2147483647 - 1}) {
    EXPECT_EQ(AllocVFrameData(4, 2, code), nullptr) << code;
    VFrameData r;
    std::memset(&r, 0xAB, sizeof r);
    const VFrameData before = r;
    EXPECT_LT(FillVFrameData(&r, block.data(), code, 4, 2), 0) << code;
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << code;
    CopyVFrameData(&source, &destination, code, 4, 2);
    EXPECT_EQ(other, std::vector<uint8_t>(4096, 0x44)) << code;
  }
  const int sizes[][2] = {{0, 2}, {4, 0}, {-4, 2}, {4, -2}, {1 << 20, 1 << 20}, {2147483647, 1}};
  for (const auto& s : sizes) {
    for (int code = 1; code <= 5; ++code) {
      EXPECT_EQ(AllocVFrameData(s[0], s[1], code), nullptr) << s[0] << "x" << s[1] << " code " << code;
      VFrameData r{};
      EXPECT_LT(FillVFrameData(&r, block.data(), code, s[0], s[1]), 0) << s[0] << "x" << s[1];
      CopyVFrameData(&source, &destination, code, s[0], s[1]);
      EXPECT_EQ(other, std::vector<uint8_t>(4096, 0x44));
    }
  }
  // Null records are refused rather than followed.
  EXPECT_LT(FillVFrameData(nullptr, block.data(), 2, 4, 2), 0);
  CopyVFrameData(nullptr, &destination, 2, 4, 2);
  CopyVFrameData(&source, nullptr, 2, 4, 2);
  FreeVFrameData(nullptr);
}

// The first argument is the source: (A, B) changes B and leaves A.
TEST(PictureExports, CopyTakesTheSourceFirst) {
  VFrameData* a = AllocVFrameData(4, 2, PixelBGR24);
  VFrameData* b = AllocVFrameData(4, 2, PixelBGR24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 24; ++i) {
    a->data[0][i] = uint8_t(i + 1);
    b->data[0][i] = 0;
  }
  CopyVFrameData(a, b, PixelBGR24, 4, 2);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(a->data[0][i], i + 1);
    EXPECT_EQ(b->data[0][i], i + 1);
  }
  FreeVFrameData(a);
  FreeVFrameData(b);
}

// Code 4 is copied plane for plane with no exchange: plane 1 (V) of the source lands in plane 1 of the
// destination, and each record's own line sizes are honoured (a padded source, a tight destination).
TEST(PictureExports, CopyKeepsCode4PlaneRoles) {
  const int w = 5, h = 3, cw = 3, ch = 2;
  std::vector<uint8_t> y(8 * h, 0), v(6 * ch, 0), u(6 * ch, 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) y[r * 8 + x] = uint8_t(10 + r * w + x);
  for (int r = 0; r < ch; ++r)
    for (int x = 0; x < cw; ++x) {
      v[r * 6 + x] = uint8_t(200 + r * cw + x);
      u[r * 6 + x] = uint8_t(100 + r * cw + x);
    }
  VFrameData source{{y.data(), v.data(), u.data(), nullptr}, {8, 6, 6, 0}};
  const VFrameData given = source;
  VFrameData* d = AllocVFrameData(w, h, PixelYV12);
  ASSERT_NE(d, nullptr);
  CopyVFrameData(&source, d, PixelYV12, w, h);
  EXPECT_EQ(std::memcmp(&source, &given, sizeof source), 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) EXPECT_EQ(d->data[0][r * 5 + x], 10 + r * w + x);
  for (int r = 0; r < ch; ++r)
    for (int x = 0; x < cw; ++x) {
      EXPECT_EQ(d->data[1][r * 3 + x], 200 + r * cw + x) << "plane 1 keeps V";
      EXPECT_EQ(d->data[2][r * 3 + x], 100 + r * cw + x) << "plane 2 keeps U";
    }
  // The block of a code 4 record holds Y, then V, then U.
  EXPECT_EQ(d->data[0][15], 200);
  EXPECT_EQ(d->data[0][21], 100);
  FreeVFrameData(d);
}

}  // namespace
