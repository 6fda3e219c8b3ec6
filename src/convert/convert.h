// Conversion utilities: the picture layout converter, the process-wide scaler flags and the sound
// resampler. None of them takes a lock; each object is used by one thread at a time.
#pragma once

#include <memory>

#include "core/core.h"
#include "core/ffmpeg_ptr.h"

namespace vexlo {

// The one process-wide holder of the flags every scaler is made with: 2 (bilinear) at load, changed
// only through the Encoder's "sws_flags" option. Scalers already made keep their flags.
class ScalerFlags {
 public:
  // The carrier's flags as the last SetFlags left them; any thread.
  static int32_t GetFlags();
  // Sets the carrier's "sws_flags" from text that FFmpeg's option parser knows ("bicubic", "4",
  // "+accurate_rnd"); false when the text is refused, which leaves the flags as they were.
  static bool SetFlags(const char* text);
};

class ColorSpaceConverterImpl final : public ColorSpaceConverter {
 public:
  ColorSpaceConverterImpl();
  ~ColorSpaceConverterImpl();

  bool VEXLO_CALL Init(int32_t width, int32_t height, PixelTypeCode source_type,
                       PixelTypeCode destination_type) override;
  // 0 until a set-up has fixed a layout and a size that FFmpeg accepts.
  int32_t VEXLO_CALL GetOutputSize() override;
  bool VEXLO_CALL ConvertBuffer(const uint8_t* source, uint8_t* destination) override;
  bool VEXLO_CALL ConvertPicture(VFrameData* source, VFrameData* destination) override;

  // Set-up from FFmpeg layouts, for the Decoder: never exchanges chroma planes (the Decoder handles its
  // code 4 output itself). Equal layouts give plain-copy mode.
  bool InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source, AVPixelFormat destination);
  // The same, for decoded pictures: their colour matrix and range (AVColorSpace and AVColorRange values;
  // unspecified ones keep the scaler's defaults, as the ffmpeg command line does) and the number of
  // scaler threads. The result does not depend on the thread count.
  bool InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source, AVPixelFormat destination, int colorspace,
                       int range, int threads);
  // Converts a picture that an FFmpeg decoder gave, after that set-up. The scaler works on the frame
  // itself (which lets it use its threads); packed RGB leaves bottom-up.
  bool ConvertDecodedFrame(const AVFrame* frame, VFrameData* destination);

 private:
  bool BeginSetUp(int32_t width, int32_t height, AVPixelFormat source, AVPixelFormat destination);
  bool MakeScaler();
  bool MakeDecodedPictureScaler(int colorspace, int range, int threads);
  ff::SwsPtr NewDecodedPictureScaler(int height, int colorspace, int range, int threads) const;
  AVPixelFormat ScalerSourceLayout() const;
  void MakeSampleTables(int colorspace, int range);
  void MapSamples(const AVFrame& frame, const VFrameData& destination) const;
  void Release();
  // Converts through the two staging pictures; `in` and `out` already have code 4 planes exchanged.
  bool Scale(const VFrameData& in, const VFrameData& out);
  // The same for decoded pictures, which FFmpeg already pads and aligns: read in place, and packed RGB
  // turned bottom-up while it is copied out, so a picture costs one scale and one copy.
  bool ScaleDecoded(const VFrameData& in, const VFrameData& out);
  // From the scaler's destination into the caller's picture (packed RGB turned bottom-up on the way).
  bool CopyOut(const VFrameData& out);
  bool WritesInPlace(const VFrameData& destination) const;

  // The scaler never sees the caller's memory. Its vector code reads and writes whole groups of pixels
  // past the end of a row (and past the end of a tightly packed block), and its fast YUV to RGB path
  // leaves the last pixels of a row unwritten unless the row has room for a whole group. So it works
  // between two padded, aligned pictures made at set-up, and the picture is copied in and out.
  ff::FramePtr working_;  // the scaler's destination
  ff::FramePtr staged_source_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  AVPixelFormat source_layout_ = AV_PIX_FMT_NONE;
  AVPixelFormat destination_layout_ = AV_PIX_FMT_NONE;
  bool source_exchange_ = false;
  bool destination_exchange_ = false;
  ff::SwsPtr scaler_;  // null: plain-copy mode (when ready_)
  // Set only by a set-up that succeeded; an object whose set-up failed half-way refuses to convert,
  // since it has no scaler to convert with and a plain copy would be wrong.
  bool ready_ = false;
  bool decoded_source_ = false;  // set up for decoded pictures (the Decoder's own InitWithLayouts)
  // The caller's picture seen as a frame the scaler writes into directly; made again only when the
  // caller's block moves, since the Decoder converts every picture into the same one.
  ff::FramePtr direct_;
  // Where the decoded pictures' conversion maps each sample on its own (see MakeSampleTables), what
  // the scaler makes of every value, plane by plane; null otherwise.
  struct SampleTables;
  std::unique_ptr<SampleTables> sample_tables_;
};

// A libswresample context from interleaved 16-bit sound of one channel count and rate to another, with
// the channel mixing hosts rely on: mono to stereo puts each sample on both sides at full level, stereo
// to mono is the average of the pair (libswresample's own matrix would lower the duplicated mono by
// 3 dB); other counts are mixed by libswresample's defaults. Null when either format is impossible or
// libswresample refuses it. Shared by the AudioResample and the Encoder's sound conversion.
ff::SwrPtr MakeSoundConverter(int32_t input_channels, int32_t input_rate, int32_t output_channels, int32_t output_rate);

class AudioResampleImpl final : public AudioResample {
 public:
  AudioResampleImpl() = default;
  ~AudioResampleImpl();

  bool VEXLO_CALL Init(int32_t input_channels, int32_t input_rate, int32_t output_channels,
                       int32_t output_rate) override;
  int32_t VEXLO_CALL Resample(const uint8_t* input, int32_t bytes) override;
  uint8_t* VEXLO_CALL GetOutputBuffer() override;
  int32_t VEXLO_CALL GetOutputChannels() override;
  int32_t VEXLO_CALL GetOutputRate() override;

  // Size of the output block in bytes (it only grows).
  int32_t GetOutputCapacity() const { return output_capacity_; }

 private:
  ff::SwrPtr resampler_;  // null: copy without resampling, when ready_
  bool ready_ = false;    // the last Init succeeded
  int32_t input_channels_ = 0;
  int32_t input_rate_ = 0;
  int32_t output_channels_ = 0;
  int32_t output_rate_ = 0;
  double ratio_ = 1.0;  // input bytes per output byte
  ff::AvPtr<uint8_t> output_;
  int32_t output_capacity_ = 0;
};

}  // namespace vexlo
