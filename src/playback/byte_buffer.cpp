#include "playback/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace vexlo {

ByteBuffer::~ByteBuffer() { std::free(data_); }

int32_t ByteBuffer::Allocate(uint32_t n) {
  if (data_ != nullptr) return 1;
  // calloc(0) may answer null; a block of no bytes is still a block.
  auto* block = static_cast<uint8_t*>(std::calloc(n == 0 ? 1 : n, 1));
  if (block == nullptr) return 1;
  data_ = block;
  capacity_ = n;
  return 0;
}

int32_t ByteBuffer::Grow(uint32_t n) {
  if (data_ == nullptr) return 1;
  auto* block = static_cast<uint8_t*>(std::realloc(data_, n == 0 ? 1 : n));
  if (block == nullptr) return 1;
  if (n > capacity_) std::memset(block + capacity_, 0, n - capacity_);
  data_ = block;
  capacity_ = n;
  return 0;
}

void ByteBuffer::Release() {
  std::free(data_);
  data_ = nullptr;
}

}  // namespace vexlo
