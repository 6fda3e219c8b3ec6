// The renderer on the SDL2 backend, with SDL's disk driver: it plays in real time into a file, so what
// reached the device can be compared with what the fill routine gave, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "playback/playback.h"
#include "support/fixture.h"
#include "support/host_window.h"

namespace {

using vexlo::DirectSoundAudioRenderer;
using vexlo::WaveFormatEx;

intptr_t IgnoreMessages(vexlo::HostWindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }
vexlo::test::TestWindow g_window{&IgnoreMessages};

// Sends SDL's output to a file of the build tree.
std::string UseDiskDriver(const std::string& name) {
  const std::string path = vexlo::test::OutputPath(name);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  return path;
}

// Everything the fill routine handed out, in order; the bytes are never 0, so the device's silence
// before the start and after the stop can be told apart.
struct Recorder {
  std::mutex lock;
  std::vector<uint8_t> given;
  uint8_t next = 1;
  static uint32_t Fill(void* ctx, uint8_t* destination, uint32_t length) {
    auto* r = static_cast<Recorder*>(ctx);
    std::lock_guard<std::mutex> guard(r->lock);
    for (uint32_t i = 0; i < length; ++i) {
      destination[i] = r->next;
      r->given.push_back(r->next);
      r->next = static_cast<uint8_t>(r->next % 251 + 1);
    }
    return length;
  }
};

std::vector<uint8_t> TrimSilence(std::vector<uint8_t> bytes) {
  size_t begin = 0, end = bytes.size();
  while (begin < end && bytes[begin] == 0) ++begin;
  while (end > begin && bytes[end - 1] == 0) --end;
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
}

TEST(RendererSdl, TheDeviceReceivesExactlyTheFilledBytesInOrder) {
  const std::string path = UseDiskDriver("renderer_sdl_bytes.raw");
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 1);  // a 32000-byte ring: 2.5 s of play wraps it
  Recorder recorder;
  DirectSoundAudioRenderer renderer;
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0) << "SDL's disk driver did not open";
  renderer.SetSource(&recorder, &Recorder::Fill);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(renderer.Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  renderer.Stop();
  const double played_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint32_t position = renderer.GetPositionMs();
  renderer.Release();

  const std::vector<uint8_t> heard = TrimSilence(vexlo::test::ReadFile(path));
  std::lock_guard<std::mutex> guard(recorder.lock);
  ASSERT_GT(heard.size(), 32000u) << "the ring never wrapped";
  ASSERT_LE(heard.size(), recorder.given.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), recorder.given.begin()))
      << "what reached the device is not the filled sound in order";
  // The clock followed the device in real time, within a tick and the device's own buffering.
  EXPECT_NEAR(position, played_s * 1000.0, 150.0);
  EXPECT_NEAR(heard.size() / 16.0, played_s * 1000.0, 150.0);
}

TEST(RendererSdl, TheAttenuationIsAppliedAsAGain) {
  const std::string path = UseDiskDriver("renderer_sdl_gain.raw");
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 1);
  struct Constant {
    static uint32_t Fill(void*, uint8_t* destination, uint32_t length) {
      const int16_t level = 10000;
      for (uint32_t i = 0; i + 1 < length; i += 2) std::memcpy(destination + i, &level, 2);
      return length;
    }
  };
  DirectSoundAudioRenderer renderer;
  ASSERT_EQ(renderer.Open(g_window.Handle(), &format), 0);
  renderer.SetSource(nullptr, &Constant::Fill);
  renderer.SetVolume(100);  // -70: -0.7 dB
  ASSERT_EQ(renderer.Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  renderer.Release();
  const std::vector<uint8_t> heard = TrimSilence(vexlo::test::ReadFile(path));
  ASSERT_GT(heard.size(), 1000u);
  const double expected = 10000.0 * std::pow(10.0, -70 / 2000.0);
  for (size_t i = 0; i + 1 < heard.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, heard.data() + i, 2);
    ASSERT_NEAR(s, expected, 1.5) << "at byte " << i;
  }
}

TEST(RendererSdl, AnUnknownDriverMeansNoSound) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const WaveFormatEx format = WaveFormatEx::Pcm16(8000, 1);
  DirectSoundAudioRenderer renderer;
  EXPECT_EQ(renderer.Open(g_window.Handle(), &format), 1);
  EXPECT_FALSE(renderer.HasBuffer());
  EXPECT_EQ(renderer.Start(), 1);
}

}  // namespace
