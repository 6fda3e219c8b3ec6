// The looping sound buffer on SDL2's audio. SDL pulls sound from its own thread through a callback; the
// callback plays from the ring at the play cursor and moves the cursor on, wrapping at the end, so the
// cursor means what a hardware buffer's play position means. Attenuation is applied there as a gain.
//
// Threads: Open/Close/Play/Stop/SetPosition/Lock/Unlock on the renderer's threads; the callback on SDL's
// audio thread. The cursor and the attenuation are atomics. The ring's bytes are written only behind the
// cursor (or while stopped); the release on each Unlock and the acquire in the callback order those
// writes before the callback reads them.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/platform/sound_device.h"

namespace vexlo::platform {
namespace {

// SDL's subsystem counting is not safe against concurrent Init/Quit from several threads.
std::mutex& SdlAudioInitLock() {
  static std::mutex lock;
  return lock;
}

class SoundDeviceSdl2 final : public SoundDevice {
 public:
  ~SoundDeviceSdl2() override { Close(); }

  bool Open(const SoundFormat& format, uint32_t buffer_bytes) override {
    Close();
    if (format.bits_per_sample != 16 || format.channels < 1 || format.channels > 8 || format.sample_rate <= 0)
      return false;
    frame_bytes_ = static_cast<uint32_t>(format.channels) * 2;
    if (buffer_bytes == 0 || buffer_bytes % frame_bytes_ != 0) return false;
    {
      std::lock_guard<std::mutex> guard(SdlAudioInitLock());
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    }
    subsystem_ = true;
    ring_.assign(buffer_bytes, 0);
    cursor_.store(0);
    gain_q16_.store(kUnityGain);
    SDL_AudioSpec want{};
    want.freq = format.sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    // About 20 ms per callback: small next to the renderer's 30 ms refills and two-second ring.
    int samples = 256;
    while (samples < format.sample_rate / 50) samples *= 2;
    want.samples = static_cast<Uint16>(samples);
    want.callback = &SoundDeviceSdl2::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      Close();
      return false;
    }
    return true;
  }

  uint32_t GetPlayCursor() override { return cursor_.load(std::memory_order_acquire); }

  bool Lock(uint32_t offset, uint32_t bytes, SoundRegions* regions) override {
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    if (device_ == 0 || regions == nullptr || offset >= size || bytes > size) return false;
    const uint32_t first = std::min(bytes, size - offset);
    regions->data1 = ring_.data() + offset;
    regions->bytes1 = first;
    regions->data2 = bytes > first ? ring_.data() : nullptr;
    regions->bytes2 = bytes - first;
    return true;
  }

  void Unlock(const SoundRegions&) override { written_.fetch_add(1, std::memory_order_release); }

  bool Play() override {
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Stop() override {
    // Returns once the callback is not running, so the cursor stands still from here on.
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  }

  void SetPosition(uint32_t offset) override {
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    if (size == 0) return;
    offset %= size;
    cursor_.store(offset - offset % frame_bytes_, std::memory_order_release);
  }

  void SetAttenuation(int32_t centibels) override {
    centibels = std::clamp(centibels, -10000, 0);
    const double gain = std::pow(10.0, centibels / 2000.0);  // hundredths of a dB, amplitude
    gain_q16_.store(centibels == 0 ? kUnityGain : static_cast<int32_t>(gain * kUnityGain));
  }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);  // waits for the audio thread
      device_ = 0;
    }
    if (subsystem_) {
      std::lock_guard<std::mutex> guard(SdlAudioInitLock());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      subsystem_ = false;
    }
    ring_.clear();
  }

 private:
  static constexpr int32_t kUnityGain = 1 << 16;

  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    static_cast<SoundDeviceSdl2*>(userdata)->Pull(stream, static_cast<uint32_t>(len));
  }

  void Pull(uint8_t* out, uint32_t len) {
    written_.load(std::memory_order_acquire);
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    uint32_t cursor = cursor_.load(std::memory_order_acquire);
    uint32_t done = 0;
    while (done < len) {
      const uint32_t n = std::min(len - done, size - cursor);
      std::memcpy(out + done, ring_.data() + cursor, n);
      done += n;
      cursor += n;
      if (cursor == size) cursor = 0;
    }
    cursor_.store(cursor, std::memory_order_release);
    const int32_t gain = gain_q16_.load(std::memory_order_relaxed);
    if (gain != kUnityGain) {
      for (uint32_t i = 0; i + 1 < len; i += 2) {
        int16_t s;
        std::memcpy(&s, out + i, 2);
        s = static_cast<int16_t>((static_cast<int32_t>(s) * gain) >> 16);
        std::memcpy(out + i, &s, 2);
      }
    }
  }

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  uint32_t frame_bytes_ = 4;
  std::vector<uint8_t> ring_;
  std::atomic<uint32_t> cursor_{0};
  std::atomic<uint32_t> written_{0};
  std::atomic<int32_t> gain_q16_{kUnityGain};
};

}  // namespace

std::unique_ptr<SoundDevice> CreateSoundDevice(const char* backend) {
  if (backend == nullptr || std::strcmp(backend, "sdl2") == 0) return std::make_unique<SoundDeviceSdl2>();
  return nullptr;
}

}  // namespace vexlo::platform
