// The process-wide scaler flags and the Decoder's set-up of the converter, from inside the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "convert/bars.h"
#include "convert/convert.h"

namespace {

using namespace vexlo;
using namespace vexlo::test;

std::vector<uint8_t> Convert(ColorSpaceConverterImpl& conv, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(static_cast<size_t>(conv.GetOutputSize()));
  EXPECT_TRUE(conv.ConvertBuffer(in.data(), out.data()));
  return out;
}

// Flags are read when a scaler is made: a converter made before a change keeps converting as before,
// one made afterwards uses the new flags. Bicubic filtering of the chroma edges makes the difference
// visible in the bars.
TEST(ScalerFlags, OnlyScalersMadeAfterAChangeUseIt) {
  ASSERT_EQ(ScalerFlags::GetFlags(), SWS_BILINEAR) << "the flags at load";
  const int w = 33, h = 17;
  const std::vector<uint8_t> in = MakeBlock(Bars(w, h), PixelBGR24);

  ColorSpaceConverterImpl before;
  ASSERT_TRUE(before.Init(w, h, PixelBGR24, PixelI420));
  const std::vector<uint8_t> bilinear = Convert(before, in);

  ASSERT_TRUE(ScalerFlags::SetFlags("bicubic"));
  EXPECT_EQ(ScalerFlags::GetFlags(), SWS_BICUBIC);
  ColorSpaceConverterImpl after;
  ASSERT_TRUE(after.Init(w, h, PixelBGR24, PixelI420));
  const std::vector<uint8_t> bicubic = Convert(after, in);
  EXPECT_NE(bicubic, bilinear) << "the converter made after the change did not use bicubic";
  EXPECT_EQ(Convert(before, in), bilinear) << "the converter made before the change changed";

  // Text the option's parser does not know is refused and leaves the flags as they were.
  EXPECT_FALSE(ScalerFlags::SetFlags("nonsense"));
  EXPECT_FALSE(ScalerFlags::SetFlags(nullptr));
  EXPECT_EQ(ScalerFlags::GetFlags(), SWS_BICUBIC);

  ASSERT_TRUE(ScalerFlags::SetFlags("bilinear"));
  EXPECT_EQ(ScalerFlags::GetFlags(), SWS_BILINEAR);
  ColorSpaceConverterImpl again;
  ASSERT_TRUE(again.Init(w, h, PixelBGR24, PixelI420));
  EXPECT_EQ(Convert(again, in), bilinear);
}

// One thread changes the flags (an Encoder's "sws_flags") while another makes scalers: each reader sees
// one of the values set. (The carrier is written inside FFmpeg, which ThreadSanitizer does not see.)
TEST(ScalerFlags, ChangedWhileAnotherThreadReads) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) ScalerFlags::SetFlags(i % 2 ? "bicubic" : "bilinear");
    done = true;
  });
  while (!done) {
    const int32_t flags = ScalerFlags::GetFlags();
    EXPECT_TRUE(flags == SWS_BILINEAR || flags == SWS_BICUBIC) << flags;
  }
  writer.join();
  ASSERT_TRUE(ScalerFlags::SetFlags("bilinear"));
}

// The Decoder's set-up: equal layouts copy, and packed RGB is still turned bottom-up after the copy.
TEST(ColorSpaceConverterWithLayouts, EqualBgr24CopiesThenTurnsBottomUp) {
  const int w = 5, h = 3;
  std::vector<uint8_t> in(size_t(3) * w * h), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
  VFrameData src{{in.data(), nullptr, nullptr, nullptr}, {3 * w, 0, 0, 0}};
  VFrameData dst{{out.data(), nullptr, nullptr, nullptr}, {3 * w, 0, 0, 0}};
  ColorSpaceConverterImpl conv;
  ASSERT_TRUE(conv.InitWithLayouts(w, h, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24));
  ASSERT_TRUE(conv.ConvertPicture(&src, &dst));
  for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(&out[y * 3 * w], &in[(h - 1 - y) * 3 * w], 3 * w), 0);
}

// Never an exchange of chroma planes: a YUV420P source goes to YUV420P plane for plane, and another
// decoder layout converts through the scaler.
TEST(ColorSpaceConverterWithLayouts, NoChromaExchange) {
  const int w = 34, h = 18;
  const Bars bars(w, h);
  std::vector<uint8_t> in = MakeBlock(bars, PixelI420);
  std::vector<uint8_t> out(in.size());
  VFrameData src{}, dst{};
  ASSERT_GT(FillVFrameData(&src, in.data(), PixelI420, w, h), 0);
  ASSERT_GT(FillVFrameData(&dst, out.data(), PixelI420, w, h), 0);
  const VFrameData dst_given = dst;
  ColorSpaceConverterImpl copy;
  ASSERT_TRUE(copy.InitWithLayouts(w, h, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P));
  ASSERT_TRUE(copy.ConvertPicture(&src, &dst));
  EXPECT_EQ(out, in);
  EXPECT_EQ(std::memcmp(&dst, &dst_given, sizeof dst), 0);

  // Planar 4:2:2 from a decoder, to code 5's layout: the chroma of the top rows is the bars' own.
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * h), v(u.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      y[size_t(r) * w + x] = uint8_t(bars.At(x, r).yuv.y);
      if ((x & 1) == 0) {
        u[size_t(r) * (w / 2) + x / 2] = uint8_t(bars.At(x, r).yuv.u);
        v[size_t(r) * (w / 2) + x / 2] = uint8_t(bars.At(x, r).yuv.v);
      }
    }
  VFrameData planar{{y.data(), u.data(), v.data(), nullptr}, {w, w / 2, w / 2, 0}};
  std::fill(out.begin(), out.end(), 0);
  ColorSpaceConverterImpl scale;
  ASSERT_TRUE(scale.InitWithLayouts(w, h, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P));
  ASSERT_TRUE(scale.ConvertPicture(&planar, &dst));
  EXPECT_EQ(std::memcmp(&dst, &dst_given, sizeof dst), 0);
  const View view(dst, PixelI420, w, h);
  EXPECT_EQ(view.LumaAt(0, 0), kWhite.yuv.y);
  EXPECT_EQ(view.UAt(5, 1), kYellow.yuv.u) << "plane 1 holds U";
  EXPECT_EQ(view.VAt(5, 1), kYellow.yuv.v);
}

}  // namespace
