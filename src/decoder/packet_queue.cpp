// The 300-slot packet ring of one stream. Runs on whichever thread drives the Decoder; no lock.
#include "decoder/packet_queue.h"

namespace vexlo {

PacketQueue::PacketQueue() {
  // Every slot's packet record is made here, once; pushes only move payloads in and out of them.
  for (auto& slot : slots_) {
    slot.packet.reset(av_packet_alloc());
    if (!slot.packet) throw std::bad_alloc();
  }
}

PacketQueue::~PacketQueue() { Clear(); }

void PacketQueue::ReleasePacket(AVPacket* packet) {
  if (packet != nullptr) av_packet_unref(packet);
}

void PacketQueue::Clear() {
  for (auto& slot : slots_) {
    if (slot.in_use) {
      ReleasePacket(slot.packet.get());
      slot.in_use = false;
    }
  }
  head_ = tail_ = count_ = 0;
}

AVPacket* PacketQueue::Front() { return count_ == 0 ? nullptr : slots_[static_cast<size_t>(head_)].packet.get(); }

const AVPacket* PacketQueue::At(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return slots_[static_cast<size_t>((head_ + index) % kCapacity)].packet.get();
}

AVPacket* PacketQueue::PopFront() {
  if (count_ == 0) return nullptr;
  PacketSlot& slot = slots_[static_cast<size_t>(head_)];
  slot.in_use = false;
  head_ = Next(head_);
  --count_;
  return slot.packet.get();
}

void PacketQueue::DropFront() { ReleasePacket(PopFront()); }

bool PacketQueue::PushBack(AVPacket* packet) {
  if (packet == nullptr) return false;
  // Payloads that belong to somebody else (a demuxer's read buffer) get a private copy. When that copy
  // cannot be had the packet is released and nothing is stored: a queue never holds a payload it
  // does not own.
  if (av_packet_make_refcounted(packet) < 0) {
    ReleasePacket(packet);
    return false;
  }
  if (count_ == kCapacity) {
    AVPacket* oldest = slots_[static_cast<size_t>(head_)].packet.get();
    ReleasePacket(oldest);
    av_packet_move_ref(oldest, packet);
    head_ = Next(head_);
    tail_ = Next(tail_);
    return true;
  }
  PacketSlot& slot = slots_[static_cast<size_t>(tail_)];
  // A record handed out by PopFront and never given back may still hold its payload; the slot is
  // reused now, so that payload goes (releasing a blank record is harmless).
  ReleasePacket(slot.packet.get());
  av_packet_move_ref(slot.packet.get(), packet);
  slot.in_use = true;
  tail_ = Next(tail_);
  ++count_;
  return false;
}

void PacketQueue::PushFront(AVPacket* packet) {
  if (packet == nullptr || count_ == kCapacity) return;
  head_ = Prev(head_);
  PacketSlot& slot = slots_[static_cast<size_t>(head_)];
  // The usual case gives back the record PopFront handed out, which is this very slot: it is kept as
  // it is. Any other packet is moved in.
  if (packet != slot.packet.get()) {
    ReleasePacket(slot.packet.get());
    av_packet_move_ref(slot.packet.get(), packet);
  }
  slot.in_use = true;
  ++count_;
}

}  // namespace vexlo
