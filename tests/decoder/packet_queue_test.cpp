// The packet ring: its full-queue rule, the slots it uses, and that every payload it owns is released
// exactly once. Payloads are made with a release routine that counts.
#include <gtest/gtest.h>

#include "decoder/decoder.h"

namespace vexlo {
namespace {

int g_released = 0;

void CountingFree(void*, uint8_t* data) {
  ++g_released;
  av_free(data);
}

// A packet owning a 16-byte payload whose release is counted; `tag` goes into its pts.
AVPacket* MakePacket(AVPacket* packet, int64_t tag) {
  auto* data = static_cast<uint8_t*>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
  packet->buf = av_buffer_create(data, 16 + AV_INPUT_BUFFER_PADDING_SIZE, &CountingFree, nullptr, 0);
  packet->data = data;
  packet->size = 16;
  packet->pts = packet->dts = tag;
  return packet;
}

class PacketQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { g_released = 0; }
  ff::PacketPtr scratch_{av_packet_alloc()};
  AVPacket* Packet(int64_t tag) { return MakePacket(scratch_.get(), tag); }
};

TEST_F(PacketQueueTest, FullQueueGivesUpItsOldestPacket) {
  PacketQueue q;
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(q.PushBack(Packet(i)));
  EXPECT_EQ(g_released, 0);
  EXPECT_TRUE(q.PushBack(Packet(300)));
  EXPECT_EQ(g_released, 1);  // the first packet went at the 301st push
  EXPECT_EQ(q.Count(), 300);
  EXPECT_EQ(q.Front()->pts, 1);
  EXPECT_EQ(q.HeadIndex(), 1);
  EXPECT_EQ(q.TailIndex(), 1);
}

TEST_F(PacketQueueTest, PopThenPushReusesSlotZero) {
  PacketQueue q;
  for (int i = 0; i < 300; ++i) q.PushBack(Packet(i));
  AVPacket* first = q.PopFront();
  EXPECT_EQ(first->pts, 0);
  PacketQueue::ReleasePacket(first);
  EXPECT_FALSE(q.PushBack(Packet(300)));
  EXPECT_EQ(q.Count(), 300);
  EXPECT_TRUE(q.SlotInUse(0));
  EXPECT_EQ(q.SlotPacket(0)->pts, 300);
  EXPECT_EQ(g_released, 1);
}

TEST_F(PacketQueueTest, PushFrontOnNewQueueUsesTheLastSlot) {
  PacketQueue q;
  AVPacket* own = av_packet_alloc();
  q.PushFront(MakePacket(own, 7));
  av_packet_free(&own);
  EXPECT_EQ(q.HeadIndex(), 299);
  EXPECT_TRUE(q.SlotInUse(299));
  EXPECT_EQ(q.Front()->pts, 7);
  q.PushBack(Packet(8));
  EXPECT_TRUE(q.SlotInUse(0));
  EXPECT_EQ(q.SlotPacket(0)->pts, 8);
  EXPECT_EQ(q.Count(), 2);
}

TEST_F(PacketQueueTest, FullQueueRefusesPushFront) {
  PacketQueue q;
  for (int i = 0; i < 300; ++i) q.PushBack(Packet(i));
  AVPacket* own = av_packet_alloc();
  MakePacket(own, 99);
  q.PushFront(own);
  EXPECT_EQ(q.Count(), 300);
  EXPECT_EQ(q.Front()->pts, 0);
  EXPECT_NE(own->buf, nullptr);  // still the caller's
  av_packet_free(&own);
  EXPECT_EQ(g_released, 1);
}

TEST_F(PacketQueueTest, PopAndPushFrontRestoresTheQueue) {
  PacketQueue q;
  for (int i = 0; i < 5; ++i) q.PushBack(Packet(i));
  AVPacket* p = q.PopFront();
  q.PushFront(p);
  EXPECT_EQ(q.Count(), 5);
  EXPECT_EQ(q.HeadIndex(), 0);
  EXPECT_EQ(q.Front()->pts, 0);
  EXPECT_EQ(g_released, 0);
}

TEST_F(PacketQueueTest, ClearReleasesEveryHeldPacketOnce) {
  AVPacket* handed_out = nullptr;
  {
    PacketQueue q;
    for (int i = 0; i < 10; ++i) q.PushBack(Packet(i));
    AVPacket* own = av_packet_alloc();
    q.PushFront(MakePacket(own, -1));
    av_packet_free(&own);
    handed_out = q.PopFront();  // the pushed-front packet, now the caller's
    PacketQueue::ReleasePacket(handed_out);
    EXPECT_EQ(g_released, 1);
    q.DropFront();
    EXPECT_EQ(g_released, 2);
    q.Clear();
    EXPECT_EQ(g_released, 11);
    EXPECT_EQ(q.Count(), 0);
    for (int i = 0; i < 3; ++i) q.PushBack(Packet(i));
  }
  EXPECT_EQ(g_released, 14);  // destruction clears too
}

TEST_F(PacketQueueTest, EmptyQueueAnswersNull) {
  PacketQueue q;
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_EQ(q.PopFront(), nullptr);
  q.DropFront();
  EXPECT_EQ(q.HeadIndex(), 0);
  EXPECT_EQ(q.TailIndex(), 0);
  EXPECT_EQ(q.Count(), 0);
}

// A payload that belongs to somebody else is copied into the queue, so the owner may reuse its buffer.
TEST_F(PacketQueueTest, BorrowedPayloadIsCopied) {
  PacketQueue q;
  uint8_t borrowed[16 + AV_INPUT_BUFFER_PADDING_SIZE] = {1, 2, 3};
  AVPacket* p = scratch_.get();
  p->data = borrowed;
  p->size = 16;
  q.PushBack(p);
  borrowed[0] = 9;
  ASSERT_NE(q.Front()->buf, nullptr);
  EXPECT_EQ(q.Front()->data[0], 1);
}

}  // namespace
}  // namespace vexlo
