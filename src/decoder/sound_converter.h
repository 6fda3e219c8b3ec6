// The stream reader's conversion of decoded sound into the host's sample layout.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "core/ffmpeg_ptr.h"

namespace vexlo {

// Decoded sound of any sample format, rate and channel layout into signed 16-bit interleaved sound at
// one output rate and channel count, fixed when the stream is opened. The conversion follows the blocks:
// one whose format differs from the last (a chained Ogg link at another rate, a decoder that changes its
// layout mid-stream) gets a conversion of its own, after the samples the old one still held. Counts are
// samples per channel. One thread at a time.
class SoundConverter {
 public:
  SoundConverter() = default;
  ~SoundConverter();
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;

  // Fixes the output (rate 0: the first block's rate; one channel stays mono, any other count becomes
  // stereo) and forgets any conversion made before.
  void Open(int rate, int channels);
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // Bytes of one sample of every channel in the output.
  int BlockAlign() const { return 2 * channels_; }
  // The most samples converting `frame` can give now, with what the conversion holds.
  int64_t Bound(const AVFrame& frame) const;
  // Converts `frame` into `out` (room for `room` samples); what does not fit stays held for TakeHeld.
  // Returns the samples written; a frame that cannot be converted gives none.
  int Convert(const AVFrame& frame, uint8_t* out, int room);
  // Samples held back from a frame larger than the room, without ending the stream.
  int TakeHeld(uint8_t* out, int room);
  // The end of the stream: everything held, the resampler's delay too; call until it gives 0.
  int Flush(uint8_t* out, int room);
  // Drops the conversion and whatever it holds (after a seek); the output stays as opened.
  void Reset();

 private:
  bool Matches(const AVFrame& frame) const;
  bool Remake(const AVFrame& frame);

  ff::SwrPtr resampler_;
  int source_format_ = -1;
  int source_rate_ = 0;
  AVChannelLayout source_layout_{};
  int rate_ = 0;
  int channels_ = 0;
  bool flushing_ = false;
};

}  // namespace vexlo
