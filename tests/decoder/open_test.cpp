// The Decoder object's own rules, seen from inside: options reaching FFmpeg's contexts, stream
// selection, the thread rule, channel handling, and the clocks of the packet stamps.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "decoder_test_util.h"

namespace vexlo {
namespace {

using test::Fixture;

std::unique_ptr<DecoderImpl> Make(const std::string& path, PixelTypeCode type = PixelI420) {
  auto d = std::make_unique<DecoderImpl>(path.c_str());
  DecodeParams p{};
  p.decodeVideo = p.decodeAudio = 1;
  p.pixelType = type;
  d->SetDecodeParams(&p);
  return d;
}

std::string TwoByTwo() {
  return Fixture("open_2v2a.mkv",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i testsrc=size=80x32:rate=10:duration=1 "
                 "-f lavfi -i sine=sample_rate=44100:duration=1 -f lavfi -i sine=sample_rate=22050:duration=1 "
                 "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a mp2 -ac:a:1 1");
}

TEST(DecoderOptions, CodecAndContainerOptionsReachTheirContexts) {
  auto d = Make(test::Mpeg2Clip());
  EXPECT_EQ(d->SetOption("skip_frame", "nokey"), Ok);
  EXPECT_EQ(d->SetOption("lowres", "1"), Ok);
  EXPECT_EQ(d->SetOption("lowres", "0"), Ok);  // the second value is the one applied
  EXPECT_EQ(d->SetOption("probesize", "123456"), Ok);
  ASSERT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->Reader().VideoCodec()->skip_frame, AVDISCARD_NONKEY);
  EXPECT_EQ(d->Reader().VideoCodec()->lowres, 0);
  EXPECT_EQ(d->Reader().FormatContext()->probesize, 123456);
}

TEST(DecoderOptions, UnknownOrUnparsableOptionsAreRefusedAndNotRecorded) {
  auto d = Make(test::Mpeg2Clip());
  EXPECT_EQ(d->SetOption("no_such_option", "1"), IncorrectArguments);
  EXPECT_EQ(d->SetOption("lowres", "not a number"), IncorrectArguments);
  EXPECT_EQ(d->SetOption(nullptr, "1"), IncorrectArguments);
  ASSERT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->Reader().VideoCodec()->lowres, 0);
}

TEST(DecoderOptions, DeinterlaceSwitchAndPackedLayoutFallback) {
  auto d = Make(test::Mpeg2Clip(), PixelBGR24);
  EXPECT_EQ(d->SetOption("do_deinterlace", "1"), Ok);  // closed: effective at the next open
  EXPECT_TRUE(d->Reader().Deinterlacing());
  ASSERT_EQ(d->Open(), Ok);
  ASSERT_EQ(d->Reader().DecodeNextVideoFrame(), Ok);
  EXPECT_EQ(d->Reader().PrepareOutputPicture(), Ok);
  EXPECT_FALSE(d->Reader().Deinterlacing());  // packed layouts switch it off for good
  EXPECT_EQ(d->SetOption("do_deinterlace", "abc"), Ok);
  EXPECT_FALSE(d->Reader().Deinterlacing());
}

TEST(DecoderOptions, DeinterlacedPlanarPicturesDifferFromPlainOnes) {
  const std::string path = Fixture(
      "open_interlaced.mpg",
      "-f lavfi -i testsrc2=size=96x64:rate=25:duration=0.4 -vf tinterlace=4 -c:v mpeg2video -flags +ilme+ildct");
  auto plain = Make(path);
  auto filtered = Make(path);
  filtered->SetOption("do_deinterlace", "1");
  ASSERT_EQ(plain->Open(), Ok);
  ASSERT_EQ(filtered->Open(), Ok);
  ASSERT_EQ(plain->Reader().DecodeNextVideoFrame(), Ok);
  ASSERT_EQ(filtered->Reader().DecodeNextVideoFrame(), Ok);
  ASSERT_EQ(plain->Reader().PrepareOutputPicture(), Ok);
  ASSERT_EQ(filtered->Reader().PrepareOutputPicture(), Ok);
  EXPECT_TRUE(filtered->Reader().Deinterlacing());
  const auto a = test::PackPicture(plain->Reader().CurrentPicture(), PixelI420, 96, 64);
  const auto b = test::PackPicture(filtered->Reader().CurrentPicture(), PixelI420, 96, 64);
  EXPECT_NE(a, b);
}

TEST(DecoderOpen, OpenTwiceAndBadInputs) {
  auto d = Make(test::Mpeg2Clip());
  EXPECT_EQ(d->Close(), Ok);  // never opened
  EXPECT_EQ(d->Open(), Ok);
  AVFormatContext* first = d->Reader().FormatContext();
  EXPECT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->Reader().FormatContext(), first);
  EXPECT_EQ(d->GetState(), Stopped);

  auto missing = Make("/nonexistent/file.mp4");
  EXPECT_EQ(missing->Open(), FileOpenError);
  DecoderImpl unnamed(nullptr);
  EXPECT_EQ(unnamed.Open(), FileOpenError);
  MediaInfo info;
  EXPECT_EQ(unnamed.GetMediaInfo(&info), Ok);  // the failed probe is not repeated

  auto bad_type = Make(test::Mpeg2Clip(), 6);
  EXPECT_EQ(bad_type->Open(), IncorrectArguments);
  EXPECT_FALSE(bad_type->IsOpen());

  const std::string text = test::OutputPath("not_media.mp4");
  std::FILE* f = std::fopen(text.c_str(), "wb");
  std::fputs("this is not a media file at all, just some words\n", f);
  std::fclose(f);
  auto not_media = Make(text);
  const ResultCode rc = not_media->Open();
  EXPECT_TRUE(rc == FileOpenError || rc == FormatNotSupported) << rc;
}

TEST(DecoderOpen, SelectionByNumberReopens) {
  auto d = Make(TwoByTwo());
  ASSERT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->Info().videoCount, 2);
  EXPECT_EQ(d->Info().audioCount, 2);
  const int first_video = d->Reader().VideoCodec() ? d->Reader().FormatContext()->streams[0]->index : -1;
  EXPECT_EQ(first_video, 0);
  EXPECT_TRUE(d->SelectVideoStream(1));
  EXPECT_TRUE(d->IsOpen());
  EXPECT_EQ(d->Reader().VideoCodec()->width, 80);
  EXPECT_TRUE(d->SelectAudioStream(1));
  EXPECT_EQ(d->Reader().AudioSampleRate(), 22050);
  EXPECT_EQ(d->Reader().AudioChannels(), 1);
  EXPECT_FALSE(d->SelectVideoStream(2));
  EXPECT_FALSE(d->SelectVideoStream(-1));
  EXPECT_EQ(d->SelectedVideo(), 1);
  EXPECT_TRUE(d->IsOpen());  // still reopened with the old selection
  EXPECT_EQ(d->Reader().VideoCodec()->width, 80);
}

TEST(DecoderOpen, MjpegForcesOneThreadForGood) {
  auto d = Make(Fixture(
      "open_mjpeg_pcm.avi",
      "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -f lavfi -i sine=duration=0.4 -c:v mjpeg -c:a pcm_s16le"));
  EXPECT_EQ(d->ThreadCount(), 2);
  ASSERT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->ThreadCount(), 1);
  EXPECT_EQ(d->Reader().VideoCodec()->thread_count, 1);
  d->Close();
  ASSERT_EQ(d->Open(), Ok);
  EXPECT_EQ(d->Reader().AudioCodec()->thread_count, 1);
}

// Sound of any codec and channel count opens and is delivered as stereo; the record keeps the stream's
// own count. Sound that is not to be decoded is not opened at all.
TEST(DecoderOpen, SixChannels) {
  const std::string six_aac = Fixture("open_6ch.m4a", "-f lavfi -i sine=duration=0.5 -ac 6 -c:a aac");
  auto aac = Make(six_aac);
  ASSERT_EQ(aac->Open(), Ok);
  EXPECT_EQ(aac->Info().audio[0].channels, 6);
  EXPECT_EQ(aac->Reader().AudioChannels(), 2);
  ASSERT_EQ(aac->Reader().DecodeNextAudioChunk(), Ok);
  EXPECT_EQ(aac->Reader().AudioBytes() % 4, 0);
  auto silent = std::make_unique<DecoderImpl>(six_aac.c_str());
  DecodeParams pictures_only{};
  pictures_only.decodeVideo = 1;
  pictures_only.pixelType = PixelI420;
  silent->SetDecodeParams(&pictures_only);
  ASSERT_EQ(silent->Open(), Ok);
  EXPECT_FALSE(silent->Reader().HasAudio());
  EXPECT_EQ(silent->Reader().AudioCodec(), nullptr);
  auto ac3 = Make(Fixture("open_6ch.ac3", "-f lavfi -i sine=duration=0.5 -ac 6 -c:a ac3"));
  ASSERT_EQ(ac3->Open(), Ok);
  EXPECT_EQ(ac3->Info().audio[0].channels, 6);
  EXPECT_EQ(ac3->Reader().AudioChannels(), 2);
  ASSERT_EQ(ac3->Reader().DecodeNextAudioChunk(), Ok);
  EXPECT_EQ(ac3->Reader().AudioBytes(), 1536 * 2 * 2);  // one AC-3 frame of stereo
  // DTS ignores the down-mix request without embedded coefficients: the conversion mixes it down.
  auto dts = Make(Fixture("open_6ch.dts", "-f lavfi -i sine=sample_rate=48000:duration=0.5 -ac 6 -c:a dca -strict -2"));
  ASSERT_EQ(dts->Open(), Ok);
  EXPECT_EQ(dts->Info().audio[0].channels, 6);
  EXPECT_EQ(dts->Reader().AudioChannels(), 2);
  ASSERT_EQ(dts->Reader().DecodeNextAudioChunk(), Ok);
  EXPECT_EQ(dts->Reader().AudioBytes(), 512 * 2 * 2);  // one DTS frame of stereo
}

TEST(DecoderInfo, DurationIsTruncatedToWholeMilliseconds) {
  EXPECT_EQ(DecoderImpl::DurationMs(10000999), 10000);
  EXPECT_EQ(static_cast<double>(DecoderImpl::DurationMs(10000999)) / 1000.0, 10.0);
  EXPECT_EQ(DecoderImpl::DurationMs(AV_NOPTS_VALUE), 0);
  EXPECT_EQ(DecoderImpl::DurationMs(999), 0);
}

// The names of codecs without a decoder: the codec's own name, else the FourCC.
TEST(DecoderInfo, CodecNamesWithoutDecoder) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  char name[32];
  par->codec_id = AV_CODEC_ID_NONE;
  par->codec_tag = MKTAG('X', 'V', 'I', 'D');
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "XVID / 0x44495658");
  par->codec_tag = 1;
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "0x0001");
  par->codec_tag = 0x123456;
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "0x123456");
  par->codec_id = AV_CODEC_ID_MPEG2TS;
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "mpeg2ts");
  par->codec_id = AV_CODEC_ID_MP3;
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "mp3");  // the decoder is "mp3float"
  par->codec_id = AV_CODEC_ID_MP2;
  DecoderImpl::MakeCodecName(par, name);
  EXPECT_STREQ(name, "mp2");
  avcodec_parameters_free(&par);
}

TEST(DecoderClocks, TickConversions) {
  EXPECT_EQ(StreamReader::TicksToMs(90000, 1, 90000), 1000);
  EXPECT_EQ(StreamReader::TicksToMs(12345, 1, 0), 0);
  EXPECT_EQ(StreamReader::MsToTicks(1000, 1, 90000), 90000);
  EXPECT_EQ(StreamReader::MsToTicks(777, 0, 25), 0);
}

// Crafted packets stamped by a Decoder opened on an MPEG-PS file (time base 1/90000, stereo 44.1 kHz).
class ClockStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = Make(test::Mpeg2Clip());
    ASSERT_EQ(d_->Open(), Ok);
  }
  void Stamp(bool video, int64_t dts, int64_t pts) {
    PacketQueue& q = video ? d_->Reader().VideoQueue() : d_->Reader().AudioQueue();
    q.Clear();
    av_new_packet(packet_.get(), 8);
    packet_->dts = dts;
    packet_->pts = pts;
    q.PushBack(packet_.get());
    EXPECT_EQ(d_->Reader().StampHeadPacket(video), Ok);
  }
  std::unique_ptr<DecoderImpl> d_;
  ff::PacketPtr packet_{av_packet_alloc()};
};

TEST_F(ClockStamps, VideoTimestamps) {
  Stamp(true, 900, 900);
  EXPECT_EQ(d_->Reader().VideoFirst(), 10);
  EXPECT_EQ(d_->Reader().VideoClock(), 0);
  Stamp(true, 4500, 4500);
  EXPECT_EQ(d_->Reader().VideoClock(), 40);
  Stamp(true, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
  EXPECT_EQ(d_->Reader().VideoClock(), 80);  // 25 frames per second: one frame
}

TEST_F(ClockStamps, AudioSampleCounting) {
  d_->Reader().SetAudioBytesForTest(4608);
  Stamp(false, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
  EXPECT_EQ(d_->Reader().AudioClock(), 26);
  // With a video stream open a first packet at time 0 is believed.
  Stamp(false, 0, 0);
  EXPECT_FALSE(d_->Reader().AudioStampsUnreliable());
}

// Stamps near the ends of the 64-bit range, as damaged files carry them, keep the clocks in a range in
// which their differences still hold (the sanitizer build finds any overflow on the way).
TEST_F(ClockStamps, DamagedTimestampsStayInRange) {
  constexpr int64_t kLimit = int64_t{1} << 61;
  for (int64_t dts : {INT64_MAX - 5, INT64_MIN + 5, int64_t{900}}) {
    Stamp(true, dts, dts);
    EXPECT_LE(d_->Reader().VideoClock(), kLimit) << dts;
    EXPECT_GE(d_->Reader().VideoClock(), -kLimit) << dts;
    Stamp(false, dts, dts);
    EXPECT_LE(d_->Reader().AudioClock(), kLimit) << dts;
    EXPECT_GE(d_->Reader().AudioClock(), -kLimit) << dts;
  }
  EXPECT_EQ(StreamReader::TicksToMs(INT64_MAX, 1001, 1), kLimit);
  EXPECT_EQ(StreamReader::MsToTicks(INT64_MIN, 1, 90000), -kLimit);
}

TEST(DecoderClocksAudioOnly, FirstPacketAtZeroMeansSampleCounting) {
  auto d = Make(Fixture("open_sound.wav", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2 -c:a pcm_s16le"));
  ASSERT_EQ(d->Open(), Ok);
  ff::PacketPtr p(av_packet_alloc());
  av_new_packet(p.get(), 8);
  p->dts = p->pts = 0;
  d->Reader().AudioQueue().PushBack(p.get());
  d->Reader().StampHeadPacket(false);
  EXPECT_TRUE(d->Reader().AudioStampsUnreliable());
  d->Reader().AudioQueue().Clear();
  d->Reader().SetAudioBytesForTest(44100 * 4);  // one second of stereo
  av_new_packet(p.get(), 8);
  p->dts = p->pts = 5000;  // ignored from now on
  d->Reader().AudioQueue().PushBack(p.get());
  d->Reader().StampHeadPacket(false);
  EXPECT_EQ(d->Reader().AudioClock(), 1000);
}

}  // namespace
}  // namespace vexlo
