// The renderer on DirectSound, in real time (under wine, a PulseAudio null sink that consumes sound at
// its rate). What is checked is pacing, not bytes: the byte-exact checks of the renderer run on the
// manual device. Tolerances come from how coarsely the clocks move: the play cursor steps by the sound
// system's period (kCursorStepMs at most) and the renderer counts bytes at its 30 ms ticks.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/platform/platform.h"
#include "core/platform/sound_device.h"
#include "playback/playback.h"
#include "support/fixture.h"
#include "support/host_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexlo::DirectSoundAudioRenderer;
using vexlo::WaveFormatEx;

constexpr double kCursorStepMs = 50;  // the coarsest mixing period of the sound systems under test
constexpr double kTickMs = 30;

std::atomic<int> g_end_messages{0};
std::atomic<DWORD> g_end_thread{0};
std::atomic<vexlo::Decoder*> g_stop_in_handler{nullptr};
std::atomic<double> g_stop_ms{-1};
double MsSince(std::chrono::steady_clock::time_point start);
intptr_t OnMessage(vexlo::HostWindowHandle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == vexlo::PlaybackEndMessage && wparam == 0 && lparam == 0) {
    g_end_thread = GetCurrentThreadId();
    if (vexlo::Decoder* d = g_stop_in_handler.exchange(nullptr)) {
      const auto start = std::chrono::steady_clock::now();
      d->Stop();
      g_stop_ms = MsSince(start);
    }
    ++g_end_messages;
  }
  return 0;
}
vexlo::test::TestWindow g_window{&OnMessage};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes the cursor has passed, unwrapped, sampled until `ms` of wall time have gone by since it first moved.
struct CursorRun {
  double bytes = 0;
  double ms = 0;
};
CursorRun MeasureCursor(vexlo::platform::SoundDevice& device, uint32_t buffer_bytes, double ms) {
  const uint32_t first = device.GetPlayCursor();
  uint32_t last = first;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (last == first && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    last = device.GetPlayCursor();
  }
  // From the first step on: the start-up latency of the sound system is not the rate.
  const auto start = Clock::now();
  double passed = 0;
  while (MsSince(start) < ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t now = device.GetPlayCursor();
    passed += now >= last ? now - last : buffer_bytes - last + now;
    last = now;
  }
  return {passed, MsSince(start)};
}

TEST(RendererDirectSound, ThePlayCursorAdvancesAtTheSampleRate) {
  auto device = vexlo::platform::CreateSoundDevice();
  ASSERT_NE(device, nullptr);
  device->SetWindow(g_window.Handle());
  const uint32_t bytes_per_second = 44100 * 4;
  ASSERT_TRUE(device->Open({44100, 2, 16}, 2 * bytes_per_second)) << "no DirectSound device (no sound server?)";
  ASSERT_TRUE(device->Play());
  const CursorRun run = MeasureCursor(*device, 2 * bytes_per_second, 1500);
  device->Close();
  const double rate = run.bytes * 1000.0 / run.ms;
  // Each end of the span may sit up to one step off the true position.
  const double tolerance = bytes_per_second * 2 * kCursorStepMs / run.ms;
  EXPECT_NEAR(rate, bytes_per_second, tolerance) << "over " << run.ms << " ms";
}

TEST(RendererDirectSound, ItsClockFollowsTheSoundCardAndStandsStillInAPause) {
  const WaveFormatEx format = WaveFormatEx::Pcm16(22050, 1);
  struct Tone {
    static uint32_t Fill(void*, uint8_t* destination, uint32_t length) {
      for (uint32_t i = 0; i + 1 < length; i += 2) {
        const int16_t s = static_cast<int16_t>(3000 * std::sin(i * 0.05));
        std::memcpy(destination + i, &s, 2);
      }
      return length;
    }
  };
  DirectSoundAudioRenderer renderer;
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  ASSERT_TRUE(renderer.HasBuffer());
  renderer.SetSource(nullptr, &Tone::Fill);
  EXPECT_EQ(renderer.SetVolume(50), 1);
  ASSERT_EQ(renderer.Start(), 0);
  // Past the start-up latency: the clock has begun to move.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (renderer.GetPositionMs() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const uint32_t from = renderer.GetPositionMs();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const uint32_t to = renderer.GetPositionMs();
  const double wall = MsSince(start);
  // Each reading lags the sound card by up to one tick and one cursor step.
  EXPECT_NEAR(to - from, wall, 2 * (kTickMs + kCursorStepMs)) << "clock " << from << " -> " << to;

  renderer.TogglePause();
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * static_cast<int>(kTickMs)));
  const uint32_t paused_at = renderer.GetPositionMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(renderer.GetPositionMs(), paused_at);
  renderer.TogglePause();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(renderer.GetPositionMs(), paused_at);
  renderer.Stop();
  renderer.Release();
  EXPECT_FALSE(renderer.HasBuffer());
}

// A whole playback through the exports: pictures are paced against the DirectSound clock, and the end
// message reaches the host window's procedure on the window's own thread.
TEST(PlaybackWindows, PicturesArePacedAndTheEndMessageReachesTheWindowThread) {
  const std::string clip = vexlo::test::Fixture("dsound_clip.avi",
                                                "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1.5 -f lavfi -i "
                                                "sine=frequency=440:sample_rate=22050:duration=1.5 "
                                                "-c:v mjpeg -c:a pcm_s16le -ac 1");
  static std::atomic<int> pictures{0};
  static std::atomic<double> last_time{0};
  pictures = 0;
  g_end_messages = 0;
  struct Host {
    static bool OnPicture(double start, double, vexlo::VFrameData*) {
      ++pictures;
      last_time = start;
      return true;
    }
  };
  vexlo::Decoder* d = vexlo::CreateDecoder(clip.c_str());
  ASSERT_NE(d, nullptr);
  vexlo::DecodeParams params{};
  params.decodeVideo = 1;
  params.decodeAudio = 1;
  params.pixelType = vexlo::PixelRGB32;
  params.videoCallback = &Host::OnPicture;
  d->SetDecodeParams(&params);
  ASSERT_EQ(d->Open(), vexlo::Ok);
  const auto start = Clock::now();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  while (g_end_messages == 0 && MsSince(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double took = MsSince(start);
  EXPECT_EQ(g_end_messages, 1);
  EXPECT_EQ(g_end_thread, g_window.MessageThreadId());
  EXPECT_NE(g_end_thread, GetCurrentThreadId());
  d->Stop();
  vexlo::FreeDecoder(d);
  EXPECT_EQ(pictures, 15);
  // Paced, not decoded as fast as possible: the last picture (1.4 s) is handed over about two frame
  // durations (200 ms) early at most, on a clock that lags by up to a tick and a cursor step.
  EXPECT_GE(took, 1400 - 200 - kTickMs - kCursorStepMs);
  EXPECT_NEAR(last_time, 1.4, 1e-6);
}

// Hosts stop the playback in their handler of the end message. The pacing thread is then waiting in
// SendMessage for that very handler, so a Stop that waited for the thread would sit out its whole bound.
TEST(PlaybackWindows, AStopInTheEndMessageHandlerDoesNotWaitForThePacingThread) {
  const std::string clip = vexlo::test::Fixture("dsound_pictures.avi",
                                                "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 -c:v mjpeg");
  vexlo::Decoder* d = vexlo::CreateDecoder(clip.c_str());
  ASSERT_NE(d, nullptr);
  vexlo::DecodeParams params{};
  params.decodeVideo = 1;
  params.pixelType = vexlo::PixelI420;
  d->SetDecodeParams(&params);
  ASSERT_EQ(d->Open(), vexlo::Ok);
  g_end_messages = 0;
  g_stop_ms = -1;
  g_stop_in_handler = d;
  const auto start = Clock::now();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  while (g_end_messages == 0 && MsSince(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_end_messages, 1);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  // Waiting would take the whole bound; not waiting takes next to nothing.
  EXPECT_GE(g_stop_ms, 0);
  EXPECT_LT(g_stop_ms, vexlo::platform::kThreadStopWaitMs / 2.0);
  vexlo::FreeDecoder(d);
}

}  // namespace
