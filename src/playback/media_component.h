// The playback components: MediaComponent and its two kinds, the frame buffer the pacing thread takes
// pictures from (VideoBuffer) and the sound renderer (AudioRenderer). Slot order is fixed. None has a
// virtual destructor: the engine owns and destroys the concrete objects.
#pragma once

#include <cstdint>

#include "playback/byte_buffer.h"
#include "vexlo.h"

namespace vexlo {

class MediaComponent {
 public:
  virtual int32_t GetTypeCode() = 0;
  virtual const char* GetDisplayName() = 0;
  // Queries with constant answers, kept for the slot order.
  virtual int32_t CapabilityQuery1(int32_t value) = 0;
  virtual int32_t CapabilityQuery2() = 0;
  virtual int32_t CapabilityQuery3() = 0;
  virtual int32_t CapabilityQuery4(int32_t a, int32_t b) = 0;

 protected:
  ~MediaComponent() = default;
};

// The picture source of a frame buffer: decodes the next picture, writes what stands for it at
// destination, stores its time in seconds at time and answers non-zero; answers 0 and writes nothing
// when no picture can be delivered (the end of the picture stream).
using FrameDecodeFn = int32_t (*)(void* context, uint8_t* destination, double* time);

class VideoBuffer : public MediaComponent {
 public:
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  // The frame slot holding the next picture, or null at the end of the picture stream.
  virtual ByteBuffer* NextFrame() = 0;
  // The frame slot made ready without decoding, or null when no source is set.
  virtual ByteBuffer* CurrentFrame() = 0;
  // Decodes one picture and drops it; 0.
  virtual int32_t SkipFrame() = 0;

 protected:
  ~VideoBuffer() = default;
};

// The sound format record the engine fills and lends to its renderer (the fields of a WAVEFORMATEX).
struct WaveFormatEx {
  uint16_t format_tag = 0;  // 1: PCM
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;

  // Interleaved 16-bit PCM at `rate` with `channels`.
  static WaveFormatEx Pcm16(uint32_t rate, uint16_t channels) {
    WaveFormatEx f;
    f.format_tag = 1;
    f.channels = channels;
    f.samples_per_sec = rate;
    f.bits_per_sample = 16;
    f.block_align = static_cast<uint16_t>(2 * channels);
    f.avg_bytes_per_sec = f.block_align * rate;
    return f;
  }
};

// The renderer's pull routine: writes up to length bytes of sound at destination and answers how many
// it wrote.
using SoundFillFn = uint32_t (*)(void* context, uint8_t* destination, uint32_t length);

class AudioRenderer : public MediaComponent {
 public:
  virtual int32_t Open(HostWindowHandle window, const WaveFormatEx* format) = 0;
  virtual int32_t SetSource(void* context, SoundFillFn routine) = 0;
  virtual int32_t SetVolume(uint32_t volume) = 0;
  virtual uint32_t GetPositionMs() = 0;
  virtual int32_t Prefill() = 0;
  virtual int32_t Start() = 0;
  virtual int32_t TogglePause() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~AudioRenderer() = default;
};

}  // namespace vexlo
