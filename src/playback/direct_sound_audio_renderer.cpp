// Threads: OnTimer on the periodic timer's thread; everything else on the engine's threads (the host's,
// and the pacing thread for GetPositionMs and for a Stop at the end of the pictures). The source is
// pulled by the ticks, and on the engine's thread by Start and by a pause; a refill claims busy_, and
// what changes the buffer (Open, Prefill, Start, Stop, Release) waits for the one in progress. The timer is
// killed (and its thread joined) before anything the tick uses changes.
#include "playback/direct_sound_audio_renderer.h"

#include <cmath>

namespace vexlo {

int32_t VolumeToAttenuation(uint32_t volume) {
  const double attenuation = -(70.0 * std::pow(10.0, 2.0 * (100.0 - static_cast<double>(volume)) / 100.0));
  return static_cast<int32_t>(attenuation);  // toward zero: 200 gives -0.7, so 0
}

DirectSoundAudioRenderer::DirectSoundAudioRenderer(platform::SoundDeviceFactory devices,
                                                   std::shared_ptr<PlaybackClock> clock)
    : devices_(std::move(devices)), clock_(clock ? std::move(clock) : SystemClock()) {}

DirectSoundAudioRenderer::~DirectSoundAudioRenderer() { Release(); }

int32_t DirectSoundAudioRenderer::Open(HostWindowHandle window, const WaveFormatEx* format) {
  platform::MutexLock control(control_lock_);
  // On Windows the window sets the device's cooperative level; without a window (or a format)
  // there is no sound here either.
  if (window == nullptr || format == nullptr) return 1;
  // Keep the caller's format: the clock reads it.
  format_ = format;
  // The device and its looping buffer of two seconds.
  if (device_) {
    KillTimer();
    WaitForRefill();
    device_->Close();
    device_.reset();
    buffer_open_ = false;
  }
  device_ = devices_ ? devices_() : platform::CreateSoundDevice();
  if (!device_) return 1;
  device_->SetWindow(window);
  platform::SoundFormat sound;
  sound.sample_rate = static_cast<int32_t>(format->samples_per_sec);
  sound.channels = format->channels;
  sound.bits_per_sample = format->bits_per_sample;
  const uint32_t bytes = 2 * format->avg_bytes_per_sec;
  if (bytes == 0 || !device_->Open(sound, bytes)) {
    device_.reset();
    return 1;
  }
  buffer_open_ = true;
  buffer_size_ = bytes;
  platform::AtomicExchange(busy_, 0);
  return 0;
}

int32_t DirectSoundAudioRenderer::SetSource(void* context, SoundFillFn routine) {
  source_context_ = context;
  source_ = routine;
  return 0;
}

int32_t DirectSoundAudioRenderer::SetVolume(uint32_t volume) {
  platform::MutexLock control(control_lock_);
  if (buffer_open_) device_->SetAttenuation(VolumeToAttenuation(volume));
  return 1;
}

uint32_t DirectSoundAudioRenderer::GetPositionMs() {
  const WaveFormatEx* format = format_;
  if (format == nullptr || format->samples_per_sec == 0) return 0;
  const uint32_t frame_bytes = (static_cast<uint32_t>(format->bits_per_sample) * format->channels) / 8;
  if (frame_bytes == 0) return 0;
  // Integer division first (250 for 16-bit stereo): hosts see this exact clock.
  const uint32_t factor = 1000 / frame_bytes;
  const double ms = static_cast<double>(PlayedBytes()) * factor / format->samples_per_sec;
  return static_cast<uint32_t>(ms);
}

int32_t DirectSoundAudioRenderer::Prefill() {
  platform::MutexLock control(control_lock_);
  if (!buffer_open_) return 0;
  WaitForRefill();
  device_->SetPosition(0);
  platform::SoundRegions r;
  if (device_->Lock(0, buffer_size_, &r)) {
    r.bytes1 = source_ ? source_(source_context_, r.data1, buffer_size_) : 0;
    device_->Unlock(r);
  }
  fill_position_ = 0;
  played_bytes_.store(0, std::memory_order_relaxed);
  return 0;
}

bool DirectSoundAudioRenderer::SetTimer() {
  timer_ = clock_->StartTimer(kTickMs, &DirectSoundAudioRenderer::OnTimer, this);
  return timer_ != nullptr;
}

void DirectSoundAudioRenderer::KillTimer() {
  if (timer_) {
    timer_->Stop();
    timer_.reset();
  }
}

int32_t DirectSoundAudioRenderer::Start() {
  platform::MutexLock control(control_lock_);
  if (!buffer_open_) return 1;
  KillTimer();  // a second Start must not leave two ticks running
  WaitForRefill();
  // Rewind and queue a whole buffer. These bytes are not counted: the clock starts at 0.
  device_->SetPosition(0);
  platform::SoundRegions r;
  if (device_->Lock(0, buffer_size_, &r)) {
    r.bytes1 = source_ ? source_(source_context_, r.data1, r.bytes1) : 0;
    device_->Unlock(r);
  }
  fill_position_ = 0;
  played_bytes_.store(0, std::memory_order_relaxed);
  paused_ = false;
  // On Windows the system timer resolution is raised here; POSIX timers need no such request.
  if (!device_->Play()) return 1;
  // The 30 ms tick.
  return SetTimer() ? 0 : 1;
}

void DirectSoundAudioRenderer::OnTimer(void* user) {
  auto* self = static_cast<DirectSoundAudioRenderer*>(user);
  // A tick that finds the previous one, or a pause, still refilling does nothing.
  if (platform::AtomicExchange(self->busy_, 1) == 1) return;
  self->RefillClaimed();
}

void DirectSoundAudioRenderer::WaitForRefill() {
  while (busy_.load() != 0) platform::SleepMs(1);
}

void DirectSoundAudioRenderer::RefillClaimed() {
  if (source_ == nullptr || !buffer_open_) {
    platform::AtomicExchange(busy_, 0);
    return;
  }
  // Only the play cursor matters.
  const uint32_t play = device_->GetPlayCursor();
  const uint32_t fill = fill_position_;
  platform::SoundRegions r;
  if (fill == play) {
    // Nothing played since the last refill.
  } else if (fill < play) {
    // The played part lies in one piece.
    if (device_->Lock(fill, play - fill, &r)) {
      if (r.data1 != nullptr) r.bytes1 = source_(source_context_, r.data1, r.bytes1);
      device_->Unlock(r);
      fill_position_ = fill + r.bytes1;
      played_bytes_.fetch_add(r.bytes1, std::memory_order_relaxed);
    }
  } else {
    // It wraps past the end of the buffer: two regions.
    if (device_->Lock(fill, buffer_size_ - fill + play, &r)) {
      const uint32_t locked1 = r.bytes1;
      if (r.bytes1 > 0) r.bytes1 = source_(source_context_, r.data1, r.bytes1);
      if (r.bytes2 > 0) r.bytes2 = source_(source_context_, r.data2, r.bytes2);
      device_->Unlock(r);
      played_bytes_.fetch_add(r.bytes1 + r.bytes2, std::memory_order_relaxed);
      // A full first region means the refill went on at the start of the buffer.
      fill_position_ = r.bytes1 == locked1 ? r.bytes2 : fill + r.bytes1;
    }
  }
  platform::AtomicExchange(busy_, 0);
}

int32_t DirectSoundAudioRenderer::TogglePause() {
  bool refill = false;
  {
    platform::MutexLock control(control_lock_);
    if (paused_) {
      paused_ = false;
      if (buffer_open_) {
        device_->Play();
        SetTimer();
      }
      return 0;
    }
    KillTimer();
    paused_ = true;
    if (buffer_open_) {
      device_->Stop();
      // Claimed under the control lock, so that the operations that change the buffer wait for it.
      refill = platform::AtomicExchange(busy_, 1) == 0;
    }
  }
  // The tick restarts from the resume, so what the device played since the last one is refilled and
  // counted now that it stands still: a host that pauses again within a tick period would otherwise
  // starve the clock while the device plays on through sound never refilled. Outside the control lock:
  // the source may wait for the Decoder's feed lock, which a Play holds while it opens and starts us.
  if (refill) RefillClaimed();
  // The fill position and the played bytes stay: the clock stands still over a pause.
  return 0;
}

int32_t DirectSoundAudioRenderer::Stop() {
  platform::MutexLock control(control_lock_);
  KillTimer();
  WaitForRefill();
  if (buffer_open_) device_->Stop();
  return 0;
}

int32_t DirectSoundAudioRenderer::Release() {
  platform::MutexLock control(control_lock_);
  Stop();
  if (device_) {
    device_->Close();
    buffer_open_ = false;
    device_.reset();
  }
  return 0;
}

}  // namespace vexlo
