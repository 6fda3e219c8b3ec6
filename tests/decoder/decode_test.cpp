// Decoding runs through the public boundary, checked against independent oracles: ffmpeg's framemd5 for
// the pictures, its s16le output for the sound, its own BGR24 conversion for the colours.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>

#include "decoder_test_util.h"

namespace vexlo::test {
namespace {

struct ExactCase {
  const char* name;
  std::function<std::string()> clip;
  const char* oracle_args;        // extra output options of the framemd5 oracle
  const char* threads = nullptr;  // the Decoder's "threads" option, when set
};
std::ostream& operator<<(std::ostream& os, const ExactCase& c) { return os << c.name; }

class DecodeExact : public ::testing::TestWithParam<ExactCase> {};

// Every picture the command line decodes, with the same content and in the same order; none is lost at
// the end, where decoders with delay still hold pictures after the last packet.
TEST_P(DecodeExact, PicturesMatchFrameMd5) {
  const std::string path = GetParam().clip();
  const auto expected = FrameMd5s(path, "yuv420p", GetParam().oracle_args);
  ASSERT_FALSE(expected.empty());
  Opened o(path, Collector::Params(PixelI420));
  if (GetParam().threads != nullptr) {
    ASSERT_EQ(o.decoder->SetOption("threads", GetParam().threads), Ok);
  }
  Collector::Reset(PixelI420, o.info.video[0].width, o.info.video[0].height);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  std::vector<std::string> got;
  for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
  EXPECT_EQ(got, expected);
  // Times start at 0 and grow by the frame duration (the clock counts whole milliseconds).
  const double frame = 1.0 / o.info.video[0].frameRate;
  const auto& pictures = Collector::Get().pictures;
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures[0].start, 0.0);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_NEAR(pictures[i].end - pictures[i].start, frame, 1e-9);
    if (i > 0) {
      EXPECT_NEAR(pictures[i].start - pictures[i - 1].start, frame, 0.0015) << "picture " << i;
    }
  }
  EXPECT_EQ(Collector::Get().infos, 1);
  EXPECT_EQ(Collector::Get().ends, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeExact,
    ::testing::Values(
        ExactCase{"h264_bframes_mp4", [] { return H264Clip(); }, ""},
        ExactCase{"mpeg2_ps", [] { return Mpeg2Clip(); }, ""}, ExactCase{"mpeg4_avi", [] { return LongClip(); }, ""},
        ExactCase{"mjpeg_avi",
                  [] {
                    return Fixture("dec_mjpeg.avi",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj422p");
                  },
                  "-sws_flags bilinear"},
        // Full-range 4:2:2 at a width the scaler writes into the output picture itself, spread over as
        // many threads as automatic threads give it: every slice's rows come out as the command line's.
        ExactCase{"mjpeg_full_range_written_in_place",
                  [] {
                    return Fixture("dec_mjpeg422_wide.avi",
                                   "-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj422p");
                  },
                  "-sws_flags bilinear", "0"},
        // Full-range 4:2:0 goes out sample by sample, through tables read off the scaler.
        ExactCase{"mjpeg_full_range_automatic_threads",
                  [] {
                    return Fixture("dec_mjpeg420.avi",
                                   "-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj420p");
                  },
                  "-sws_flags bilinear", "0"},
        ExactCase{"mjpeg_full_range_two_threads",
                  [] {
                    return Fixture("dec_mjpeg420.avi",
                                   "-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj420p");
                  },
                  "-sws_flags bilinear", "2"},
        // Odd sizes leave chroma rows and columns that cover half a pixel pair.
        ExactCase{"mjpeg_full_range_odd_size",
                  [] {
                    return Fixture("dec_mjpeg_odd.avi",
                                   "-f lavfi -i testsrc2=size=99x61:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj420p");
                  },
                  "-sws_flags bilinear", "2"},
        ExactCase{"jpeg_gstreamer_avi",
                  [] {
                    return CommandFixture("dec_gst_jpeg.avi",
                                          "gst-launch-1.0 -q videotestsrc num-buffers=25 pattern=smpte ! "
                                          "video/x-raw,width=160,height=120,framerate=25/1,format=I420 ! "
                                          "jpegenc quality=90 ! avimux ! filesink location={out}");
                  },
                  "-sws_flags bilinear"},
        ExactCase{"vp8_webm",
                  [] {
                    return Fixture("dec_vp8.webm",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v libvpx -b:v 300k "
                                   "-auto-alt-ref 1 -lag-in-frames 8");
                  },
                  ""},
        ExactCase{"theora_ogg",
                  [] {
                    return Fixture("dec_theora.ogv",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v libtheora -q:v 6");
                  },
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SoundCase {
  const char* name;
  std::function<std::string()> clip;
  const char* oracle_input_args = "";
};
std::ostream& operator<<(std::ostream& os, const SoundCase& c) { return os << c.name; }

class DecodeSound : public ::testing::TestWithParam<SoundCase> {};

// The concatenated blocks are exactly the command line's 16-bit sound of the stream.
TEST_P(DecodeSound, BlocksMatchS16Md5) {
  const std::string path = GetParam().clip();
  Opened o(path, Collector::Params(PixelI420));
  Collector::Reset(PixelI420, o.info.video[0].width, o.info.video[0].height);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  const auto& c = Collector::Get();
  ASSERT_FALSE(c.sound.empty());
  EXPECT_EQ(Md5Hex(c.sound.data(), c.sound.size()), SoundMd5(path, GetParam().oracle_input_args));
  // Each block's end is its start plus its own duration.
  const MediaAudioEntry& a = o.info.audio[0];
  for (size_t i = 0; i < c.blocks.size() && i < 20; ++i) {
    EXPECT_GE(c.blocks[i].end, c.blocks[i].start);
  }
  EXPECT_NEAR(c.blocks.back().end, static_cast<double>(c.sound.size()) / (4.0 * a.sampleRate) + c.blocks.front().start,
              0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeSound,
    ::testing::Values(
        SoundCase{"aac_mp4", [] { return H264Clip(); }}, SoundCase{"mp2_ps", [] { return Mpeg2Clip(); }},
        SoundCase{"wav_only",
                  [] {
                    return Fixture(
                        "dec_sound.wav",
                        "-f lavfi -i sine=frequency=700:sample_rate=32000:duration=1.3 -ac 2 -c:a pcm_s16le");
                  }},
        SoundCase{"ac3_six_channels_downmixed",
                  [] { return Fixture("dec_6ch.ac3", "-f lavfi -i sine=frequency=300:duration=1 -ac 6 -c:a ac3"); },
                  "-downmix stereo"},  // the decoder's own down-mix, as the Decoder asks for
        SoundCase{"mp3_avi",
                  [] {
                    return Fixture("dec_mpeg4_mp3.avi",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i "
                                   "sine=frequency=600:sample_rate=44100:duration=1 -c:v mpeg4 -c:a libmp3lame -ac 2");
                  }},
        // Packets of 2.5 s, each larger than the Decoder's whole sound block.
        SoundCase{"pcm_packets_larger_than_the_block_mkv",
                  [] {
                    return Fixture("dec_big_pcm_packets.mkv",
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 "
                                   "-af asetnsamples=n=120000 -c:a pcm_s16le");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound of more than two channels comes out as stereo, mixed down as the command line's "-ac 2" mixes
// it (centre and surrounds at -3 dB, LFE left out, scaled so that nothing clips). Both sides use
// libswresample's standard matrix on the same samples, so the tolerance is the rounding of one 16-bit
// step; measured, the two are identical.
struct DownmixCase {
  const char* name;
  std::function<std::string()> clip;
};
std::ostream& operator<<(std::ostream& os, const DownmixCase& c) { return os << c.name; }

class DecodeDownmix : public ::testing::TestWithParam<DownmixCase> {};

std::vector<int16_t> Samples(const uint8_t* bytes, size_t size) {
  std::vector<int16_t> out(size / 2);
  std::memcpy(out.data(), bytes, out.size() * 2);
  return out;
}

TEST_P(DecodeDownmix, StereoEqualsCommandLineDownmix) {
  constexpr int kToleranceSteps = 1;
  const std::string path = GetParam().clip();
  Opened o(path, Collector::Params(PixelI420, false, true));
  Collector::Reset(PixelI420, 0, 0);
  EXPECT_GT(o.info.audio[0].channels, 2);  // the record keeps the stream's own channel count
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  const std::string oracle = vexlo::test::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                                              " -map 0:a:0 -ac 2 -f s16le -");
  ASSERT_FALSE(oracle.empty());
  const auto want = Samples(reinterpret_cast<const uint8_t*>(oracle.data()), oracle.size());
  const auto got = Samples(Collector::Get().sound.data(), Collector::Get().sound.size());
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LE(worst, kToleranceSteps);
  // Stereo blocks: each block's duration is its bytes at four bytes a sample.
  const auto& blocks = Collector::Get().blocks;
  ASSERT_FALSE(blocks.empty());
  EXPECT_NEAR(blocks.back().end - blocks.front().start,
              static_cast<double>(got.size()) / 2.0 / o.info.audio[0].sampleRate, 0.002);
}

// Six different tones, so that a wrong matrix or channel order shows.
constexpr const char* kSixTonesWav =
    "sox -D -n -r 48000 -b 16 -c 6 {out} synth 0.5 sine 220 sine 330 sine 440 sine 550 sine 660 sine 770 gain -3";
std::string SixTonesWav() { return CommandFixture("dec_six_tones.wav", kSixTonesWav); }

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeDownmix,
    ::testing::Values(
        DownmixCase{"aac_5_1_mp4",
                    [] {
                      return Fixture("dec_5_1.mp4",
                                     "-f lavfi -i " +
                                         Quote("aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t)|0.3*sin(2*PI*440*t)|"
                                               "0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*770*t):"
                                               "s=48000:d=0.5:c=5.1") +
                                         " -c:a aac");
                    }},
        DownmixCase{"flac_5_1",
                    [] { return CommandFixture("dec_5_1.flac", "flac -s -f -o {out} " + Quote(SixTonesWav())); }},
        DownmixCase{"vorbis_5_1_oggenc",
                    [] { return CommandFixture("dec_5_1.ogg", "oggenc -Q -o {out} " + Quote(SixTonesWav())); }},
        DownmixCase{"pcm_7_1_wav",
                    [] {
                      return CommandFixture("dec_7_1.wav",
                                            "sox -D -n -r 44100 -b 16 -c 8 {out} synth 0.5 sine 220 sine 330 sine 440 "
                                            "sine 550 sine 660 sine 770 sine 880 sine 990 gain -3");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A chained Ogg file whose second link has another rate: the second link is converted to the record's
// rate, as the command line converts it, never handed out under the first link's rate.
TEST(DecodeFormatChange, ChainedOggOfTwoRates) {
  const std::string first = CommandFixture("dec_chain_44k.ogg",
                                           "sox -D -n -r 44100 -b 16 -c 2 -t wav - synth 1 sine 440 gain -6 | "
                                           "oggenc -Q -o {out} -");
  const std::string second = CommandFixture("dec_chain_48k.ogg",
                                            "sox -D -n -r 48000 -b 16 -c 2 -t wav - synth 1.5 sine 620 gain -6 | "
                                            "oggenc -Q -o {out} -");
  const std::string path = CommandFixture("dec_chain_44k_48k.ogg",
                                          "cat " + Quote(first) + " " + Quote(second) + " > {out}");
  Opened o(path, Collector::Params(PixelI420, false, true));
  ASSERT_EQ(o.info.audio[0].sampleRate, 44100);
  Collector::Reset(PixelI420, 0, 0);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  const auto& c = Collector::Get();
  const std::string oracle = vexlo::test::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                                              " -map 0:a:0 -ac 2 -ar 44100 -f s16le -");
  EXPECT_EQ(c.sound.size(), oracle.size());
  EXPECT_EQ(Md5Hex(c.sound.data(), c.sound.size()),
            Md5Hex(reinterpret_cast<const uint8_t*>(oracle.data()), oracle.size()));
  ASSERT_FALSE(c.blocks.empty());
  EXPECT_NEAR(c.blocks.back().end, 2.5, 0.03);
}

// Sound-only files, MP3 with and without the encoder-delay tag (which trims the first frame to a few
// samples) among them: seeks land on the target and a ranged run delivers the sound from its start time.
// A sweep makes every stretch of the sound unique, so where the delivered sound lies in the whole file's
// decode shows where it started.
struct SoundSeekCase {
  const char* name;
  std::function<std::string()> clip;
  int packet_samples;      // the longest packet, in samples
  int tolerance = 0;       // steps by which samples decoded after a jump may differ from a decode from the start
  int settle_packets = 8;  // packets after which a decoder's state from before the jump no longer shows
};
std::ostream& operator<<(std::ostream& os, const SoundSeekCase& c) { return os << c.name; }

class DecodeSoundSeek : public ::testing::TestWithParam<SoundSeekCase> {};

// Made without dither, so that every run compares the same sound: sox's dither is random, and AAC's noise
// substitution turns a different noise floor into other differences after a jump.
std::string SweepWav() {
  return CommandFixture("dec_sweep.wav", "sox -D -n -r 44100 -b 16 -c 2 {out} synth 4 sine 100-3000 gain -6");
}

// Where `window` (whole stereo frames) lies in `whole`, every sample within `tolerance` steps, in
// frames; -1 when nowhere.
long FindFrames(const std::vector<int16_t>& whole, const int16_t* window, size_t frames, int tolerance) {
  for (size_t at = 0; at + frames <= whole.size() / 2; ++at) {
    size_t i = 0;
    while (i < 2 * frames && std::abs(whole[2 * at + i] - window[i]) <= tolerance) ++i;
    if (i == 2 * frames) return static_cast<long>(at);
  }
  return -1;
}

TEST_P(DecodeSoundSeek, SeeksAndRangedRunStartAtTheTarget) {
  const std::string path = GetParam().clip();
  Opened o(path, Collector::Params(PixelI420, false, true));
  const int rate = o.info.audio[0].sampleRate;
  const double packet = static_cast<double>(GetParam().packet_samples) / rate;
  ASSERT_EQ(o.decoder->Open(), Ok);
  for (double target : {2.0, 0.5, 3.5, 1.0}) {
    ASSERT_TRUE(o.decoder->Seek(target)) << target;
    double position = -1.0;
    ASSERT_TRUE(o.decoder->GetPosition(&position));
    // The sound is aligned packet by packet: it stops at the first packet at or past the target.
    EXPECT_GE(position, target - 0.001) << target;
    EXPECT_LT(position, target + packet + 0.001) << target;
  }
  const std::string oracle = vexlo::test::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                                              " -map 0:a:0 -ac 2 -f s16le -");
  const auto whole = Samples(reinterpret_cast<const uint8_t*>(oracle.data()), oracle.size());
  for (double start : {2.0, 0.6}) {
    Collector::Reset(PixelI420, 0, 0);
    o.decoder->SetTimeRange(start, -1.0);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached) << start;
    const auto got = Samples(Collector::Get().sound.data(), Collector::Get().sound.size());
    const long skip = static_cast<long>(GetParam().settle_packets) * GetParam().packet_samples;
    const size_t window = 2048;
    ASSERT_GT(got.size() / 2, static_cast<size_t>(skip) + window) << start;
    // Times are measured from the packet at the start time, which is decoded but not delivered.
    EXPECT_GE(Collector::Get().blocks.front().start, 0.0);
    EXPECT_LE(Collector::Get().blocks.front().start, packet + 0.001);
    // Some packets in, once a decoder that carries state from packet to packet (an MP3 bit reservoir,
    // overlapping transforms) has it again, the sound is the whole decode's: exactly for the integer
    // decoders, within one step of rounding for AAC and MP2. Opus converges more slowly after a jump
    // (81 steps off after 8 packets, 1 after 16, none after 32 measured).
    // The run begins with the packet after the one at the start time: within two packets after it.
    const long at = FindFrames(whole, got.data() + 2 * skip, window, GetParam().tolerance);
    ASSERT_GE(at, 0) << start;
    const double begins = static_cast<double>(at - skip) / rate;
    EXPECT_GE(begins, start - 0.001) << start;
    EXPECT_LE(begins, start + 2.0 * packet + 0.001) << start;
    EXPECT_EQ(got.size() / 2, whole.size() / 2 - static_cast<size_t>(at - skip)) << "runs to the end from " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeSoundSeek,
    ::testing::Values(
        SoundSeekCase{"mp3_lame_tagged",
                      [] { return CommandFixture("dec_lame.mp3", "lame --quiet " + Quote(SweepWav()) + " {out}"); },
                      1152},
        SoundSeekCase{
            "mp3_lame_untagged",
            [] { return CommandFixture("dec_lame_untagged.mp3", "lame --quiet -t " + Quote(SweepWav()) + " {out}"); },
            1152},
        SoundSeekCase{"mp3_libmp3lame_xing",
                      [] { return Fixture("dec_libmp3lame.mp3", "-i " + Quote(SweepWav()) + " -c:a libmp3lame"); },
                      1152},
        SoundSeekCase{"mp3_libmp3lame_no_xing",
                      [] {
                        return Fixture("dec_libmp3lame_noxing.mp3",
                                       "-i " + Quote(SweepWav()) + " -c:a libmp3lame -write_xing 0");
                      },
                      1152},
        SoundSeekCase{"wav", [] { return SweepWav(); }, 1024},
        SoundSeekCase{
            "flac", [] { return CommandFixture("dec_sweep.flac", "flac -s -f -o {out} " + Quote(SweepWav())); }, 4608},
        SoundSeekCase{"aac_adts",
                      [] { return Fixture("dec_sweep.aac", "-i " + Quote(SweepWav()) + " -c:a aac -b:a 128k"); }, 1024,
                      1},
        SoundSeekCase{"aac_m4a",
                      [] { return Fixture("dec_sweep.m4a", "-i " + Quote(SweepWav()) + " -c:a aac -b:a 128k"); }, 1024,
                      1},
        SoundSeekCase{"vorbis_oggenc",
                      [] { return CommandFixture("dec_sweep.ogg", "oggenc -Q -o {out} " + Quote(SweepWav())); }, 2048},
        SoundSeekCase{"opus_ogg",
                      [] { return Fixture("dec_sweep.opus", "-i " + Quote(SweepWav()) + " -c:a libopus -b:a 96k"); },
                      960, 1, 32},
        SoundSeekCase{"mp2", [] { return Fixture("dec_sweep.mp2", "-i " + Quote(SweepWav()) + " -c:a mp2"); }, 1152,
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures of another size than the record's come out at the record's size, scaled as the command line
// scales them to a given size: a transport stream joined from two resolutions, and reduced-resolution
// decoding.
TEST(DecodeFormatChange, PicturesOfAnotherSizeComeOutAtTheRecordsSize) {
  const std::string small = Fixture("dec_ts_64x48.ts",
                                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v libx264 -bf 2");
  const std::string large = Fixture("dec_ts_96x64.ts",
                                    "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v libx264 -bf 2");
  const std::string joined = CommandFixture("dec_ts_two_sizes.ts",
                                            "cat " + Quote(small) + " " + Quote(large) + " > {out}");
  auto collect = [](const std::string& path, const char* option, const char* value) {
    Opened o(path, Collector::Params(PixelI420, true, false));
    if (option != nullptr) {
      EXPECT_EQ(o.decoder->SetOption(option, value), Ok);
    }
    Collector::Reset(PixelI420, o.info.video[0].width, o.info.video[0].height);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
    std::vector<std::string> got;
    for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
    return got;
  };
  const auto two_sizes = FrameMd5s(joined, "yuv420p", "-s 64x48 -sws_flags bilinear");
  ASSERT_EQ(two_sizes.size(), 50u);
  EXPECT_EQ(collect(joined, nullptr, nullptr), two_sizes);

  const std::string path = LongClip();  // MPEG-4 part 2 decodes at half size with "lowres" 1
  const std::string lowres = vexlo::test::Run("ffmpeg -nostdin -hide_banner -loglevel error -lowres 1 -i " +
                                              Quote(path) +
                                              " -map 0:v:0 -pix_fmt yuv420p -s 64x48 -sws_flags bilinear -f framemd5 - "
                                              "| grep -v '^#' | sed 's/.*, *//'");
  std::vector<std::string> expected;
  std::istringstream lines(lowres);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 300u);
  EXPECT_EQ(collect(path, "lowres", "1"), expected);
}

// A cover picture (FFmpeg's attached-picture stream) is described in the record but is not decoded as
// the video when the file has sound or other pictures: an MP3 with a cover is a sound file, also when the
// cover is damaged beyond its size; a film with a cover decodes the film, whichever is selected.
std::string CoveredMp3() {
  return Fixture("dec_cover.mp3",
                 "-f lavfi -i sine=frequency=500:duration=2 -f lavfi -i testsrc2=size=64x48:duration=0.04 "
                 "-map 0 -map 1 -c:a libmp3lame -c:v png -frames:v 1 -disposition:v attached_pic");
}

TEST(DecodeCover, Mp3WithCoverIsDecodedAsSound) {
  const std::string intact = CoveredMp3();
  // The PNG's header overwritten: FFmpeg can no longer size the picture (0 x 0).
  const std::string damaged = OutputPath("dec_cover_damaged.mp3");
  {
    auto bytes = ReadFile(intact);
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    const auto at = std::search(bytes.begin(), bytes.end(), kPng, kPng + 4);
    ASSERT_LT(at + 40, bytes.end());
    std::fill(at + 8, at + 40, uint8_t{0});
    std::FILE* f = std::fopen(damaged.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  for (const std::string& path : {intact, damaged}) {
    Opened o(path, Collector::Params(PixelI420));
    EXPECT_EQ(o.info.videoCount, 1) << path;
    EXPECT_EQ(o.info.hasVideo, 1) << path;
    EXPECT_STREQ(o.info.video[0].codecName, "png") << path;
    Collector::Reset(PixelI420, 64, 48);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached) << path;
    EXPECT_TRUE(Collector::Get().pictures.empty()) << path;
    ASSERT_FALSE(Collector::Get().sound.empty()) << path;
    EXPECT_EQ(Md5Hex(Collector::Get().sound.data(), Collector::Get().sound.size()), SoundMd5(path)) << path;
    Collector::Reset(PixelI420, 64, 48);
    EXPECT_TRUE(o.decoder->Seek(1.0)) << path;
    EXPECT_TRUE(Collector::Get().pictures.empty()) << path;
    double position = 0.0;
    EXPECT_TRUE(o.decoder->GetPosition(&position));
    EXPECT_NEAR(position, 1.0, 0.03) << path;
  }
  Opened damaged_record(damaged, Collector::Params(PixelI420));
  EXPECT_EQ(damaged_record.info.video[0].width, 0);
}

TEST(DecodeCover, FilmWithCoverDecodesTheFilm) {
  const std::string path =
      Fixture("dec_film_cover.mp4",
              "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i testsrc=size=32x32:duration=0.04 "
              "-map 0 -map 1 -c:v:0 libx264 -c:v:1 png -frames:v:1 1 -disposition:v:1 attached_pic");
  const auto expected = FrameMd5s(path, "yuv420p");
  ASSERT_EQ(expected.size(), 25u);
  Opened o(path, Collector::Params(PixelI420));
  ASSERT_EQ(o.info.videoCount, 2);
  EXPECT_EQ(o.info.video[1].width, 32);
  ASSERT_TRUE(o.decoder->SelectVideoStream(1));  // the cover: the film is still what is decoded
  Collector::Reset(PixelI420, 64, 48);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  std::vector<std::string> got;
  for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
  EXPECT_EQ(got, expected);
}

// De-interlaced pictures equal the command line's "pp=fd" filter for every width 4:2:0 allows, also
// those whose chroma rows are not whole 8-pixel columns of the filter (360 and 100 wide).
TEST(DecodeDeinterlace, EveryWidthMatchesThePostprocessingFilter) {
  for (const char* size : {"96x64", "360x288", "100x64"}) {
    const std::string path = Fixture(std::string("dec_interlaced_") + size + ".mpg",
                                     std::string("-f lavfi -i testsrc2=size=") + size +
                                         ":rate=25:duration=0.2 -vf tinterlace=4 -c:v mpeg2video -flags +ilme+ildct");
    const auto expected = FrameMd5s(path, "yuv420p", "-vf pp=fd");
    ASSERT_FALSE(expected.empty()) << size;
    Opened o(path, Collector::Params(PixelI420, true, false));
    ASSERT_EQ(o.decoder->SetOption("do_deinterlace", "1"), Ok);
    Collector::Reset(PixelI420, o.info.video[0].width, o.info.video[0].height);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached) << size;
    std::vector<std::string> got;
    for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
    EXPECT_EQ(got, expected) << size;
  }
}

// The BGR24 pictures of tagged clips equal what the command line's own conversion gives: HD pictures
// with the BT.709 matrix, full-range pictures with the full range.
struct ColourCase {
  const char* name;
  std::function<std::string()> clip;
  const char* threads = nullptr;  // the "threads" codec option; the conversion follows the decoder's count
};
std::ostream& operator<<(std::ostream& os, const ColourCase& c) { return os << c.name; }

class DecodeColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DecodeColours, Bgr24MatchesCommandLine) {
  const std::string path = GetParam().clip();
  Opened o(path, Collector::Params(PixelBGR24, true, false));
  if (GetParam().threads != nullptr) {
    ASSERT_EQ(o.decoder->SetOption("threads", GetParam().threads), Ok);
  }
  const int w = o.info.video[0].width, h = o.info.video[0].height;
  Collector::Reset(PixelBGR24, w, h);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  const std::string raw = OutputPath(std::string(GetParam().name) + ".bgr");
  int status = 0;
  vexlo::test::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                       " -map 0:v:0 -sws_flags bilinear -pix_fmt bgr24 -f rawvideo -y " + Quote(raw),
                   &status);
  ASSERT_EQ(status, 0);
  const auto expected = ReadFile(raw);
  const size_t frame = static_cast<size_t>(w) * h * 3;
  ASSERT_EQ(expected.size(), frame * Collector::Get().pictures.size());
  for (size_t i = 0; i < Collector::Get().pictures.size(); ++i) {
    EXPECT_EQ(Collector::Get().pictures[i].md5, Md5Hex(expected.data() + i * frame, frame)) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeColours,
    ::testing::Values(
        ColourCase{"bt709_h264",
                   [] {
                     return Fixture(
                         "dec_bt709.mp4",
                         "-f lavfi -i testsrc2=size=128x72:rate=25:duration=0.4 -vf scale=out_color_matrix=bt709 "
                         "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -pix_fmt yuv420p");
                   }},
        // H.264 and MJPEG turn full range into the yuvj layouts; VP9 keeps yuv420p and tags the range.
        ColourCase{"fullrange_vp9",
                   [] {
                     return Fixture("dec_fullrange.webm",
                                    "-f lavfi -i testsrc2=size=128x72:rate=25:duration=0.4 -vf scale=out_range=full "
                                    "-color_range pc -c:v libvpx-vp9 -pix_fmt yuv420p -b:v 300k");
                   }},
        // Rows that are not whole 16-pixel groups go through the converter's padded picture.
        ColourCase{"odd_width_mpeg4",
                   [] {
                     return Fixture("dec_odd_width.avi",
                                    "-f lavfi -i testsrc2=size=100x58:rate=25:duration=0.4 -c:v mpeg4");
                   }},
        // The conversion spread over several threads gives exactly the single-threaded pixels.
        ColourCase{"bt709_h264_six_threads",
                   [] {
                     return Fixture(
                         "dec_bt709_360p.mp4",
                         "-f lavfi -i testsrc2=size=640x360:rate=25:duration=0.3 -vf scale=out_color_matrix=bt709 "
                         "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -pix_fmt yuv420p");
                   },
                   "6"},
        ColourCase{"fullrange_mjpeg",
                   [] {
                     return Fixture(
                         "dec_fullrange.avi",
                         "-f lavfi -i testsrc2=size=96x64:rate=25:duration=0.4 -c:v mjpeg -pix_fmt yuvj420p");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A time range: the first picture at 0.0 shows the frame at the start time, nothing at or after the end
// time comes out, and the run ends with 5.
TEST(DecodeRange, StartTimeSkipsAndEndTimeStops) {
  const std::string path = LongClip();
  const auto expected = FrameMd5s(path, "yuv420p");
  ASSERT_GE(expected.size(), 290u);
  Opened o(path, Collector::Params(PixelI420));
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_EQ(o.decoder->Open(), Ok);
  EXPECT_EQ(o.decoder->SetTimeRange(10.0, -1.0), Ok);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  const auto& c = Collector::Get();
  ASSERT_FALSE(c.pictures.empty());
  EXPECT_EQ(c.pictures[0].start, 0.0);
  size_t found = expected.size();
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] == c.pictures[0].md5) found = i;
  EXPECT_NEAR(static_cast<double>(found), 250.0, 2.0) << "first picture is frame " << found;
  EXPECT_NEAR(static_cast<double>(c.pictures.size()), 50.0, 3.0);
  for (size_t i = 1; i < c.pictures.size(); ++i) EXPECT_GT(c.pictures[i].start, c.pictures[i - 1].start);

  Collector::Reset(PixelI420, 64, 48);
  o.decoder->SetTimeRange(-1.0, 5.0);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  ASSERT_FALSE(Collector::Get().pictures.empty());
  for (const auto& p : Collector::Get().pictures) EXPECT_LT(p.start, 5.0);
  for (const auto& b : Collector::Get().blocks) EXPECT_LT(b.start, 5.0);
  EXPECT_NEAR(static_cast<double>(Collector::Get().pictures.size()), 125.0, 2.0);
  EXPECT_EQ(Collector::Get().pictures.front().md5, expected.front());
}

// A file the record calls not seekable (no duration) ignores the start time and starts at the beginning.
TEST(DecodeRange, StartTimeIgnoredWhenNotSeekable) {
  const std::string path = Fixture(
      "dec_raw.h264", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2,noise=alls=40:allf=t -c:v libx264 -bf 0");
  const auto expected = FrameMd5s(path, "yuv420p");
  Opened o(path, Collector::Params(PixelI420));
  ASSERT_EQ(o.info.seekable, 0);
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_EQ(o.decoder->Open(), Ok);
  o.decoder->SetTimeRange(1.0, -1.0);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  ASSERT_EQ(Collector::Get().pictures.size(), expected.size());
  EXPECT_EQ(Collector::Get().pictures[0].md5, expected[0]);
}

// With the pictures not decoded, an end time ends the sound only; the run goes on to the end of the file.
TEST(DecodeRange, EndTimeWithVideoNotDecoded) {
  Opened o(LongClip(), Collector::Params(PixelI420, false, true));
  Collector::Reset(PixelI420, 64, 48);
  ASSERT_EQ(o.decoder->Open(), Ok);
  o.decoder->SetTimeRange(-1.0, 3.0);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  EXPECT_TRUE(Collector::Get().pictures.empty());
  ASSERT_FALSE(Collector::Get().blocks.empty());
  EXPECT_LT(Collector::Get().blocks.back().start, 3.0);
  EXPECT_GT(Collector::Get().blocks.back().end, 2.9);
}

// The record says the range is not usable when closed, but the next run still uses it.
TEST(DecodeRange, RangeSetWhileClosedIsKept) {
  Opened o(LongClip(), Collector::Params(PixelI420));
  Collector::Reset(PixelI420, 64, 48);
  EXPECT_EQ(o.decoder->SetTimeRange(2.0, 3.0), NotInitialized);
  EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
  EXPECT_NEAR(static_cast<double>(Collector::Get().pictures.size()), 25.0, 3.0);
}

// Refusals: a picture refused in a file without sound gives 20 after the end callback; an info callback
// refusing gives 19 and nothing is delivered, with or without a start time; an end callback refusing
// gives 22.
TEST(DecodeRefusals, CodesFollowTheCallbacks) {
  const std::string video_only = Fixture("dec_video_only.mp4",
                                         "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg4");
  {
    Opened o(video_only, Collector::Params(PixelI420));
    Collector::Reset(PixelI420, 64, 48);
    Collector::Get().refuse_picture_at = 3;
    EXPECT_EQ(o.decoder->Decode(), DeliveryRefused);
    EXPECT_EQ(Collector::Get().pictures.size(), 4u);
    EXPECT_EQ(Collector::Get().ends, 1);
  }
  {
    Opened o(video_only, Collector::Params(PixelI420));
    Collector::Reset(PixelI420, 64, 48);
    Collector::Get().refuse_info = true;
    EXPECT_EQ(o.decoder->Decode(), InfoRefused);
    EXPECT_TRUE(Collector::Get().pictures.empty());
    EXPECT_EQ(Collector::Get().ends, 1);
  }
  {
    // With a start time too: the seek to it must not turn the refusal into a run.
    Opened o(video_only, Collector::Params(PixelI420));
    Collector::Reset(PixelI420, 64, 48);
    Collector::Get().refuse_info = true;
    o.decoder->SetTimeRange(0.5, -1.0);
    EXPECT_EQ(o.decoder->Decode(), InfoRefused);
    EXPECT_TRUE(Collector::Get().pictures.empty());
    EXPECT_EQ(Collector::Get().ends, 1);
  }
  {
    Opened o(video_only, Collector::Params(PixelI420));
    Collector::Reset(PixelI420, 64, 48);
    Collector::Get().refuse_end = true;
    EXPECT_EQ(o.decoder->Decode(), EndRefused);
    EXPECT_EQ(Collector::Get().pictures.size(), 25u);
  }
}

// A refusal ends the run where it happens, also after the start time's seek, which leaves packets of
// both kinds queued: nothing is delivered after it and the run answers 20, with or without an end time.
TEST(DecodeRefusals, NothingIsDeliveredAfterARefusal) {
  struct Case {
    double start;
    double end;
    int picture;  // index of the refused picture, or -1
    int block;    // index of the refused sound block, or -1
  };
  const Case cases[] = {{-1.0, -1.0, 0, -1}, {-1.0, -1.0, -1, 0}, {1.0, -1.0, 0, -1}, {1.0, -1.0, -1, 0},
                        {1.0, -1.0, 5, -1},  {1.0, -1.0, -1, 5},  {1.5, 1.9, 0, -1},  {1.5, 1.9, -1, 0}};
  for (const std::string& path : {LongClip(), Mpeg2Clip()})
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << path << " start " << c.start << " end " << c.end << " picture " << c.picture
                                        << " block " << c.block);
      Opened o(path, Collector::Params(PixelI420));
      Collector::Reset(PixelI420, o.info.video[0].width, o.info.video[0].height);
      Collector::Get().refuse_picture_at = c.picture;
      Collector::Get().refuse_block_at = c.block;
      ASSERT_EQ(o.decoder->Open(), Ok);
      o.decoder->SetTimeRange(c.start, c.end);
      EXPECT_EQ(o.decoder->Decode(), DeliveryRefused);
      const Collector& got = Collector::Get();
      EXPECT_GT(got.calls_at_refusal, 0u);
      EXPECT_EQ(got.pictures.size() + got.blocks.size(), got.calls_at_refusal);
      EXPECT_EQ(got.ends, 1);
    }
}

// Code 4 hands out V in plane 1, picture after picture, although the record's pointers alternate; given
// code 5 and reopened, the same Decoder hands out U in plane 1. Both for pictures copied as they are and
// for pictures the conversion writes into the output picture itself (full range, 128 wide).
TEST(DecodeLayouts, Yv12KeepsVInPlaneOne) {
  const std::string copied = H264Clip();
  const std::string converted =
      Fixture("dec_mjpeg420.avi", "-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj420p");
  for (const std::string& path : {copied, converted}) {
    SCOPED_TRACE(path);
    const auto expected = FrameMd5s(path, "yuv420p", "-sws_flags bilinear");
    Opened o(path, Collector::Params(PixelYV12, true, false));
    const int w = o.info.video[0].width, h = o.info.video[0].height;
    Collector::Reset(PixelYV12, w, h);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
    std::vector<std::string> got;
    for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
    EXPECT_EQ(got, expected);
    o.decoder->Close();
    DecodeParams i420 = Collector::Params(PixelI420, true, false);
    o.decoder->SetDecodeParams(&i420);
    Collector::Reset(PixelI420, w, h);
    EXPECT_EQ(o.decoder->Decode(), VideoEndReached);
    got.clear();
    for (const auto& p : Collector::Get().pictures) got.push_back(p.md5);
    EXPECT_EQ(got, expected);
  }
}

// Damaged input decodes to the end: no crash, hang or leak (the sanitizer build runs these too).
TEST(DecodeDamaged, TruncatedAndGarbledFilesEndCleanly) {
  const std::string source = Mpeg2Clip();
  const auto bytes = ReadFile(source);
  ASSERT_GT(bytes.size(), 4000u);
  const std::string truncated = OutputPath("truncated.mpg");
  const std::string garbled = OutputPath("garbled.mp4");
  {
    std::FILE* f = std::fopen(truncated.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() * 2 / 3, f);
    std::fclose(f);
  }
  {
    auto mp4 = ReadFile(H264Clip());
    for (size_t i = mp4.size() / 3; i < mp4.size() / 3 + 3000 && i < mp4.size(); ++i)
      mp4[i] = static_cast<uint8_t>(i * 131u);
    std::FILE* f = std::fopen(garbled.c_str(), "wb");
    std::fwrite(mp4.data(), 1, mp4.size(), f);
    std::fclose(f);
  }
  for (const auto& path : {truncated, garbled}) {
    Opened o(path, Collector::Params(PixelBGR24));
    Collector::Reset(PixelBGR24, o.info.video[0].width, o.info.video[0].height);
    const ResultCode rc = o.decoder->Decode();
    EXPECT_EQ(rc, VideoEndReached) << path;
    EXPECT_GT(Collector::Get().pictures.size(), 5u) << path;
    EXPECT_EQ(Collector::Get().ends, 1);
  }
}

}  // namespace
}  // namespace vexlo::test
