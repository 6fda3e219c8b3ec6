// Encoding end to end: every file the Encoder writes is described by ffprobe and decoded back by the
// ffmpeg command line, and compared with what went in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "convert/convert.h"
#include "encode_support.h"
#include "encoder/encoder.h"
#include "feed_encoder.h"
#include "program_stream.h"

namespace vexlo {
namespace {

using test::DecodeSound;
using test::Feed;
using test::OutputPath;
using test::PatternI420;
using test::ProbeFormat;
using test::ProbeStream;
using test::ProbeTag;
using test::Tone;

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------------------------
// Target presets and an H.264 file.

// FFmpeg's notices of warning level and above while a file is written: a muxer that works from
// defaults, buffers that underflow and late packets show here.
class LogCapture {
 public:
  LogCapture() {
    Messages().clear();
    av_log_set_callback(&LogCapture::Record);
  }
  ~LogCapture() { av_log_set_callback(av_log_default_callback); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  static std::string Text() {
    std::string all;
    for (const std::string& m : Messages()) all += m;
    return all;
  }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static void Record(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    Messages().emplace_back(line);
  }
};

struct PresetCase {
  const char* what;
  const char* file;
  const char* preset;  // null: the encoders below, chosen by name
  const char* vcodec;  // chosen before the preset; null: mpeg4, which the preset replaces
  const char* acodec;
  int w, h;
  double fps;
  int rate;
  const char* aspect;  // "frame_aspect_ratio" given, and the display aspect ffprobe must read
  const char* probed_vcodec;
  const char* probed_acodec;
  const char* probed_format;
  const char* probed_rate;
  const char* pix_fmt;
  int gop;            // pictures from one intra picture to the next; 0: not checked
  int packet_size;    // the container's pack size, 0: none
  int64_t audio_bps;  // what ffprobe reads of the sound; 0: not checked
  // MPEG program streams, from the bytes: the first pack's multiplex rate, the video sequence
  // header's (maximum) rate and buffer, and the system header's bound for the video buffer.
  int64_t mux_rate_bps = 0;  // 0: not a program stream
  int64_t video_max_bps = 0;
  int64_t vbv_bytes = 0;
  int64_t video_buffer_bound = 0;
  int dv_frame_bytes = 0;  // DV: the size of each frame's DIF block sequence
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.what; }

class PresetFiles : public ::testing::TestWithParam<PresetCase> {};

// Positions of the intra pictures, in display order.
std::vector<int> IntraPictures(const std::string& path) {
  const std::string out = test::Run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " +
                                    test::Quote(path));
  std::vector<int> at;
  int i = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    if (out[k] == '\n') continue;
    if (out[k] == 'I') at.push_back(i);
    ++i;
    while (k + 1 < out.size() && out[k + 1] != '\n') ++k;
  }
  return at;
}

TEST_P(PresetFiles, MeetTheirFormat) {
  const PresetCase& p = GetParam();
  if (p.vcodec) VEXLO_SKIP_WITHOUT_ENCODER(p.vcodec);
  const std::string path = OutputPath(p.file);
  LogCapture log;
  {
    EncoderImpl enc(path.c_str());
    ASSERT_EQ(enc.SetVideoCodec(p.vcodec ? p.vcodec : "mpeg4"), Ok);
    if (p.acodec) {
      ASSERT_EQ(enc.SetAudioCodec(p.acodec), Ok);
    }
    ASSERT_EQ(enc.SetVideoParams(p.w, p.h, 1000000, p.fps, p.w, p.h, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    if (p.preset) {
      ASSERT_EQ(enc.SetOption("target_format", p.preset), Ok);
    }
    ASSERT_EQ(enc.SetAudioParams(p.rate, 2, p.preset ? enc.Config().audio_bit_rate : 128000, p.rate, 2), Ok);
    if (!p.preset) {
      ASSERT_EQ(enc.SetOption("preset", "ultrafast"), Ok);
    }
    if (p.aspect) {
      ASSERT_EQ(enc.SetOption("frame_aspect_ratio", p.aspect), Ok);
    }
    ASSERT_EQ(enc.Open(), Ok) << p.what;
    Feed(enc, p.w, p.h, p.fps, 1.0, p.rate, 2);
    enc.Close();
  }
  EXPECT_EQ(LogCapture::Text(), "") << p.what;
  const int pictures = static_cast<int>(std::lround(p.fps));
  EXPECT_EQ(ProbeStream(path, "v", "codec_name"), p.probed_vcodec);
  EXPECT_EQ(ProbeStream(path, "a", "codec_name"), p.probed_acodec);
  EXPECT_EQ(ProbeFormat(path, "format_name"), p.probed_format);
  EXPECT_EQ(ProbeStream(path, "v", "width"), std::to_string(p.w));
  EXPECT_EQ(ProbeStream(path, "v", "height"), std::to_string(p.h));
  EXPECT_EQ(ProbeStream(path, "v", "r_frame_rate"), p.probed_rate);
  EXPECT_EQ(ProbeStream(path, "v", "pix_fmt"), p.pix_fmt);
  EXPECT_EQ(ProbeStream(path, "a", "sample_rate"), std::to_string(p.rate));
  if (p.audio_bps) {
    EXPECT_EQ(ProbeStream(path, "a", "bit_rate"), std::to_string(p.audio_bps));
  }
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), std::to_string(pictures)) << p.what;
  if (p.aspect) {
    EXPECT_EQ(ProbeStream(path, "v", "display_aspect_ratio"), p.aspect);
  }
  const double duration = std::atof(ProbeFormat(path, "duration").c_str());
  EXPECT_NEAR(duration, 1.0, 0.15) << p.what;
  if (p.gop) {
    std::vector<int> expected;
    for (int i = 0; i < pictures; i += p.gop) expected.push_back(i);
    EXPECT_EQ(IntraPictures(path), expected);
  }
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  if (p.packet_size) {
    EXPECT_EQ(bytes.size() % static_cast<size_t>(p.packet_size), 0u);
  }
  if (p.mux_rate_bps) {
    const test::ProgramStream ps = test::ReadProgramStream(bytes);
    EXPECT_EQ(ps.first_mux_rate_bps, p.mux_rate_bps);
    EXPECT_EQ(ps.min_mux_rate_bps, ps.max_mux_rate_bps);  // one rate throughout
    // Room for every stream at its highest rate.
    EXPECT_GE(ps.first_mux_rate_bps, p.video_max_bps + p.audio_bps);
    EXPECT_EQ(ps.video_bit_rate_bps, p.video_max_bps);
    EXPECT_EQ(ps.vbv_buffer_bytes, p.vbv_bytes);
    // The DVD's system header gives one bound for all video streams (0xB9); the others, per stream.
    const int video_id = ps.buffer_bounds.count(0xB9) ? 0xB9 : 0xE0;
    ASSERT_EQ(ps.buffer_bounds.count(video_id), 1u);
    EXPECT_EQ(ps.buffer_bounds.at(video_id), p.video_buffer_bound);
  }
  if (p.dv_frame_bytes) {
    EXPECT_EQ(bytes.size(), static_cast<size_t>(pictures) * static_cast<size_t>(p.dv_frame_bytes));
  }
}

// The muxer bounds the video buffer 6 KiB above the VBV buffer: 40 KiB for the video CD's 327,680 bits,
// 224 KiB for the super video CD's and the DVD's 1,835,008.
constexpr int64_t kVcdVideoBound = 46 * 1024;
constexpr int64_t kDvdVideoBound = 230 * 1024;
constexpr int64_t kVcdVbv = 327680 / 8, kDvdVbv = 1835008 / 8;
// The super video CD's multiplex rate is the muxer's own: its streams' maximum rates (2,516,000 +
// 224,000) with 5 % and 10,000 b/s for headers, in whole units of 400 b/s.
constexpr int64_t kSvcdMuxRate = (2740000 + 2740000 / 20 + 10000 + 399) / 400 * 400;

INSTANTIATE_TEST_SUITE_P(
    Table, PresetFiles,
    ::testing::Values(
        PresetCase{"pal-vcd", "pal-vcd.mpg", "pal-vcd",    nullptr, nullptr, 352,           288,       25,
                   44100,     nullptr,       "mpeg1video", "mp2",   "mpeg",  "25/1",        "yuv420p", 15,
                   2324,      224000,        1411200,      1150000, kVcdVbv, kVcdVideoBound},
        PresetCase{"ntsc-vcd", "ntsc-vcd.mpg", "ntsc-vcd",   nullptr, nullptr, 352,           240,       29.97,
                   44100,      nullptr,        "mpeg1video", "mp2",   "mpeg",  "30000/1001",  "yuv420p", 18,
                   2324,       224000,         1411200,      1150000, kVcdVbv, kVcdVideoBound},
        PresetCase{"pal-svcd", "pal-svcd.mpg", "pal-svcd",   nullptr, nullptr, 480,           576,       25,
                   44100,      "4:3",          "mpeg2video", "mp2",   "mpeg",  "25/1",        "yuv420p", 15,
                   2324,       224000,         kSvcdMuxRate, 2516000, kDvdVbv, kDvdVideoBound},
        PresetCase{"ntsc-svcd", "ntsc-svcd.mpg", "ntsc-svcd",  nullptr, nullptr, 480,           480,       29.97,
                   44100,       "16:9",          "mpeg2video", "mp2",   "mpeg",  "30000/1001",  "yuv420p", 18,
                   2324,        224000,          kSvcdMuxRate, 2516000, kDvdVbv, kDvdVideoBound},
        PresetCase{"pal-dvd", "pal-dvd.vob", "pal-dvd",    nullptr, nullptr, 720,           576,       25,
                   48000,     "16:9",        "mpeg2video", "ac3",   "mpeg",  "25/1",        "yuv420p", 15,
                   2048,      448000,        10080000,     9000000, kDvdVbv, kDvdVideoBound},
        PresetCase{"ntsc-dvd", "ntsc-dvd.vob", "ntsc-dvd",   nullptr, nullptr, 720,           480,       29.97,
                   48000,      "4:3",          "mpeg2video", "ac3",   "mpeg",  "30000/1001",  "yuv420p", 18,
                   2048,       448000,         10080000,     9000000, kDvdVbv, kDvdVideoBound},
        PresetCase{"film-dvd", "film-dvd.vob", "film-dvd",   nullptr, nullptr, 720,           480,       23.976,
                   48000,      "16:9",         "mpeg2video", "ac3",   "mpeg",  "24000/1001",  "yuv420p", 18,
                   2048,       448000,         10080000,     9000000, kDvdVbv, kDvdVideoBound},
        // The DVD's rates with encoders chosen by the host and the container taken from the file name.
        PresetCase{"dvd-lowsize", "lowsize.vob", "dvd-lowsize", "mpeg2video", "ac3",   720,           576,       25,
                   48000,         "4:3",         "mpeg2video",  "ac3",        "mpeg",  "25/1",        "yuv420p", 15,
                   2048,          448000,        10080000,      9000000,      kDvdVbv, kDvdVideoBound},
        PresetCase{"pal-dv", "pal-dv.dv", "pal-dv",  "dvvideo",   nullptr, 720,    576,       25,
                   48000,    "4:3",       "dvvideo", "pcm_s16le", "dv",    "25/1", "yuv420p", 0,
                   0,        1536000,     0,         0,           0,       0,      144000},
        PresetCase{
            "ntsc-dv",   "ntsc-dv.dv", "ntsc-dv",    "dvvideo", nullptr, 720, 480,     29.97, 48000, "16:9", "dvvideo",
            "pcm_s16le", "dv",         "30000/1001", "yuv411p", 0,       0,   1536000, 0,     0,     0,      0,
            120000},
        PresetCase{"pal-dv50", "pal-dv50.dv", "pal-dv50", "dvvideo",   nullptr, 720,    576,       25,
                   48000,      "16:9",        "dvvideo",  "pcm_s16le", "dv",    "25/1", "yuv422p", 0,
                   0,          1536000,       0,          0,           0,       0,      288000},
        PresetCase{
            "ntsc-dv50", "ntsc-dv50.dv", "ntsc-dv50",  "dvvideo", nullptr, 720, 480,     29.97, 48000, "4:3", "dvvideo",
            "pcm_s16le", "dv",           "30000/1001", "yuv422p", 0,       0,   1536000, 0,     0,     0,     0,
            240000},
        PresetCase{"libx264 in mp4", "x264.mp4", nullptr, "libx264", "aac", 320, 240, 25, 48000, nullptr, "h264", "aac",
                   "mov,mp4,m4a,3gp,3g2,mj2", "25/1", "yuv420p", 0, 0, 0}),
    [](const ::testing::TestParamInfo<PresetCase>& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(EncodedFiles, SvcdCarriesTheScanOffset) {
  const std::string path = OutputPath("scan-offset.mpg");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg2video"), Ok);
  ASSERT_EQ(enc.SetVideoParams(480, 576, 2000000, 25, 480, 576, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.SetOption("target_format", "pal-svcd"), Ok);
  ASSERT_EQ(enc.SetAudioParams(44100, 2, 224000, 44100, 2), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  Feed(enc, 480, 576, 25, 0.2, 44100, 2);
  enc.Close();
  // The MPEG-2 encoder marks the scan offset with a user-data block of its own.
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  const uint8_t marker[] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80, 0x81};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker)), bytes.end());
}

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

TEST(EncodedFiles, Mpeg4DecodesBackAboveThePsnrFloor) {
  const std::string path = OutputPath("psnr.avi");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(160, 120, 3000000, 25, 160, 120, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  Feed(enc, 160, 120, 25, 1.0, 48000, 2, true, false);
  enc.Close();
  const std::string raw = path + ".yuv";
  test::Run("ffmpeg -nostdin -v error -y -i " + test::Quote(path) + " -f rawvideo -pix_fmt yuv420p " +
            test::Quote(raw));
  const std::vector<uint8_t> decoded = test::ReadFile(raw);
  const size_t size = 160 * 120 * 3 / 2;
  ASSERT_EQ(decoded.size(), 25 * size);
  // 30 dB: MPEG-4 at 3 Mb/s on a small smooth pattern is far above it; a shifted, mixed-up or missing
  // picture falls well below.
  for (int i = 0; i < 25; ++i) EXPECT_GT(Psnr(PatternI420(160, 120, i), decoded.data() + i * size, size), 30.0) << i;
}

// ---------------------------------------------------------------------------------------------------------
// Constant-rate frame slots, checked picture by picture on a lossless file.

struct SlotCase {
  const char* what;
  std::vector<double> times;
  std::vector<int> pictures;  // the picture in each frame of the file
};
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what; }

class FrameSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FrameSlots, FillTheSlots) {
  const SlotCase& s = GetParam();
  const std::string path = OutputPath(std::string("slots-") + s.what + ".nut");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("rawvideo"), Ok);
  ASSERT_EQ(enc.SetVideoParams(32, 16, 1000000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  for (size_t i = 0; i < s.times.size(); ++i) {
    auto pic = PatternI420(32, 16, static_cast<int>(i));
    ASSERT_EQ(enc.AddVideoBuffer(pic.data(), s.times[i]), Ok);
  }
  enc.Close();
  const auto md5s = test::FrameMd5s(path, "yuv420p");
  ASSERT_EQ(md5s.size(), s.pictures.size());
  for (size_t i = 0; i < md5s.size(); ++i) {
    auto pic = PatternI420(32, 16, s.pictures[i]);
    EXPECT_EQ(md5s[i], test::Md5Hex(pic.data(), pic.size())) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameSlots,
    ::testing::Values(SlotCase{"steady", {0.0, 0.04, 0.08}, {0, 1, 2}}, SlotCase{"gap", {0.0, 0.2}, {0, 1, 1, 1, 1, 1}},
                      SlotCase{"late-and-old", {0.0, 0.1, 0.1, 0.05}, {0, 1, 1}},
                      SlotCase{"first-at-one-second", {1.0}, std::vector<int>(26, 0)},
                      // 3 x 0.04 is a little more than 0.12 in floating point: the picture still fills slot 3.
                      SlotCase{"rounded-times", {0.0, 0.04, 0.08, 0.12, 0.16}, {0, 1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<SlotCase>& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

TEST(FrameSlotsLayouts, CodeFourPicturesKeepTheirColoursUnscaledAndScaled) {
  // The same picture as I420 and as YV12 (V before U) must give the same file picture.
  for (int size : {32, 64}) {
    std::vector<std::string> digests;
    for (PixelTypeCode type : {PixelI420, PixelYV12}) {
      const std::string path = OutputPath("layout-" + std::to_string(size) + "-" + std::to_string(type) + ".nut");
      EncoderImpl enc(path.c_str());
      ASSERT_EQ(enc.SetVideoCodec("rawvideo"), Ok);
      ASSERT_EQ(enc.SetVideoParams(size, size / 2, 1000000, 25, 32, 16, type, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
      ASSERT_EQ(enc.Open(), Ok);
      auto pic = PatternI420(32, 16, 3);
      VFrameData rec{};
      av_image_fill_arrays(rec.data, rec.linesize, pic.data(), AV_PIX_FMT_YUV420P, 32, 16, 1);
      if (type == PixelYV12) std::swap(rec.data[1], rec.data[2]);
      const VFrameData before = rec;
      ASSERT_EQ(enc.AddVideoFrame(&rec, 0), Ok);
      EXPECT_EQ(0, std::memcmp(&before, &rec, sizeof rec));
      enc.Close();
      const auto md5s = test::FrameMd5s(path, "yuv420p");
      ASSERT_EQ(md5s.size(), 1u);
      digests.push_back(md5s[0]);
      if (size == 32) {
        EXPECT_EQ(md5s[0], test::Md5Hex(pic.data(), pic.size()));
      }
    }
    EXPECT_EQ(digests[0], digests[1]) << "size " << size;
  }
}

TEST(FrameSlotsLayouts, SourceChangeWhileOpenMustKeepTheFrameSize) {
  const std::string path = OutputPath("source-change.avi");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(64, 48, 400000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  // Borders of an odd width would shrink the frame by a pixel: refused, the old fitter stays.
  EXPECT_EQ(enc.SetVideoSource(64, 48, PixelI420, 0, 0, 0, 0, 0, 3, 3, 0, 0), EncoderGenericError);
  EXPECT_EQ(enc.GetWidth(), 64);
  // Another source of the same frame size is taken.
  ASSERT_EQ(enc.SetVideoSource(128, 96, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  auto pic = PatternI420(128, 96, 0);
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0), Ok);
  enc.Close();
  EXPECT_EQ(ProbeStream(path, "v", "width"), "64");
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), "1");
}

TEST(FrameSlotsLayouts, FreeingAnOpenEncoderFinishesTheFile) {
  VEXLO_SKIP_WITHOUT_ENCODER("libx264");
  const std::string path = OutputPath("freed-open.mp4");
  auto* enc = new EncoderImpl(path.c_str());
  ASSERT_EQ(enc->SetVideoCodec("libx264"), Ok);
  ASSERT_EQ(enc->SetVideoParams(64, 48, 400000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc->Open(), Ok);
  for (int i = 0; i < 10; ++i) {
    auto pic = PatternI420(64, 48, i);
    ASSERT_EQ(enc->AddVideoBuffer(pic.data(), i / 25.0), Ok);
  }
  delete enc;
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), "10");
}

TEST(FrameSlotsDrain, EveryPictureReachesTheFileThroughLookAhead) {
  VEXLO_SKIP_WITHOUT_ENCODER("libx264");
  const std::string path = OutputPath("drain.mp4");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("libx264"), Ok);
  ASSERT_EQ(enc.SetVideoParams(64, 48, 500000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  Feed(enc, 64, 48, 25, 2.0, 48000, 2, true, false);
  enc.Close();
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), "50");
}

TEST(FrameSlotsBadInput, RefusedWithoutHarm) {
  const std::string path = OutputPath("bad-input.avi");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(32, 16, 1000000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  auto pic = PatternI420(32, 16, 0);
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0), NotInitialized);  // no fitter yet
  ASSERT_EQ(enc.Open(), Ok);
  EXPECT_EQ(enc.AddVideoFrame(nullptr, 0), FrameActionError);
  VFrameData empty{};
  EXPECT_EQ(enc.AddVideoFrame(&empty, 0), FrameActionError);
  EXPECT_EQ(enc.AddVideoBuffer(nullptr, 0), FrameActionError);
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 1.0 / 0.0), FrameActionError);
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), std::nan("")), FrameActionError);
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0.0), Ok);
  enc.Close();
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), "1");
}

// ---------------------------------------------------------------------------------------------------------
// Sound.

std::vector<int16_t> WavSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  // Our own WAV files: find the data chunk.
  const uint8_t tag[] = {'d', 'a', 't', 'a'};
  auto it = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
  std::vector<int16_t> s;
  if (it == bytes.end()) return s;
  for (auto p = it + 8; p + 1 < bytes.end(); p += 2) s.push_back(static_cast<int16_t>(p[0] | (p[1] << 8)));
  return s;
}

struct AudioOnly {
  std::string path;
  EncoderImpl enc;
  AudioOnly(const std::string& name, const char* codec, int rate, int channels, int bit_rate, int in_rate,
            int in_channels)
      : path(OutputPath(name)), enc(path.c_str()) {
    EXPECT_EQ(enc.SetAudioCodec(codec), Ok);
    EXPECT_EQ(enc.SetAudioParams(rate, channels, bit_rate, in_rate, in_channels), Ok);
  }
};

TEST(Sound, Mp2WritesAFrameOnceItsSamplesAreIn) {
  AudioOnly a("mp2-frames.mp2", "mp2", 48000, 2, 192000, 48000, 2);
  ASSERT_EQ(a.enc.Open(), Ok);
  std::vector<int16_t> s(2500, 100);
  ASSERT_EQ(a.enc.AddAudio(s.data(), 4000, 0, 0), Ok);
  EXPECT_EQ(a.enc.GetBytesEncoded(), 0);  // 4,608 bytes make a frame
  ASSERT_EQ(a.enc.AddAudio(s.data(), 1000, 0, 0), Ok);
  EXPECT_EQ(a.enc.GetBytesEncoded(), 576);  // one frame: 1152 samples at 192 kb/s and 48 kHz
  a.enc.Close();
}

TEST(Sound, CallsThatEndInsideASampleFrameLoseNothing) {
  AudioOnly mp2("mp2-partial.mp2", "mp2", 48000, 2, 192000, 48000, 2);
  ASSERT_EQ(mp2.enc.Open(), Ok);
  std::vector<int16_t> s(2500, 100);
  ASSERT_EQ(mp2.enc.AddAudio(s.data(), 4609, 0, 0), Ok);
  EXPECT_EQ(mp2.enc.GetBytesEncoded(), 576);
  ASSERT_EQ(mp2.enc.AddAudio(s.data(), 4607, 0, 0), Ok);
  EXPECT_EQ(mp2.enc.GetBytesEncoded(), 2 * 576);  // 9,216 bytes: two whole frames
  mp2.enc.Close();
  // Every sample arrives whole, however the calls cut the bytes.
  AudioOnly wav("pcm-partial.wav", "pcm_s16le", 8000, 2, 0, 8000, 2);
  ASSERT_EQ(wav.enc.Open(), Ok);
  const auto tone = Tone(4000, 8000, 2, 440, 12000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data());
  const size_t total = tone.size() * 2;
  for (size_t done = 0, i = 0; done < total; ++i) {
    const size_t n = std::min<size_t>(total - done, std::vector<size_t>{1, 3, 2, 1001, 5, 333, 7}[i % 7]);
    ASSERT_EQ(wav.enc.AddAudio(reinterpret_cast<const int16_t*>(bytes + done), static_cast<int32_t>(n), 0, 0), Ok);
    done += n;
  }
  wav.enc.Close();
  EXPECT_EQ(WavSamples(wav.path), tone);
}

TEST(Sound, PcmInWavPassesSamplesThrough) {
  AudioOnly a("pcm.wav", "pcm_s16le", 44100, 2, 0, 44100, 2);
  ASSERT_EQ(a.enc.Open(), Ok);
  auto tone = Tone(44100, 44100, 2, 440, 12000);
  // One call far beyond the sound buffers, then small ones.
  std::vector<int16_t> big(tone.begin(), tone.begin() + 2 * 40000);
  ASSERT_EQ(a.enc.AddAudio(big.data(), static_cast<int32_t>(big.size() * 2), 0, 0), Ok);
  for (size_t i = 2 * 40000; i < tone.size(); i += 2 * 700) {
    const size_t n = std::min<size_t>(2 * 700, tone.size() - i);
    ASSERT_EQ(a.enc.AddAudio(tone.data() + i, static_cast<int32_t>(n * 2), 0, 0), Ok);
  }
  a.enc.Close();
  EXPECT_EQ(WavSamples(a.path), tone);
  EXPECT_EQ(a.enc.GetBytesEncoded(), static_cast<int64_t>(tone.size() * 2));
}

TEST(Sound, VolumeScalesAndClampsWithoutTouchingTheCallersSamples) {
  struct Case {
    int volume;
    int16_t in;
    int16_t out;
  };
  const Case cases[] = {{128, 1000, 500},      {128, -1, 0},      {128, -1000, -500}, {512, 20000, 32767},
                        {512, -20000, -32768}, {256, 1234, 1234}, {0, 5000, 0}};
  for (const Case& c : cases) {
    AudioOnly a("volume.wav", "pcm_s16le", 8000, 1, 0, 8000, 1);
    ASSERT_EQ(a.enc.SetOption("vol", std::to_string(c.volume).c_str()), Ok);
    ASSERT_EQ(a.enc.Open(), Ok);
    std::vector<int16_t> s(100, c.in);
    ASSERT_EQ(a.enc.AddAudio(s.data(), 200, 0, 0), Ok);
    EXPECT_EQ(s[0], c.in);
    a.enc.Close();
    const auto out = WavSamples(a.path);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[50], c.out) << "volume " << c.volume << " sample " << c.in;
  }
}

// The Encoder mixes channels as the AudioResample does: mono on both sides at full level, stereo to mono
// as the average of the pair.
TEST(Sound, ChannelMixingMatchesTheAudioResample) {
  struct Case {
    int in_channels, out_channels;
    std::vector<int16_t> in_frame, out_frame;
  };
  const Case cases[] = {{1, 2, {10000}, {10000, 10000}},
                        {2, 1, {10000, 2000}, {6000}},
                        {1, 2, {-12345}, {-12345, -12345}}};
  for (const Case& c : cases) {
    AudioOnly a("mixing.wav", "pcm_s16le", 8000, c.out_channels, 0, 8000, c.in_channels);
    ASSERT_EQ(a.enc.Open(), Ok);
    std::vector<int16_t> in;
    for (int i = 0; i < 800; ++i) in.insert(in.end(), c.in_frame.begin(), c.in_frame.end());
    ASSERT_EQ(a.enc.AddAudio(in.data(), static_cast<int32_t>(in.size() * 2), 0, 0), Ok);
    a.enc.Close();
    const auto out = WavSamples(a.path);
    ASSERT_EQ(out.size(), 800u * c.out_frame.size());
    AudioResampleImpl r;
    ASSERT_TRUE(r.Init(c.in_channels, 8000, c.out_channels, 8000));
    const int32_t bytes = r.Resample(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size() * 2));
    ASSERT_EQ(bytes, static_cast<int32_t>(out.size() * 2));
    const auto* resampled = reinterpret_cast<const int16_t*>(r.GetOutputBuffer());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], c.out_frame[i % c.out_frame.size()]) << "sample " << i;
      ASSERT_EQ(resampled[i], out[i]) << "sample " << i;
    }
  }
}

struct ToneCase {
  const char* what;
  const char* file;
  const char* codec;
  int rate, channels, in_rate, in_channels;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.what; }

class ToneBack : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneBack, DecodesToTheTone) {
  const ToneCase& t = GetParam();
  if (std::string(t.codec) == "mp3") VEXLO_SKIP_WITHOUT_ENCODER("libmp3lame");
  AudioOnly a(t.file, t.codec, t.rate, t.channels, 192000, t.in_rate, t.in_channels);
  ASSERT_EQ(a.enc.Open(), Ok) << t.what;
  // 1.5 s in uneven calls.
  const int total = t.in_rate * 3 / 2;
  int sent = 0;
  for (int i = 0; sent < total; ++i) {
    const int n = std::min(total - sent, 300 + 517 * (i % 5));
    auto s = Tone(n, t.in_rate, t.in_channels, 1000, 8000, sent);
    ASSERT_EQ(a.enc.AddAudio(s.data(), static_cast<int32_t>(s.size() * 2), 0, 0), Ok);
    sent += n;
  }
  a.enc.Close();
  const auto back = DecodeSound(a.path, t.rate, t.channels);
  // Nothing lost at the end, within one encoder frame and the codec's padding.
  const double seconds = static_cast<double>(back.size()) / t.channels / t.rate;
  EXPECT_NEAR(seconds, 1.5, 0.08) << t.what;
  EXPECT_GT(test::ToneFraction(back, t.channels, t.rate, 1000, static_cast<size_t>(t.rate / 10)), 0.95) << t.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ToneBack,
                         ::testing::Values(ToneCase{"ac3", "tone.ac3", "ac3", 48000, 2, 48000, 2},
                                           ToneCase{"aac", "tone.m4a", "aac", 48000, 2, 48000, 2},
                                           ToneCase{"mp2_from_44k", "tone-44k.mp2", "mp2", 48000, 2, 44100, 2},
                                           ToneCase{"mp3_from_mono", "tone.mp3", "mp3", 44100, 2, 22050, 1}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.what); });

TEST(Sound, WithoutConverterAfterCloseSoundThatNeedsOneIsRefused) {
  AudioOnly a("reopen.mp2", "mp2", 48000, 2, 192000, 44100, 2);
  ASSERT_EQ(a.enc.Open(), Ok);
  a.enc.Close();
  ASSERT_EQ(a.enc.Open(), Ok);
  std::vector<int16_t> s(2000, 0);
  EXPECT_EQ(a.enc.AddAudio(s.data(), 4000, 0, 0), NotInitialized);
  ASSERT_EQ(a.enc.SetAudioInput(44100, 2), Ok);
  EXPECT_EQ(a.enc.AddAudio(s.data(), 4000, 0, 0), Ok);
  a.enc.Close();
}

// ---------------------------------------------------------------------------------------------------------
// Open and Close.

TEST(OpenResults, ContainerFromTheFileNameAndTheStates) {
  const std::string path = OutputPath("from-name.avi");
  EncoderImpl enc(path.c_str());
  auto pic = PatternI420(32, 16, 0);
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  enc.Close();                                                   // configuring: nothing
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0), NotInitialized);  // no fitter yet
  ASSERT_EQ(enc.Open(), Ok);
  EXPECT_STREQ(enc.Config().container->name, "avi");
  EXPECT_EQ(enc.Open(), AlreadyInitialized);
  EXPECT_TRUE(enc.IsOpen());
  EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0), Ok);
  EXPECT_EQ(enc.AddAudio(nullptr, 0, 0, 0), Ok);  // no audio: nothing to do
  enc.Close();
  enc.Close();
  const int64_t first = enc.GetBytesEncoded();
  EXPECT_GT(first, 0);
  EXPECT_EQ(ProbeFormat(path, "format_name"), "avi");
  EXPECT_EQ(enc.AddVideoFrame(enc.Fitter() ? enc.Fitter()->GetOutputPicture() : nullptr, 0), NotInitialized);
  ASSERT_EQ(enc.Open(), Ok);
  ASSERT_EQ(enc.AddVideoBuffer(pic.data(), 0), Ok);
  enc.Close();
  EXPECT_GT(enc.GetBytesEncoded(), first);
}

TEST(OpenResults, Failures) {
  {
    EncoderImpl enc(OutputPath("off.avi").c_str());
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    ASSERT_EQ(enc.SetOption("vn", "1"), Ok);
    ASSERT_EQ(enc.SetOption("an", "1"), Ok);
    EXPECT_EQ(enc.Open(), NoMediaStream);
  }
  {
    const std::string path = OutputPath("unknown.xyz");
    EncoderImpl enc(path.c_str());
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(enc.Open(), FormatNotSupported);
    EXPECT_FALSE(FileExists(path));
  }
  {
    const std::string path = OutputPath("override.avi");
    EncoderImpl enc(path.c_str());
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    ASSERT_EQ(enc.SetOption("video_rc_override_string", "10,20"), Ok);
    EXPECT_EQ(enc.Open(), FormatNotSupported);
    EXPECT_FALSE(enc.IsOpen());
    auto pic = PatternI420(32, 16, 0);
    EXPECT_EQ(enc.AddVideoBuffer(pic.data(), 0), NotInitialized);
  }
  {
    // The amr container's sound has no encoder in this FFmpeg.
    EncoderImpl enc(OutputPath("no-encoder.amr").c_str());
    ASSERT_EQ(enc.SetOutputFormat("amr"), Ok);
    ASSERT_EQ(enc.SetOption("vn", "1"), Ok);
    ASSERT_EQ(enc.SetAudioParams(8000, 1, 12200, 8000, 1), Ok);
    EXPECT_EQ(enc.Open(), CodecUnsupported);
  }
  {
    // wav turns video on without an encoder for it.
    EncoderImpl enc(OutputPath("wav-video.wav").c_str());
    ASSERT_EQ(enc.SetOutputFormat("wav"), Ok);
    ASSERT_EQ(enc.SetAudioParams(8000, 1, 0, 8000, 1), Ok);
    EXPECT_EQ(enc.Open(), CodecUnsupported);
    ASSERT_EQ(enc.SetOption("vn", "1"), Ok);
    EXPECT_EQ(enc.Open(), Ok);
    enc.Close();
  }
  {
    // DV takes only its own picture sizes: the encoder does not open, and the begun file is removed.
    const std::string path = OutputPath("bad-size.dv");
    EncoderImpl enc(path.c_str());
    ASSERT_EQ(enc.SetVideoCodec("dvvideo"), Ok);
    ASSERT_EQ(enc.SetVideoParams(640, 480, 300000, 25, 640, 480, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(enc.Open(), CodecUnsupported);
    EXPECT_FALSE(FileExists(path));
  }
  {
    EncoderImpl enc("/nonexistent-directory-for-vexlo/x.avi");
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(enc.Open(), FileOpenError);
  }
  {
    EncoderImpl enc(OutputPath("no-params.avi").c_str());
    ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
    EXPECT_EQ(enc.Open(), NotInitialized);
    ASSERT_EQ(enc.SetVideoParams(32, 16, 300000, 25, 32, 16, 9, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(enc.Open(), EncoderGenericError);  // the fitter refuses type 9
  }
}

struct OpenedVideo {
  std::string path;
  EncoderImpl enc;
  explicit OpenedVideo(const std::string& name, const char* codec = "mpeg4", int bit_rate = 400000, double fps = 25)
      : path(OutputPath(name)), enc(path.c_str()) {
    EXPECT_EQ(enc.SetVideoCodec(codec), Ok);
    EXPECT_EQ(enc.SetVideoParams(64, 48, bit_rate, fps, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  }
};

TEST(OpenSetup, RateControlDefaultsAreRememberedForTheNextOpen) {
  OpenedVideo v("ratecontrol.avi");
  ASSERT_EQ(v.enc.Open(), Ok);
  EXPECT_EQ(v.enc.VideoContext()->rc_max_rate, 400000);
  EXPECT_EQ(v.enc.VideoContext()->rc_min_rate, 400000);
  EXPECT_EQ(v.enc.VideoContext()->rc_buffer_size, 400000);
  EXPECT_EQ(v.enc.VideoContext()->rc_initial_buffer_occupancy, 300000);
  v.enc.Close();
  EXPECT_EQ(v.enc.RememberedOptions().count("maxrate"), 1u);
  // Defaults follow a new bit rate (kept at the old one, the encoder would refuse to open).
  ASSERT_EQ(v.enc.SetVideoParams(64, 48, 800000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  EXPECT_EQ(v.enc.VideoContext()->bit_rate, 800000);
  EXPECT_EQ(v.enc.VideoContext()->rc_max_rate, 800000);
  v.enc.Close();
  // What the host set stays whatever the bit rate.
  ASSERT_EQ(v.enc.SetOption("maxrate", "1500000"), Ok);
  ASSERT_EQ(v.enc.SetOption("bufsize", "900000"), Ok);
  ASSERT_EQ(v.enc.SetVideoParams(64, 48, 600000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  EXPECT_EQ(v.enc.VideoContext()->rc_max_rate, 1500000);
  EXPECT_EQ(v.enc.VideoContext()->rc_buffer_size, 900000);
  EXPECT_EQ(v.enc.VideoContext()->rc_min_rate, 600000);
  v.enc.Close();
}

TEST(OpenSetup, H264QuantiserDefaultsAndPrivateOptions) {
  VEXLO_SKIP_WITHOUT_ENCODER("libx264");
  OpenedVideo v("h264-defaults.mp4", "libx264");
  ASSERT_EQ(v.enc.SetOption("preset", "ultrafast"), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  EXPECT_EQ(v.enc.VideoContext()->qmax, 51);
  EXPECT_EQ(v.enc.VideoContext()->qmin, 2);
  EXPECT_TRUE(v.enc.VideoContext()->flags & AV_CODEC_FLAG_GLOBAL_HEADER);  // mp4 asks for it
  uint8_t* preset = nullptr;
  ASSERT_GE(av_opt_get(v.enc.VideoContext(), "preset", AV_OPT_SEARCH_CHILDREN, &preset), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(preset), "ultrafast");
  av_free(preset);
  v.enc.Close();

  OpenedVideo m("mpeg4-defaults.avi");
  ASSERT_EQ(m.enc.Open(), Ok);
  EXPECT_EQ(m.enc.VideoContext()->qmax, 31);
  EXPECT_EQ(m.enc.RememberedOptions().count("qmax"), 0u);
  m.enc.Close();
}

TEST(OpenSetup, FieldsThatTheEncoderSetsItself) {
  OpenedVideo v("fields.mkv", "mpeg2video");  // MPEG-4 takes only the base DC precision
  ASSERT_EQ(v.enc.SetOption("intra_dc_precision", "10"), Ok);
  ASSERT_EQ(v.enc.SetOption("video_rc_override_string", "0,99,2/100,199,-150"), Ok);
  ASSERT_EQ(v.enc.SetOption("video_global_header", "2"), Ok);
  ASSERT_EQ(v.enc.SetOption("frame_aspect_ratio", "16:9"), Ok);
  ASSERT_EQ(v.enc.SetOption("video_qscale", "3"), Ok);
  ASSERT_EQ(v.enc.SetOption("intra_only", "1"), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  AVCodecContext* ctx = v.enc.VideoContext();
  EXPECT_EQ(ctx->intra_dc_precision, 2);
  ASSERT_EQ(ctx->rc_override_count, 2);
  EXPECT_EQ(ctx->rc_override[0].start_frame, 0);
  EXPECT_EQ(ctx->rc_override[0].end_frame, 99);
  EXPECT_EQ(ctx->rc_override[0].qscale, 2);
  EXPECT_EQ(ctx->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(ctx->rc_override[1].quality_factor, 1.5f);
  EXPECT_FALSE(ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);  // mode 2: local headers only
  EXPECT_TRUE(ctx->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER);
  EXPECT_EQ(ctx->sample_aspect_ratio.num * 3, ctx->sample_aspect_ratio.den * 4);  // 16/9 * 48/64 = 4/3
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(ctx->global_quality, 3 * 118);
  EXPECT_EQ(ctx->gop_size, 0);
  EXPECT_EQ(v.enc.OutputContext()->max_delay, 699999);
  Feed(v.enc, 64, 48, 25, 0.2, 48000, 2, true, false);
  v.enc.Close();
  EXPECT_FALSE(v.enc.Config().rc_override_text);  // used up by Close
  EXPECT_EQ(ProbeStream(v.path, "v", "nb_read_frames", true), "5");
}

TEST(OpenSetup, RememberedOptionsComeFromTheHoldersAndTheEncodersFieldsWin) {
  OpenedVideo v("remembered.avi");
  ASSERT_EQ(v.enc.SetOption("vb", "1000000"), Ok);  // the video holder's "b"
  ASSERT_EQ(v.enc.SetOption("g", "7"), Ok);
  ASSERT_EQ(v.enc.SetOption("gop_size", "9"), Ok);  // the same option: its last value is applied
  ASSERT_EQ(v.enc.SetOption("qmin", "4"), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  EXPECT_EQ(v.enc.VideoContext()->bit_rate, 400000);  // the Encoder's own field
  EXPECT_EQ(v.enc.VideoContext()->gop_size, 9);
  EXPECT_EQ(v.enc.VideoContext()->qmin, 4);
  v.enc.Close();
}

TEST(OpenSetup, CodecTagReachesTheFile) {
  OpenedVideo v("tag.avi");
  ASSERT_EQ(v.enc.SetOption("vcodecTag", "XVID"), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  Feed(v.enc, 64, 48, 25, 0.2, 48000, 2, true, false);
  v.enc.Close();
  EXPECT_EQ(ProbeStream(v.path, "v", "codec_tag_string"), "XVID");
}

TEST(OpenSetup, FrameRateSnapsToTheEncodersList) {
  struct Case {
    double fps;
    const char* time_base;
  };
  for (const Case& c : {Case{24, "1/24"}, Case{26, "1/25"}, Case{29.97, "1001/30000"}}) {
    OpenedVideo v("snap.mpg", "mpeg1video", 1000000, c.fps);
    ASSERT_EQ(v.enc.Open(), Ok) << c.fps;
    const AVRational tb = v.enc.VideoContext()->time_base;
    EXPECT_EQ(std::to_string(tb.num) + "/" + std::to_string(tb.den), c.time_base);
    v.enc.Close();
  }
}

TEST(OpenSetup, PreloadAndMaximumDelayInMicroseconds) {
  OpenedVideo v("preload.mpg", "mpeg1video", 1000000);
  ASSERT_EQ(v.enc.Open(), Ok);
  int64_t preload = 0;
  ASSERT_GE(av_opt_get_int(v.enc.OutputContext(), "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
  EXPECT_EQ(preload, 500000);
  EXPECT_EQ(v.enc.OutputContext()->max_delay, 699999);
  v.enc.Close();
  ASSERT_EQ(v.enc.SetOption("target_format", "pal-vcd"), Ok);
  ASSERT_EQ(v.enc.SetAudioParams(44100, 2, 224000, 44100, 2), Ok);
  ASSERT_EQ(v.enc.Open(), Ok);
  ASSERT_GE(av_opt_get_int(v.enc.OutputContext(), "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
  EXPECT_EQ(preload, 439999);
  int64_t muxrate = 0;
  ASSERT_GE(av_opt_get_int(v.enc.OutputContext(), "muxrate", AV_OPT_SEARCH_CHILDREN, &muxrate), 0);
  EXPECT_EQ(muxrate, 1411200);
  v.enc.Close();
}

TEST(OpenSetup, ContainerOptionsSetBeforeAnyContainerWaitForTheOneOpenSettles) {
  // The container comes from the file name at Open; the host set its rate before.
  OpenedVideo mpg("early-muxrate.mpg", "mpeg1video", 1000000);
  ASSERT_EQ(mpg.enc.SetOption("muxrate", "4000000"), Ok);
  ASSERT_EQ(mpg.enc.Open(), Ok);
  Feed(mpg.enc, 64, 48, 25, 0.2, 48000, 2, true, false);
  mpg.enc.Close();
  EXPECT_EQ(test::ReadProgramStream(test::ReadFile(mpg.path)).first_mux_rate_bps, 4000000);
  // A container that has no such option leaves it, as it would an unknown name.
  OpenedVideo avi("early-muxrate.avi");
  ASSERT_EQ(avi.enc.SetOption("muxrate", "4000000"), Ok);
  ASSERT_EQ(avi.enc.Open(), Ok);
  Feed(avi.enc, 64, 48, 25, 0.2, 48000, 2, true, false);
  avi.enc.Close();
  EXPECT_EQ(ProbeStream(avi.path, "v", "nb_read_frames", true), "5");
}

TEST(OpenSetup, ChannelCapLanguageAndMetadata) {
  const std::string path = OutputPath("meta.mkv");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetAudioCodec("mp2"), Ok);
  ASSERT_EQ(enc.SetAudioParams(48000, 6, 192000, 48000, 6), Ok);
  ASSERT_EQ(enc.SetOption("audio_language", "fra"), Ok);
  for (auto [name, value] : {std::pair{"str_title", "The title"},
                             {"str_author", "An author"},
                             {"str_copyright", "(c) us"},
                             {"str_comment", "No comment"},
                             {"str_album", "An album"},
                             {"year", "2001"},
                             {"track", "7"},
                             {"rec_timestamp", "2010-01-02T03:04:05Z"}}) {
    ASSERT_EQ(enc.SetOption(name, value), Ok);
  }
  ASSERT_EQ(enc.Open(), Ok);
  EXPECT_EQ(enc.AudioContext()->ch_layout.nb_channels, 2);
  EXPECT_EQ(enc.Config().channels, 2);
  auto s = Tone(4800, 48000, 6, 1000);  // six-channel input, converted to two
  ASSERT_EQ(enc.AddAudio(s.data(), static_cast<int32_t>(s.size() * 2), 0, 0), Ok);
  enc.Close();
  EXPECT_EQ(ProbeStream(path, "a", "channels"), "2");
  EXPECT_EQ(test::Run("ffprobe -v error -select_streams a:0 -show_entries stream_tags=language -of "
                      "default=nw=1:nk=1 " +
                      test::Quote(path)),
            "fra\n");
  EXPECT_EQ(ProbeTag(path, "title"), "The title");
  EXPECT_EQ(ProbeTag(path, "artist"), "An author");
  EXPECT_EQ(ProbeTag(path, "copyright"), "(c) us");
  EXPECT_EQ(ProbeTag(path, "comment"), "No comment");
  EXPECT_EQ(ProbeTag(path, "album"), "An album");
  EXPECT_EQ(ProbeTag(path, "date"), "2001");
  EXPECT_EQ(ProbeTag(path, "track"), "7");
  EXPECT_EQ(ProbeTag(path, "creation_time").substr(0, 19), "2010-01-02T03:04:05");
  // The language is used once.
  ASSERT_EQ(enc.Open(), Ok);
  EXPECT_EQ(av_dict_get(enc.OutputContext()->streams[0]->metadata, "language", nullptr, 0), nullptr);
  enc.Close();

  EncoderImpl ac3(OutputPath("six.ac3").c_str());
  ASSERT_EQ(ac3.SetAudioCodec("ac3"), Ok);
  ASSERT_EQ(ac3.SetAudioParams(48000, 6, 448000, 48000, 6), Ok);
  ASSERT_EQ(ac3.Open(), Ok);
  EXPECT_EQ(ac3.AudioContext()->ch_layout.nb_channels, 6);
  ac3.Close();
}

}  // namespace
}  // namespace vexlo
