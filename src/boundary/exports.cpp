// The fourteen exports: the only place that knows every subsystem. Each creates or destroys one
// concrete object, or works on pictures; none throws, none takes a lock. Decoders are made with the
// playback subsystem's players, on the platform's sound device and clock. Codecs, demuxers and muxers
// register themselves with this FFmpeg; devices do not, and are registered before the first lookup that
// could find one (core/devices.h). The scaler flags are made when the library loads (see ScalerFlags).
#include <cstring>

#include "convert/convert.h"
#include "core/picture.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "playback/playback.h"

namespace vexlo {
namespace {

template <class T, class... Args>
T* CreateObject(Args&&... args) noexcept {
  return Guarded<T*>(nullptr, [&] { return new (std::nothrow) T(std::forward<Args>(args)...); });
}

}  // namespace

extern "C" {

// The file name is copied; a null name is taken as empty (Open then finds no container for it).
VEXLO_API Encoder* VEXLO_CALL CreateEncoder(const char* file_name) { return CreateObject<EncoderImpl>(file_name); }

VEXLO_API void VEXLO_CALL FreeEncoder(Encoder* encoder) {
  GuardedVoid([&] { delete static_cast<EncoderImpl*>(encoder); });
}

VEXLO_API EncoderUtility* VEXLO_CALL CreateEncoderUtility(void) { return CreateObject<EncoderUtilityImpl>(); }

VEXLO_API void VEXLO_CALL FreeEncoderUtility(EncoderUtility* utility) {
  delete static_cast<EncoderUtilityImpl*>(utility);
}

VEXLO_API ColorSpaceConverter* VEXLO_CALL CreateColorSpaceConverter(void) {
  return CreateObject<ColorSpaceConverterImpl>();
}

VEXLO_API void VEXLO_CALL FreeColorSpaceConverter(ColorSpaceConverter* converter) {
  delete static_cast<ColorSpaceConverterImpl*>(converter);
}

VEXLO_API AudioResample* VEXLO_CALL CreateAudioResample(void) { return CreateObject<AudioResampleImpl>(); }

VEXLO_API void VEXLO_CALL FreeAudioResample(AudioResample* resample) {
  delete static_cast<AudioResampleImpl*>(resample);
}

// A null file name gives a Decoder bound to no file: it exists, and its Open fails with FileOpenError.
VEXLO_API Decoder* VEXLO_CALL CreateDecoder(const char* file_name) {
  return CreateObject<DecoderImpl>(file_name, MakePlayerFactory());
}

VEXLO_API void VEXLO_CALL FreeDecoder(Decoder* decoder) {
  GuardedVoid([&] { DecoderImpl::Destroy(static_cast<DecoderImpl*>(decoder)); });
}

// The picture exports map codes 4 and 5 alike and never exchange planes: they only allocate, describe
// and copy, which keeps each plane's role. Codes outside 1 to 5 are refused.
VEXLO_API VFrameData* VEXLO_CALL AllocVFrameData(int32_t width, int32_t height, PixelTypeCode type) {
  const AVPixelFormat layout = PixelFormatForCode(type);
  if (layout == AV_PIX_FMT_NONE) return nullptr;
  return Guarded<VFrameData*>(nullptr, [&] { return AllocPicture(layout, width, height); });
}

VEXLO_API void VEXLO_CALL FreeVFrameData(VFrameData* picture) { FreePicture(picture); }

VEXLO_API int32_t VEXLO_CALL FillVFrameData(VFrameData* picture, uint8_t* block, PixelTypeCode type, int32_t width,
                                            int32_t height) {
  const AVPixelFormat layout = PixelFormatForCode(type);
  if (layout == AV_PIX_FMT_NONE || picture == nullptr || !IsPictureSize(width, height)) return AVERROR(EINVAL);
  int linesize[4] = {0, 0, 0, 0};
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  const int size = av_image_fill_arrays(data, linesize, block, layout, width, height, 1);
  if (size < 0) return size;
  for (int i = 0; i < 4; ++i) {
    picture->data[i] = data[i];
    picture->linesize[i] = linesize[i];
  }
  return size;
}

// Line sizes are checked before FFmpeg sees them: its picture copy aborts the process on a line shorter
// than a row.
VEXLO_API int32_t VEXLO_CALL CopyVFrameData(VFrameData* source, VFrameData* destination, PixelTypeCode type,
                                            int32_t width, int32_t height) {
  const AVPixelFormat layout = PixelFormatForCode(type);
  if (layout == AV_PIX_FMT_NONE || source == nullptr || destination == nullptr) return AVERROR(EINVAL);
  if (!IsPictureSize(width, height)) return AVERROR(EINVAL);
  if (!RecordFitsWidth(*source, layout, width) || !RecordFitsWidth(*destination, layout, width)) return AVERROR(EINVAL);
  av_image_copy(destination->data, destination->linesize, const_cast<const uint8_t**>(source->data), source->linesize,
                layout, width, height);
  return 0;
}

}  // extern "C"
}  // namespace vexlo
