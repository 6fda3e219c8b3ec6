// The Decoder's playback: Play, the state machine's playback half, and the two feeding routines through
// which a playback engine pulls decoded sound (renderer's timer thread, and the host's thread for the
// first two seconds inside Play) and pictures (the engine's pacing thread).
//
// Both routines read packets through the one demultiplexer and its two queues, and they run at the same
// time; they, the clocks they move and GetPosition are serialised by the feed lock. The engine is never
// stopped while the feed lock or the Decoder's lock is held: stopping joins the timer thread, which may
// be waiting for the feed lock inside a fill.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "playback/playback.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vexlo {

std::shared_ptr<PlaybackEngine> DecoderImpl::CurrentEngine() const {
  platform::MutexLock guard(engine_lock_);
  return engine_;
}

// The engine keeps room for one whole chunk of the most it allows; the Decoder's sound block must fit.
static_assert(DecoderImpl::kAudioBufferSize <= static_cast<int32_t>(kMaxAudioChunkBytes),
              "a decoded sound block must fit the room the engine keeps for one chunk");

int32_t DecoderImpl::FeedSound(void* context, uint8_t* destination) {
  auto* self = static_cast<DecoderImpl*>(context);
  platform::MutexLock feed(self->feed_lock_);
  // 1.
  if (!self->is_open_ || !self->HasAudio()) return 0;
  // 2. One decoded packet's sound; video packets read on the way stay queued for the pictures.
  if (self->DecodeNextAudioChunk() != Ok || self->audio_bytes_ <= 0) return 0;
  const int32_t bytes = std::min<int32_t>(self->audio_bytes_, kAudioBufferSize);
  std::memcpy(destination, self->audio_buffer_.data(), static_cast<size_t>(bytes));
  return bytes;
}

int32_t DecoderImpl::FeedPicture(void* context, uint8_t* destination, double* time) {
  auto* self = static_cast<DecoderImpl*>(context);
  platform::MutexLock feed(self->feed_lock_);
  // 1.
  if (!self->is_open_ || !self->HasVideo()) return 0;
  // 2. A picture that cannot be converted is passed over; the end of the input ends the pictures.
  for (;;) {
    if (self->DecodeNextVideoFrame() != Ok) return 0;
    if (self->PrepareOutputPicture() == Ok) break;
  }
  {
    platform::MutexLock hold(self->lock_);
    if (self->current_picture_ == nullptr) return 0;
    std::memcpy(destination, self->current_picture_, sizeof(VFrameData));
  }
  // Measured from where Play began, on the scale of the engine's clocks.
  *time = static_cast<double>(self->video_clock_ - self->video_base_) / 1000.0 - self->play_offset_;
  return std::max(1, self->PictureBytes());
}

int32_t DecoderImpl::PictureBytes() const {
  const MediaVideoEntry& entry = VideoEntry();
  const int bytes = av_image_get_buffer_size(output_pixel_format_, entry.width, entry.height, 1);
  return bytes > 0 ? bytes : 0;
}

ResultCode VEXLO_CALL DecoderImpl::Play(HostWindowHandle window) {
  return CallingHost<ResultCode>([&] { return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
    // 1-2.
    ResultCode r = ReadyCheck();
    if (r != Ok) return r;
    RefreshPlayback();
    // Left open by the design: playback and a Decode run read the same streams, so Play is refused
    // while a run is going (or paused).
    const int32_t state = state_;
    if (state == Decoding || (state == Paused && !CurrentEngine())) return NotInitialized;
    // 3. Stopped until the new engine is in place, so that a failure from here on (memory) leaves
    // no state of a playback that no longer exists.
    if (CurrentEngine()) {
      state_ = Stopped;
      DiscardEngine();
    }
    // 4. Positioned before the engine is made: a seek may close and reopen the file. A position of 0
    // is sought too once the sound has been read: the sound feed runs two seconds ahead of the pictures,
    // so a playback stopped within its first picture would otherwise start the next one with the sound
    // that far ahead.
    GetPosition(&play_offset_);
    if (play_offset_ != 0.0 || (HasAudio() && audio_clock_ > 0)) SeekToSeconds(play_offset_);
    if (!is_open_) return NotInitialized;
    // 5.
    auto engine = std::make_shared<PlaybackEngine>();
    StreamDescription description;
    description.has_video = media_info_.hasVideo != 0 && HasVideo();
    description.has_audio = media_info_.hasAudio != 0 && HasAudio();
    if (description.has_video) {
      description.frame_rate = VideoEntry().frameRate;
      description.picture_size = static_cast<uint32_t>(PictureBytes());
    }
    if (description.has_audio) {
      description.sample_rate = AudioSampleRate() > 0 ? AudioSampleRate() : media_info_.audio[selected_audio_].sampleRate;
      description.channels = static_cast<int16_t>(AudioChannels());
    } else {
      description.sample_rate = 44100;
      description.channels = 0;
    }
    engine->Setup(window, description);
    engine->SetAudioSource(&DecoderImpl::FeedSound, this);
    engine->SetFrameSource(&DecoderImpl::FeedPicture, this);
    engine->SetPictureCallback(params_.videoCallback);
    // 6. Playback starts even when the host refuses the description.
    if (params_.infoCallback != nullptr && !params_.infoCallback(&media_info_)) r = InfoRefused;
    if (destroy_requested_) return r;  // freed from the callback: nothing starts
    // 7. The state and the engine are in place before the pacing thread can call the host, whose
    // handlers may look at them.
    {
      platform::MutexLock guard(engine_lock_);
      engine_ = engine;
    }
    state_ = Playing;
    play_param_ = window;
    engine->Start();
    return r;
  }); });
}

void DecoderImpl::RefreshPlayback() {
  auto engine = CurrentEngine();
  if (engine && !engine->IsRunning() && state_ == Playing) {
    state_ = Stopped;
    DiscardEngine();
  }
}

void DecoderImpl::DiscardEngine() {
  std::shared_ptr<PlaybackEngine> engine;
  {
    platform::MutexLock guard(engine_lock_);
    engine = std::move(engine_);
  }
  if (!engine) return;
  engine->Stop();
  engine->Teardown();
  // If this runs on the pacing thread, the thread still holds the engine and frees it when it ends.
}

bool DecoderImpl::PlaybackRunning() const {
  auto engine = CurrentEngine();
  return engine && engine->IsRunning();
}

}  // namespace vexlo
