// ByteBuffer and the video frame buffer: the slot, the picture time and the end of the picture stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "playback/playback.h"

namespace {

using vexlo::ByteBuffer;
using vexlo::VideoFrameBuffer;

TEST(ByteBuffer, AllocatesOnceGrowsKeepingContentsAndReleaseKeepsTheCapacity) {
  ByteBuffer b;
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Grow(10), 1);  // nothing held
  ASSERT_EQ(b.Allocate(4), 0);
  EXPECT_EQ(b.Capacity(), 4u);
  // A new block is expected to be zeroed, so the values written below can only survive Grow by
  // being copied.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Data()[i], 0);
  EXPECT_EQ(b.Allocate(8), 1);  // already holds a block
  b.Data()[0] = 7;
  b.Data()[3] = 9;
  ASSERT_EQ(b.Grow(100), 0);
  EXPECT_EQ(b.Capacity(), 100u);
  EXPECT_EQ(b.Data()[0], 7);
  EXPECT_EQ(b.Data()[3], 9);
  b.Release();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Capacity(), 100u);
  // Allocate is refused only while a block is held, so it works again here although Capacity still
  // reads 100. The new size then replaces the old one, even when smaller. Data, not Capacity,
  // tells whether there is a block.
  EXPECT_EQ(b.Allocate(2), 0);
  EXPECT_EQ(b.Capacity(), 2u);
}

// A picture source that hands out `count` pictures at 0.04 s steps, writing the picture's number.
struct Source {
  int next = 0;
  int count = 0;
  int calls = 0;
  // Returns 1 with a picture and 0 at the end. At the end it leaves destination and time
  // untouched, so a time read afterwards is still the last picture's. The destination must have
  // room for a whole VFrameData. Calls are counted before the end check, so refused ones show up
  // too.
  static int32_t Decode(void* ctx, uint8_t* destination, double* time) {
    auto* s = static_cast<Source*>(ctx);
    ++s->calls;
    if (s->next >= s->count) return 0;
    vexlo::VFrameData record{};
    record.linesize[0] = s->next;
    std::memcpy(destination, &record, sizeof(record));
    *time = 0.04 * s->next;
    ++s->next;
    return 1;
  }
};

// The slot must already hold a record written by Source::Decode, since its data is copied without
// a null check.
int Number(ByteBuffer* slot) {
  vexlo::VFrameData record;
  std::memcpy(&record, slot->Data(), sizeof(record));
  return record.linesize[0];
}

TEST(VideoFrameBuffer, ReportsItsConstantsAsAMediaComponent) {
  VideoFrameBuffer fb;
  EXPECT_EQ(fb.GetTypeCode(), 4);
  EXPECT_STREQ(fb.GetDisplayName(), "Default Video Buffer");
  EXPECT_EQ(fb.CapabilityQuery1(123), 1);
  EXPECT_EQ(fb.CapabilityQuery2(), 0);
  EXPECT_EQ(fb.CapabilityQuery3(), 0);
  EXPECT_EQ(fb.CapabilityQuery4(1, 2), 1);
  EXPECT_EQ(fb.Start(), 1);
  EXPECT_EQ(fb.Stop(), 0);
}

TEST(VideoFrameBuffer, WithoutASourceReturnsTheEmptySlotAndNoCurrentFrame) {
  VideoFrameBuffer fb;
  fb.SetHasVideo(true);
  // A missing source gives a slot without a block, not a null slot: null from NextFrame is kept
  // for the end of the pictures.
  ByteBuffer* slot = fb.NextFrame();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Data(), nullptr);
  EXPECT_EQ(fb.SkipFrame(), 0);
  EXPECT_EQ(fb.CurrentFrame(), nullptr);
}

TEST(VideoFrameBuffer, WithoutVideoNeverDecodesAndNeverEnds) {
  VideoFrameBuffer fb;
  Source s;
  // With no pictures, the first Decode would report the end. NextFrame returning a slot three
  // times therefore shows that the source was not asked.
  s.count = 0;
  fb.SetFrameSource(&Source::Decode, &s);
  for (int i = 0; i < 3; ++i) EXPECT_NE(fb.NextFrame(), nullptr);
  EXPECT_EQ(fb.SkipFrame(), 0);
  EXPECT_EQ(s.calls, 0);
  EXPECT_EQ(fb.PictureTime(), 0.0);
}

TEST(VideoFrameBuffer, DecodesInOrderSkipsCountAndTheEndKeepsTheLastTime) {
  VideoFrameBuffer fb;
  Source s;
  s.count = 4;
  fb.SetHasVideo(true);
  fb.SetPictureSize(6);  // a few pixels: the slot still holds a whole plane record
  fb.SetFrameSource(&Source::Decode, &s);
  ByteBuffer* slot = fb.NextFrame();
  ASSERT_NE(slot, nullptr);
  EXPECT_GE(slot->Capacity(), sizeof(vexlo::VFrameData));
  EXPECT_EQ(Number(slot), 0);
  const uint8_t* block = slot->Data();
  EXPECT_EQ(fb.SkipFrame(), 0);  // picture 1 dropped, its time recorded
  EXPECT_DOUBLE_EQ(fb.PictureTime(), 0.04);
  slot = fb.NextFrame();
  EXPECT_EQ(Number(slot), 2);
  EXPECT_DOUBLE_EQ(fb.PictureTime(), 0.08);
  EXPECT_EQ(slot->Data(), block);  // made once, reused
  EXPECT_NE(fb.NextFrame(), nullptr);
  EXPECT_EQ(fb.NextFrame(), nullptr);  // the end
  EXPECT_DOUBLE_EQ(fb.PictureTime(), 0.12);
  EXPECT_EQ(fb.NextFrame(), nullptr);  // not remembered: asks again
  // Pictures 0, 2 and 3 by NextFrame, picture 1 by SkipFrame, and two calls that found the end.
  EXPECT_EQ(s.calls, 6);
}

TEST(VideoFrameBuffer, RemakesTheSlotWhenThePictureSizeGrows) {
  VideoFrameBuffer fb;
  Source s;
  s.count = 10;
  fb.SetHasVideo(true);
  fb.SetFrameSource(&Source::Decode, &s);
  fb.SetPictureSize(1000);
  EXPECT_EQ(fb.NextFrame()->Capacity(), 1000u);
  fb.SetPictureSize(500);
  // A smaller picture still fits, so the larger block stays.
  EXPECT_EQ(fb.NextFrame()->Capacity(), 1000u);
  fb.SetPictureSize(5000);
  // No NextFrame comes after the new size, so CurrentFrame itself must return a slot that has
  // already grown.
  EXPECT_EQ(fb.CurrentFrame()->Capacity(), 5000u);
}

}  // namespace
