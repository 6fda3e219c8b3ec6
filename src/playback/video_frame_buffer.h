// The engine's source of pictures: one frame slot that the picture source decodes into on demand, on
// the pacing thread, one picture at a time. No read-ahead, no thread of its own.
#pragma once

#include "core/platform/platform.h"
#include "playback/media_component.h"

namespace vexlo {

class VideoFrameBuffer final : public VideoBuffer {
 public:
  // The slot is never smaller than one plane record, which the Decoder's source always writes.
  static constexpr uint32_t kMinSlotBytes = sizeof(VFrameData);

  VideoFrameBuffer() = default;
  ~VideoFrameBuffer() = default;

  int32_t GetTypeCode() override { return 4; }
  const char* GetDisplayName() override { return "Default Video Buffer"; }
  int32_t CapabilityQuery1(int32_t) override { return 1; }
  int32_t CapabilityQuery2() override { return 0; }
  int32_t CapabilityQuery3() override { return 0; }
  int32_t CapabilityQuery4(int32_t, int32_t) override { return 1; }
  int32_t Start() override { return 1; }
  int32_t Stop() override { return 0; }
  ByteBuffer* NextFrame() override;
  ByteBuffer* CurrentFrame() override;
  int32_t SkipFrame() override;

  void SetFrameSource(FrameDecodeFn source, void* context);
  // Set by the engine's Setup.
  void SetPictureSize(uint32_t bytes) { picture_size_ = bytes; }
  void SetHasVideo(bool has_video) { has_video_ = has_video; }

  // The time of the picture decoded last, shown or dropped (seconds); 0 before the first.
  double PictureTime() const { return picture_time_; }

 private:
  int32_t DecodeInto(ByteBuffer& slot);
  // False when the slot cannot be given a block of the picture size.
  bool MakeSlotReady(ByteBuffer& slot);

  // --- touched on the pacing thread only, once playback runs
  double picture_time_ = 0.0;
  bool has_video_ = false;
  ByteBuffer slot_;
  uint32_t picture_size_ = 0;
  platform::Mutex lock_;
  FrameDecodeFn source_ = nullptr;
  void* source_context_ = nullptr;
};

}  // namespace vexlo
