// Seeking across containers and muxers, through the boundary: after every seek, forward and backward,
// the picture handed over is the one the command line's framemd5 shows at the target, within one frame,
// and so is the first picture of a ranged run.
#include <cmath>
#include <functional>
#include <ostream>

#include "decoder_test_util.h"

namespace vexlo::test {
namespace {

// 8 s of noisy pictures (every one unique) at 25 a second, a key frame every 2 s: every seek goes
// through the container's seek and the decoding from a key frame up to the target.
constexpr const char* kSource = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=8,noise=alls=40:allf=t -g 50";

std::string H264Mp4() { return Fixture("seekt_h264.mp4", std::string(kSource) + " -c:v libx264 -bf 3"); }

struct ContainerCase {
  const char* name;
  std::function<std::string()> clip;
};
std::ostream& operator<<(std::ostream& os, const ContainerCase& c) { return os << c.name; }

class SeekTable : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(SeekTable, LandsOnTheTargetForwardAndBackward) {
  const std::string path = GetParam().clip();
  const auto frames = FrameMd5s(path, "yuv420p");
  ASSERT_EQ(frames.size(), 200u);
  Opened o(path, Collector::Params(PixelI420));
  Decoder* d = o.decoder;
  ASSERT_EQ(d->Open(), Ok);
  MediaInfo info;
  d->GetMediaInfo(&info);
  ASSERT_NEAR(info.video[0].frameRate, 25.0, 1e-6);
  for (double target : {3.5, 2.0, 6.0, 1.5, 5.24, 0.3, 7.4, 4.0, 3.96}) {
    Collector::Reset(PixelI420, 64, 48);
    ASSERT_TRUE(d->Seek(target)) << target;
    ASSERT_EQ(Collector::Get().pictures.size(), 1u) << target;
    EXPECT_NEAR(FrameIndexOf(frames, Collector::Get().pictures[0].md5), target * 25.0, 1.01) << "seek to " << target;
    EXPECT_NEAR(Collector::Get().pictures[0].start, target, 0.041) << "seek to " << target;
    double position = -1.0;
    ASSERT_TRUE(d->GetPosition(&position));
    EXPECT_NEAR(position, target, 0.25) << target;  // the packet clock runs ahead by the decoder's delay
  }
  // A ranged run starts with the picture at its start time, forward of the last seek and behind it.
  for (double start : {5.0, 1.0, 2.0}) {  // 2.0 is a key frame's own time
    Collector::Reset(PixelI420, 64, 48);
    ASSERT_EQ(d->SetTimeRange(start, start + 0.4), Ok);
    EXPECT_EQ(d->Decode(), VideoEndReached) << start;
    const auto& pictures = Collector::Get().pictures;
    ASSERT_FALSE(pictures.empty()) << start;
    EXPECT_NEAR(FrameIndexOf(frames, pictures[0].md5), start * 25.0, 1.01) << "run from " << start;
    EXPECT_NEAR(static_cast<double>(pictures.size()), 10.0, 1.01) << start;
  }
}

// Targets ahead of the pictures within one group of pictures (key frames at 4 s and 6 s): decoded on
// from where the Decoder stands (or after the container's seek, where the container has no index to
// tell), the picture handed over and its time are those of a Decoder that comes from further on and
// must seek back to a key frame.
TEST_P(SeekTable, ForwardWithinAGroupHandsOverTheSeeksPicture) {
  const std::string path = GetParam().clip();
  const auto frames = FrameMd5s(path, "yuv420p");
  ASSERT_EQ(frames.size(), 200u);
  Opened o(path, Collector::Params(PixelI420));
  Decoder* d = o.decoder;
  ASSERT_EQ(d->Open(), Ok);
  ASSERT_TRUE(d->Seek(4.0));
  for (double target : {4.3, 4.36, 5.0, 5.52, 5.96}) {
    Collector::Reset(PixelI420, 64, 48);
    ASSERT_TRUE(d->Seek(target)) << target;
    ASSERT_EQ(Collector::Get().pictures.size(), 1u) << target;
    const Delivery stepped = Collector::Get().pictures[0];
    EXPECT_NEAR(FrameIndexOf(frames, stepped.md5), target * 25.0, 1.01) << "seek to " << target;
    Opened seeker(path, Collector::Params(PixelI420));
    Decoder* back = seeker.decoder;
    ASSERT_EQ(back->Open(), Ok);
    ASSERT_TRUE(back->Seek(7.6));
    Collector::Reset(PixelI420, 64, 48);
    ASSERT_TRUE(back->Seek(target)) << target;
    ASSERT_EQ(Collector::Get().pictures.size(), 1u) << target;
    EXPECT_EQ(stepped.md5, Collector::Get().pictures[0].md5) << "seek to " << target;
    EXPECT_EQ(stepped.start, Collector::Get().pictures[0].start) << "seek to " << target;
  }
}

// The picture a seek hands over does not depend on how many pictures the decoder holds at once: one
// decoder thread, the default and sixteen frame threads (more pictures in flight than the seek's
// decoding far from the target skips) give the same picture at the same time.
TEST_P(SeekTable, TheThreadCountDoesNotMoveThePicture) {
  const std::string path = GetParam().clip();
  std::vector<std::vector<Delivery>> handed;
  for (const char* threads : {static_cast<const char*>(nullptr), "1", "16"}) {
    SCOPED_TRACE(threads != nullptr ? threads : "default threads");
    Opened o(path, Collector::Params(PixelI420));
    if (threads != nullptr) {
      ASSERT_EQ(o.decoder->SetOption("threads", threads), Ok);
    }
    ASSERT_EQ(o.decoder->Open(), Ok);
    handed.emplace_back();
    for (double target : {3.5, 2.0, 6.0, 1.5, 5.24, 0.3, 7.4, 4.0, 3.96, 7.7}) {
      Collector::Reset(PixelI420, 64, 48);
      ASSERT_TRUE(o.decoder->Seek(target)) << target;
      ASSERT_EQ(Collector::Get().pictures.size(), 1u) << target;
      handed.back().push_back(Collector::Get().pictures[0]);
    }
  }
  for (size_t run = 1; run < handed.size(); ++run) {
    for (size_t i = 0; i < handed[0].size(); ++i) {
      EXPECT_EQ(handed[run][i].md5, handed[0][i].md5) << "threads run " << run << ", seek " << i;
      EXPECT_EQ(handed[run][i].start, handed[0][i].start) << "threads run " << run << ", seek " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SeekTable,
    ::testing::Values(
        ContainerCase{"h264_bframes_mkv",
                      [] { return Fixture("seekt_h264.mkv", std::string(kSource) + " -c:v libx264 -bf 3"); }},
        // mkvmerge writes its own Matroska: cues, and, with --no-cues, none, so FFmpeg finds key frames
        // by reading.
        ContainerCase{"h264_mkvmerge",
                      [] { return CommandFixture("seekt_mkvmerge.mkv", "mkvmerge -q -o {out} " + Quote(H264Mp4())); }},
        ContainerCase{"h264_mkvmerge_no_cues",
                      [] {
                        return CommandFixture("seekt_mkvmerge_nocues.mkv",
                                              "mkvmerge -q --no-cues -o {out} " + Quote(H264Mp4()));
                      }},
        ContainerCase{"h264_gstreamer_mkv",
                      [] {
                        return CommandFixture(
                            "seekt_gst.mkv",
                            "gst-launch-1.0 -q videotestsrc num-buffers=200 pattern=snow ! "
                            "video/x-raw,width=64,height=48,framerate=25/1,format=I420 ! "
                            "x264enc key-int-max=50 bframes=2 ! matroskamux ! filesink location={out}");
                      }},
        ContainerCase{"vp8_webm",
                      [] {
                        return Fixture("seekt_vp8.webm", std::string(kSource) +
                                                             " -c:v libvpx -b:v 400k -auto-alt-ref 1 -lag-in-frames 8");
                      }},
        ContainerCase{"vp9_webm",
                      [] { return Fixture("seekt_vp9.webm", std::string(kSource) + " -c:v libvpx-vp9 -b:v 400k"); }},
        ContainerCase{"h264_mp4", [] { return H264Mp4(); }},
        ContainerCase{"h264_mov",
                      [] { return Fixture("seekt_h264.mov", std::string(kSource) + " -c:v libx264 -bf 3"); }},
        ContainerCase{"h264_ts", [] { return Fixture("seekt_h264.ts", std::string(kSource) + " -c:v libx264 -bf 3"); }},
        ContainerCase{"mpeg2_ps",
                      [] {
                        return Fixture("seekt_mpeg2.mpg", std::string(kSource) + " -c:v mpeg2video -bf 2 -q:v 4");
                      }},
        ContainerCase{"mpeg4_avi",
                      [] { return Fixture("seekt_mpeg4.avi", std::string(kSource) + " -c:v mpeg4 -bf 2 -q:v 4"); }},
        ContainerCase{"h264_flv",
                      [] { return Fixture("seekt_h264.flv", std::string(kSource) + " -c:v libx264 -bf 3"); }},
        ContainerCase{"theora_ogg",
                      [] { return Fixture("seekt_theora.ogv", std::string(kSource) + " -c:v libtheora -q:v 6"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound that ends a second before the pictures (as after editing): seeks into that last second, and
// a run from there, still reach their pictures. Pictures that end before the sound keep the result of a
// seek past the last picture: refused.
struct ShortSoundCase {
  const char* name;
  std::function<std::string()> clip;
};
std::ostream& operator<<(std::ostream& os, const ShortSoundCase& c) { return os << c.name; }

class SeekShortSound : public ::testing::TestWithParam<ShortSoundCase> {};

constexpr const char* kFourSecondPictures = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4,noise=alls=40:allf=t";
constexpr const char* kPictureCodec = " -c:v libx264 -g 25 -bf 2";

TEST_P(SeekShortSound, SeeksIntoTheLastSecondReachTheirPictures) {
  const std::string path = GetParam().clip();
  const auto frames = FrameMd5s(path, "yuv420p");
  ASSERT_EQ(frames.size(), 100u);
  Opened o(path, Collector::Params(PixelI420));
  Decoder* d = o.decoder;
  ASSERT_EQ(d->Open(), Ok);
  for (double target : {3.4, 1.0, 3.8, 2.96, 3.5}) {
    Collector::Reset(PixelI420, 64, 48);
    ASSERT_TRUE(d->Seek(target)) << target;
    ASSERT_EQ(Collector::Get().pictures.size(), 1u) << target;
    EXPECT_NEAR(FrameIndexOf(frames, Collector::Get().pictures[0].md5), target * 25.0, 1.01) << "seek to " << target;
  }
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_EQ(d->SetTimeRange(3.2, -1.0), Ok);
  EXPECT_EQ(d->Decode(), VideoEndReached);
  const auto& pictures = Collector::Get().pictures;
  ASSERT_FALSE(pictures.empty());
  EXPECT_NEAR(FrameIndexOf(frames, pictures[0].md5), 3.2 * 25.0, 1.01);
  EXPECT_EQ(FrameIndexOf(frames, pictures.back().md5), 99);
}

INSTANTIATE_TEST_SUITE_P(
    Muxers, SeekShortSound,
    ::testing::Values(
        ShortSoundCase{"ac3_5_1_mkv",
                       [] {
                         return Fixture("seekt_short_ac3.mkv", std::string(kFourSecondPictures) +
                                                                   " -f lavfi -i sine=sample_rate=48000:duration=3" +
                                                                   kPictureCodec + " -ac 6 -c:a ac3 -map 0:v -map 1:a");
                       }},
        // The same streams joined by mkvmerge, and Vorbis ending early in Ogg beside Theora.
        ShortSoundCase{"ac3_5_1_mkvmerge",
                       [] {
                         const std::string pictures = Fixture("seekt_short_pictures.mp4",
                                                              std::string(kFourSecondPictures) + kPictureCodec);
                         const std::string sound = Fixture(
                             "seekt_short_sound.ac3", "-f lavfi -i sine=sample_rate=48000:duration=3 -ac 6 -c:a ac3");
                         return CommandFixture("seekt_short_mkvmerge.mkv",
                                               "mkvmerge -q -o {out} " + Quote(pictures) + " " + Quote(sound));
                       }},
        ShortSoundCase{"vorbis_theora_ogg",
                       [] {
                         return Fixture("seekt_short_vorbis.ogv",
                                        "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4,noise=alls=40:allf=t "
                                        "-f lavfi -i sine=sample_rate=44100:duration=3 -c:v libtheora -q:v 6 -g 25 "
                                        "-c:a libvorbis -map 0:v -map 1:a");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeekShortPictures, PastTheLastPictureIsRefused) {
  const std::string path = Fixture("seekt_short_pictures_long_sound.mkv",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 -f lavfi -i "
                                   "sine=sample_rate=48000:duration=4 -c:v libx264 -g 25 -c:a aac -map 0:v -map 1:a");
  Opened o(path, Collector::Params(PixelI420));
  Decoder* d = o.decoder;
  ASSERT_EQ(d->Open(), Ok);
  Collector::Reset(PixelI420, 64, 48);
  EXPECT_FALSE(d->Seek(3.6));
  EXPECT_TRUE(d->Seek(2.5));
}

}  // namespace
}  // namespace vexlo::test
