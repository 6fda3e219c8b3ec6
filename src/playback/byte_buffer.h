// A growable block of bytes: the frame slot of the video frame buffer and the engine's staging block.
#pragma once

#include <cstdint>

namespace vexlo {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Takes a zero-filled block of n bytes and records n. 1 when a block is held already or memory is
  // short, else 0.
  int32_t Allocate(uint32_t n);
  // Resizes the held block to n bytes keeping its contents (bytes beyond the old size are zero). 1 when
  // no block is held or memory is short (the old block then stays), else 0.
  int32_t Grow(uint32_t n);
  // Frees the block. The recorded capacity stays as it was: callers test Data() before they trust
  // Capacity(), and allocate again after a Release.
  void Release();

  uint8_t* Data() const { return data_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace vexlo
