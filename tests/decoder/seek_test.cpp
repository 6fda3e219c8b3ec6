// Seeking: the picture handed over against the framemd5 list, the refusals, the audio-only scan and the
// forward and backward scans taken when the container refuses a seek.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "decoder_test_util.h"

namespace vexlo {
namespace {

using test::Collector;

// 8 s of noisy pictures (every one unique) at 25 a second, 64×48, in H.264 with B-pictures.
constexpr const char* kNoisyH264 =
    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=8,noise=alls=40:allf=t -c:v libx264 -bf 3";

// A Decoder of I420 pictures on `path`, with `threads` decoder threads (none: its default), not yet open.
std::unique_ptr<DecoderImpl> I420Decoder(const std::string& path, const char* threads = nullptr) {
  auto d = std::make_unique<DecoderImpl>(path.c_str());
  DecodeParams p = Collector::Params(PixelI420);
  d->SetDecodeParams(&p);
  if (threads != nullptr) {
    EXPECT_EQ(d->SetOption("threads", threads), Ok);
  }
  return d;
}

// A seek that succeeds and hands over exactly one picture, the collector's only one afterwards.
::testing::AssertionResult SeeksToOnePicture(DecoderImpl& d, double target) {
  Collector::Reset(PixelI420, 64, 48);
  if (!d.Seek(target)) return ::testing::AssertionFailure() << "the seek to " << target << " failed";
  const size_t handed = Collector::Get().pictures.size();
  if (handed != 1) return ::testing::AssertionFailure() << "the seek to " << target << " handed over " << handed;
  return ::testing::AssertionSuccess();
}

// The index of the listed frame whose MD5 the last delivered picture has, or -1.
int FrameIndex(const std::vector<std::string>& list) {
  const auto& pictures = Collector::Get().pictures;
  return pictures.empty() ? -1 : test::FrameIndexOf(list, pictures.back().md5);
}

// The pictures (start time, MD5) of a run over the 0.4 s from `start`; the range is cleared after.
std::vector<std::pair<double, std::string>> RangedRun(DecoderImpl& d, double start) {
  Collector::Reset(PixelI420, 64, 48);
  EXPECT_EQ(d.SetTimeRange(start, start + 0.4), Ok);
  EXPECT_EQ(d.Decode(), VideoEndReached) << start;
  EXPECT_EQ(d.SetTimeRange(-1.0, -1.0), Ok);
  std::vector<std::pair<double, std::string>> run;
  for (const auto& picture : Collector::Get().pictures) run.emplace_back(picture.start, picture.md5);
  return run;
}

class SeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::LongClip();
    frames_ = test::FrameMd5s(path_, "yuv420p");
    ASSERT_EQ(frames_.size(), 300u);
    decoder_ = I420Decoder(path_);
    Collector::Reset(PixelI420, 64, 48);
  }
  std::string path_;
  std::vector<std::string> frames_;
  std::unique_ptr<DecoderImpl> decoder_;
};

TEST_F(SeekTest, DeliversThePictureAtTheTarget) {
  double position = -1.0;
  EXPECT_FALSE(decoder_->GetPosition(&position));
  ASSERT_EQ(decoder_->Open(), Ok);
  ASSERT_TRUE(decoder_->GetPosition(&position));
  EXPECT_EQ(position, 0.0);
  for (double target : {6.0, 2.4, 9.96, 0.5}) {
    ASSERT_TRUE(SeeksToOnePicture(*decoder_, target));
    EXPECT_NEAR(FrameIndex(frames_), target * 25.0, 1.01) << target;
    EXPECT_NEAR(Collector::Get().pictures[0].start, target, 0.041) << target;
    ASSERT_TRUE(decoder_->GetPosition(&position));
    EXPECT_NEAR(position, target, 0.081) << target;
  }
  EXPECT_EQ(decoder_->GetState(), Stopped);
}

TEST_F(SeekTest, RefusesBeyondTheDurationAndClampsBeforeTheStart) {
  ASSERT_EQ(decoder_->Open(), Ok);
  EXPECT_FALSE(decoder_->Seek(12.001));
  EXPECT_TRUE(decoder_->Seek(12.0));
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_TRUE(decoder_->Seek(-5.0));
  ASSERT_EQ(Collector::Get().pictures.size(), 1u);
  EXPECT_LE(FrameIndex(frames_), 1);
  EXPECT_GE(FrameIndex(frames_), 0);
}

// Times no millisecond count can hold: refused, or clamped to the start, never converted blindly.
TEST_F(SeekTest, TargetsBeyondAnyCount) {
  ASSERT_EQ(decoder_->Open(), Ok);
  EXPECT_FALSE(decoder_->Seek(std::nan("")));
  EXPECT_FALSE(decoder_->Seek(HUGE_VAL));
  Collector::Reset(PixelI420, 64, 48);
  EXPECT_TRUE(decoder_->Seek(-1e300));
  EXPECT_LE(FrameIndex(frames_), 1);
  // The same targets as a time range: a start past the end refuses the run, no start is a number.
  for (double start : {1e300, std::nan("")}) {
    ASSERT_EQ(decoder_->SetTimeRange(start, -1.0), Ok);
    Collector::Reset(PixelI420, 64, 48);
    EXPECT_EQ(decoder_->Decode(), IncorrectArguments) << start;
    EXPECT_TRUE(Collector::Get().pictures.empty()) << start;
  }
}

TEST_F(SeekTest, ClosedDecoderRefuses) { EXPECT_FALSE(decoder_->Seek(1.0)); }

// With the container's seek out of the picture the scan decodes forward, or reopens for a target behind.
TEST_F(SeekTest, ScansWhenTheContainerRefuses) {
  ASSERT_EQ(decoder_->Open(), Ok);
  ASSERT_EQ(decoder_->Reader().DecodeNextVideoFrame(), Ok);  // primes the bases, as a seek does first
  ASSERT_EQ(decoder_->ScanVideoToTarget(6000), Ok);
  EXPECT_NEAR(static_cast<double>(decoder_->Reader().VideoClock()), 6000.0, 40.0);
  ASSERT_EQ(decoder_->Reader().PrepareOutputPicture(), Ok);
  Collector::Picture(0, 0, decoder_->Reader().CurrentPicture());
  // The scan stops within a frame of the target; the decoder gives its pictures one packet late.
  EXPECT_NEAR(FrameIndex(frames_), 150.0, 2.0);
  ASSERT_EQ(decoder_->ScanVideoToTarget(1000), Ok);  // behind: reopen and scan from the start
  EXPECT_TRUE(decoder_->IsOpen());
  EXPECT_NEAR(static_cast<double>(decoder_->Reader().VideoClock()), 1000.0, 40.0);
  EXPECT_EQ(decoder_->ScanVideoToTarget(20000), IncorrectArguments);
}

// H.264 with B-pictures and frame threads gives its pictures several packets late; the seek still
// lands on the picture at the target, and hands it over with that time.
TEST(SeekDelayed, H264WithBPicturesLandsOnTheTarget) {
  const std::string path = test::Fixture("seek_h264_noisy.mp4", std::string(kNoisyH264) + " -g 25");
  const auto frames = test::FrameMd5s(path, "yuv420p");
  ASSERT_EQ(frames.size(), 200u);
  const auto d = I420Decoder(path);
  ASSERT_EQ(d->Open(), Ok);
  for (double target : {2.0, 4.4, 6.0, 0.2, 7.5}) {
    ASSERT_TRUE(SeeksToOnePicture(*d, target));
    EXPECT_NEAR(FrameIndex(frames), target * 25.0, 1.01) << target;
    EXPECT_NEAR(Collector::Get().pictures[0].start, target, 0.041) << target;
  }
}

// Far from its target a seek leaves out the H.264 pictures nothing refers to, and sends whatever it
// cannot be sure of. Whichever way a stream is written (every B-picture unreferenced, B-pictures
// referenced in a pyramid, SEI in every picture so that none is left out, start codes in MPEG-TS), the
// picture a seek hands over is exactly the first the command line shows at or after the target, at
// every thread count, up to the last one.
// Key frames at 0 s and 4 s only, so that most targets are decoded to from far off; the B-pyramid
// setting follows.
constexpr const char* kKeysAt0And4 = " -g 100 -x264-params scenecut=0:b-pyramid=";

TEST(SeekExact, H264SeeksHandOverTheCommandLinesPicture) {
  // The last stream has a key frame among the last six pictures as well, which a decoder with many
  // frame threads still holds when the input ends.
  const std::string keys = kKeysAt0And4;
  const struct {
    const char* name;
    std::string options;
  } streams[] = {
      {"seekx_unreferenced_b.mp4", keys + "none"},
      {"seekx_pyramid.mkv", keys + "normal"},
      {"seekx_sei_every_picture.mp4", keys + "none:nal-hrd=vbr:vbv-maxrate=800:vbv-bufsize=800"},
      {"seekx_start_codes.ts", keys + "none"},
      {"seekx_late_key_frame.ts", keys + "none -force_key_frames 4,7.76"},
  };
  for (const auto& stream : streams) {
    const std::string path = test::Fixture(stream.name, kNoisyH264 + stream.options);
    const auto frames = test::FrameMd5s(path, "yuv420p");
    ASSERT_EQ(frames.size(), 200u) << stream.name;
    for (const char* threads : {"1", "2", "16"}) {
      SCOPED_TRACE(std::string(stream.name) + ", threads " + threads);
      const auto d = I420Decoder(path, threads);
      ASSERT_EQ(d->Open(), Ok);
      // From the start of the Decoder just opened; past, at and just before the key frame at 4 s (in
      // MP4 its decoding time, the index's, comes before 3.96); and just behind the picture last handed
      // over.
      for (double target : {0.0, 3.96, 7.4, 1.0, 5.52, 5.5, 3.0, 7.96, 2.2, 6.0, 4.04, 4.0, 3.92, 4.2}) {
        ASSERT_TRUE(SeeksToOnePicture(*d, target));
        EXPECT_EQ(FrameIndex(frames), static_cast<int>(std::ceil(target * 25.0 - 1e-6))) << target;
      }
    }
  }
}

// With many frame threads a seek stops feeding the decoder once it holds what brings out the target's
// picture, and whatever follows goes on from there exactly: a host stepping picture by picture from the
// seek (into the end of the file, where the decoder is drained) and a ranged run from the same target
// get the command line's pictures, one after the other, each at its own time.
TEST(SeekPush, StopsAtTheTargetAndDecodesOnExactly) {
  const std::string keys = kKeysAt0And4;
  for (const auto& [name, options] : {std::pair<const char*, std::string>{"seekx_pyramid.mkv", keys + "normal"},
                                      {"seekx_unreferenced_b.mp4", keys + "none"},
                                      {"seekx_start_codes.ts", keys + "none"}}) {
    const std::string path = test::Fixture(name, kNoisyH264 + options);
    const auto frames = test::FrameMd5s(path, "yuv420p");
    ASSERT_EQ(frames.size(), 200u) << name;
    for (const char* threads : {"4", "16"}) {
      SCOPED_TRACE(std::string(name) + ", threads " + threads);
      const auto d = I420Decoder(path, threads);
      const auto one_thread = I420Decoder(path, "1");
      ASSERT_EQ(d->Open(), Ok);
      ASSERT_EQ(one_thread->Open(), Ok);
      for (double target : {2.21, 5.5, 7.7, 0.5}) {
        ASSERT_TRUE(SeeksToOnePicture(*d, target));
        const int first = static_cast<int>(std::ceil(target * 25.0 - 1e-6));
        ASSERT_EQ(FrameIndex(frames), first) << target;
        // After a landing on the key frame at 4 s, the next packet the decoder takes is within a few
        // pictures of the target's; fifteen frame threads kept busy would have taken packets some 0.6 s
        // further on. (A fresh Decoder decodes on to targets before 4 s, and at the end of the file the
        // decoder is drained instead.)
        if (std::string(threads) == "16" && target > 4.0 && target < 7.0) {
          const auto fresh = I420Decoder(path, threads);
          ASSERT_EQ(fresh->Open(), Ok);
          ASSERT_TRUE(SeeksToOnePicture(*fresh, target));
          ASSERT_EQ(fresh->Reader().PrimeQueue(true), Ok) << target;
          EXPECT_LT(fresh->Reader().PacketPicturePosition(*fresh->Reader().VideoQueue().Front()), (first + 8) * 40)
              << target;
        }
        for (int k = first + 1; k < first + 20 && k < 200; ++k) {
          ASSERT_TRUE(SeeksToOnePicture(*d, k / 25.0));
          EXPECT_EQ(FrameIndex(frames), k) << target << " then " << k;
          EXPECT_NEAR(Collector::Get().pictures[0].start, k / 25.0, 0.0015) << target << " then " << k;
        }
        // The run hands over what a Decoder on one thread hands over, pictures and times.
        const auto run = RangedRun(*d, target);
        EXPECT_EQ(run, RangedRun(*one_thread, target)) << target;
        ASSERT_FALSE(run.empty()) << target;
        EXPECT_NEAR(test::FrameIndexOf(frames, run.front().second), first, 1) << target;
      }
    }
  }
}

// A ranged run that starts among the last pictures of a file, which a decoder with many frame threads
// still holds when the input ends, hands over what it hands over on one thread: the pictures after the
// start's, timed from it.
TEST(SeekPreRoll, StartAmongTheLastPicturesAtEveryThreadCount) {
  const std::string path = test::Fixture("seekr_last_pictures.mkv", std::string(kNoisyH264) + " -g 100");
  const auto one_thread = I420Decoder(path, "1");
  const auto many = I420Decoder(path, "16");
  ASSERT_EQ(one_thread->Open(), Ok);
  ASSERT_EQ(many->Open(), Ok);
  for (double start : {7.7, 7.9, 6.0}) {
    const auto run = RangedRun(*one_thread, start);
    EXPECT_FALSE(run.empty() && start < 7.9) << start;
    EXPECT_EQ(RangedRun(*many, start), run) << start;
  }
}

// A seek just past a key frame decodes from that key frame, not from the one before it, also past the
// last key frame Matroska's cues list (where nothing read since the last seek shows that no other lies
// before the target); one to a time within the picture last handed over hands it over again without
// decoding.
TEST(SeekNearKeyFrame, DecodesFromTheKeyFrameAtOrBeforeTheTarget) {
  for (const char* name : {"seekk_near_key_frame.mp4", "seekk_near_key_frame.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path =
        test::Fixture(name, std::string(kNoisyH264) + " -g 100 -x264-params scenecut=0:b-pyramid=none");
    const auto frames = test::FrameMd5s(path, "yuv420p");
    ASSERT_EQ(frames.size(), 200u);
    const auto d = I420Decoder(path, "1");
    ASSERT_EQ(d->Open(), Ok);
    ASSERT_TRUE(d->Seek(7.6));
    ASSERT_TRUE(d->Seek(2.0));
    ASSERT_TRUE(SeeksToOnePicture(*d, 4.08));
    EXPECT_EQ(FrameIndex(frames), 102);
    // The key frame, two pictures and the decoder's reordering; from 2 s on it would be fifty more.
    EXPECT_LE(d->Reader().VideoPacketsSent(), 10);
    const int64_t sent = d->Reader().VideoPacketsSent();
    for (double target : {4.07, 4.08, 4.05}) {
      ASSERT_TRUE(SeeksToOnePicture(*d, target));
      EXPECT_EQ(FrameIndex(frames), 102) << target;
      EXPECT_DOUBLE_EQ(Collector::Get().pictures[0].start, 4.08) << target;
      EXPECT_EQ(d->Reader().VideoPacketsSent(), sent) << target;
    }
  }
}

// A pre-roll that meets an empty picture packet and a sound packet that does not decode reads on to
// the start time instead of ending with the run's times measured from 0.
TEST_F(SeekTest, PreRollReadsOnPastEmptyAndDamagedPackets) {
  ASSERT_EQ(decoder_->Open(), Ok);
  ASSERT_EQ(decoder_->SetTimeRange(6.5, -1.0), Ok);
  ASSERT_EQ(decoder_->SeekToSeconds(6.5), Ok);
  ff::PacketPtr empty(av_packet_alloc());
  ASSERT_EQ(av_new_packet(empty.get(), 0), 0);
  decoder_->Reader().VideoQueue().PushFront(empty.get());
  ff::PacketPtr damaged(av_packet_alloc());
  ASSERT_EQ(av_new_packet(damaged.get(), 1), 0);  // less than one sample of 16-bit stereo
  damaged->data[0] = 0x55;
  decoder_->Reader().AudioQueue().PushFront(damaged.get());
  double origin = 0.0;
  decoder_->PreRoll(&origin);
  EXPECT_GE(origin, 6.5);
  EXPECT_LT(origin, 6.6);
}

TEST(SeekNearness, ToleranceFollowsTheStreams) {
  DecoderImpl video(test::LongClip().c_str());
  DecodeParams p = Collector::Params(PixelI420);
  video.SetDecodeParams(&p);
  ASSERT_EQ(video.Open(), Ok);
  EXPECT_TRUE(video.Reader().IsNearPosition(1000, 1030));
  EXPECT_FALSE(video.Reader().IsNearPosition(1000, 1050));
  DecoderImpl sound(
      test::Fixture("seek_sound.wav", "-f lavfi -i sine=sample_rate=44100:duration=3 -ac 2 -c:a pcm_s16le").c_str());
  sound.SetDecodeParams(&p);
  ASSERT_EQ(sound.Open(), Ok);
  EXPECT_TRUE(sound.Reader().IsNearPosition(1000, 1000));
  EXPECT_FALSE(sound.Reader().IsNearPosition(1000, 1001));
}

// A file without pictures seeks by scanning its sound: no picture callback, the position near the target,
// forward and backward.
TEST(SeekSound, AudioOnlyFileScans) {
  DecoderImpl d(
      test::Fixture("seek_sound.wav", "-f lavfi -i sine=sample_rate=44100:duration=3 -ac 2 -c:a pcm_s16le").c_str());
  DecodeParams p = Collector::Params(PixelI420);
  d.SetDecodeParams(&p);
  Collector::Reset(PixelI420, 0, 0);
  ASSERT_EQ(d.Open(), Ok);
  double position = 0.0;
  for (double target : {2.0, 0.7}) {
    ASSERT_TRUE(d.Seek(target)) << target;
    ASSERT_TRUE(d.GetPosition(&position));
    EXPECT_NEAR(position, target, 0.05) << target;
  }
  EXPECT_TRUE(Collector::Get().pictures.empty());
}

// A video file that has no sound while sound is asked for: seeking works and does not read to the end.
TEST(SeekVideoOnly, SoundAskedForButAbsent) {
  DecoderImpl d(
      test::Fixture("seek_video_only.avi", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=6 -c:v mpeg4 -g 25")
          .c_str());
  DecodeParams p = Collector::Params(PixelI420);
  d.SetDecodeParams(&p);
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_EQ(d.Open(), Ok);
  ASSERT_TRUE(d.Seek(3.0));
  EXPECT_EQ(Collector::Get().pictures.size(), 1u);
  EXPECT_FALSE(d.Reader().InputEnded());
}

}  // namespace
}  // namespace vexlo
