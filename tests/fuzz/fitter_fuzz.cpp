// The EncoderUtility on arbitrary geometry: Init with whatever sizes, type, aspect flag and margins the
// input gives, then one fit of a source picture, with every byte of the output read.
//
// Input (little-endian):
//   0   four int16: target width, target height, source width, source height
//   8   source type code (byte), keep aspect (byte)
//   10  eight int16 margins: crop left, right, top, bottom, pad left, right, top, bottom
//   26  flags: bit 0 ForceScaler before Init, bit 1 fit through FitBuffer rather than FitPicture
//   27  optionally twelve int32 that replace the four sizes and eight margins above, for values that
//       16 bits cannot hold
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace vexlo;

int32_t Int16At(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Pictures past this many pixels are set up but not fitted: scaling them would only slow the search.
constexpr int64_t kMostPixels = int64_t{1} << 22;

bool Small(int64_t width, int64_t height) { return width > 0 && height > 0 && width * height <= kMostPixels; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexlo::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 27) return -1;
  int32_t v[12];
  const bool wide = size >= 27 + 48;
  for (int i = 0; i < 12; ++i) {
    const int at16 = i < 4 ? 2 * i : 10 + 2 * (i - 4);
    v[i] = wide ? Int32At(data + 27 + 4 * i) : Int16At(data + at16);
  }
  const int32_t tw = v[0], th = v[1], sw = v[2], sh = v[3];
  const PixelTypeCode type = data[8];
  const bool keep = data[9] & 1;
  const uint8_t flags = data[26];

  EncoderUtility* fitter = CreateEncoderUtility();
  if (fitter == nullptr) abort();
  if (flags & 1) fitter->ForceScaler();
  const bool ready = fitter->Init(tw, th, sw, sh, type, keep, v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
  const int32_t ow = fitter->GetOutputWidth(), oh = fitter->GetOutputHeight();
  VFrameData* output = fitter->GetOutputPicture();
  if (ready && output == nullptr) abort();  // a successful set-up has its output picture

  if (ready && Small(sw, sh) && Small(ow, oh)) {
    VFrameData* source = AllocVFrameData(sw, sh, type);
    if (source != nullptr) {
      const int size_bytes = FillVFrameData(source, source->data[0], type, sw, sh);
      for (int i = 0; i < size_bytes; ++i) source->data[0][i] = static_cast<uint8_t>(i * 31 + (i >> 8));
      if (flags & 2) {
        fitter->FitBuffer(source->data[0]);
      } else {
        fitter->FitPicture(source);
      }
      vexlo::fuzz::TouchPicture(output, PixelI420, ow, oh);
      FreeVFrameData(source);
    }
  }
  FreeEncoderUtility(fitter);
  return 0;
}
