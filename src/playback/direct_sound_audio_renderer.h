// Plays the engine's sound through a looping two-second buffer of the platform's sound device. Every
// 30 ms a tick refills the part the device has played since the last tick from the pull routine (the
// engine's FillAudio); the count of refilled bytes is the engine's sound clock.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/platform.h"
#include "core/platform/sound_device.h"
#include "playback/media_component.h"
#include "playback/playback_clock.h"

namespace vexlo {

// Attenuation in hundredths of a decibel for a volume (100 = full): a power-of-ten curve, -70 at 100,
// -700 at 50, -7000 at 0, shrinking toward 0 above 100.
int32_t VolumeToAttenuation(uint32_t volume);

class DirectSoundAudioRenderer final : public AudioRenderer {
 public:
  static constexpr uint32_t kTickMs = 30;

  // devices makes the sound device at Open; empty means the platform's default backend. The 30 ms tick
  // comes from clock (the system clock when null).
  explicit DirectSoundAudioRenderer(platform::SoundDeviceFactory devices = {},
                                    std::shared_ptr<PlaybackClock> clock = nullptr);
  ~DirectSoundAudioRenderer();  // Release()
  DirectSoundAudioRenderer(const DirectSoundAudioRenderer&) = delete;
  DirectSoundAudioRenderer& operator=(const DirectSoundAudioRenderer&) = delete;

  int32_t GetTypeCode() override { return 6; }
  const char* GetDisplayName() override { return "DirectSound Audio Renderer"; }
  int32_t CapabilityQuery1(int32_t) override { return 1; }
  int32_t CapabilityQuery2() override { return 1; }
  int32_t CapabilityQuery3() override { return 0; }
  int32_t CapabilityQuery4(int32_t, int32_t) override { return 1; }

  // 1 without a window or a format, or when no device can be had; the renderer then has no buffer and
  // every buffer operation does nothing.
  int32_t Open(HostWindowHandle window, const WaveFormatEx* format) override;
  int32_t SetSource(void* context, SoundFillFn routine) override;
  int32_t SetVolume(uint32_t volume) override;
  // Milliseconds of sound refilled since Start; any thread.
  uint32_t GetPositionMs() override;
  int32_t Prefill() override;
  int32_t Start() override;
  int32_t TogglePause() override;
  int32_t Stop() override;
  int32_t Release() override;

  // The tick, on the timer's thread; user is the renderer.
  static void OnTimer(void* user);

  uint32_t BufferSize() const { return buffer_size_; }
  uint32_t FillPosition() const { return fill_position_; }
  uint32_t PlayedBytes() const { return played_bytes_.load(std::memory_order_relaxed); }
  bool HasTimer() const { return timer_ != nullptr; }
  bool HasBuffer() const { return buffer_open_; }

 private:
  void KillTimer();
  bool SetTimer();
  // Writes the source's sound over what the device played since the last refill and counts it; the
  // caller has claimed busy_, which this gives back.
  void RefillClaimed();
  // Once the control lock is held and the timer killed, only a pause's refill can still be running.
  void WaitForRefill();

  platform::SoundDeviceFactory devices_;
  std::shared_ptr<PlaybackClock> clock_;
  // --- the renderer's state
  std::unique_ptr<platform::SoundDevice> device_;
  bool buffer_open_ = false;  // the looping buffer of device_ exists
  const WaveFormatEx* format_ = nullptr;
  uint32_t buffer_size_ = 0;
  uint32_t fill_position_ = 0;             // written by the refills, Start and Prefill only
  std::atomic<uint32_t> played_bytes_{0};  // the clock: read by the pacing thread
  std::unique_ptr<PlaybackTimer> timer_;
  std::atomic<int32_t> busy_{0};  // 1 while a tick or a pause refills
  void* source_context_ = nullptr;
  SoundFillFn source_ = nullptr;
  bool paused_ = false;
  // Serialises the control operations (Start, TogglePause, Stop, Release, SetVolume), which the host's
  // thread and the pacing thread may reach at the same time; the tick never takes it.
  platform::Mutex control_lock_;
};

}  // namespace vexlo
