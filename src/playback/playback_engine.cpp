// Threads: the host's thread runs the operations; the pacing thread (one per Start) runs
// SoundClockLoop or WallClockLoop; the renderer's timer thread runs FillAudio every 30 ms. The running
// and paused flags are read by all three without a lock. The presentation lock keeps a pause or a Stop
// from landing inside the host's picture callback; the sound lock covers a whole fill. Both are waited
// for at most 300 ms, after which the waiting side goes on without the lock.
#include "playback/playback_engine.h"

#include <algorithm>
#include <cstring>

namespace vexlo {

using platform::BoundedLock;
using platform::Thread;

namespace {
// A pacing pass of a file without pictures has nothing to pace; this keeps it from spinning a core.
constexpr uint32_t kIdlePassMs = 10;
}  // namespace

LeadAction LeadRule(int64_t lead_ms) {
  LeadAction action;
  if (lead_ms > 10) action.sleep_ms = static_cast<uint32_t>(lead_ms / 2);  // toward zero
  if (lead_ms < -150) action.drops = lead_ms < -230 ? 2 : 1;
  return action;
}

PlaybackEngine::PlaybackEngine(platform::SoundDeviceFactory sound_devices)
    : renderer_(std::move(sound_devices)) {
  staging_.Allocate(kStagingBytes);  // a failure leaves no block: every fill is then silence
}

PlaybackEngine::~PlaybackEngine() {
  // Nothing may call back into this engine from here on: no tick, no pacing step.
  renderer_.Stop();
  running_ = false;
  EndPacingThread();
  sound_source_ = nullptr;
  picture_callback_ = nullptr;
  {
    BoundedLock lock(sound_lock_);
    staging_.Release();
  }
  renderer_.Release();
}

int32_t PlaybackEngine::Setup(HostWindowHandle window, const StreamDescription& description) {
  // 1.
  window_ = window;
  has_video_ = description.has_video;
  has_audio_ = description.has_audio;
  frame_rate_ = description.frame_rate;
  frame_buffer_.SetPictureSize(description.picture_size);
  frame_buffer_.SetHasVideo(description.has_video);
  // 2. 16-bit PCM.
  const uint16_t channels = static_cast<uint16_t>(std::max<int16_t>(description.channels, 0));
  const uint32_t rate = static_cast<uint32_t>(std::max<int32_t>(description.sample_rate, 0));
  format_ = WaveFormatEx::Pcm16(rate, channels);
  // 3. No sound device means pictures only, paced by the tick counter.
  if (has_audio_) {
    if (renderer_.Open(window, &format_) == 0) {
      renderer_.SetVolume(volume_);
      renderer_.SetSource(this, &PlaybackEngine::FillAudio);
    } else {
      has_audio_ = false;
    }
  }
  // 4.
  return (has_video_ || has_audio_) ? 0 : 1;
}

void PlaybackEngine::SetAudioSource(AudioPullFn source, void* context) {
  BoundedLock lock(sound_lock_);
  sound_source_ = source;
  sound_context_ = context;
}

void PlaybackEngine::SetFrameSource(FrameDecodeFn source, void* context) {
  frame_buffer_.SetFrameSource(source, context);
}

void PlaybackEngine::SetPictureCallback(VideoCallback callback) { picture_callback_ = callback; }

std::shared_ptr<Thread> PlaybackEngine::PacingThread() {
  platform::MutexLock guard(thread_lock_);
  return pacing_thread_;
}

bool PlaybackEngine::OnPacingThread() {
  auto thread = PacingThread();
  return thread && thread->IsCurrent();
}

int32_t PlaybackEngine::Start() {
  // 1.
  if (!has_video_ && !has_audio_) return 1;
  // 2.
  if (paused_) {
    TogglePause();
    return 0;
  }
  // 3.
  if (running_) return 1;
  // A playback that reached its end may still be finishing its Stop on its own pacing thread: that Stop
  // must be over before this playback begins, or its last steps would clear the new running flag and end
  // the new thread.
  if (auto previous = PacingThread(); previous && !previous->IsCurrent()) previous->Stop();
  // 4.
  running_ = true;
  paused_ = false;
  // 5-6. The renderer's Start pulls a whole buffer (two seconds) through FillAudio on this thread.
  if (has_audio_) {
    {
      BoundedLock lock(sound_lock_);
      carry_count_ = 0;
    }
    renderer_.SetVolume(volume_);
    frame_buffer_.Start();
    renderer_.Start();
  } else {
    frame_buffer_.Start();
  }
  // Without a make_shared owner the thread cannot keep the engine alive; such an engine must then not be
  // destroyed from its own pacing thread.
  std::shared_ptr<void> keep_alive = weak_from_this().lock();
  std::shared_ptr<Thread> previous;  // a stopped playback's thread, let go outside the lock
  {
    platform::MutexLock guard(thread_lock_);
    std::unique_ptr<Thread> thread = Thread::Start(has_audio_ ? &SoundClockLoop : &WallClockLoop, this, keep_alive);
    if (thread) {
      previous = std::move(pacing_thread_);
      pacing_thread_ = std::move(thread);
      return 0;
    }
  }
  running_ = false;
  if (has_audio_) renderer_.Stop();
  return 1;
}

int32_t PlaybackEngine::TogglePause() {
  if (!running_) return 1;
  if (!paused_) {
    // Waiting for the presentation lock keeps the pause out of the middle of the host's picture
    // callback. Once paused is set under it the pacing thread makes no callback (it looks at paused
    // under the same lock) and parks at its next step, so the lock is not held for the whole pause:
    // a mutex held across calls would tie the resume to the thread that paused.
    BoundedLock lock(presentation_lock_);
    if (has_audio_) renderer_.TogglePause();
    pause_tick_ = platform::GetTickCount();
    if (auto thread = PacingThread()) thread->Suspend();
    paused_ = true;
  } else {
    if (has_audio_) renderer_.TogglePause();
    paused_ = false;
    start_tick_ += platform::GetTickCount() - pause_tick_;  // the tick clock does not count the pause
    if (auto thread = PacingThread()) thread->Resume();
  }
  return 1;
}

int32_t PlaybackEngine::Stop() {
  // Asked first, so that a thread woken by the resume below, or sleeping, takes no further step.
  if (auto thread = PacingThread()) thread->RequestStop();
  // 1.
  if (paused_) TogglePause();
  // 2.
  if (running_) {
    BoundedLock lock(presentation_lock_);
    if (has_audio_) renderer_.Stop();
    platform::SleepMs(kStopSettleMs);
    running_ = false;
    if (has_video_) frame_buffer_.Stop();
  }
  // 3.
  running_ = false;
  paused_ = false;
  if (has_audio_) {
    BoundedLock lock(sound_lock_);
    carry_count_ = 0;
  }
  // 4. The pacing thread takes no further step. From the thread itself this only asks; it returns when
  // the code that called Stop unwinds.
  EndPacingThread();
  return 1;
}

void PlaybackEngine::EndPacingThread() {
  if (auto thread = PacingThread()) thread->Stop();
}

int32_t PlaybackEngine::SetVolume(uint32_t volume) {
  volume_ = volume;
  if (has_audio_) renderer_.SetVolume(volume);
  return 0;
}

int32_t PlaybackEngine::Teardown() {
  if (has_video_) {
    Stop();
    frame_buffer_.Stop();
    frame_buffer_.CapabilityQuery2();
  }
  if (has_audio_) renderer_.Release();
  return 0;
}

int64_t PlaybackEngine::PictureClockMs() const { return static_cast<int64_t>(frame_buffer_.PictureTime() * 1000.0); }

uint32_t PlaybackEngine::TickClockMs() const { return platform::GetTickCount() - start_tick_; }

void PlaybackEngine::SoundClockLoop(void* arg) {
  auto* engine = static_cast<PlaybackEngine*>(arg);
  if (engine == nullptr) return;
  engine->PacingLoop(true);
}

void PlaybackEngine::WallClockLoop(void* arg) {
  auto* engine = static_cast<PlaybackEngine*>(arg);
  // 1.
  if (engine == nullptr) {
    platform::ShowMessageBox("Playing : NULL playback engine!", "");
    return;
  }
  engine->start_tick_ = platform::GetTickCount();
  engine->PacingLoop(false);
}

void PlaybackEngine::PacingLoop(bool sound_clock) {
  const double frame_duration = (has_video_ && frame_rate_ > 0.0) ? 1.0 / frame_rate_ : 0.0;
  // 2. Step() parks here while paused and answers false once a stop was asked.
  while (running_ && Thread::Step()) {
    // 3.
    if (paused_) continue;
    if (sound_clock && !has_video_) {
      // Sound only: the frame buffer never ends and nothing is shown; the pass only waits for Stop.
      Thread::Sleep(kIdlePassMs);
      continue;
    }
    // 4.
    const int64_t reference = sound_clock ? static_cast<int64_t>(renderer_.GetPositionMs()) : TickClockMs();
    const LeadAction action = LeadRule(PictureClockMs() - reference);
    // 5. One sleep per pass, woken early by a stop; a pause during it parks at the next Step.
    if (action.sleep_ms > 0 && !Thread::Sleep(action.sleep_ms)) break;
    if (!Thread::Step()) break;
    // 6. Both drops are judged by the lead of step 4.
    for (int i = 0; i < action.drops; ++i) frame_buffer_.SkipFrame();
    // 7. The end of the pictures: tell the host window, then stop, which ends this thread.
    ByteBuffer* picture = frame_buffer_.NextFrame();
    if (picture == nullptr) {
      if (running_ && !Thread::StopRequested()) platform::SendHostMessage(window_, kEndMessage, 0, 0);
      Stop();
      break;
    }
    // 8. No callback once Stop has cleared running (Stop clears it under this lock).
    BoundedLock lock(presentation_lock_);
    if (running_ && !paused_ && picture_callback_ != nullptr && picture->Data() != nullptr &&
        !Thread::StopRequested()) {
      const double time = frame_buffer_.PictureTime();
      picture_callback_(time, time + frame_duration, reinterpret_cast<VFrameData*>(picture->Data()));
    }
  }
}

uint32_t PlaybackEngine::FillAudio(void* engine, uint8_t* destination, uint32_t length) {
  if (destination == nullptr || length == 0) return length;
  auto* self = static_cast<PlaybackEngine*>(engine);
  if (self == nullptr) {
    std::memset(destination, 0, length);
    return length;
  }
  return self->Fill(destination, length);
}

uint32_t PlaybackEngine::Fill(uint8_t* destination, uint32_t length) {
  // 1.
  BoundedLock lock(sound_lock_);
  // 2.
  if (!running_ || paused_ || sound_source_ == nullptr || staging_.Data() == nullptr) {
    std::memset(destination, 0, length);
    return length;
  }
  // 3-4. Bytes carried over from the last request come first.
  uint32_t gathered = 0;
  if (staging_.Capacity() < length) staging_.Grow(2 * length);
  if (carry_count_ > 0) {
    std::memmove(staging_.Data(), staging_.Data() + carry_offset_, carry_count_);
    gathered = carry_count_;
    carry_count_ = 0;
  }
  // 5. The source writes a whole chunk without being told the room left, so before each call the block
  // is grown to hold a largest chunk beyond what is gathered.
  while (gathered < length) {
    const uint64_t room_needed = static_cast<uint64_t>(gathered) + kMaxAudioChunkBytes;
    if (staging_.Capacity() < room_needed) {
      const uint64_t grown = std::max<uint64_t>(room_needed, 2ull * length);
      if (grown > UINT32_MAX || staging_.Grow(static_cast<uint32_t>(grown)) != 0) break;
    }
    const int32_t n = sound_source_(sound_context_, staging_.Data() + gathered);
    if (n <= 0) break;
    gathered += std::min(static_cast<uint32_t>(n), kMaxAudioChunkBytes);
  }
  // 6-7. A fill that a Stop overtook writes silence: the destination would otherwise keep the sound
  // it held two seconds ago.
  if (running_) {
    std::memcpy(destination, staging_.Data(), std::min(gathered, length));
    if (gathered < length) std::memset(destination + gathered, 0, length - gathered);
  } else {
    std::memset(destination, 0, length);
  }
  if (gathered > length) {
    carry_count_ = gathered - length;
    carry_offset_ = length;
  }
  // 8.
  return length;
}

}  // namespace vexlo
