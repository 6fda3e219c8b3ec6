// Bad calls, as a host makes them through the exports: a table of each call with the result it must
// get. The point of every row is as much what does not happen (an abort inside FFmpeg, a read of freed
// memory, a leak: the sanitizer build turns those into failures) as the number it answers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "support/fixture.h"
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
  return Fixture("misuse_av.avi",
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
  decoder->Decode();
  if (!g_probe.freed) FreeDecoder(decoder);
  return AfterFree();
}

int32_t FreeInsideSeek() {
  Decoder* decoder = ProbedDecoder(FreeIn::kVideo);
  if (decoder->Open() != Ok) return INT32_MAX;
  const bool sought = decoder->Seek(0.5);
  if (!g_probe.freed) FreeDecoder(decoder);
  return sought ? AfterFree() : INT32_MAX;
}

intptr_t IgnoreMessages(HostWindow*, uint32_t, uintptr_t, intptr_t) { return 0; }

int32_t FreeInsidePlay() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Decoder* decoder = ProbedDecoder(FreeIn::kInfo);
  if (decoder->Open() != Ok) return INT32_MAX;
  HostWindow window{IgnoreMessages};
  decoder->Play(&window);
  if (!g_probe.freed) FreeDecoder(decoder);
  return AfterFree();
}

// --- the fitter's set-up with sizes and margins anywhere in 32 bits: 1 for a true Init with its output
// picture, 0 for a false one, and INT32_MAX when the call raised the process's peak memory by more than
// 256 MB: a refusal comes before any scaler is made, not from an allocation that failed.
int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t{usage.ru_maxrss} * 1024;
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

const BadCall kBadCalls[] = {
    // CopyVFrameData: a line shorter than a row of its plane is refused before FFmpeg, which aborts.
    {"copy_yuy2_destination_line_short", [] { return CopyWith(PixelYUY2, [](VFrameData*, VFrameData* d) { d->linesize[0] = 2 * kWidth; }); }, Negative()},
    {"copy_bgr24_source_line_short", [] { return CopyWith(PixelBGR24, [](VFrameData* s, VFrameData*) { s->linesize[0] = 3 * kWidth - 1; }); }, Negative()},
    {"copy_rgb32_destination_line_zero", [] { return CopyWith(PixelRGB32, [](VFrameData*, VFrameData* d) { d->linesize[0] = 0; }); }, Negative()},
    {"copy_rgb32_line_most_negative", [] { return CopyWith(PixelRGB32, [](VFrameData* s, VFrameData*) { s->linesize[0] = INT32_MIN; }); }, Negative()},
    {"copy_yv12_destination_luma_short", [] { return CopyWith(PixelYV12, [](VFrameData*, VFrameData* d) { d->linesize[0] = kWidth - 1; }); }, Negative()},
    {"copy_yv12_source_chroma_short", [] { return CopyWith(PixelYV12, [](VFrameData* s, VFrameData*) { s->linesize[2] = 3; }); }, Negative()},
    {"copy_i420_destination_chroma_negative_short", [] { return CopyWith(PixelI420, [](VFrameData*, VFrameData* d) { d->linesize[1] = -3; }); }, Negative()},
    {"copy_i420_destination_plane_missing", [] { return CopyWith(PixelI420, [](VFrameData*, VFrameData* d) { d->data[2] = nullptr; }); }, Negative()},
    {"copy_yuy2_source_plane_missing", [] { return CopyWith(PixelYUY2, [](VFrameData* s, VFrameData*) { s->data[0] = nullptr; }); }, Negative()},
    // The check goes by the line's length: a bottom-up view (last row first, negative line) still copies.
    {"copy_bgr24_bottom_up_destination", [] {
       return CopyWith(PixelBGR24, [](VFrameData*, VFrameData* d) {
         d->data[0] += (kHeight - 1) * d->linesize[0];
         d->linesize[0] = -d->linesize[0];
       });
     }, Is(0)},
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
    {"fitter_source_past_picture_size", [] { return InitFitter(20981054, 41943280, 328416, 1114102, true, 0, 0); }, Is(0)},
    {"fitter_target_past_picture_size", [] { return InitFitter(4000000, 4000000, 640, 480, false, 0, 0); }, Is(0)},
    {"fitter_margins_int_min", [] { return InitFitter(320, 240, 640, 480, true, INT32_MIN, INT32_MIN); }, Is(1)},
};

class BadExportCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadExportCalls, GetTheirResult) {
  const BadCall& c = GetParam();
  const int32_t result = c.call();
  if (c.expected.kind == Expected::kNegative) {
    EXPECT_LT(result, 0);
  } else {
    EXPECT_EQ(result, c.expected.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadExportCalls, ::testing::ValuesIn(kBadCalls),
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
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[size_t(y * 16 + x)], x < 2 * (kWidth + 1) ? 0x5A : 0x00) << y << "," << x;
}

}  // namespace
}  // namespace vexlo::test
