// The media information record against ffprobe, over a table of generated files, through the boundary.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "decoder_test_util.h"

namespace vexlo::test {
namespace {

// One row of the probe table. The file and args go to Fixture, which yields the path to test,
// while the name labels the row both in test names and in failure messages.
struct InfoCase {
  const char* name;
  const char* file;
  const char* args;
};
// GoogleTest picks up this operator when it prints a parameter; without it a failure would show
// the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const InfoCase& c) { return os << c.name; }

class MediaInfoProbe : public ::testing::TestWithParam<InfoCase> {};

// Matches ffprobe's "num:den" text, so the comparison is on exact terms: an unreduced 64:48 would
// not equal "4:3".
std::string Aspect(int num, int den) { return std::to_string(num) + ":" + std::to_string(den); }

// Reads the record before any parameters are set, then compares it field by field with ffprobe's
// flat output. Looking up a missing key in the probe map gives an empty string, which atoi and
// atof turn into 0.
TEST_P(MediaInfoProbe, RecordSaysWhatFfprobeSays) {
  const std::string path = Fixture(GetParam().file, GetParam().args);
  auto probe = ProbeFlat(path);
  Decoder* d = CreateDecoder(path.c_str());
  MediaInfo info;
  // Filling the record with a nonzero pattern first means the zero checks further down pass only
  // if GetMediaInfo really wrote those bytes.
  std::memset(&info, 0xab, sizeof info);
  ASSERT_EQ(d->GetMediaInfo(&info), Ok);
  EXPECT_EQ(info.hasMedia, 1);
  EXPECT_EQ(std::string(info.formatName), probe["format.format_name"]);
  // The tolerance is just over one millisecond because the record holds whole milliseconds while
  // ffprobe prints finer fractions.
  EXPECT_NEAR(info.duration, std::atof(probe["format.duration"].c_str()), 0.0011);
  // A duration of 1.5 gives 1500 on both sides; 1.0005 would give 1000.5 against 1000 and fail.
  EXPECT_EQ(info.duration * 1000.0, std::floor(info.duration * 1000.0 + 1e-6));  // whole milliseconds
  EXPECT_EQ(info.seekable, info.duration != 0.0 ? 1 : 0);
  EXPECT_EQ(info.bitRate, std::atoi(probe["format.bit_rate"].c_str()));
  // Streams are numbered across the file but the record numbers each kind separately. In the
  // two_and_two_mkv row, streams 0 and 1 land in video[0] and video[1], streams 2 and 3 in
  // audio[0] and audio[1].
  int v = 0, a = 0;
  // The loop stops at the first index without a codec_type; count is used because operator[] would
  // insert the key.
  for (int i = 0; probe.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    if (probe[s + "codec_type"] == "video") {
      const MediaVideoEntry& e = info.video[v++];
      EXPECT_EQ(std::string(e.codecName), probe[s + "codec_name"]);
      EXPECT_EQ(e.width, std::atoi(probe[s + "width"].c_str()));
      EXPECT_EQ(e.height, std::atoi(probe[s + "height"].c_str()));
      // With no display aspect from ffprobe there is nothing to compare, so the entry's ratio goes
      // unchecked.
      if (probe[s + "display_aspect_ratio"] != "N/A" && !probe[s + "display_aspect_ratio"].empty()) {
        EXPECT_EQ(Aspect(e.aspectNum, e.aspectDen), probe[s + "display_aspect_ratio"]);
      }
      EXPECT_NEAR(e.frameRate, Rate(probe[s + "r_frame_rate"]), 1e-9);
    } else if (probe[s + "codec_type"] == "audio") {
      const MediaAudioEntry& e = info.audio[a++];
      EXPECT_EQ(std::string(e.codecName), probe[s + "codec_name"]);
      EXPECT_EQ(e.sampleRate, std::atoi(probe[s + "sample_rate"].c_str()));
      EXPECT_EQ(e.channels, std::atoi(probe[s + "channels"].c_str()));
    }
  }
  EXPECT_EQ(info.videoCount, v);
  EXPECT_EQ(info.audioCount, a);
  EXPECT_EQ(info.hasVideo, v > 0 ? 1 : 0);
  EXPECT_EQ(info.hasAudio, a > 0 ? 1 : 0);
  EXPECT_EQ(info.pixelType, v > 0 ? 0 : 5);  // the params' type (none given) or 5 without video
  // Unused entries and reserved bytes stay zero.
  EXPECT_EQ(info.reserved1, 0);
  EXPECT_EQ(info.reserved2, 0);
  for (int i = v; i < 16; ++i) EXPECT_EQ(info.video[i].width, 0);
  for (int i = a; i < 16; ++i) EXPECT_EQ(info.audio[i].sampleRate, 0);
  // A second call copies the same record and answers 0.
  MediaInfo again;
  EXPECT_EQ(d->GetMediaInfo(&again), Ok);
  // The second record starts uninitialised, so equality over the full size requires the call to
  // fill every byte, padding included.
  EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);
  FreeDecoder(d);
}

// The lambda's result becomes the test name's suffix, so row names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MediaInfoProbe,
    ::testing::Values(
        InfoCase{"h264_aac_mp4", "info_h264_aac.mp4",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 -c:a aac "
                 "-ac 2"},
        InfoCase{
            "mpeg2_mp2_ps", "info_mpeg2_mp2.mpg",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg2video -c:a mp2"},
        InfoCase{"mpeg4_mp3_avi", "info_mpeg4_mp3.avi",
                 "-f lavfi -i testsrc2=size=64x48:rate=30:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a "
                 "libmp3lame"},
        InfoCase{
            "mjpeg_pcm_avi", "info_mjpeg_pcm.avi",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mjpeg -c:a pcm_s16le"},
        InfoCase{
            "two_and_two_mkv", "info_2v2a.mkv",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i testsrc=size=80x32:rate=10:duration=1 "
            "-f lavfi -i sine=duration=1 -f lavfi -i sine=sample_rate=22050:duration=1 -map 0 -map 1 -map 2 -map 3 "
            "-c:v mpeg4 -c:a mp2"},
        InfoCase{"pal_sar_16_15", "info_pal.mpg",
                 "-f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 -vf setsar=16/15 -c:v mpeg2video"},
        InfoCase{"wav_only", "info_sound.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le"},
        InfoCase{"mp3_only", "info_sound.mp3", "-f lavfi -i sine=duration=1 -c:a libmp3lame"},
        InfoCase{"ac3_six_channels", "info_6ch.ac3", "-f lavfi -i sine=duration=0.5 -ac 6 -c:a ac3"},
        // Codecs whose decoders have names of their own ("libdav1d", "dca"): the record names the codec.
        InfoCase{"av1_dts_mkv", "info_av1_dts.mkv",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -f lavfi -i sine=sample_rate=48000:duration=0.2 "
                 "-c:v libaom-av1 -cpu-used 8 -c:a dca -strict -2 -ac 2"},
        InfoCase{"vp9_opus_webm", "info_vp9_opus.webm",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -f lavfi -i sine=sample_rate=48000:duration=0.2 "
                 "-c:v libvpx-vp9 -c:a libopus"},
        InfoCase{"flac_only", "info_sound.flac", "-f lavfi -i sine=sample_rate=44100:duration=0.3 -c:a flac"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the ratio without ffprobe: 720*16 over 576*15 is 11520/8640, which reduces to 4/3. The clip
// shares its file name with the pal_sar_16_15 row, so keep the arguments of both the same.
TEST(MediaInfoRecord, PalAspectIsFourThirds) {
  Decoder* d = CreateDecoder(
      Fixture("info_pal.mpg", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 -vf setsar=16/15 -c:v mpeg2video")
          .c_str());
  MediaInfo info;
  ASSERT_EQ(d->GetMediaInfo(&info), Ok);
  EXPECT_EQ(info.video[0].aspectNum, 4);
  EXPECT_EQ(info.video[0].aspectDen, 3);
  FreeDecoder(d);
}

// The open failure is reported by the first GetMediaInfo only, yet both calls must fill the whole
// record identically.
TEST(MediaInfoRecord, MissingFileGives13ThenZero) {
  Decoder* d = CreateDecoder("/nonexistent/clip.mp4");
  MediaInfo first, second;
  EXPECT_EQ(d->GetMediaInfo(&first), FileOpenError);
  EXPECT_EQ(d->GetMediaInfo(&second), Ok);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(first.hasMedia, 0);
  EXPECT_EQ(first.pixelType, 5);
  // Open still reports the failure, even though the second GetMediaInfo answered Ok.
  EXPECT_EQ(d->Open(), FileOpenError);
  FreeDecoder(d);
  Decoder* empty = CreateDecoder("");
  EXPECT_EQ(empty->Open(), FileOpenError);
  FreeDecoder(empty);
  Decoder* null_name = CreateDecoder(nullptr);
  // A null path must still produce a decoder, with the error left to Open; the assertion stops the
  // test before the pointer is used.
  ASSERT_NE(null_name, nullptr);
  EXPECT_EQ(null_name->Open(), FileOpenError);
  FreeDecoder(null_name);
}

TEST(MediaInfoRecord, SixChannelAacAndAc3Open) {
  // Fixture's temporary string dies at the end of this statement, so the decoder cannot rely on
  // the passed pointer when Open runs.
  Decoder* aac = CreateDecoder(Fixture("open_6ch.m4a", "-f lavfi -i sine=duration=0.5 -ac 6 -c:a aac").c_str());
  EXPECT_EQ(aac->Open(), Ok);
  FreeDecoder(aac);
  Decoder* ac3 = CreateDecoder(Fixture("info_6ch.ac3", "-f lavfi -i sine=duration=0.5 -ac 6 -c:a ac3").c_str());
  EXPECT_EQ(ac3->Open(), Ok);
  FreeDecoder(ac3);
}

}  // namespace
}  // namespace vexlo::test
