// The Encoder's configuration: encoder and container choice, parameters, converter and getters.
#include <gtest/gtest.h>

#include <cmath>

#include "encoder/encoder.h"
#include "support/fixture.h"

namespace vexlo {
namespace {

// Checks the encoder's configuration calls by what they leave behind: a test sets a codec,
// container, size, rate or sound format on an EncoderImpl, then reads the result through Config()
// and the getters. Order matters, since the parameter calls need a codec chosen first and
// SetOutputFormat leaves an encoder already chosen in place. GoogleTest builds a new fixture
// object for each test, so settings add up within a test but do not carry over to the next.
struct EncoderFixture : ::testing::Test {
  EncoderImpl enc{"out.mpg"};
  const EncoderConfig& c() const { return enc.Config(); }
};

using EncoderConfigTest = EncoderFixture;

TEST_F(EncoderConfigTest, InitialValues) {
  EXPECT_EQ(c().has_video, 0);
  EXPECT_EQ(c().has_audio, 0);
  EXPECT_EQ(c().thread_count, 2);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_NONE);
  EXPECT_EQ(enc.GetVideoBitRate(), 200);
  EXPECT_DOUBLE_EQ(enc.GetFrameRate(), 25.0);
  EXPECT_EQ(enc.GetWidth(), 0);
  EXPECT_EQ(enc.GetHeight(), 0);
  EXPECT_EQ(enc.GetBytesEncoded(), 0);
  EXPECT_EQ(c().volume, 256);
  EXPECT_FLOAT_EQ(c().mux_preload, 0.5f);
  EXPECT_FLOAT_EQ(c().mux_max_delay, 0.7f);
  EXPECT_EQ(c().intra_dc_precision, 8);
  EXPECT_EQ(c().max_qdiff, 3);
  // The size is set before a buffer exists: 0x100000 is 1048576 bytes, the figure that small
  // pictures keep in VideoOutputBufferIsSizedOnce.
  EXPECT_EQ(c().video_output_size, 0x100000u);
  EXPECT_EQ(enc.VideoOutputBuffer(), nullptr);
  EXPECT_EQ(enc.Reserved5(1, 2, 3, 4), Ok);
  EXPECT_EQ(enc.Reserved6(1, 2, 3, 4, 5), Ok);
  // ASSERT stops the test at a null holder, because the checks after the loop dereference holders
  // 0 and 3.
  for (int k = 0; k < 5; ++k) ASSERT_NE(enc.CodecHolder(k), nullptr);
  EXPECT_EQ(enc.CodecHolder(0)->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(enc.CodecHolder(3)->codec_type, AVMEDIA_TYPE_SUBTITLE);
}

// One row: the name asked for, whether it goes to SetVideoCodec or SetAudioCodec, and the name of
// the FFmpeg encoder that must come out.
struct AliasCase {
  const char* requested;
  bool video;
  const char* encoder;  // null: refused with 4
};
// GoogleTest finds this by argument-dependent lookup and shows the name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.requested; }

class EncoderAliases : public ::testing::TestWithParam<AliasCase> {};

TEST_P(EncoderAliases, ChooseTheEncoder) {
  const AliasCase& a = GetParam();
  const char* expected = a.encoder;
  // An FFmpeg without the external encoder named (the Windows build has none): the requested name is
  // then tried as it is, and refused when FFmpeg has no encoder of that name either.
  if (expected != nullptr && !vexlo::test::HasEncoder(expected)) {
    // For "x264" without libx264 there is no encoder called "x264" either, so expected turns null
    // and the refusal below becomes the right result.
    expected = vexlo::test::HasEncoder(a.requested) ? a.requested : nullptr;
  }
  EncoderImpl enc("x.avi");
  const ResultCode rc = a.video ? enc.SetVideoCodec(a.requested) : enc.SetAudioCodec(a.requested);
  if (expected == nullptr) {
    EXPECT_EQ(rc, CodecUnsupported) << a.requested;
    // A refused name must not switch the stream on, so the flag keeps its initial 0.
    EXPECT_EQ(a.video ? enc.Config().has_video : enc.Config().has_audio, 0);
    return;
  }
  ASSERT_EQ(rc, Ok) << a.requested;
  const AVCodec* chosen = a.video ? enc.Config().video_codec : enc.Config().audio_codec;
  ASSERT_NE(chosen, nullptr);
  EXPECT_STREQ(chosen->name, expected);
  EXPECT_EQ(a.video ? enc.Config().has_video : enc.Config().has_audio, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderAliases,
    ::testing::Values(AliasCase{"xvid", true, "mpeg4"}, AliasCase{"x264", true, "libx264"},
                      AliasCase{"h264", true, "libx264"}, AliasCase{"mp3", false, "libmp3lame"},
                      // The alias names an encoder this FFmpeg lacks: the name itself is FFmpeg's own.
                      AliasCase{"aac", false, "aac"}, AliasCase{"libxvid", true, "libxvid"},
                      AliasCase{"mp2", false, "mp2"}, AliasCase{"amr_nb", false, nullptr},
                      AliasCase{"mp2", true, nullptr},  // an audio encoder asked for as video
                      AliasCase{"mpeg4", false, nullptr}, AliasCase{"", true, nullptr},
                      AliasCase{"XVID", true, nullptr}, AliasCase{"nonesuch", false, nullptr}),
    [](const ::testing::TestParamInfo<AliasCase>& info) {
      // GoogleTest takes only letters, digits and underscores in these names and needs them
      // distinct. The index separates rows whose text becomes empty or alike: the empty name gives
      // "video__10".
      std::string n = std::string(info.param.video ? "video_" : "audio_") + info.param.requested;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n + "_" + std::to_string(info.index);
    });

TEST_F(EncoderConfigTest, NullNamesAreRefused) {
  EXPECT_EQ(enc.SetVideoCodec(nullptr), CodecUnsupported);
  EXPECT_EQ(enc.SetAudioCodec(nullptr), CodecUnsupported);
  EXPECT_EQ(enc.SetOutputFormat(nullptr), FormatNotSupported);
  EXPECT_EQ(enc.SetOption(nullptr, "1"), IncorrectArguments);
  // A null value is not an error, unlike a null name: it leaves the title as empty text.
  EXPECT_EQ(enc.SetOption("str_title", nullptr), Ok);
  EXPECT_EQ(c().title, "");
}

TEST_F(EncoderConfigTest, VideoCodecPicksItsFirstPixelFormat) {
  ASSERT_EQ(enc.SetVideoCodec("mjpeg"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUVJ420P);
  // A second choice replaces the layout that the first one picked, so the pixel format follows the
  // latest codec.
  ASSERT_EQ(enc.SetVideoCodec("dvvideo"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUV411P);
}

// Choosing a codec is not idempotent for the thread count. With mjpeg it alternates from the
// initial 2 to 1, back to 2, then to 1; with mpeg4 it comes out as 2 on each of the three calls.
TEST_F(EncoderConfigTest, ThreadCountRule) {
  ASSERT_EQ(enc.SetVideoCodec("mjpeg"), Ok);
  EXPECT_EQ(c().thread_count, 1);
  ASSERT_EQ(enc.SetVideoCodec("mjpeg"), Ok);
  EXPECT_EQ(c().thread_count, 2);
  ASSERT_EQ(enc.SetVideoCodec("mjpeg"), Ok);
  EXPECT_EQ(c().thread_count, 1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    EXPECT_EQ(c().thread_count, 2);
  }
}

TEST_F(EncoderConfigTest, OutputFormatFailureDropsEarlierChoice) {
  ASSERT_EQ(enc.SetOutputFormat("avi"), Ok);
  ASSERT_NE(c().container, nullptr);
  EXPECT_EQ(c().video_codec_id, AV_CODEC_ID_MPEG4);  // the container's defaults
  // MP3 when FFmpeg has LAME, else AC3: what FFmpeg's avi muxer names as its default.
  EXPECT_EQ(c().audio_codec_id, av_guess_format("avi", nullptr, nullptr)->audio_codec);
  EXPECT_EQ(c().has_video, 1);
  EXPECT_EQ(c().has_audio, 1);
  // A failed call is not without effect: the avi container chosen above is gone afterwards.
  EXPECT_EQ(enc.SetOutputFormat("no-such-container"), FormatNotSupported);
  EXPECT_EQ(c().container, nullptr);
  EXPECT_EQ(enc.SetOutputFormat(""), FormatNotSupported);
}

// The video encoder was chosen by hand and survives the container's default, while audio had no
// choice yet and takes the AAC that mp4 brings.
TEST_F(EncoderConfigTest, OutputFormatKeepsChosenEncoders) {
  ASSERT_EQ(enc.SetVideoCodec("mjpeg"), Ok);
  ASSERT_EQ(enc.SetOutputFormat("mp4"), Ok);
  EXPECT_EQ(c().video_codec_id, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(c().audio_codec_id, AV_CODEC_ID_AAC);
}

TEST_F(EncoderConfigTest, VideoParamsNeedAVideoEncoder) {
  EXPECT_EQ(enc.SetVideoParams(720, 576, 1000, 25, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), CodecUnsupported);
  // The refused call stores nothing, although it passed a width of 720.
  EXPECT_EQ(c().destination_width, 0);
  // A container without a default video encoder turns video on with no encoder.
  ASSERT_EQ(enc.SetOutputFormat("wav"), Ok);
  // has_video alone does not prove that there is an encoder: here it is 1 while the codec id is
  // NONE, and SetVideoParams still refuses.
  EXPECT_EQ(c().has_video, 1);
  EXPECT_EQ(c().video_codec_id, AV_CODEC_ID_NONE);
  EXPECT_EQ(enc.SetVideoParams(720, 576, 1000, 25, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), CodecUnsupported);
}

TEST_F(EncoderConfigTest, VideoOutputBufferIsSizedOnce) {
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(720, 576, 1000000, 25, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  // 1658880 is 720 x 576 x 4, which is above the initial 1048576 and so replaces it.
  EXPECT_EQ(c().video_output_size, 1658880u);
  EXPECT_NE(enc.VideoOutputBuffer(), nullptr);
  // At four bytes a pixel 1920 x 1080 would come to 8294400, but the first successful sizing
  // stands, so the order of the two calls decides the size.
  ASSERT_EQ(enc.SetVideoParams(1920, 1080, 1000000, 25, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(c().video_output_size, 1658880u);

  EncoderImpl small("b.avi");
  ASSERT_EQ(small.SetVideoCodec("mpeg4"), Ok);
  // 320 x 240 x 4 is 307200, less than the initial 1048576, so the larger figure stays.
  ASSERT_EQ(small.SetVideoParams(320, 240, 1000000, 25, 320, 240, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(small.Config().video_output_size, 1048576u);
  // Impossible sizes are stored but give no absurd buffer.
  EncoderImpl bad("c.avi");
  ASSERT_EQ(bad.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(bad.SetVideoParams(-720, 576, 1000000, 25, 320, 240, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(bad.Config().video_output_size, 1048576u);
}

// The rate is turned into a fraction through its text with three decimals: 29.97 becomes
// 29970/1000, reduced to 2997/100, and 12.5 becomes 12500/1000, reduced to 25/2. The getter still
// returns the rate as it was passed.
TEST_F(EncoderConfigTest, FrameRateFromItsThreeDecimalText) {
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(320, 240, 1000000, 29.97, 320, 240, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(c().frame_rate_num, 2997);
  EXPECT_EQ(c().frame_rate_den, 100);
  EXPECT_DOUBLE_EQ(c().frame_duration, 1.0 / 29.97);
  EXPECT_DOUBLE_EQ(enc.GetFrameRate(), 29.97);
  ASSERT_EQ(enc.SetVideoParams(320, 240, 1000000, 12.5, 320, 240, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(c().frame_rate_num, 25);
  EXPECT_EQ(c().frame_rate_den, 2);
}

TEST_F(EncoderConfigTest, AudioParamsAndConverter) {
  EXPECT_EQ(enc.SetAudioParams(48000, 2, 128000, 44100, 2), Ok);  // no audio encoder: nothing stored
  EXPECT_EQ(c().sample_rate, 0);
  EXPECT_EQ(enc.SetAudioInput(44100, 2), Ok);
  // The value -1 marks that no converter input has been remembered, so the Ok from SetAudioInput
  // does not mean that a converter was set up.
  EXPECT_EQ(c().converter_input_rate, -1);
  ASSERT_EQ(enc.SetAudioCodec("mp2"), Ok);
  // The first three numbers describe the encoded sound, the last two the sound that will be fed
  // in; the converter remembers the last two.
  ASSERT_EQ(enc.SetAudioParams(48000, 2, 128000, 44100, 1), Ok);
  EXPECT_EQ(c().sample_rate, 48000);
  EXPECT_EQ(c().channels, 2);
  EXPECT_EQ(c().audio_bit_rate, 128000);
  EXPECT_EQ(c().converter_input_rate, 44100);
  EXPECT_EQ(c().converter_input_channels, 1);
  // Changes the input side alone, replacing the 44100 Hz mono given with the parameters.
  EXPECT_EQ(enc.SetAudioInput(22050, 2), Ok);
  EXPECT_EQ(c().converter_input_rate, 22050);
  EXPECT_EQ(c().converter_input_channels, 2);
  // Impossible input: refused, the remembered input stays.
  EXPECT_EQ(enc.SetAudioInput(0, 2), MemoryError);
  EXPECT_EQ(c().converter_input_rate, 22050);
}

TEST_F(EncoderConfigTest, VideoSourceMakesTheFitter) {
  EXPECT_EQ(enc.SetVideoSource(640, 480, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0), Ok);  // no video encoder: nothing
  EXPECT_EQ(enc.Fitter(), nullptr);
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(320, 240, 1000000, 25, 640, 480, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  // The width passed to SetVideoParams does not show here yet; GetWidth gives 320 once
  // SetVideoSource has made the fitter.
  EXPECT_EQ(enc.GetWidth(), 0);
  ASSERT_EQ(enc.SetOption("fix_aspect_ratio", "1"), Ok);
  ASSERT_EQ(enc.SetVideoSource(720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_NE(enc.Fitter(), nullptr);
  EXPECT_EQ(enc.GetWidth(), 320);
  // Keeping the aspect, 720 x 576 scales to 300 x 240, which leaves 20 columns of the 320, 10 on
  // each side.
  EXPECT_EQ(enc.Fitter()->PadLeft(), 10);
  EXPECT_EQ(c().source_width, 720);
  // Type 9 is no known pixel type. The call fails, yet a fitter is still there afterwards.
  EXPECT_EQ(enc.SetVideoSource(720, 576, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0), EncoderGenericError);
  EXPECT_NE(enc.Fitter(), nullptr);
}

TEST_F(EncoderConfigTest, VideoSourceAdoptsTheSourceLayoutWhenNoneIsSet) {
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(320, 240, 1000000, 25, 320, 240, 1, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  // An unknown layout name is answered with Ok but clears the layout, which is what lets the
  // source's own layout, YUYV422 for type 1, be adopted below.
  ASSERT_EQ(enc.SetOption("frame_pix_fmt", "nonesuch"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_NONE);
  ASSERT_EQ(enc.SetVideoSource(320, 240, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUYV422);
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// With no container set and no file name to guess one from, Open has nothing to write to. The
// calls after it show that a null picture and null sound are answered with a code and not
// dereferenced.
TEST(EncoderBadInput, NullFileNameFindsNoContainer) {
  EncoderImpl enc(nullptr);
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(enc.Open(), FormatNotSupported);
  EXPECT_EQ(enc.AddVideoFrame(nullptr, 0), NotInitialized);
  EXPECT_EQ(enc.AddAudio(nullptr, 100, 0, 0), Ok);  // no audio
}

TEST(EncoderBadInput, ImpossibleFrameRatesAreRefusedAtOpen) {
  // NaN has its own round because every ordered comparison with it is false, so a test such as fps
  // <= 0 would let it through.
  for (double fps : {0.0, -5.0, std::nan("")}) {
    EncoderImpl enc("rate.avi");
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    // The rate is accepted here and refused later, so an Ok from SetVideoParams does not prove
    // that the rate is usable.
    ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, fps, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(enc.Open(), NotInitialized) << fps;
    EXPECT_EQ(enc.SetOption("target_format", "dvd"), IncorrectArguments) << fps;  // no norm from that rate
  }
}

}  // namespace
}  // namespace vexlo
