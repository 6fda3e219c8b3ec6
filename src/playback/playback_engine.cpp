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

LeadAction LeadRule(int64_t lead_ms) {
  LeadAction action;
  if (lead_ms > 10) action.sleep_ms = static_cast<uint32_t>(lead_ms / 2);  // toward zero
  if (lead_ms < -150) action.drops = lead_ms < -230 ? 2 : 1;
  return action;
}

PlaybackEngine::PlaybackEngine(platform::SoundDeviceFactory sound_devices, std::shared_ptr<PlaybackClock> clock)
    : clock_(clock ? std::move(clock) : SystemClock()), renderer_(std::move(sound_devices), clock_) {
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
  window_ = window;
  has_video_ = description.has_video;
  has_audio_ = description.has_audio;
  frame_rate_ = description.frame_rate;
  frame_buffer_.SetPictureSize(description.picture_size);
  frame_buffer_.SetHasVideo(description.has_video);
  const uint16_t channels = static_cast<uint16_t>(std::max<int16_t>(description.channels, 0));
  const uint32_t rate = static_cast<uint32_t>(std::max<int32_t>(description.sample_rate, 0));
  format_ = WaveFormatEx::Pcm16(rate, channels);
  // No sound device means pictures only, paced by the tick counter.
  if (has_audio_) {
    if (renderer_.Open(window, &format_) == 0) {
      renderer_.SetVolume(volume_);
      renderer_.SetSource(this, &PlaybackEngine::FillAudio);
    } else {
      has_audio_ = false;
    }
  }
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

void PlaybackEngine::SetFeed(std::shared_ptr<PlaybackFeed> feed) {
  feed_ = std::move(feed);
  if (!feed_) return;
  SetAudioSource([](void* f, uint8_t* destination) { return static_cast<PlaybackFeed*>(f)->FeedSound(destination); },
                 feed_.get());
  SetFrameSource([](void* f, uint8_t* destination,
                    double* time) { return static_cast<PlaybackFeed*>(f)->FeedPicture(destination, time); },
                 feed_.get());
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
  if (!has_video_ && !has_audio_) return 1;
  if (paused_) {
    TogglePause();
    return 0;
  }
  if (running_) return 1;
  // A playback that reached its end may still be finishing its Stop on its own pacing thread: that Stop
  // must be over before this playback begins, or its last steps would clear the new running flag and end
  // the new thread.
  if (auto previous = PacingThread(); previous && !previous->IsCurrent()) previous->Stop();
  running_ = true;
  paused_ = false;
  presented_ = false;
  // The renderer's Start pulls a whole buffer (two seconds) through FillAudio on this thread.
  if (has_audio_) {
    {
      BoundedLock lock(sound_lock_);
      carry_count_ = 0;
      sound_given_ = 0;
      sound_dry_ = false;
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
  platform::MutexLock toggle(toggle_lock_);
  if (!running_) return 1;
  if (!paused_) {
    // Waiting for the presentation lock keeps the pause out of the middle of the host's picture
    // callback. Once paused is set under it the pacing thread makes no callback (it looks at paused
    // under the same lock; a picture it has decoded meanwhile waits for the resume) and parks at its
    // next step, so the lock is not held for the whole pause: a mutex held across calls would tie the
    // resume to the thread that paused.
    BoundedLock lock(presentation_lock_);
    if (has_audio_) renderer_.TogglePause();
    pause_tick_ = clock_->NowMs();
    if (auto thread = PacingThread()) thread->Suspend();
    paused_ = true;
  } else {
    if (has_audio_) renderer_.TogglePause();
    paused_ = false;
    start_tick_ += clock_->NowMs() - pause_tick_;  // the tick clock does not count the pause
    if (auto thread = PacingThread()) thread->Resume();
  }
  return 1;
}

int32_t PlaybackEngine::Stop() {
  // Asked first, so that a thread woken by the resume below, or sleeping, takes no further step.
  if (auto thread = PacingThread()) thread->RequestStop();
  if (paused_) TogglePause();
  if (running_) {
    BoundedLock lock(presentation_lock_);
    // Returns once no tick runs: the last fill is over, and no other comes.
    if (has_audio_) renderer_.Stop();
    running_ = false;
    if (has_video_) frame_buffer_.Stop();
  }
  running_ = false;
  paused_ = false;
  if (has_audio_) {
    BoundedLock lock(sound_lock_);
    carry_count_ = 0;
  }
  // The pacing thread takes no further step: this waits for it to leave the step it is in. From the
  // thread itself this only asks; it returns when the code that called Stop unwinds.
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

bool PlaybackEngine::PlayedPosition(double* seconds) const {
  if (has_video_) {
    if (!presented_) return false;
    *seconds = presented_time_;
    return true;
  }
  if (!has_audio_ || format_.avg_bytes_per_sec == 0) return false;
  *seconds = SoundPlayedSeconds();
  return true;
}

int64_t PlaybackEngine::PictureClockMs() const { return static_cast<int64_t>(frame_buffer_.PictureTime() * 1000.0); }

uint32_t PlaybackEngine::TickClockMs() const { return clock_->NowMs() - start_tick_; }

bool PlaybackEngine::SoundPlayedOut() const {
  if (!sound_dry_) return false;
  // Both counts wrap together; the renderer's lags the source's by at most its buffer while sound flows.
  return static_cast<int32_t>(renderer_.PlayedBytes() - sound_given_.load()) >= 0;
}

double PlaybackEngine::SoundPlayedSeconds() const {
  if (format_.avg_bytes_per_sec == 0) return 0.0;
  const uint32_t played = renderer_.PlayedBytes();
  const uint32_t given = sound_given_;
  const uint32_t heard = static_cast<int32_t>(played - given) >= 0 ? given : played;
  return static_cast<double>(heard) / format_.avg_bytes_per_sec;
}

void PlaybackEngine::SoundClockLoop(void* arg) {
  auto* engine = static_cast<PlaybackEngine*>(arg);
  if (engine == nullptr) return;
  engine->PacingLoop(true);
}

void PlaybackEngine::WallClockLoop(void* arg) {
  auto* engine = static_cast<PlaybackEngine*>(arg);
  if (engine == nullptr) {
    platform::ShowMessageBox("Playing : NULL playback engine!", "");
    return;
  }
  engine->start_tick_ = engine->clock_->NowMs();
  engine->PacingLoop(false);
}

void PlaybackEngine::EndOfPlayback() {
  // The host's handler runs here and may stop, close, play or free the Decoder: this thread then ends
  // as soon as it returns.
  if (running_ && !Thread::StopRequested()) platform::SendHostMessage(window_, kEndMessage, 0, 0);
  Stop();
}

void PlaybackEngine::PlayOutSound(int64_t pictures_end_ms) {
  int64_t last_heard = -1;
  int still = 0;
  // Step() parks here over a pause; the renderer's clock stands still meanwhile, so a pause does not
  // count as a stall.
  while (running_ && Thread::Step()) {
    if (SoundPlayedOut()) return;
    const int64_t heard = static_cast<int64_t>(renderer_.GetPositionMs());
    if (heard >= pictures_end_ms) return;
    still = heard == last_heard ? still + 1 : 0;
    if (still >= kStalledPasses) return;
    last_heard = heard;
    const int64_t left = pictures_end_ms - heard;
    if (!clock_->Sleep(static_cast<uint32_t>(std::clamp<int64_t>(left, 1, kIdlePassMs)))) return;
  }
}

void PlaybackEngine::PacingLoop(bool sound_clock) {
  const double frame_duration = (has_video_ && frame_rate_ > 0.0) ? 1.0 / frame_rate_ : 0.0;
  // A picture decoded while a pause landed: it was not handed over, and is the first after the resume.
  ByteBuffer* pending = nullptr;
  // Step() parks here while paused and answers false once a stop was asked.
  while (running_ && Thread::Step()) {
    if (paused_) continue;
    if (!has_video_) {
      // Sound only: nothing to show; the playback ends once the sound has been played out.
      if (SoundPlayedOut()) {
        EndOfPlayback();
        break;
      }
      if (!clock_->Sleep(kIdlePassMs)) break;
      continue;
    }
    // The lead of the picture decoded last against the reference clock.
    const int64_t reference = sound_clock ? static_cast<int64_t>(renderer_.GetPositionMs()) : TickClockMs();
    const LeadAction action = LeadRule(PictureClockMs() - reference);
    // One sleep per pass, woken early by a stop; a pause during it parks at the next Step.
    if (action.sleep_ms > 0 && !clock_->Sleep(action.sleep_ms)) break;
    if (!Thread::Step()) break;
    ByteBuffer* picture = pending;
    pending = nullptr;
    if (picture == nullptr) {
      // Both drops are judged by the lead taken before the sleep.
      for (int i = 0; i < action.drops; ++i) frame_buffer_.SkipFrame();
      picture = frame_buffer_.NextFrame();
      if (picture == nullptr) {
        // The end of the pictures: the sound up to the end of the last one is heard first.
        if (sound_clock) PlayOutSound(PictureClockMs() + static_cast<int64_t>(frame_duration * 1000.0));
        EndOfPlayback();
        break;
      }
    }
    // No callback once Stop has cleared running (Stop clears it under this lock).
    BoundedLock lock(presentation_lock_);
    if (!running_ || Thread::StopRequested()) break;
    if (paused_) {
      pending = picture;
      continue;
    }
    const double time = frame_buffer_.PictureTime();
    presented_time_ = time;
    presented_ = true;
    if (picture_callback_ != nullptr && picture->Data() != nullptr) {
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
  BoundedLock lock(sound_lock_);
  if (!running_ || paused_ || sound_source_ == nullptr || staging_.Data() == nullptr) {
    std::memset(destination, 0, length);
    return length;
  }
  // Bytes carried over from the last request come first.
  uint32_t gathered = 0;
  if (staging_.Capacity() < length) staging_.Grow(2 * length);
  if (carry_count_ > 0) {
    std::memmove(staging_.Data(), staging_.Data() + carry_offset_, carry_count_);
    gathered = carry_count_;
    carry_count_ = 0;
  }
  // The source writes a whole chunk without being told the room left, so before each call the block
  // is grown to hold a largest chunk beyond what is gathered.
  while (gathered < length) {
    const uint64_t room_needed = static_cast<uint64_t>(gathered) + kMaxAudioChunkBytes;
    if (staging_.Capacity() < room_needed) {
      const uint64_t grown = std::max<uint64_t>(room_needed, 2ull * length);
      if (grown > UINT32_MAX || staging_.Grow(static_cast<uint32_t>(grown)) != 0) break;
    }
    const int32_t n = sound_source_(sound_context_, staging_.Data() + gathered);
    if (n <= 0) {
      sound_dry_ = true;
      break;
    }
    sound_dry_ = false;
    gathered += std::min(static_cast<uint32_t>(n), kMaxAudioChunkBytes);
  }
  // A fill that a Stop overtook writes silence: the destination would otherwise keep the sound
  // it held two seconds ago.
  if (running_) {
    std::memcpy(destination, staging_.Data(), std::min(gathered, length));
    if (gathered < length) std::memset(destination + gathered, 0, length - gathered);
    sound_given_ += std::min(gathered, length);
  } else {
    std::memset(destination, 0, length);
  }
  if (gathered > length) {
    carry_count_ = gathered - length;
    carry_offset_ = length;
  }
  return length;
}

PlayerFactory MakePlayerFactory(const platform::SoundDeviceFactory& sound_devices,
                                const std::shared_ptr<PlaybackClock>& clock) {
  return [sound_devices, clock](const PlayerSetup& setup) -> std::shared_ptr<Player> {
    auto engine = std::make_shared<PlaybackEngine>(sound_devices, clock);
    engine->Setup(setup.window, setup.description);
    engine->SetFeed(setup.feed);
    engine->SetPictureCallback(setup.picture_callback);
    return engine;
  };
}

}  // namespace vexlo
