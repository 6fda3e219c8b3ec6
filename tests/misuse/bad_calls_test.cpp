// Bad calls, as a careless or hostile host makes them: a table of each call with the result it must
// get. The point of every row is as much what does not happen (an abort inside FFmpeg, a read of freed
// memory or a leak, which the sanitizer build turns into failures; a hang; a disk or the memory filled)
// as the number it answers. Most rows go through the exports as a host does; the Encoder's and the
// codecs' rows also look inside the object at what it kept or bounded.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
// First: psapi.h builds on its types.
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "core/codec_threads.h"
#include "decoder/decoder.h"
#include "encoder/encode_support.h"
#include "encoder/encoder.h"
#include "support/fixture.h"
#include "support/host_window.h"
#include "vexlo.h"

namespace vexlo::test {
namespace {

struct Expected {
  enum Kind { kIs, kNegative } kind;
  int32_t value;
};
Expected Is(int32_t value) { return {Expected::kIs, value}; }
Expected Negative() { return {Expected::kNegative, 0}; }

struct BadCall {
  const char* name;
  std::function<int32_t()> call;
  Expected expected;
};
std::ostream& operator<<(std::ostream& os, const BadCall& c) { return os << c.name; }

// --- pictures. Two records of one layout and size, made by the library; each row spoils one field of
// one of them before the copy.
constexpr int kWidth = 7, kHeight = 5;

int32_t CopyWith(PixelTypeCode code, const std::function<void(VFrameData* source, VFrameData* destination)>& spoil) {
  VFrameData* source = AllocVFrameData(kWidth, kHeight, code);
  VFrameData* destination = AllocVFrameData(kWidth, kHeight, code);
  if (source == nullptr || destination == nullptr) return INT32_MAX;
  VFrameData s = *source, d = *destination;
  spoil(&s, &d);
  const int32_t result = CopyVFrameData(&s, &d, code, kWidth, kHeight);
  FreeVFrameData(source);
  FreeVFrameData(destination);
  return result;
}

// --- a Decoder freed from inside its own callbacks. The callbacks are plain functions, so what the
// row asks of them lives here: which callback frees, and how many calls come after the free.
enum class FreeIn { kInfo, kVideo, kAudio, kEnd, kPausedVideo };
struct FreeProbe {
  Decoder* decoder = nullptr;
  FreeIn where = FreeIn::kInfo;
  bool freed = false;
  int calls_after = 0;
} g_probe;

bool Called(FreeIn kind) {
  if (g_probe.freed) {
    ++g_probe.calls_after;
    return true;
  }
  if (kind == g_probe.where || (kind == FreeIn::kVideo && g_probe.where == FreeIn::kPausedVideo)) {
    if (g_probe.where == FreeIn::kPausedVideo) g_probe.decoder->Pause();
    FreeDecoder(g_probe.decoder);
    g_probe.freed = true;
  }
  return true;
}
bool OnInfo(MediaInfo*) { return Called(FreeIn::kInfo); }
bool OnVideo(double, double, VFrameData* picture) {
  if (!g_probe.freed && picture != nullptr) {
    EXPECT_NE(picture->data[0], nullptr);
  }
  return Called(FreeIn::kVideo);
}
bool OnAudio(double, double, uint8_t*, int32_t) { return Called(FreeIn::kAudio); }
bool OnEnd() { return Called(FreeIn::kEnd); }

std::string AvClip() {
  return Fixture(
      "misuse_av.avi",
      "-f lavfi -i testsrc2=size=32x24:rate=10:duration=1 -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "
      "-c:v mpeg4 -c:a pcm_s16le");
}

Decoder* ProbedDecoder(FreeIn where) {
  g_probe = FreeProbe{};
  g_probe.where = where;
  g_probe.decoder = CreateDecoder(AvClip().c_str());
  DecodeParams params{};
  params.decodeVideo = params.decodeAudio = 1;
  params.pixelType = PixelBGR24;
  params.infoCallback = OnInfo;
  params.videoCallback = OnVideo;
  params.audioCallback = OnAudio;
  params.endCallback = OnEnd;
  g_probe.decoder->SetDecodeParams(&params);
  return g_probe.decoder;
}

// Callbacks made after the free; -1 when the free never happened (the row then tests nothing).
int32_t AfterFree() { return g_probe.freed ? g_probe.calls_after : -1; }

int32_t FreeInsideDecode(FreeIn where) {
  Decoder* decoder = ProbedDecoder(where);
  const ResultCode run = decoder->Decode();
  if (!g_probe.freed) {
    // The row then tests nothing; what the run answered says why no callback of that kind came.
    std::fprintf(stderr, "the run ended with %d before the callback that frees\n", static_cast<int>(run));
    FreeDecoder(decoder);
  }
  return AfterFree();
}

int32_t FreeInsideSeek() {
  Decoder* decoder = ProbedDecoder(FreeIn::kVideo);
  if (decoder->Open() != Ok) return INT32_MAX;
  const bool sought = decoder->Seek(0.5);
  if (!g_probe.freed) FreeDecoder(decoder);
  return sought ? AfterFree() : INT32_MAX;
}

intptr_t IgnoreMessages(HostWindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

int32_t FreeInsidePlay() {
#if !defined(_WIN32)
  setenv("SDL_AUDIODRIVER", "dummy", 1);
#endif
  Decoder* decoder = ProbedDecoder(FreeIn::kInfo);
  if (decoder->Open() != Ok) return INT32_MAX;
  static vexlo::test::TestWindow window{&IgnoreMessages};
  decoder->Play(window.Handle());
  if (!g_probe.freed) FreeDecoder(decoder);
  return AfterFree();
}

// --- the fitter's set-up with sizes and margins anywhere in 32 bits: 1 for a true Init with its output
// picture, 0 for a false one, and INT32_MAX when the call raised the process's peak memory by more than
// 256 MB: a refusal comes before any scaler is made, not from an allocation that failed.
int64_t PeakResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  return static_cast<int64_t>(memory.PeakWorkingSetSize);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t{usage.ru_maxrss} * 1024;
#endif
}

int32_t InitFitter(int32_t tw, int32_t th, int32_t sw, int32_t sh, bool keep, int32_t crop, int32_t pad) {
  constexpr int64_t kMostGrowthBytes = int64_t{256} << 20;
  EncoderUtility* fitter = CreateEncoderUtility();
  if (fitter == nullptr) return INT32_MIN;
  const int64_t before = PeakResidentBytes();
  const bool ready = fitter->Init(tw, th, sw, sh, PixelI420, keep, crop, crop, crop, crop, pad, pad, pad, pad);
  const bool has_picture = fitter->GetOutputPicture() != nullptr;
  const int64_t growth = PeakResidentBytes() - before;
  FreeEncoderUtility(fitter);
  if (growth > kMostGrowthBytes) return INT32_MAX;
  return ready && has_picture ? 1 : 0;
}

// --- the Encoder, and the threads of both codecs.
constexpr int kW = 32, kH = 16;

// 64 entries of 16 with entry `at` replaced.
std::string Matrix(int at, const std::string& entry) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += (i ? "," : "") + (i == at ? entry : std::string("16"));
  return text;
}

// A file of the running case's own, so that the cases can run at once.
std::string CasePath() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return test::OutputPath("bad-calls-" + name + ".mpg");
}

// An MPEG-1 Encoder of small pictures, configured and not yet open.
struct Mpeg1 {
  std::string path = CasePath();
  EncoderImpl enc{path.c_str()};
  std::vector<uint8_t> picture = test::PatternI420(kW, kH, 0);
  Mpeg1() {
    EXPECT_EQ(enc.SetVideoCodec("mpeg1video"), Ok);
    EXPECT_EQ(enc.SetVideoParams(kW, kH, 400000, 25, kW, kH, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  }
  ResultCode Add(double t) { return enc.AddVideoBuffer(picture.data(), t); }
  VFrameData Record() {
    VFrameData r{};
    av_image_fill_arrays(r.data, r.linesize, picture.data(), AV_PIX_FMT_YUV420P, kW, kH, 1);
    return r;
  }
};

// Opens, then makes one call at the time given; the Encoder must stay usable.
ResultCode AddAtAfterTheFirstSlot(double t) {
  Mpeg1 m;
  EXPECT_EQ(m.enc.Open(), Ok);
  EXPECT_EQ(m.Add(0.0), Ok);
  const auto start = std::chrono::steady_clock::now();
  const ResultCode r = m.Add(t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "refused at once, not worked";
  EXPECT_EQ(m.Add(0.04), Ok);  // the next slot still takes a picture
  m.enc.Close();
  EXPECT_EQ(test::ProbeStream(m.path, "v", "nb_read_frames", true), "2");
  return r;
}

ResultCode SetThenOpenAndEncode(const char* name, const std::string& value, bool expect_no_matrix) {
  Mpeg1 m;
  const ResultCode r = m.enc.SetOption(name, value.c_str());
  if (expect_no_matrix) {
    EXPECT_FALSE(m.enc.Config().intra_matrix);
    EXPECT_FALSE(m.enc.Config().inter_matrix);
  }
  EXPECT_EQ(m.enc.Open(), Ok);
  EXPECT_EQ(m.Add(0.0), Ok);
  m.enc.Close();
  EXPECT_EQ(test::ProbeStream(m.path, "v", "nb_read_frames", true), "1");
  return r;
}

ResultCode AddFrameWithLineSizes(int y, int u, int v) {
  Mpeg1 m;
  EXPECT_EQ(m.enc.Open(), Ok);
  VFrameData r = m.Record();
  r.linesize[0] = y;
  r.linesize[1] = u;
  r.linesize[2] = v;
  const ResultCode result = m.enc.AddVideoFrame(&r, 0.0);
  VFrameData whole = m.Record();
  EXPECT_EQ(m.enc.AddVideoFrame(&whole, 0.0), Ok);
  m.enc.Close();
  return result;
}

const BadCall kBadCalls[] = {
    // CopyVFrameData: a line shorter than a row of its plane is refused before FFmpeg, which aborts.
    {"copy_yuy2_destination_line_short",
     [] { return CopyWith(PixelYUY2, [](VFrameData*, VFrameData* d) { d->linesize[0] = 2 * kWidth; }); }, Negative()},
    {"copy_bgr24_source_line_short",
     [] { return CopyWith(PixelBGR24, [](VFrameData* s, VFrameData*) { s->linesize[0] = 3 * kWidth - 1; }); },
     Negative()},
    {"copy_rgb32_destination_line_zero",
     [] { return CopyWith(PixelRGB32, [](VFrameData*, VFrameData* d) { d->linesize[0] = 0; }); }, Negative()},
    {"copy_rgb32_line_most_negative",
     [] { return CopyWith(PixelRGB32, [](VFrameData* s, VFrameData*) { s->linesize[0] = INT32_MIN; }); }, Negative()},
    {"copy_yv12_destination_luma_short",
     [] { return CopyWith(PixelYV12, [](VFrameData*, VFrameData* d) { d->linesize[0] = kWidth - 1; }); }, Negative()},
    {"copy_yv12_source_chroma_short",
     [] { return CopyWith(PixelYV12, [](VFrameData* s, VFrameData*) { s->linesize[2] = 3; }); }, Negative()},
    {"copy_i420_destination_chroma_negative_short",
     [] { return CopyWith(PixelI420, [](VFrameData*, VFrameData* d) { d->linesize[1] = -3; }); }, Negative()},
    {"copy_i420_destination_plane_missing",
     [] { return CopyWith(PixelI420, [](VFrameData*, VFrameData* d) { d->data[2] = nullptr; }); }, Negative()},
    {"copy_yuy2_source_plane_missing",
     [] { return CopyWith(PixelYUY2, [](VFrameData* s, VFrameData*) { s->data[0] = nullptr; }); }, Negative()},
    // The check goes by the line's length: a bottom-up view (last row first, negative line) still copies.
    {"copy_bgr24_bottom_up_destination",
     [] {
       return CopyWith(PixelBGR24, [](VFrameData*, VFrameData* d) {
         d->data[0] += (kHeight - 1) * d->linesize[0];
         d->linesize[0] = -d->linesize[0];
       });
     },
     Is(0)},
    // FreeDecoder from inside the Decoder's own callbacks: nothing is called back after it, nothing reads
    // the freed object, and the object is gone once the operation returns (the leak check sees it).
    {"free_decoder_in_info_callback", [] { return FreeInsideDecode(FreeIn::kInfo); }, Is(0)},
    {"free_decoder_in_video_callback", [] { return FreeInsideDecode(FreeIn::kVideo); }, Is(0)},
    {"free_decoder_in_audio_callback", [] { return FreeInsideDecode(FreeIn::kAudio); }, Is(0)},
    {"free_decoder_in_end_callback", [] { return FreeInsideDecode(FreeIn::kEnd); }, Is(0)},
    {"free_decoder_in_paused_run", [] { return FreeInsideDecode(FreeIn::kPausedVideo); }, Is(0)},
    {"free_decoder_in_seek_callback", [] { return FreeInsideSeek(); }, Is(0)},
    {"free_decoder_in_play_info_callback", [] { return FreeInsidePlay(); }, Is(0)},
    // EncoderUtility::Init: sums and differences of margins near the 32-bit limits, and sizes that no
    // picture can have, are refused; margins at the most negative count as none.
    {"fitter_crops_near_int_max", [] { return InitFitter(320, 240, 1, 1, false, INT32_MAX, 0); }, Is(0)},
    {"fitter_pads_near_int_max", [] { return InitFitter(320, 240, 640, 480, false, 0, INT32_MAX); }, Is(0)},
    {"fitter_letterbox_crops_near_int_max", [] { return InitFitter(640, 480, 64, 48, true, INT32_MAX - 1, 0); }, Is(0)},
    {"fitter_source_past_picture_size", [] { return InitFitter(20981054, 41943280, 328416, 1114102, true, 0, 0); },
     Is(0)},
    {"fitter_target_past_picture_size", [] { return InitFitter(4000000, 4000000, 640, 480, false, 0, 0); }, Is(0)},
    {"fitter_margins_int_min", [] { return InitFitter(320, 240, 640, 480, true, INT32_MIN, INT32_MIN); }, Is(1)},
    // The Encoder and the codecs' threads.
    {"intra_matrix_entry_0", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(5, "0"), true); },
     Is(IncorrectArguments)},
    {"inter_matrix_entry_256", [] { return SetThenOpenAndEncode("inter_matrix", Matrix(63, "256"), true); },
     Is(IncorrectArguments)},
    {"intra_matrix_entry_minus_1", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(0, "-1"), true); },
     Is(IncorrectArguments)},
    {"intra_matrix_entry_not_a_number", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(9, "x"), true); },
     Is(IncorrectArguments)},
    {"intra_matrix_of_1_and_255", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(1, "255"), false); }, Is(Ok)},
    {"picture_time_in_milliseconds", [] { return AddAtAfterTheFirstSlot(1e6); }, Is(FrameActionError)},
    {"picture_time_1e300", [] { return AddAtAfterTheFirstSlot(1e300); }, Is(FrameActionError)},
    {"picture_time_just_past_an_hour", [] { return AddAtAfterTheFirstSlot(kMaxVideoGapSeconds + 0.1); },
     Is(FrameActionError)},
    {"luma_lines_a_byte_short", [] { return AddFrameWithLineSizes(kW - 1, kW / 2, kW / 2); }, Is(FrameActionError)},
    {"chroma_lines_a_byte_short", [] { return AddFrameWithLineSizes(kW, kW / 2, kW / 2 - 1); }, Is(FrameActionError)},
    {"line_sizes_of_zero", [] { return AddFrameWithLineSizes(0, 0, 0); }, Is(FrameActionError)},
    {"wider_lines_than_the_rows", [] { return AddFrameWithLineSizes(kW, kW / 2, kW / 2); }, Is(Ok)},
    {"fitter_record_a_byte_short",
     [] {
       EncoderUtilityImpl fitter;
       EXPECT_TRUE(fitter.Init(2 * kW, 2 * kH, kW, kH, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
       std::vector<uint8_t> picture = test::PatternI420(kW, kH, 0);
       VFrameData r{};
       av_image_fill_arrays(r.data, r.linesize, picture.data(), AV_PIX_FMT_YUV420P, kW, kH, 1);
       r.linesize[2] = 1;
       return fitter.FitPicture(&r) ? Ok : FrameActionError;
     },
     Is(FrameActionError)},
    {"encoder_threads_100000",
     [] {
       Mpeg1 m;
       const ResultCode r = m.enc.SetOption("threads", "100000");
       EXPECT_EQ(m.enc.Open(), Ok);
       EXPECT_EQ(m.enc.VideoContext()->thread_count, kMaxCodecThreads);
       EXPECT_EQ(m.Add(0.0), Ok);
       m.enc.Close();
       return r;
     },
     Is(Ok)},
    {"encoder_threads_0_stays_automatic",
     [] {
       Mpeg1 m;
       const ResultCode r = m.enc.SetOption("threads", "0");
       int64_t threads = -1;
       EXPECT_GE(av_opt_get_int(m.enc.CodecHolder(0), "threads", 0, &threads), 0);
       EXPECT_EQ(threads, 0);
       return r;
     },
     Is(Ok)},
    {"decoder_threads_100000",
     [] {
       const std::string clip = test::Fixture("bad-calls.mpg",
                                              "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg1video");
       DecoderImpl d(clip.c_str());
       DecodeParams params{};
       params.decodeVideo = 1;
       params.pixelType = PixelI420;
       EXPECT_EQ(d.SetDecodeParams(&params), Ok);
       const ResultCode r = d.SetOption("threads", "100000");
       EXPECT_EQ(d.Open(), Ok);
       EXPECT_LE(d.Reader().VideoCodec()->thread_count, kMaxCodecThreads);
       EXPECT_EQ(d.Decode(), VideoEndReached);
       return r;
     },
     Is(Ok)},
};

class BadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadCalls, GetTheirResult) {
  const BadCall& c = GetParam();
  const int32_t result = c.call();
  if (c.expected.kind == Expected::kNegative) {
    EXPECT_LT(result, 0);
  } else {
    EXPECT_EQ(result, c.expected.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadCalls, ::testing::ValuesIn(kBadCalls),
                         [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// A refused copy leaves the destination as it was; an accepted one with padded lines copies each row.
TEST(BadCopies, RefusalTouchesNothingAndPaddedLinesCopy) {
  std::vector<uint8_t> src(16 * kHeight, 0x5A), dst(16 * kHeight, 0x00);
  VFrameData s{{src.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
  VFrameData d{{dst.data(), nullptr, nullptr, nullptr}, {2 * kWidth - 1, 0, 0, 0}};
  EXPECT_LT(CopyVFrameData(&s, &d, PixelYUY2, kWidth, kHeight), 0);
  EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0x00));
  d.linesize[0] = 16;
  EXPECT_EQ(CopyVFrameData(&s, &d, PixelYUY2, kWidth, kHeight), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(dst[size_t(y * 16 + x)], x < 2 * (kWidth + 1) ? 0x5A : 0x00) << y << "," << x;
}

}  // namespace
}  // namespace vexlo::test
