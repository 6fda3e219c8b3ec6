// The fitter: its geometry against worked cases, and its pixels checked by value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/picture.h"
#include "encoder/encoder.h"

namespace vexlo {
namespace {

// Checks how a source picture is cropped, scaled and padded into a target size. Init works out the
// geometry and makes the output picture, then FitPicture or FitBuffer fills that picture, which is
// read through GetOutputPicture. SetTargetLayout and ForceScaler have to come before Init, because
// Init decides from them whether a scaler is needed. The table cases compare the geometry alone;
// the later tests fill source planes with known values and look at samples of the result.
struct GeometryCase {
  const char* what;
  int tw, th, sw, sh;
  PixelTypeCode type;
  bool keep;
  // The crops and pads asked for, in the order left, right, top, bottom. What the fitter uses can
  // differ: negative margins become 0 and odd ones drop to the even number below, so crops of 3,
  // 5, 7, 9 give 2, 4, 6, 8.
  int cl, cr, ct, cb, pl, pr, pt, pb;
  // The picture inside the bars. For 352 x 288 into 320 x 240 the height decides: 240 x 352 / 288
  // is 293.3, taken down to the even 292.
  int scaled_w, scaled_h;
  // The bars actually used: with a width of 292, the 28 columns left over give 14 on each side.
  int pad_l, pad_r, pad_t, pad_b;
  // Scaled size plus bars, so it can miss the target: pads of 3 and 4 give 312 + 2 + 4 = 318, not
  // 320.
  int out_w, out_h;
  // The crops actually used. They default to 0 so that rows without an effective crop can leave
  // them out, as the RGB rows do although they ask for margins.
  int crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.what; }

class FitterGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FitterGeometry, MatchesWorkedCase) {
  const GeometryCase& c = GetParam();
  EncoderUtilityImpl fitter;
  // ASSERT, because the numbers below mean nothing when Init fails.
  ASSERT_TRUE(fitter.Init(c.tw, c.th, c.sw, c.sh, c.type, c.keep, c.cl, c.cr, c.ct, c.cb, c.pl, c.pr, c.pt, c.pb))
      << c.what;
  EXPECT_EQ(fitter.ScaledWidth(), c.scaled_w) << c.what;
  EXPECT_EQ(fitter.ScaledHeight(), c.scaled_h) << c.what;
  EXPECT_EQ(fitter.PadLeft(), c.pad_l) << c.what;
  EXPECT_EQ(fitter.PadRight(), c.pad_r) << c.what;
  EXPECT_EQ(fitter.PadTop(), c.pad_t) << c.what;
  EXPECT_EQ(fitter.PadBottom(), c.pad_b) << c.what;
  EXPECT_EQ(fitter.GetOutputWidth(), c.out_w) << c.what;
  EXPECT_EQ(fitter.GetOutputHeight(), c.out_h) << c.what;
  EXPECT_EQ(fitter.CropLeft(), c.crop_l) << c.what;
  EXPECT_EQ(fitter.CropRight(), c.crop_r) << c.what;
  EXPECT_EQ(fitter.CropTop(), c.crop_t) << c.what;
  EXPECT_EQ(fitter.CropBottom(), c.crop_b) << c.what;
  // The source size is reported as it was passed in, without the crop taken off.
  EXPECT_EQ(fitter.GetSourceWidth(), c.sw);
  EXPECT_EQ(fitter.GetSourceHeight(), c.sh);
  ASSERT_NE(fitter.GetOutputPicture(), nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FitterGeometry,
    ::testing::Values(
        GeometryCase{"640x480", 320, 240, 640, 480, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 320, 240, 0, 0, 0, 0, 320, 240},
        GeometryCase{"720x576", 320, 240, 720, 576, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 300, 240, 10, 10, 0, 0, 320, 240},
        GeometryCase{"352x288", 320, 240, 352, 288, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 292, 240, 14, 14, 0, 0, 320, 240},
        GeometryCase{"720x480", 320, 240, 720, 480, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 320, 212, 0, 0, 14, 14, 320, 240},
        GeometryCase{"960x540", 320, 240, 960, 540, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 320, 180, 0, 0, 30, 30, 320, 240},
        GeometryCase{"crop 16+16", 320, 240, 640, 480, 5, true, 16, 16, 0, 0, 0, 0, 0, 0, 304, 240, 8, 8, 0, 0, 320,
                     240, 16, 16, 0, 0},
        GeometryCase{"odd target", 321, 241, 640, 480, 5, true, 0, 0, 0, 0, 0, 0, 0, 0, 321, 240, 0, 0, 0, 0, 321, 240},
        GeometryCase{"odd pads", 320, 240, 640, 480, 5, false, 0, 0, 0, 0, 3, 4, 0, 0, 312, 240, 2, 4, 0, 0, 318, 240},
        GeometryCase{"odd crops", 320, 240, 640, 480, 5, false, 3, 5, 7, 9, 0, 0, 0, 0, 320, 240, 0, 0, 0, 0, 320, 240,
                     2, 4, 6, 8},
        GeometryCase{"negative margins", 320, 240, 640, 480, 5, false, -4, -2, -6, -8, -10, -2, -2, -2, 320, 240, 0, 0,
                     0, 0, 320, 240},
        GeometryCase{"bgr ignores margins", 321, 240, 640, 480, 2, true, 8, 8, 8, 8, 10, 10, 10, 10, 320, 240, 0, 0, 0,
                     0, 320, 240},
        GeometryCase{"rgb32 ignores margins", 320, 240, 64, 48, 3, false, 2, 2, 2, 2, 4, 4, 4, 4, 320, 240, 0, 0, 0, 0,
                     320, 240}),
    // clang-format on
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      // No index is added here, so the row names must still differ once their other characters
      // have become underscores.
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Before Init the size getters already answer 320 x 240, so a size is no sign that a picture
// exists; the null picture is.
TEST(Fitter, NewObjectReportsDefaultSizeAndNoPicture) {
  EncoderUtilityImpl fitter;
  EXPECT_EQ(fitter.GetOutputWidth(), 320);
  EXPECT_EQ(fitter.GetOutputHeight(), 240);
  EXPECT_EQ(fitter.GetOutputPicture(), nullptr);
  EXPECT_EQ(fitter.GetSourceWidth(), -1);
}

TEST(Fitter, RefusesBadTypesAndImpossibleSizes) {
  struct Bad {
    int tw, th, sw, sh, type, cl, cr, ct, cb;
  };
  // Types 0 and 6 lie just outside the valid range. In the last two rows the crops use up the
  // source: 320 + 320 leaves no column of 640, and 500 + 10 is more than 480 rows.
  const Bad cases[] = {{320, 240, 640, 480, 0, 0, 0, 0, 0},     {320, 240, 640, 480, 6, 0, 0, 0, 0},
                       {0, 240, 640, 480, 5, 0, 0, 0, 0},       {320, -2, 640, 480, 5, 0, 0, 0, 0},
                       {320, 240, 0, 480, 5, 0, 0, 0, 0},       {320, 240, 640, -480, 5, 0, 0, 0, 0},
                       {320, 240, 640, 480, 5, 320, 320, 0, 0}, {320, 240, 640, 480, 5, 0, 0, 500, 10}};
  for (const Bad& b : cases) {
    // The refusal must not depend on whether the aspect is kept.
    for (bool keep : {false, true}) {
      EncoderUtilityImpl fitter;
      EXPECT_FALSE(fitter.Init(b.tw, b.th, b.sw, b.sh, b.type, keep, b.cl, b.cr, b.ct, b.cb, 0, 0, 0, 0))
          << b.tw << "x" << b.th << " from " << b.sw << "x" << b.sh << " type " << b.type;
      // After a failed Init the fitter must refuse to work rather than use half-made state.
      EXPECT_FALSE(fitter.FitBuffer(nullptr));
    }
  }
}

// A YUV420P picture with each plane filled with one value.
struct Yuv {
  int w, h;
  std::vector<uint8_t> block;
  // Its plane pointers lead into block, so a Yuv must not be copied: the copy's record would still
  // point at the bytes of the first object.
  VFrameData rec{};
  Yuv(int width, int height, uint8_t y, uint8_t u, uint8_t v) : w(width), h(height) {
    block.resize(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
    // Alignment 1 makes each row exactly as long as the plane is wide, which lets the tests reach
    // luma row y at y * w. The block must have its size before this call.
    av_image_fill_arrays(rec.data, rec.linesize, block.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    std::memset(rec.data[0], y, static_cast<size_t>(w * h));
    std::memset(rec.data[1], u, static_cast<size_t>(w / 2 * h / 2));
    std::memset(rec.data[2], v, static_cast<size_t>(w / 2 * h / 2));
  }
};

// x and y count in samples of the plane itself, so for 4:2:0 chroma they are half the luma
// position. It suits planes with one byte per sample.
uint8_t At(const VFrameData* p, int plane, int x, int y) { return p->data[plane][y * p->linesize[plane] + x]; }

TEST(Fitter, LetterboxBarsAreBlackAndPictureLandsInside) {
  // 720x576 into 320x240: bars of 10 left and right.
  EncoderUtilityImpl fitter;
  ASSERT_TRUE(fitter.Init(320, 240, 720, 576, PixelI420, true, 0, 0, 0, 0, 0, 0, 0, 0));
  Yuv src(720, 576, 200, 60, 190);
  ASSERT_TRUE(fitter.FitPicture(&src.rec));
  const VFrameData* out = fitter.GetOutputPicture();
  for (int y : {0, 120, 239}) {
    // Columns 9 and 310 are the last and first of the bars, 10 and 309 the edges of the picture.
    // Bars must match exactly, while scaled samples may be off by 2 from rounding.
    for (int x : {0, 9, 310, 319}) EXPECT_EQ(At(out, 0, x, y), 16) << x << "," << y;
    for (int x : {10, 160, 309}) EXPECT_NEAR(At(out, 0, x, y), 200, 2) << x << "," << y;
  }
  // A bar of 10 luma columns covers 5 chroma samples, so 0 to 4 and 155 to 159 are border.
  for (int x : {0, 4, 155, 159}) {
    EXPECT_EQ(At(out, 1, x, 60), 128);
    EXPECT_EQ(At(out, 2, x, 60), 128);
  }
  EXPECT_NEAR(At(out, 1, 80, 60), 60, 2);
  EXPECT_NEAR(At(out, 2, 80, 60), 190, 2);
}

// Every sample of every component of the output, for target layouts whose chroma is planar or
// interleaved in one plane: borders in the pad colour, the picture inside in the source's colour.
struct BorderCase {
  const char* what;
  AVPixelFormat layout;
  int sw, sh;  // into 320 x 240 with keep aspect: bars left and right (720 x 576) or above and below
};
void PrintTo(const BorderCase& c, std::ostream* os) { *os << c.what; }

class FitterBorders : public ::testing::TestWithParam<BorderCase> {};

TEST_P(FitterBorders, EverySampleIsBorderOrPicture) {
  const BorderCase& c = GetParam();
  EncoderUtilityImpl fitter;
  // Has to come before Init, which makes the output picture in this layout.
  fitter.SetTargetLayout(c.layout);
  ASSERT_TRUE(fitter.Init(320, 240, c.sw, c.sh, PixelI420, true, 0, 0, 0, 0, 0, 0, 0, 0));
  // Makes sure that there is a bar at all; without one the border half of the check would never
  // run.
  ASSERT_TRUE(fitter.PadLeft() + fitter.PadTop() > 0);
  const uint8_t colour[3] = {200, 60, 190};  // Y, Cb, Cr: a swap of the chroma shows
  Yuv src(c.sw, c.sh, colour[0], colour[1], colour[2]);
  ASSERT_TRUE(fitter.FitPicture(&src.rec));
  const VFrameData* out = fitter.GetOutputPicture();
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.layout);
  const int w = fitter.GetOutputWidth(), h = fitter.GetOutputHeight();
  // Black in limited-range YCbCr: luma 16 and neutral chroma 128.
  const uint8_t pad[3] = {16, 128, 128};
  int wrong = 0;
  for (int k = 0; k < 3; ++k) {
    // FFmpeg's description of the component gives its plane, step and offset, so one loop serves
    // planar and interleaved layouts. In NV12, Cb and Cr share plane 1 with a step of 2 and
    // offsets 0 and 1; NV21 has the offsets the other way round.
    const AVComponentDescriptor& comp = desc->comp[k];
    // Luma is never subsampled. For 4:2:2 the chroma shift is 1 across and 0 down, so chroma has
    // full height there.
    const int sx = k == 0 ? 0 : desc->log2_chroma_w, sy = k == 0 ? 0 : desc->log2_chroma_h;
    for (int y = 0; y < (h >> sy); ++y) {
      for (int x = 0; x < (w >> sx); ++x) {
        const int lx = x << sx, ly = y << sy;  // the first luma pixel this sample covers
        // With a left bar of 10, chroma sample 4 starts at luma column 8 and is border, while
        // sample 5 starts at 10 and is picture.
        const bool border = lx < fitter.PadLeft() || lx >= w - fitter.PadRight() || ly < fitter.PadTop() ||
                            ly >= h - fitter.PadBottom();
        const int v = out->data[comp.plane][y * out->linesize[comp.plane] + x * comp.step + comp.offset];
        const int expected = border ? pad[k] : colour[k];
        // The count goes up only for a sample out of tolerance. The first five are reported one by
        // one, and the rest show in the total below, which keeps a broken layout from flooding the
        // log.
        if (std::abs(v - expected) > (border ? 0 : 2) && ++wrong <= 5) {
          ADD_FAILURE() << c.what << " component " << k << " at " << x << "," << y << ": " << v << ", not " << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FitterBorders,
                         ::testing::Values(BorderCase{"yuv420p_sides", AV_PIX_FMT_YUV420P, 720, 576},
                                           BorderCase{"yuv422p_sides", AV_PIX_FMT_YUV422P, 720, 576},
                                           BorderCase{"yuv422p_above", AV_PIX_FMT_YUV422P, 960, 540},
                                           BorderCase{"nv12_sides", AV_PIX_FMT_NV12, 720, 576},
                                           BorderCase{"nv12_above", AV_PIX_FMT_NV12, 960, 540},
                                           BorderCase{"nv21_sides", AV_PIX_FMT_NV21, 720, 576},
                                           BorderCase{"nv21_above", AV_PIX_FMT_NV21, 960, 540}),
                         [](const ::testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.what); });

TEST(Fitter, CropReadsFromTheCropCorner) {
  // Left 16 columns dark, the rest bright: cropping them away leaves only bright pixels.
  EncoderUtilityImpl fitter;
  // Target and source have the same size, so after the crop the remaining 48 columns are stretched
  // to 64.
  ASSERT_TRUE(fitter.Init(64, 48, 64, 48, PixelI420, false, 16, 0, 0, 0, 0, 0, 0, 0));
  Yuv src(64, 48, 220, 128, 128);
  // Rows are 64 bytes apart because Yuv packs its planes without padding. If the fitter read from
  // column 0, this 30 would show at the left edge of the output.
  for (int y = 0; y < 48; ++y) std::memset(src.rec.data[0] + y * 64, 30, 16);
  ASSERT_TRUE(fitter.FitPicture(&src.rec));
  const VFrameData* out = fitter.GetOutputPicture();
  for (int y : {0, 24, 47})
    for (int x : {0, 1, 32, 63}) EXPECT_NEAR(At(out, 0, x, y), 220, 3) << x << "," << y;
}

TEST(Fitter, SameSizeCopiesWithoutScalerUnlessForced) {
  Yuv src(32, 16, 77, 99, 111);
  // One sample that differs from its neighbours makes a shifted copy fail the comparison, which a
  // plane of equal values would not.
  src.rec.data[0][5] = 3;
  {
    EncoderUtilityImpl fitter;
    ASSERT_TRUE(fitter.Init(32, 16, 32, 16, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(fitter.HasScaler());
    ASSERT_TRUE(fitter.FitPicture(&src.rec));
    const VFrameData* out = fitter.GetOutputPicture();
    // Compared row by row, since the output's rows may be longer than the 32 bytes of picture.
    for (int y = 0; y < 16; ++y)
      EXPECT_EQ(0, std::memcmp(out->data[0] + y * out->linesize[0], src.rec.data[0] + y * 32, 32));
    EXPECT_EQ(At(out, 1, 3, 3), 99);
    EXPECT_EQ(At(out, 2, 3, 3), 111);
  }
  {
    EncoderUtilityImpl fitter;
    // Set before Init, it asks for a scaler even though size and layout stay the same.
    fitter.ForceScaler();
    ASSERT_TRUE(fitter.Init(32, 16, 32, 16, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(fitter.HasScaler());
  }
  {
    // Another target layout is a change: the output is in the target layout.
    EncoderUtilityImpl fitter;
    fitter.SetTargetLayout(AV_PIX_FMT_YUV422P);
    ASSERT_TRUE(fitter.Init(32, 16, 32, 16, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(fitter.HasScaler());
    ASSERT_TRUE(fitter.FitPicture(&src.rec));
    const VFrameData* out = fitter.GetOutputPicture();
    EXPECT_GE(out->linesize[1], 16);
    // The distance between the chroma planes is 16 rows, the full picture height; 4:2:0 would give
    // 8.
    EXPECT_EQ(out->data[2] - out->data[1], out->linesize[1] * 16);  // 4:2:2 chroma: full height
  }
}

TEST(Fitter, CodeFourSourceKeepsItsRecordAndGivesUFirst) {
  // Code 4: plane 1 holds V (190), plane 2 holds U (60).
  Yuv src(64, 48, 120, 190, 60);
  EncoderUtilityImpl fitter;
  ASSERT_TRUE(fitter.Init(32, 24, 64, 48, PixelYV12, false, 0, 0, 0, 0, 0, 0, 0, 0));
  // Keeps the pointers and row lengths, not the pixels. The fitter has to swap the chroma planes
  // without touching the caller's record, or a second call with it would swap them back.
  const VFrameData before = src.rec;
  ASSERT_TRUE(fitter.FitPicture(&src.rec));
  EXPECT_EQ(0, std::memcmp(&before, &src.rec, sizeof before));
  const VFrameData* out = fitter.GetOutputPicture();
  EXPECT_NEAR(At(out, 1, 5, 5), 60, 2);
  EXPECT_NEAR(At(out, 2, 5, 5), 190, 2);
}

TEST(Fitter, PackedRgbSourceIsTurnedInPlace) {
  const int w = 8, h = 4;
  std::vector<uint8_t> bgr(static_cast<size_t>(w * h * 3));
  // The four rows hold 10, 60, 110 and 160, so their order can be read from the values.
  for (int y = 0; y < h; ++y) std::memset(bgr.data() + y * w * 3, 10 + 50 * y, static_cast<size_t>(w * 3));
  const std::vector<uint8_t> before = bgr;
  EncoderUtilityImpl fitter;
  // The margins of 2 have no effect for this type; they are given to show that they do not disturb
  // the result.
  ASSERT_TRUE(fitter.Init(16, 8, w, h, PixelBGR24, true, 2, 2, 2, 2, 2, 2, 2, 2));
  ASSERT_TRUE(fitter.FitBuffer(bgr.data()));
  // The caller's buffer itself is turned upside down: row y now holds what row 3 - y held. A
  // caller that uses the buffer again sees the turned picture.
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(bgr.data() + y * w * 3, before.data() + (h - 1 - y) * w * 3, static_cast<size_t>(w * 3)));
  // The first row in memory (value 10) was the bottom of the image: bright at the top of the output.
  const VFrameData* out = fitter.GetOutputPicture();
  EXPECT_GT(At(out, 0, 8, 0), At(out, 0, 8, 7));
}

TEST(Fitter, CropOnPackedYuvFailsAndRestoresNothingElse) {
  std::vector<uint8_t> yuyv(64 * 48 * 2, 128);
  EncoderUtilityImpl fitter;
  // Init accepts the crop on a packed YUV source; the refusal comes when a picture is fitted, so
  // callers have to check that result too.
  ASSERT_TRUE(fitter.Init(32, 24, 64, 48, PixelYUY2, false, 4, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(fitter.FitBuffer(yuyv.data()));
}

TEST(Fitter, RecordsWithoutTheirPlanesAreRefused) {
  // Equal sizes take the plain copy and different sizes the scaler, and both paths must notice a
  // missing plane.
  for (bool scaled : {false, true}) {
    EncoderUtilityImpl fitter;
    ASSERT_TRUE(fitter.Init(scaled ? 16 : 32, scaled ? 8 : 16, 32, 16, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
    Yuv src(32, 16, 1, 2, 3);
    // Only the copied record loses its third plane pointer; src stays intact.
    VFrameData broken = src.rec;
    broken.data[2] = nullptr;
    EXPECT_FALSE(fitter.FitPicture(&broken));
    VFrameData empty{};
    EXPECT_FALSE(fitter.FitPicture(&empty));
  }
}

TEST(Fitter, SecondInitReplacesTheFirst) {
  EncoderUtilityImpl fitter;
  ASSERT_TRUE(fitter.Init(320, 240, 640, 480, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
  ASSERT_TRUE(fitter.Init(64, 48, 64, 48, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
  // The scaler made for 640 x 480 must be gone, since the new sizes are equal. The fit below then
  // has to work with a 64 x 48 source.
  EXPECT_FALSE(fitter.HasScaler());
  EXPECT_EQ(fitter.GetOutputWidth(), 64);
  Yuv src(64, 48, 1, 2, 3);
  EXPECT_TRUE(fitter.FitPicture(&src.rec));
}

}  // namespace
}  // namespace vexlo
