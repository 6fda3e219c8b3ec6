// The media decoding subsystem: the Decoder object with its settings, its state machine and its slots,
// media information, seeking and the synchronous decoding run; the streams it reads, with their queues,
// decoders and clocks, are its StreamReader's (stream_reader.h). Other subsystems include only this
// header.
//
// Threads: a host may call any operation from any thread, also from the callbacks that playback makes on
// its own threads (the picture callback, the end-message handler) and from a Decode run's callbacks.
// Operations that move the demultiplexer, the queues, the decoders or the clocks (Open, Close, the
// stream selections, Seek, Play, Decode, and a playback's feeds) are exclusive against each other
// through the feed lock; Pause, Resume, Stop and GetState only change state_ and drive the player.
//
// Lock order: a player's own locks (the engine's presentation and sound locks), then the feed lock,
// then the reader's lock (StreamReader::Lock); engine_lock_ is taken alone. A player calls its feed holding its
// sound lock and calls the host holding its presentation lock, and the host may re-enter the Decoder
// there; so the Decoder never stops or pauses a player while the calling thread holds the feed lock for
// an operation of its own (stopping waits for the player's threads, which may be waiting for it). The
// one player started under the feed lock is Play's new one, whose locks nobody else can hold yet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "core/core.h"
#include "core/ffmpeg_ptr.h"
#include "core/picture.h"
#include "core/platform/platform.h"
#include "decoder/player.h"
#include "decoder/stream_reader.h"

namespace vexlo {

class DecoderImpl final : public Decoder {
 public:
  // players makes the player of each playback; without one, Play refuses with 11.
  explicit DecoderImpl(const char* file_name, PlayerFactory players = {});
  ~DecoderImpl();
  DecoderImpl(const DecoderImpl&) = delete;
  DecoderImpl& operator=(const DecoderImpl&) = delete;

  // --- the interface, in slot order
  ResultCode VEXLO_CALL SetDecodeParams(DecodeParams* params) override;
  ResultCode VEXLO_CALL Open() override;
  ResultCode VEXLO_CALL Close() override;
  ResultCode VEXLO_CALL SetTimeRange(double start_s, double end_s) override;
  ResultCode VEXLO_CALL SetOption(const char* name, const char* value) override;
  ResultCode VEXLO_CALL GetMediaInfo(MediaInfo* info) override;
  bool VEXLO_CALL SelectVideoStream(int32_t number) override;
  bool VEXLO_CALL SelectAudioStream(int32_t number) override;
  ResultCode VEXLO_CALL Decode() override;
  ResultCode VEXLO_CALL Pause() override;
  ResultCode VEXLO_CALL Stop() override;
  ResultCode VEXLO_CALL Play(HostWindowHandle window) override;
  ResultCode VEXLO_CALL Resume() override;
  bool VEXLO_CALL GetPosition(double* seconds) override;
  bool VEXLO_CALL Seek(double seconds) override;
  DecoderState VEXLO_CALL GetState() override;
  ResultCode VEXLO_CALL SetVolume(uint32_t volume) override;

  // FreeDecoder. A host may free the Decoder from inside a callback that a Decode run, a Seek or Play
  // makes on its thread: the object is then only marked, the run stops and calls back no more, Play
  // starts nothing, and the outermost of those operations destroys it as it returns. Anywhere else it
  // is destroyed at once.
  static void Destroy(DecoderImpl* decoder);

  // --- lifecycle steps (decoder_impl.cpp)
  void ResetState();
  // Opens the reader on the current settings.
  ResultCode OpenStreams();

  // --- media information (media_info.cpp)
  ResultCode ProbeMediaInfo();
  static void MakeCodecName(const AVCodecParameters* codec, char destination[32]);
  // The container's duration (microseconds, or none) in whole milliseconds, truncated.
  static int64_t DurationMs(int64_t container_duration_us);

  // --- seeking (seek.cpp)
  ResultCode SeekToSeconds(double seconds);
  ResultCode SeekToMs(int64_t target_ms);
  // Whether the seek can leave the streams where they are (the targets as the seek itself takes them);
  // sets seek_picture_ready_ when the picture the decoder holds is the one to hand over.
  bool StreamsAtTarget(int64_t target_ms, int64_t picture_target_ms, int64_t sound_target_ms, bool video_part,
                       bool audio_part);
  // Without `landed_late`, aligns from whatever key frame comes first; with it, stops and says so when
  // that key frame lies past the target.
  ResultCode AlignVideoAfterSeek(int64_t target_ms, bool* landed_late = nullptr);
  // Decodes on from where the decoder stands up to the target, as alignment after a seek does from its
  // key frame.
  ResultCode AlignVideoForward(int64_t target_ms);
  ResultCode ScanVideoToTarget(int64_t target_ms);
  ResultCode AlignAudioAfterSeek(int64_t target_ms);
  ResultCode ScanAudioToTarget(int64_t target_ms);
  // Brings the taking-part streams from a seek to the run's start time; `origin` gets the media time
  // the run's times are measured from (decode_run.cpp).
  ResultCode PreRoll(double* origin);

  // --- the state machine shared with playback (decoder_state.cpp) and playback itself
  // (decoder_playback.cpp)
  ResultCode ReadyCheck() const { return reader_.IsOpen() ? Ok : NotInitialized; }
  void RefreshPlayback();
  // Stops and lets go of the current player, keeping where it stood. Never called by a thread that
  // holds the feed lock for an operation of its own, except when host code re-enters the Decoder there.
  void DiscardEngine();
  bool PlaybackRunning() const;
  // The player of the current playback, shared with whoever asks; none when nothing plays.
  std::shared_ptr<Player> CurrentPlayer() const;
  // What a playback's feed does, with the feed lock held: one decoded packet of sound, the next
  // picture's plane record and time.
  int32_t FeedSoundLocked(uint8_t* destination);
  int32_t FeedPictureLocked(uint8_t* destination, double* time);
  // Serialises everything that moves the streams. Recursive: host code called under it may re-enter.
  platform::Mutex& FeedLock() { return feed_gate_->lock; }
  // The feed lock held with no playback going, for an operation that moves the streams: a playback
  // found is discarded first, outside the lock.
  class StreamsHold {
   public:
    explicit StreamsHold(DecoderImpl& decoder);
    ~StreamsHold();
    StreamsHold(const StreamsHold&) = delete;
    StreamsHold& operator=(const StreamsHold&) = delete;

   private:
    DecoderImpl& decoder_;
  };
  // The position a playback reports and leaves behind: during one, the time of the last picture handed
  // to the host (or, without pictures, of the sound played), measured on the Decoder's clock scale;
  // after one, or after a seek that handed over a picture, that position until the streams move again.
  // False when there is none (the clocks then tell the position).
  bool PresentedPosition(double* seconds) const;
  void KeepPresented(double seconds);
  void ForgetPresented() { has_presented_ = false; }

  // --- readers for the playback feeding routines and for tests
  // The streams: their queues, decoders, clocks and output picture.
  StreamReader& Reader() { return reader_; }
  const StreamReader& Reader() const { return reader_; }
  bool IsOpen() const { return reader_.IsOpen(); }
  const DecodeParams& Params() const { return params_; }
  const MediaInfo& Info() const { return media_info_; }
  MediaInfo* InfoRecord() { return &media_info_; }
  int64_t DurationMs() const { return duration_ms_; }
  int32_t SelectedVideo() const { return selected_video_; }
  // The record's entry of the video stream open (or to be opened): the selected one, unless that is a
  // cover picture passed over for another video stream.
  const MediaVideoEntry& VideoEntry() const { return media_info_.video[reader_.VideoEntryNumber()]; }
  int32_t SelectedAudio() const { return selected_audio_; }
  int32_t ThreadCount() const { return thread_count_; }
  std::atomic<int32_t>& State() { return state_; }
  double PlayOffset() const { return play_offset_; }
  void SetPlayOffset(double seconds) { play_offset_ = seconds; }
  HostWindowHandle PlayParam() const { return play_param_; }
  void SetPlayParam(HostWindowHandle window) { play_param_ = window; }

 private:
  ResultCode AlignVideo(int64_t target_ms, bool* landed_late, bool decoding);
  bool SelectStream(int32_t number, int32_t count, int32_t* selected);
  // Runs the body of an operation that calls the host back, and carries out a FreeDecoder that the host
  // made meanwhile once the outermost such operation is done. Nothing may touch the object after it.
  template <class R, class F>
  R CallingHost(F&& body) {
    EnterHostCall();
    const R result = body();
    if (LeaveHostCall()) delete this;
    return result;
  }
  // The calling thread's record of the operations it is inside; Leave answers whether a FreeDecoder
  // made meanwhile falls to this operation to carry out.
  void EnterHostCall();
  bool LeaveHostCall();
  ResultCode DecodeImpl();
  bool SeekImpl(double seconds);
  ResultCode DeliverRunPicture(double t, double frame_duration, bool* first_picture);

  // --- settings (survive Close)
  std::string file_name_;
  DecodeParams params_{};
  double start_time_ = -1.0;
  double end_time_ = -1.0;
  DecoderOptions options_;
  int32_t selected_video_ = 0;
  int32_t selected_audio_ = 0;
  int32_t thread_count_ = 2;
  HostWindowHandle play_param_ = nullptr;

  // --- the file's description, probed once
  MediaInfo media_info_{};
  bool info_probed_ = false;
  int64_t duration_ms_ = 0;

  // --- the open streams; made after the options, which every open reads
  StreamReader reader_{options_};

  // --- what the last seek left: alignment stopped on the picture at the target itself, so Seek hands
  // over that one rather than decoding the next (seek.cpp)
  bool seek_picture_ready_ = false;

  // --- a FreeDecoder made from one of the callbacks of an operation in progress: the run stops calling
  // back. Which operation destroys the object is kept per thread (decoder_impl.cpp).
  std::atomic<bool> destroy_requested_{false};

  // --- state machine and playback bookkeeping (decoder_state.cpp, decoder_playback.cpp)
  class Feed;
  // The feed lock, in a block that every playback's feed shares: a playback thread that outlived its
  // playback (or the Decoder) can still take it, and then finds its feed cut off.
  struct FeedGate {
    platform::Mutex lock;
  };
  PlayerFactory players_;
  std::atomic<int32_t> state_{Stopped};
  std::atomic<int32_t> runs_{0};  // Decode runs going (one, or one inside another's callback)
  std::atomic<double> play_offset_{0.0};
  std::shared_ptr<FeedGate> feed_gate_ = std::make_shared<FeedGate>();
  mutable platform::Mutex engine_lock_;  // guards player_ and feed_: the host may reach them from any thread
  std::shared_ptr<Player> player_;
  std::shared_ptr<Feed> feed_;
  // Where the last playback (or a seek's picture) left the position; see PresentedPosition.
  std::atomic<bool> has_presented_{false};
  std::atomic<double> presented_s_{0.0};
  // The first picture of a playback that resumes from a presented picture comes after that picture;
  // pictures up to this media time (ms) are passed over. Guarded by the feed lock; none below 0.
  int64_t resume_after_ms_ = -1;
};

}  // namespace vexlo
