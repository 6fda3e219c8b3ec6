// The ring of demultiplexed packets the stream reader keeps for each kind.
#pragma once

#include <array>
#include <cstdint>

#include "core/ffmpeg_ptr.h"

namespace vexlo {

// A fixed ring of demultiplexed packets of one stream. Each slot holds an FFmpeg packet allocated once,
// when the queue is made; packets are moved into the slots and always own their payloads there. No lock:
// callers that share a queue between threads serialise every call, including the use of a record that
// Front or PopFront gave them.
class PacketQueue {
 public:
  static constexpr int32_t kCapacity = 300;

  PacketQueue();
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  int32_t Count() const { return count_; }
  // The front packet, left in the queue; null when empty.
  AVPacket* Front();
  // The packet `index` places behind the front (0: the front), left in the queue; null past the end.
  const AVPacket* At(int32_t index) const;
  // Takes the front packet out. The record stays in its slot, readable until a later push writes that
  // slot; the caller releases it with ReleasePacket or gives it back with PushFront.
  AVPacket* PopFront();
  // Takes the front packet out and releases it.
  void DropFront();
  // Appends a packet, made to own its payload first; the caller's record is left blank. A full queue
  // releases its oldest packet to make room and answers true.
  bool PushBack(AVPacket* packet);
  // Puts a packet that owns its payload back at the front. A full queue refuses silently and the packet
  // stays the caller's.
  void PushFront(AVPacket* packet);
  // Releases every held packet and empties the queue.
  void Clear();

  static void ReleasePacket(AVPacket* packet);

  // Slot indices, for tests of the ring.
  int32_t HeadIndex() const { return head_; }
  int32_t TailIndex() const { return tail_; }
  bool SlotInUse(int32_t index) const { return slots_[static_cast<size_t>(index)].in_use; }
  const AVPacket* SlotPacket(int32_t index) const { return slots_[static_cast<size_t>(index)].packet.get(); }

 private:
  struct PacketSlot {
    bool in_use = false;
    ff::PacketPtr packet;
  };
  static int32_t Next(int32_t i) { return i == kCapacity - 1 ? 0 : i + 1; }
  static int32_t Prev(int32_t i) { return i == 0 ? kCapacity - 1 : i - 1; }

  std::array<PacketSlot, kCapacity> slots_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t count_ = 0;
};

}  // namespace vexlo
