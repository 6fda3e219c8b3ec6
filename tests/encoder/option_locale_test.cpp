// Option values and frame rates are read and written with '.' whatever locale the host set: under a
// locale with a decimal comma they give what they give under "C", in the Encoder and in the Decoder.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "encode_support.h"
#include "encoder/encoder.h"
#include "feed_encoder.h"
#include "support/comma_locale.h"

namespace vexlo {
namespace {

double HolderDouble(void* holder, const char* name) {
  double v = -1;
  EXPECT_GE(av_opt_get_double(holder, name, 0, &v), 0) << name;
  return v;
}

TEST(OptionLocale, EncoderReadsDecimalsWithADot) {
  test::CommaLocale comma;
  ASSERT_TRUE(comma.InForce()) << "no locale with a decimal comma: scripts/setup.sh installs Debian's locales";
  EncoderImpl enc("a.mpg");
  ASSERT_EQ(enc.SetOption("mux_preload", "0.44"), Ok);
  EXPECT_FLOAT_EQ(enc.Config().mux_preload, 0.44f);
  ASSERT_EQ(enc.SetOption("video_qscale", "2.5"), Ok);
  EXPECT_FLOAT_EQ(enc.Config().fixed_qscale, 2.5f);
  ASSERT_EQ(enc.SetOption("frame_aspect_ratio", "1.3333"), Ok);
  EXPECT_FLOAT_EQ(enc.Config().frame_aspect_ratio, 1.3333f);
  EXPECT_EQ(enc.SetOption("video_qscale", "0.005"), IncorrectArguments);  // not read as 0 and kept
  ASSERT_EQ(enc.SetOption("qcomp", "0.7"), Ok);                           // parsed by FFmpeg
  EXPECT_FLOAT_EQ(static_cast<float>(HolderDouble(enc.CodecHolder(0), "qcomp")), 0.7f);
  // 30000/1001 goes to the frame-rate parser as "29.970", which gives 2997/100.
  ASSERT_EQ(enc.SetVideoCodec("mpeg1video"), Ok);
  ASSERT_EQ(enc.SetVideoParams(64, 48, 1000000, 30000.0 / 1001, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(enc.Config().frame_rate_num, 2997);
  EXPECT_EQ(enc.Config().frame_rate_den, 100);
}

TEST(OptionLocale, EncoderCarriesDecimalsIntoTheOpenContexts) {
  test::CommaLocale comma;
  ASSERT_TRUE(comma.InForce());
  const std::string path = test::OutputPath("comma-locale.mpg");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg1video"), Ok);
  ASSERT_EQ(enc.SetVideoParams(64, 48, 1000000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.SetOption("qcomp", "0.7"), Ok);
  ASSERT_EQ(enc.SetOption("mux_preload", "0.25"), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  EXPECT_FLOAT_EQ(enc.VideoContext()->qcompress, 0.7f);
  int64_t preload = 0;
  ASSERT_GE(av_opt_get_int(enc.OutputContext(), "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
  EXPECT_EQ(preload, 250000);
  test::Feed(enc, 64, 48, 25, 0.2, 48000, 2, true, false);
  enc.Close();
  EXPECT_EQ(test::ProbeStream(path, "v", "nb_read_frames", true), "5");
}

TEST(OptionLocale, DecoderReadsDecimalsWithADot) {
  const std::string clip = test::Fixture("locale-clip.mpg",
                                         "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg1video");
  test::CommaLocale comma;
  ASSERT_TRUE(comma.InForce());
  DecoderImpl d(clip.c_str());
  DecodeParams params{};
  params.decodeVideo = 1;
  params.pixelType = PixelI420;
  ASSERT_EQ(d.SetDecodeParams(&params), Ok);
  // A decimal FFmpeg parses: refused as no number, were "0.5" read with a comma.
  ASSERT_EQ(d.SetOption("qcomp", "0.5"), Ok);
  ASSERT_EQ(d.Open(), Ok);
  EXPECT_FLOAT_EQ(d.Reader().VideoCodec()->qcompress, 0.5f);
}

}  // namespace
}  // namespace vexlo
