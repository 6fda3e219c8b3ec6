// The sound renderer over a manual device whose cursor the test moves: buffer size and clock, refills
// behind the cursor (one region and wrapping), the pause, the volume curve and the failures of Open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "playback/playback.h"
#include "support/host_window.h"
#include "support/manual_clock.h"
#include "support/manual_sound_device.h"

namespace {

using vexlo::DirectSoundAudioRenderer;
using vexlo::WaveFormatEx;
using vexlo::test::ManualSound;
using vexlo::test::ManualSoundFactory;

struct VolumeCase {
  uint32_t volume;
  int32_t centibels;
};
class RendererVolume : public ::testing::TestWithParam<VolumeCase> {};
TEST_P(RendererVolume, MapsToAttenuation) {
  EXPECT_EQ(vexlo::VolumeToAttenuation(GetParam().volume), GetParam().centibels);
}
INSTANTIATE_TEST_SUITE_P(Table, RendererVolume,
                         ::testing::Values(VolumeCase{100, -70}, VolumeCase{50, -700}, VolumeCase{0, -7000},
                                           VolumeCase{200, 0}, VolumeCase{75, -221}, VolumeCase{4000000000u, 0}));

// A pull routine that writes a running byte counter and records every request.
struct Counter {
  uint8_t next = 1;
  uint64_t total = 0;
  std::vector<uint32_t> requests;
  static uint32_t Fill(void* ctx, uint8_t* destination, uint32_t length) {
    auto* c = static_cast<Counter*>(ctx);
    c->requests.push_back(length);
    for (uint32_t i = 0; i < length; ++i) {
      destination[i] = c->next;
      c->next = static_cast<uint8_t>(c->next == 255 ? 1 : c->next + 1);
    }
    c->total += length;
    return length;
  }
};

intptr_t IgnoreMessages(vexlo::HostWindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }
vexlo::test::TestWindow g_window{&IgnoreMessages};

template <class F>
bool WaitFor(F cond, int timeout_ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Renderer : public ::testing::Test {
 protected:
  std::shared_ptr<ManualSound> sound = std::make_shared<ManualSound>();
  DirectSoundAudioRenderer renderer{ManualSoundFactory(sound)};
  Counter counter;
};

TEST_F(Renderer, ReportsItsConstantsAsAMediaComponent) {
  EXPECT_EQ(renderer.GetTypeCode(), 6);
  EXPECT_STREQ(renderer.GetDisplayName(), "DirectSound Audio Renderer");
  EXPECT_EQ(renderer.CapabilityQuery1(5), 1);
  EXPECT_EQ(renderer.CapabilityQuery2(), 1);
  EXPECT_EQ(renderer.CapabilityQuery3(), 0);
  EXPECT_EQ(renderer.CapabilityQuery4(1, 2), 1);
}

TEST_F(Renderer, RefillsWhatWasPlayedAndCountsItAsTheClock) {
  const WaveFormatEx format = WaveFormatEx::Pcm16(44100, 2);
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  EXPECT_EQ(renderer.BufferSize(), 352800u);
  renderer.SetSource(&counter, &Counter::Fill);
  // Ticks driven by hand (no Start, so no timer): one region behind the cursor.
  sound->SetCursor(176400);
  DirectSoundAudioRenderer::OnTimer(&renderer);
  EXPECT_EQ(renderer.PlayedBytes(), 176400u);
  EXPECT_EQ(renderer.GetPositionMs(), 1000u);
  EXPECT_EQ(renderer.FillPosition(), 176400u);
  ASSERT_EQ(counter.requests, std::vector<uint32_t>({176400}));
  // A tick with the cursor at the fill position writes nothing and leaves the clock.
  DirectSoundAudioRenderer::OnTimer(&renderer);
  EXPECT_EQ(counter.requests.size(), 1u);
  EXPECT_EQ(renderer.GetPositionMs(), 1000u);
  // A refill that wraps: two regions, the fill position ends at the second one's length.
  sound->SetCursor(300000);
  DirectSoundAudioRenderer::OnTimer(&renderer);
  sound->SetCursor(1000);
  DirectSoundAudioRenderer::OnTimer(&renderer);
  EXPECT_EQ(counter.requests, std::vector<uint32_t>({176400, 123600, 52800, 1000}));
  EXPECT_EQ(renderer.FillPosition(), 1000u);
  EXPECT_EQ(renderer.PlayedBytes(), 300000u + 53800u);
  // The bytes landed in order around the ring: byte 0 continues from the last byte of the buffer.
  const std::vector<uint8_t> ring = sound->Ring();
  EXPECT_EQ(ring[0], ring[352799] == 255 ? 1 : ring[352799] + 1);
}

TEST_F(Renderer, StartQueuesAWholeBufferAndTheClockStandsStillOverAPause) {
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 1);  // 16000 bytes a second, a 32000-byte ring
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  renderer.SetSource(&counter, &Counter::Fill);
  ASSERT_EQ(renderer.Start(), 0);
  EXPECT_EQ(counter.total, 32000u);  // the first fill, not counted
  EXPECT_EQ(renderer.GetPositionMs(), 0u);
  EXPECT_TRUE(renderer.HasTimer());
  {
    std::lock_guard<std::mutex> guard(sound->lock);
    EXPECT_TRUE(sound->playing);
  }
  sound->Advance(1600);  // 100 ms played
  ASSERT_TRUE(WaitFor([&] { return renderer.GetPositionMs() == 100; }));
  EXPECT_EQ(renderer.TogglePause(), 0);
  EXPECT_FALSE(renderer.HasTimer());
  {
    std::lock_guard<std::mutex> guard(sound->lock);
    EXPECT_FALSE(sound->playing);
  }
  sound->Advance(1600);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(renderer.GetPositionMs(), 100u);
  EXPECT_EQ(renderer.TogglePause(), 0);  // resume
  EXPECT_TRUE(renderer.HasTimer());
  EXPECT_GE(renderer.GetPositionMs(), 100u);
  ASSERT_TRUE(WaitFor([&] { return renderer.GetPositionMs() == 200; }));
  EXPECT_EQ(renderer.Stop(), 0);
  EXPECT_FALSE(renderer.HasTimer());
  EXPECT_EQ(renderer.Release(), 0);
  EXPECT_EQ(renderer.Release(), 0);
  EXPECT_FALSE(renderer.HasBuffer());
  {
    std::lock_guard<std::mutex> guard(sound->lock);
    EXPECT_FALSE(sound->open);
  }
}

// A host that pauses again before the tick that follows each resume: every pause counts what was
// played, so the clock keeps up with the device and the ring is refilled before it comes round.
TEST(RendererPauses, WithinATickPeriodTheClockKeepsUpWithTheDevice) {
  auto sound = std::make_shared<ManualSound>();
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  DirectSoundAudioRenderer renderer{ManualSoundFactory(sound), clock};
  Counter counter;
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 1);  // 16 bytes a millisecond, a 32000-byte ring
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  renderer.SetSource(&counter, &Counter::Fill);
  ASSERT_EQ(renderer.Start(), 0);
  // Three seconds in 10 ms steps, a pause and a resume after each: far past the ring's two seconds.
  for (int step = 1; step <= 300; ++step) {
    clock->Advance(10, [&] { sound->Consume(160); });
    ASSERT_EQ(renderer.TogglePause(), 0);
    ASSERT_EQ(renderer.GetPositionMs(), static_cast<uint32_t>(10 * step)) << "step " << step;
    ASSERT_EQ(renderer.TogglePause(), 0);
  }
  // What was heard is the source's bytes in order: nothing played twice, nothing skipped.
  const std::vector<uint8_t> heard = sound->Heard();
  ASSERT_EQ(heard.size(), 48000u);
  for (size_t i = 1; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i], heard[i - 1] == 255 ? 1 : heard[i - 1] + 1) << "at byte " << i;
  }
  EXPECT_EQ(renderer.Stop(), 0);
}

TEST_F(Renderer, SetVolumeReachesTheDeviceAsAttenuation) {
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 2);
  EXPECT_EQ(renderer.SetVolume(50), 1);  // no buffer yet: nothing to set
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  EXPECT_EQ(renderer.SetVolume(50), 1);
  std::lock_guard<std::mutex> guard(sound->lock);
  EXPECT_EQ(sound->attenuation, -700);
}

TEST_F(Renderer, OpenFailsWithoutAWindowAFormatOrADeviceAndLeavesNoBuffer) {
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 2);
  EXPECT_EQ(renderer.Open(nullptr, &format), 1);
  EXPECT_EQ(renderer.Open(g_window.Handle(), nullptr), 1);
  sound->refuse_open = true;
  EXPECT_EQ(renderer.Open(g_window.Handle(), &format), 1);
  EXPECT_FALSE(renderer.HasBuffer());
  renderer.SetSource(&counter, &Counter::Fill);
  EXPECT_EQ(renderer.Start(), 1);
  EXPECT_EQ(renderer.TogglePause(), 0);
  EXPECT_EQ(renderer.TogglePause(), 0);
  EXPECT_EQ(renderer.Prefill(), 0);
  EXPECT_EQ(renderer.Stop(), 0);
  EXPECT_EQ(renderer.Release(), 0);
  EXPECT_EQ(counter.total, 0u);
  DirectSoundAudioRenderer::OnTimer(&renderer);
  EXPECT_EQ(counter.total, 0u);
}

}  // namespace
