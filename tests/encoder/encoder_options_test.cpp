// Options by name and the target presets; values are read back from FFmpeg's holders where they live.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"
#include "encoder/encoder.h"
#include "support/fixture.h"

namespace vexlo {
namespace {

// Sets options by name and checks where each value ends up: in the encoder's own configuration, in
// FFmpeg's codec and format holders, among the remembered names, or in a private store for the
// chosen encoder or container. HolderInt and HolderText read the holders back through FFmpeg's
// option calls; HolderInt starts from -12345 so that a failed read cannot pass for a real value.
// The preset tests then give one target_format and check the many settings it spreads over those
// places. Private options need their encoder or container chosen first, and the scaler flags and
// log level belong to the whole process, so the tests that change them put the old value back.
int64_t HolderInt(AVCodecContext* holder, const char* name) {
  int64_t v = -12345;
  EXPECT_GE(av_opt_get_int(holder, name, 0, &v), 0) << name;
  return v;
}

std::string HolderText(void* holder, const char* name) {
  uint8_t* raw = nullptr;
  if (av_opt_get(holder, name, 0, &raw) < 0) return "<none>";
  std::string s = reinterpret_cast<char*>(raw);
  // av_opt_get allocates the text and hands it to the caller, so it is freed here, after the copy
  // into s.
  av_free(raw);
  return s;
}

// A text that is a whole number in C notation gives that number; other text is packed from its
// characters.
struct TagCase {
  const char* text;
  uint32_t tag;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CodecTags : public ::testing::TestWithParam<TagCase> {};
// Both options must read the same text alike, so one row checks the two tags together.
TEST_P(CodecTags, Parse) {
  EncoderImpl enc("a.avi");
  ASSERT_EQ(enc.SetOption("vcodecTag", GetParam().text), Ok);
  ASSERT_EQ(enc.SetOption("acodecTag", GetParam().text), Ok);
  EXPECT_EQ(enc.Config().video_codec_tag, GetParam().tag) << GetParam().text;
  EXPECT_EQ(enc.Config().audio_codec_tag, GetParam().tag) << GetParam().text;
}
// Characters go in from the lowest byte up: "XVID" is 0x58, 0x56, 0x49, 0x44 and gives 0x44495658,
// and "AB" leaves the upper bytes zero. "010" is octal and gives 8. "12ab" only starts as a
// number, so it counts as four characters.
INSTANTIATE_TEST_SUITE_P(Table, CodecTags,
                         ::testing::Values(TagCase{"XVID", 0x44495658u}, TagCase{"0x34363248", 0x34363248u},
                                           TagCase{"12", 12u}, TagCase{"010", 8u}, TagCase{"", 0u},
                                           TagCase{"AB", 0x4241u}, TagCase{"12ab", 0x62613231u}),
                         [](const ::testing::TestParamInfo<TagCase>& info) {
                           // The texts cannot serve as test names, since one of them is empty and
                           // GoogleTest needs a name, so the index stands in.
                           return "tag" + std::to_string(info.index);
                         });

// A row that expects 1.25 is one whose text must be ignored.
struct AspectCase {
  const char* text;
  float stored;  // from an earlier 1.25
};
void PrintTo(const AspectCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FrameAspect : public ::testing::TestWithParam<AspectCase> {};
TEST_P(FrameAspect, Parse) {
  EncoderImpl enc("a.avi");
  // Stores a known ratio first, so that a text that is ignored can be told from one that is stored
  // as zero.
  ASSERT_EQ(enc.SetOption("frame_aspect_ratio", "1.25"), Ok);
  // The result is Ok for unusable texts too, so the stored ratio is the only sign that a text was
  // taken.
  ASSERT_EQ(enc.SetOption("frame_aspect_ratio", GetParam().text), Ok);
  EXPECT_FLOAT_EQ(enc.Config().frame_aspect_ratio, GetParam().stored) << GetParam().text;
}
// A ratio needs a number right before the colon and a divisor other than zero, so "4:0", "a:3" and
// "4 :3" leave the old value. A plain number is taken with its sign, as -1.5 shows.
INSTANTIATE_TEST_SUITE_P(Table, FrameAspect,
                         ::testing::Values(AspectCase{"16:9", 16.0f / 9}, AspectCase{"4:0", 1.25f},
                                           AspectCase{"a:3", 1.25f}, AspectCase{"1.7777", 1.7777f},
                                           AspectCase{"4 :3", 1.25f}, AspectCase{"-1.5", -1.5f}, AspectCase{"", 1.25f}),
                         [](const ::testing::TestParamInfo<AspectCase>& info) {
                           return "ratio" + std::to_string(info.index);
                         });

TEST(EncoderOptions, RangeCheckedValues) {
  EncoderImpl enc("a.avi");
  EXPECT_EQ(enc.SetOption("video_qscale", "0.005"), IncorrectArguments);
  // The refused 0.005 is not stored: the scale is still 0.
  EXPECT_FLOAT_EQ(enc.Config().fixed_qscale, 0.0f);
  EXPECT_EQ(enc.SetOption("video_qscale", "255"), Ok);
  EXPECT_FLOAT_EQ(enc.Config().fixed_qscale, 255.0f);
  EXPECT_EQ(enc.SetOption("video_qscale", "31"), Ok);
  EXPECT_FLOAT_EQ(enc.Config().fixed_qscale, 31.0f);
  // NaN is neither below nor above a bound, so the range check has to refuse it as well.
  EXPECT_EQ(enc.SetOption("video_qscale", "nan"), IncorrectArguments);
  EXPECT_EQ(enc.SetOption("video_qdiff", "32"), IncorrectArguments);
  EXPECT_EQ(enc.SetOption("video_qdiff", "-1"), IncorrectArguments);
  // After 32 and -1 were refused the initial 3 is still there; 31 is the largest value tried that
  // is accepted.
  EXPECT_EQ(enc.Config().max_qdiff, 3);
  EXPECT_EQ(enc.SetOption("video_qdiff", "31"), Ok);
  EXPECT_EQ(enc.Config().max_qdiff, 31);
}

// Gives count rising numbers separated by commas, with no comma at either end: Matrix(64, 16) runs
// from 16 to 79.
std::string Matrix(int count, int value) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(value + i);
  return s;
}

TEST(EncoderOptions, Matrices) {
  EncoderImpl enc("a.avi");
  ASSERT_EQ(enc.SetOption("intra_matrix", Matrix(64, 16).c_str()), Ok);
  ASSERT_TRUE(enc.Config().intra_matrix);
  EXPECT_EQ((*enc.Config().intra_matrix)[0], 16);
  EXPECT_EQ((*enc.Config().intra_matrix)[63], 79);
  // More than 64 numbers are accepted and the surplus is dropped: entry 63 holds 1 + 63 = 64, and
  // the 65th number goes nowhere.
  ASSERT_EQ(enc.SetOption("inter_matrix", Matrix(65, 1).c_str()), Ok);
  EXPECT_EQ((*enc.Config().inter_matrix)[63], 64);
  // One number too few is refused and also clears the matrix stored earlier, while the other
  // matrix is untouched.
  EXPECT_EQ(enc.SetOption("intra_matrix", Matrix(63, 16).c_str()), IncorrectArguments);
  EXPECT_FALSE(enc.Config().intra_matrix);
  EXPECT_TRUE(enc.Config().inter_matrix);
  EXPECT_EQ(enc.SetOption("inter_matrix", ""), IncorrectArguments);
  EXPECT_FALSE(enc.Config().inter_matrix);
}

TEST(EncoderOptions, TextsIntegersAndDates) {
  EncoderImpl enc("a.avi");
  // The reference is taken before the options are set and read after them, so it has to refer to
  // the live configuration and not to a copy.
  const EncoderConfig& c = enc.Config();
  ASSERT_EQ(enc.SetOption("rec_timestamp", "2010-01-02 03:04:05Z"), Ok);
  // Seconds since 1970 in UTC: 1262390400 for the start of 2 January 2010, plus 11045 for
  // 03:04:05.
  EXPECT_EQ(c.recording_time, 1262401445);
  // An empty or unreadable date is answered with Ok and leaves the earlier time in place.
  ASSERT_EQ(enc.SetOption("rec_timestamp", ""), Ok);
  EXPECT_EQ(c.recording_time, 1262401445);
  ASSERT_EQ(enc.SetOption("rec_timestamp", "garbage"), Ok);
  EXPECT_EQ(c.recording_time, 1262401445);
  ASSERT_EQ(enc.SetOption("str_title", "A title"), Ok);
  ASSERT_EQ(enc.SetOption("str_author", "Someone"), Ok);
  // Integers are read from the front: leading spaces are skipped and reading stops at the first
  // character that is no digit, so this gives 1999, while "x7" gives 0.
  ASSERT_EQ(enc.SetOption("year", "  1999 and more"), Ok);
  ASSERT_EQ(enc.SetOption("track", "x7"), Ok);
  ASSERT_EQ(enc.SetOption("vol", "-20"), Ok);
  ASSERT_EQ(enc.SetOption("mux_preload", "0.44"), Ok);
  ASSERT_EQ(enc.SetOption("audio_language", "eng"), Ok);
  // A second language replaces the first; they are not collected.
  ASSERT_EQ(enc.SetOption("audio_language", "fra"), Ok);
  ASSERT_EQ(enc.SetOption("bitexact", "1"), Ok);
  EXPECT_EQ(c.title, "A title");
  EXPECT_EQ(c.author, "Someone");
  EXPECT_EQ(c.year, 1999);
  EXPECT_EQ(c.track, 0);
  EXPECT_EQ(c.volume, -20);
  EXPECT_FLOAT_EQ(c.mux_preload, 0.44f);
  EXPECT_EQ(*c.audio_language, "fra");
}

TEST(EncoderOptions, VideoAndAudioOffSwitches) {
  EncoderImpl enc("a.avi");
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  // The value counts, not the mere presence of the option: "0" leaves video on.
  ASSERT_EQ(enc.SetOption("vn", "0"), Ok);
  EXPECT_EQ(enc.Config().has_video, 1);
  ASSERT_EQ(enc.SetOption("vn", "1"), Ok);
  EXPECT_EQ(enc.Config().has_video, 0);
  EXPECT_EQ(enc.Config().video_codec_id, AV_CODEC_ID_NONE);
  // Switching off is not final, since choosing a codec again turns the stream back on.
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  EXPECT_EQ(enc.Config().has_video, 1);
  ASSERT_EQ(enc.SetAudioCodec("mp2"), Ok);
  ASSERT_EQ(enc.SetOption("an", "1"), Ok);
  EXPECT_EQ(enc.Config().has_audio, 0);
}

TEST(EncoderOptions, GenericPathIntoTheHolders) {
  EncoderImpl enc("a.avi");
  ASSERT_EQ(enc.SetOption("gop_size", "12"), Ok);
  EXPECT_EQ(HolderInt(enc.CodecHolder(0), "g"), 12);
  // The name is remembered in FFmpeg's own spelling, "g", and not as the alias that was passed in.
  EXPECT_EQ(enc.RememberedOptions().count("g"), 1u);
  EXPECT_EQ(enc.RememberedOptions().count("gop_size"), 0u);

  // The leading v limits the option to the video holder; what FFmpeg is given and what is
  // remembered is plain "b".
  ASSERT_EQ(enc.SetOption("vb", "1000000"), Ok);
  EXPECT_EQ(HolderInt(enc.CodecHolder(0), "b"), 1000000);
  EXPECT_EQ(HolderInt(enc.CodecHolder(1), "b"), 128000);  // only the video holder
  EXPECT_EQ(enc.RememberedOptions().count("b"), 1u);

  // Without a prefix for the kind of stream, the value goes to the video and the audio holder
  // alike.
  ASSERT_EQ(enc.SetOption("maxrate", "2000000"), Ok);
  EXPECT_EQ(HolderInt(enc.CodecHolder(0), "maxrate"), 2000000);
  EXPECT_EQ(HolderInt(enc.CodecHolder(1), "maxrate"), 2000000);

  ASSERT_EQ(enc.SetOption("packetsize", "2324"), Ok);  // a container option
  EXPECT_EQ(HolderText(enc.FormatHolder(), "packetsize"), "2324");
  EXPECT_EQ(enc.RememberedOptions().count("packetsize"), 1u);

  // A value the option refuses changes neither the holder nor the names.
  ASSERT_EQ(enc.SetOption("qmax", "2000"), Ok);
  EXPECT_EQ(HolderInt(enc.CodecHolder(0), "qmax"), 31);
  EXPECT_EQ(enc.RememberedOptions().count("qmax"), 0u);

  // A name nothing knows: 0, nothing changed, nothing remembered.
  const size_t before = enc.RememberedOptions().size();
  EXPECT_EQ(enc.SetOption("no_such_option", "5"), Ok);
  // The same unknown name gives -1 here and Ok from SetOption, so a caller that must know whether
  // an option was found needs this call.
  EXPECT_EQ(enc.SetGenericOption("no_such_option", "5"), -1);
  EXPECT_EQ(enc.RememberedOptions().size(), before);
  EXPECT_EQ(enc.SetGenericOption("", "5"), -1);
}

TEST(EncoderOptions, ScalerFlagsAreProcessWide) {
  EncoderImpl enc("a.avi");
  // Kept for the last line of the test: the flags are static, and a changed value would reach
  // later tests in the same process.
  const int32_t old = ScalerFlags::GetFlags();
  ASSERT_EQ(enc.SetGenericOption("sws_flags", "4"), 0);
  EXPECT_EQ(ScalerFlags::GetFlags(), 4);
  EXPECT_EQ(enc.RememberedOptions().count("sws_flags"), 1u);
  // Text that cannot be read as flags is refused, and the 4 set before stays.
  EXPECT_EQ(enc.SetGenericOption("sws_flags", "nonsense"), -1);
  EXPECT_EQ(ScalerFlags::GetFlags(), 4);
  ScalerFlags::SetFlags(std::to_string(old).c_str());
}

TEST(EncoderOptions, PrivateOptionsOfTheChosenEncodersWaitForOpen) {
  VEXLO_SKIP_WITHOUT_ENCODER("libx264");
  EncoderImpl enc("a.mp4");
  // No encoder chosen yet: nobody knows "preset".
  EXPECT_EQ(enc.SetGenericOption("preset", "fast"), -1);
  ASSERT_EQ(enc.SetVideoCodec("libx264"), Ok);
  EXPECT_EQ(enc.SetGenericOption("preset", "ultrafast"), 0);
  EXPECT_EQ(enc.SetGenericOption("crf", "23"), 0);
  EXPECT_EQ(enc.SetGenericOption("crf", "abc"), -1);  // refused by the encoder's option
  const auto& video = enc.PrivateOptions(PrivateScope::VideoEncoder);
  EXPECT_EQ(video.at("preset"), "ultrafast");
  // The refused "abc" did not overwrite the 23 given before it.
  EXPECT_EQ(video.at("crf"), "23");
  // Private options have their own store, so they must not appear among the remembered general
  // names as well.
  EXPECT_EQ(enc.RememberedOptions().count("preset"), 0u);
  // The container's private options follow the same rule: the mpeg muxer is chosen before its
  // muxrate is set.
  ASSERT_EQ(enc.SetOutputFormat("mpeg"), Ok);
  EXPECT_EQ(enc.SetGenericOption("muxrate", "10080000"), 0);
  EXPECT_EQ(enc.PrivateOptions(PrivateScope::Container).at("muxrate"), "10080000");
}

TEST(EncoderOptions, DebugRaisesTheLogLevel) {
  // The log level is global to FFmpeg, so it is saved here and set back at the end.
  const int old = av_log_get_level();
  EncoderImpl enc("a.avi");
  ASSERT_EQ(enc.SetOption("debug", "0"), Ok);
  EXPECT_EQ(av_log_get_level(), old);
  ASSERT_EQ(enc.SetOption("debug", "1"), Ok);
  EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
  av_log_set_level(old);
}

// ---------------------------------------------------------------------------------------------------------
// Presets.

struct PresetFixture : ::testing::Test {
  EncoderImpl enc{"a.mpg"};
  const EncoderConfig& c() const { return enc.Config(); }
  std::string Video(const char* name) const { return HolderText(enc.CodecHolder(0), name); }
  // Starts from values the presets replace: a codec of mpeg4 and a bit rate of 1000 make a
  // preset's changes visible. The rate of 25 lets a preset name without a prefix resolve to PAL. A
  // failed ASSERT here keeps GoogleTest from running the test body.
  void SetUp() override {
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    ASSERT_EQ(enc.SetVideoParams(720, 576, 1000, 25, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  }
};
using Presets = PresetFixture;

TEST_F(Presets, PalVcd) {
  ASSERT_EQ(enc.SetOption("target_format", "pal-vcd"), Ok);
  EXPECT_EQ(c().frame_rate_num, 25);
  EXPECT_EQ(c().frame_rate_den, 1);
  EXPECT_DOUBLE_EQ(c().frame_duration, 0.04);
  EXPECT_EQ(Video("g"), "15");
  EXPECT_EQ(c().video_bit_rate, 1150000);
  EXPECT_EQ(Video("maxrate"), "1150000");
  EXPECT_EQ(Video("minrate"), "1150000");
  EXPECT_EQ(Video("bufsize"), "327680");
  EXPECT_EQ(c().audio_bit_rate, 224000);
  EXPECT_EQ(c().sample_rate, 44100);
  EXPECT_FLOAT_EQ(c().mux_preload, 0.44f);
  // The preset overrides the mpeg4 encoder that SetUp had chosen.
  EXPECT_STREQ(c().video_codec->name, "mpeg1video");
  EXPECT_STREQ(c().audio_codec->name, "mp2");
  EXPECT_STREQ(c().container->name, "vcd");
  // The two mux settings live in different places: packetsize is a general format option on the
  // holder, muxrate is private to the chosen container.
  EXPECT_EQ(HolderText(enc.FormatHolder(), "packetsize"), "2324");
  EXPECT_EQ(enc.PrivateOptions(PrivateScope::Container).at("muxrate"), "1411200");
  EXPECT_EQ(enc.GetWidth(), 0);  // no size change; no fitter before Open
  EXPECT_EQ(c().destination_width, 720);
}

TEST_F(Presets, VcdByFrameRateUsesNtsc) {
  // With no prefix in the preset name, the norm comes from this rate: 30000/1001 selects NTSC and
  // a group of 18 pictures, where 25 would select PAL and 15.
  ASSERT_EQ(enc.SetVideoParams(352, 240, 1000, 30000.0 / 1001, 352, 240, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.SetOption("target_format", "vcd"), Ok);
  EXPECT_EQ(Video("g"), "18");
  // The preset stores the exact fraction; the three-decimal text of the rate, 29.970, would have
  // given 2997/100.
  EXPECT_EQ(c().frame_rate_num, 30000);
  EXPECT_EQ(c().frame_rate_den, 1001);
}

TEST_F(Presets, SvcdSetsScanOffsetOnTheMpeg2Encoder) {
  ASSERT_EQ(enc.SetOption("target_format", "pal-svcd"), Ok);
  EXPECT_STREQ(c().video_codec->name, "mpeg2video");
  // scan_offset is private to the MPEG-2 encoder, so the preset has to choose that encoder before
  // it sets the option.
  EXPECT_EQ(enc.PrivateOptions(PrivateScope::VideoEncoder).at("scan_offset"), "1");
  EXPECT_EQ(Video("maxrate"), "2516000");
  EXPECT_EQ(Video("bufsize"), "1835008");
}

TEST_F(Presets, Dvd) {
  ASSERT_EQ(enc.SetOption("target_format", "pal-dvd"), Ok);
  EXPECT_STREQ(c().audio_codec->name, "ac3");
  EXPECT_STREQ(c().container->name, "dvd");
  EXPECT_EQ(c().video_bit_rate, 6000000);
  EXPECT_EQ(c().sample_rate, 48000);
  EXPECT_EQ(c().audio_bit_rate, 448000);
  EXPECT_EQ(HolderText(enc.FormatHolder(), "packetsize"), "2048");
  EXPECT_EQ(enc.PrivateOptions(PrivateScope::Container).at("muxrate"), "10080000");
}

// Three presets run on one object, which shows that a later preset replaces the pixel layout left
// by an earlier one.
TEST_F(Presets, NtscDvAndPalDv50) {
  ASSERT_EQ(enc.SetOption("target_format", "ntsc-dv"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUV411P);
  EXPECT_EQ(c().sample_rate, 48000);
  EXPECT_EQ(c().channels, 2);
  EXPECT_STREQ(c().container->name, "dv");
  EXPECT_EQ(c().frame_rate_num, 30000);
  ASSERT_EQ(enc.SetOption("target_format", "pal-dv50"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUV422P);
  ASSERT_EQ(enc.SetOption("target_format", "pal-dv"), Ok);
  EXPECT_EQ(c().pixel_format, AV_PIX_FMT_YUV420P);
}

// Sets the same video bit rate as the DVD preset but leaves the codec and container as they were.
// The group of 15 pictures follows from the PAL rate set in SetUp.
TEST_F(Presets, DvdLowsizeChoosesNothing) {
  ASSERT_EQ(enc.SetOption("target_format", "dvd-lowsize"), Ok);
  EXPECT_STREQ(c().video_codec->name, "mpeg4");
  EXPECT_EQ(c().container, nullptr);
  EXPECT_EQ(c().audio_codec_id, AV_CODEC_ID_NONE);
  EXPECT_EQ(c().video_bit_rate, 6000000);
  EXPECT_EQ(Video("maxrate"), "9000000");
  EXPECT_EQ(Video("g"), "15");
}

TEST_F(Presets, UnknownPresetChangesNothing) {
  // The list covers an unknown name with and without a prefix, an empty name, and a prefix with
  // nothing after it.
  for (const char* name : {"pal-laserdisc", "laserdisc", "", "pal-"}) {
    EXPECT_EQ(enc.SetOption("target_format", name), IncorrectArguments) << name;
  }
  EXPECT_STREQ(c().video_codec->name, "mpeg4");
  EXPECT_EQ(c().video_bit_rate, 1000);
  EXPECT_EQ(c().container, nullptr);
  // An empty set shows that the name is refused before the first option, such as "g", is written.
  EXPECT_TRUE(enc.RememberedOptions().empty());
}

TEST_F(Presets, RateOfNoNormNeedsAPrefix) {
  // 30 is neither 25 nor 30000/1001, so no norm can be derived and the bare name is refused; a
  // prefix such as "film-" names the norm itself and replaces the rate.
  ASSERT_EQ(enc.SetVideoParams(720, 576, 1000, 30, 720, 576, 5, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  EXPECT_EQ(enc.SetOption("target_format", "dvd"), IncorrectArguments);
  EXPECT_STREQ(c().video_codec->name, "mpeg4");
  ASSERT_EQ(enc.SetOption("target_format", "film-dvd"), Ok);
  EXPECT_EQ(c().frame_rate_num, 24000);
  EXPECT_EQ(Video("g"), "18");
}

}  // namespace
}  // namespace vexlo
