// The Decoder's playback: Play, the feed a player pulls decoded sound (renderer's tick, and the calling
// thread for the first two seconds inside Play) and pictures (the player's pacing thread) from, and the
// position a playback leaves behind. The player itself comes from the factory the Decoder was made
// with; this file knows it only as a Player.
//
// Both feeds read packets through the one demultiplexer and its two queues, and they run at the same
// time as each other and as the host's operations; everything that moves the demultiplexer, the queues,
// the decoders or the clocks holds the feed lock (see decoder.h for the lock order). A player is never
// stopped while the calling thread holds the feed lock for an operation of its own: stopping waits for
// the player's threads, which may be waiting for that lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/decoder.h"

namespace vexlo {

// The Decoder's sound block must fit the room a player keeps for one chunk.
static_assert(StreamReader::kAudioBufferSize <= static_cast<int32_t>(kMaxAudioChunkBytes),
              "a decoded sound block must fit the room a player keeps for one chunk");

// One playback's feed. It answers for the Decoder until Revoke; from then on (the playback was let go,
// the Decoder may be gone) it answers 0 without touching it. The feed lock lives in the gate that every
// feed shares with the Decoder, so a thread that outlived its playback can still take it to learn that.
class DecoderImpl::Feed final : public PlaybackFeed {
 public:
  Feed(std::shared_ptr<FeedGate> gate, DecoderImpl* decoder) : gate_(std::move(gate)), decoder_(decoder) {}

  int32_t FeedSound(uint8_t* destination) override {
    platform::MutexLock feed(gate_->lock);
    return decoder_ != nullptr ? decoder_->FeedSoundLocked(destination) : 0;
  }
  int32_t FeedPicture(uint8_t* destination, double* time) override {
    platform::MutexLock feed(gate_->lock);
    return decoder_ != nullptr ? decoder_->FeedPictureLocked(destination, time) : 0;
  }
  // Waits for a feed call in progress to finish; none reaches the Decoder afterwards.
  void Revoke() {
    platform::MutexLock feed(gate_->lock);
    decoder_ = nullptr;
  }

 private:
  std::shared_ptr<FeedGate> gate_;
  DecoderImpl* decoder_;  // guarded by gate_->lock
};

DecoderImpl::StreamsHold::StreamsHold(DecoderImpl& decoder) : decoder_(decoder) {
  // A playback started by another thread between the discard and the lock is discarded too.
  for (;;) {
    decoder_.DiscardEngine();
    decoder_.FeedLock().Lock();
    if (!decoder_.CurrentPlayer()) break;
    decoder_.FeedLock().Unlock();
  }
}

DecoderImpl::StreamsHold::~StreamsHold() { decoder_.FeedLock().Unlock(); }

std::shared_ptr<Player> DecoderImpl::CurrentPlayer() const {
  platform::MutexLock guard(engine_lock_);
  return player_;
}

int32_t DecoderImpl::FeedSoundLocked(uint8_t* destination) {
  if (!reader_.IsOpen() || !reader_.HasAudio()) return 0;
  // One decoded packet's sound; video packets read on the way stay queued for the pictures. A damaged
  // packet loses its own samples only: the feed goes on with the next, so that 0 means the end.
  for (;;) {
    const ResultCode r = reader_.DecodeNextAudioChunk();
    if (r == GenericError) continue;
    if (r != Ok || reader_.AudioBytes() <= 0) return 0;
    break;
  }
  const int32_t bytes = std::min<int32_t>(reader_.AudioBytes(), StreamReader::kAudioBufferSize);
  std::memcpy(destination, reader_.AudioBuffer(), static_cast<size_t>(bytes));
  return bytes;
}

int32_t DecoderImpl::FeedPictureLocked(uint8_t* destination, double* time) {
  if (!reader_.IsOpen() || !reader_.HasVideo()) return 0;
  // A picture that cannot be converted is passed over, and so is one the host was shown before this
  // playback resumed; the end of the input ends the pictures.
  for (;;) {
    if (reader_.DecodeNextVideoFrame() != Ok) return 0;
    if (resume_after_ms_ >= 0 && reader_.PicturePosition() <= resume_after_ms_) continue;
    if (reader_.PrepareOutputPicture() == Ok) break;
  }
  resume_after_ms_ = -1;
  VFrameData record{};
  if (!reader_.CopyPictureRecord(&record)) return 0;
  std::memcpy(destination, &record, sizeof(VFrameData));
  // Measured from where Play began, on the scale of the player's clocks.
  *time = reader_.VideoMediaTime() - play_offset_;
  return std::max(1, reader_.PictureBytes());
}

void DecoderImpl::KeepPresented(double seconds) {
  presented_s_ = seconds < 0.0 ? 0.0 : seconds;
  has_presented_ = true;
}

bool DecoderImpl::PresentedPosition(double* seconds) const {
  // During a playback: where it stands, measured from where it began.
  if (auto player = CurrentPlayer()) {
    double played = 0.0;
    const double offset = play_offset_;
    *seconds = std::max(0.0, player->PlayedPosition(&played) ? offset + played : offset);
    return true;
  }
  // After one, or after a seek that handed over a picture.
  if (!has_presented_) return false;
  *seconds = presented_s_;
  return true;
}

ResultCode VEXLO_CALL DecoderImpl::Play(HostWindowHandle window) {
  return CallingHost<ResultCode>([&] {
    return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
      ResultCode r = ReadyCheck();
      if (r != Ok) return r;
      RefreshPlayback();
      // Playback and a Decode run read the same streams, so Play is refused while a run is going (or
      // paused). A run holds the streams for its whole length, so this is looked at again once they are had.
      auto refused_by_run = [&] {
        const int32_t state = state_;
        return state == Decoding || (state == Paused && !CurrentPlayer());
      };
      if (refused_by_run()) return NotInitialized;
      // Stopped until the new player is in place, so that a failure from here on (memory) leaves no state
      // of a playback that no longer exists.
      if (CurrentPlayer()) state_ = Stopped;
      StreamsHold streams(*this);
      if (refused_by_run()) return NotInitialized;
      if (!reader_.IsOpen()) return NotInitialized;
      if (!players_) return NotInitialized;
      // Positioned before the player is made: a seek may close and reopen the file. The position is that
      // of the last picture handed to the host, so the first picture played is the one after it. A
      // position of 0 is sought too once the sound has been read: the sound feed runs two seconds ahead of
      // the pictures, so a playback stopped within its first picture would otherwise start the next one
      // with the sound that far ahead.
      double offset = 0.0;
      const bool resumes_after_picture = has_presented_ && reader_.HasVideo();
      GetPosition(&offset);
      if (offset != 0.0 || (reader_.HasAudio() && reader_.AudioClock() > 0)) SeekToSeconds(offset);
      if (!reader_.IsOpen()) return NotInitialized;
      // The seek lands within a picture of the target, on either side of it.
      resume_after_ms_ = resumes_after_picture ? std::llround(offset * 1000.0) : -1;
      play_offset_ = offset;
      KeepPresented(offset);
      PlayerSetup setup;
      setup.window = window;
      StreamDescription& description = setup.description;
      // Only streams that take part are played: a stream the host does not decode is not waited for.
      description.has_video = media_info_.hasVideo != 0 && reader_.HasVideo() && params_.decodeVideo != 0;
      description.has_audio = media_info_.hasAudio != 0 && reader_.HasAudio() && params_.decodeAudio != 0;
      if (description.has_video) {
        description.frame_rate = VideoEntry().frameRate;
        description.picture_size = static_cast<uint32_t>(reader_.PictureBytes());
      }
      if (description.has_audio) {
        description.sample_rate = reader_.AudioSampleRate() > 0 ? reader_.AudioSampleRate()
                                                                : media_info_.audio[selected_audio_].sampleRate;
        description.channels = static_cast<int16_t>(reader_.AudioChannels());
      } else {
        description.sample_rate = 44100;
        description.channels = 0;
      }
      auto feed = std::make_shared<Feed>(feed_gate_, this);
      setup.feed = feed;
      setup.picture_callback = params_.videoCallback;
      std::shared_ptr<Player> player = players_(setup);
      if (!player) {
        feed->Revoke();
        return MemoryError;
      }
      // Playback starts even when the host refuses the description.
      if (params_.infoCallback != nullptr && !params_.infoCallback(&media_info_)) r = InfoRefused;
      if (destroy_requested_) {  // freed from the callback: nothing starts
        feed->Revoke();
        return r;
      }
      // The state and the player are in place before the pacing thread can call the host, whose handlers
      // may look at them. The player is started under the feed lock, so that no other operation can move
      // the streams under it first; it is new, so none of its locks can be held elsewhere yet.
      {
        platform::MutexLock guard(engine_lock_);
        player_ = player;
        feed_ = feed;
      }
      state_ = Playing;
      play_param_ = window;
      player->Start();
      return r;
    });
  });
}

// A player that is not running has ended (a paused one still runs); Paused with such a player comes
// from a pause that raced with the end.
void DecoderImpl::RefreshPlayback() {
  auto player = CurrentPlayer();
  const int32_t state = state_;
  if (player && !player->IsRunning() && (state == Playing || state == Paused)) {
    state_ = Stopped;
    DiscardEngine();
  }
}

void DecoderImpl::DiscardEngine() {
  std::shared_ptr<Player> player;
  std::shared_ptr<Feed> feed;
  {
    platform::MutexLock guard(engine_lock_);
    player = std::move(player_);
    feed = std::move(feed_);
  }
  if (!player) return;
  player->Stop();
  // Where the playback stood is where the next one starts.
  double played = 0.0;
  if (player->PlayedPosition(&played)) KeepPresented(play_offset_ + played);
  player->Teardown();
  // A pacing thread that Stop gave up waiting for (stuck in a host callback) may still reach for the
  // feed; from here on it finds nothing.
  if (feed) feed->Revoke();
  // If this runs on the pacing thread, the thread still holds the player and frees it when it ends.
}

bool DecoderImpl::PlaybackRunning() const {
  auto player = CurrentPlayer();
  return player && player->IsRunning();
}

}  // namespace vexlo
