// Runs on the engine's pacing thread (NextFrame, SkipFrame, CurrentFrame); Start, Stop and the queries
// run on the host's thread and touch nothing.
#include "playback/video_frame_buffer.h"

#include <algorithm>

namespace vexlo {

void VideoFrameBuffer::SetFrameSource(FrameDecodeFn source, void* context) {
  source_ = source;
  source_context_ = context;
}

bool VideoFrameBuffer::MakeSlotReady(ByteBuffer& slot) {
  const uint32_t needed = std::max(picture_size_, kMinSlotBytes);
  if (slot.Data() != nullptr && slot.Capacity() >= needed) return true;
  slot.Release();
  return slot.Allocate(needed) == 0;
}

int32_t VideoFrameBuffer::DecodeInto(ByteBuffer& slot) {
  // Nothing to decode without a picture stream.
  if (!has_video_) return 0;
  // Room for a whole picture. A slot that cannot get it is the end of the picture stream: the
  // source is never handed a destination without room.
  if (!MakeSlotReady(slot)) return 0;
  // The source decodes and records the picture's time.
  return source_(source_context_, slot.Data(), &picture_time_);
}

ByteBuffer* VideoFrameBuffer::NextFrame() {
  if (source_ == nullptr || !has_video_) return &slot_;  // never an end without a picture stream
  return DecodeInto(slot_) == 0 ? nullptr : &slot_;
}

int32_t VideoFrameBuffer::SkipFrame() {
  if (source_ == nullptr) return 0;
  platform::BoundedLock lock(lock_);
  DecodeInto(slot_);
  return 0;
}

ByteBuffer* VideoFrameBuffer::CurrentFrame() {
  if (source_ == nullptr) return nullptr;
  MakeSlotReady(slot_);
  return &slot_;
}

}  // namespace vexlo
