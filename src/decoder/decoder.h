// The media decoding subsystem: the Decoder object, its packet queues, media information, the decoding
// primitives with their clocks, seeking and the synchronous decoding run. Other subsystems include only
// this header.
//
// Threads: a host may call any operation from any thread, also from the callbacks that playback makes on
// its own threads (the picture callback, the end-message handler) and from a Decode run's callbacks.
// Operations that move the demultiplexer, the queues, the decoders or the clocks (Open, Close, the
// stream selections, Seek, Play, Decode, and a playback's feeds) are exclusive against each other
// through the feed lock; Pause, Resume, Stop and GetState only change state_ and drive the player.
//
// Lock order: a player's own locks (the engine's presentation and sound locks), then the feed lock,
// then the Decoder's lock (lock_); engine_lock_ is taken alone. A player calls its feed holding its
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
#include "decoder/deinterlacer.h"
#include "decoder/player.h"

namespace vexlo {

// A fixed ring of demultiplexed packets of one stream. Each slot holds an FFmpeg packet allocated once,
// when the queue is made; packets are moved into the slots and always own their payloads there. No lock:
// callers that share a queue between threads serialise every call, including the use of a record that
// Front or PopFront gave them.
class PacketQueue {
 public:
  static constexpr int32_t kCapacity = 300;

  PacketQueue();
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  int32_t Count() const { return count_; }
  // The front packet, left in the queue; null when empty.
  AVPacket* Front();
  // Takes the front packet out. The record stays in its slot, readable until a later push writes that
  // slot; the caller releases it with ReleasePacket or gives it back with PushFront.
  AVPacket* PopFront();
  // Takes the front packet out and releases it.
  void DropFront();
  // Appends a packet, made to own its payload first; the caller's record is left blank. A full queue
  // releases its oldest packet to make room and answers true.
  bool PushBack(AVPacket* packet);
  // Puts a packet that owns its payload back at the front. A full queue refuses silently and the packet
  // stays the caller's.
  void PushFront(AVPacket* packet);
  // Releases every held packet and empties the queue.
  void Clear();

  static void ReleasePacket(AVPacket* packet);

  // Slot indices, for tests of the ring.
  int32_t HeadIndex() const { return head_; }
  int32_t TailIndex() const { return tail_; }
  bool SlotInUse(int32_t index) const { return slots_[static_cast<size_t>(index)].in_use; }
  const AVPacket* SlotPacket(int32_t index) const { return slots_[static_cast<size_t>(index)].packet.get(); }

 private:
  struct PacketSlot {
    bool in_use = false;
    ff::PacketPtr packet;
  };
  static int32_t Next(int32_t i) { return i == kCapacity - 1 ? 0 : i + 1; }
  static int32_t Prev(int32_t i) { return i == 0 ? kCapacity - 1 : i - 1; }

  std::array<PacketSlot, kCapacity> slots_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t count_ = 0;
};

// Decoded sound of any sample format, rate and channel layout into signed 16-bit interleaved sound at
// one output rate and channel count, fixed when the stream is opened. The conversion follows the blocks:
// one whose format differs from the last (a chained Ogg link at another rate, a decoder that changes its
// layout mid-stream) gets a conversion of its own, after the samples the old one still held. Counts are
// samples per channel. One thread at a time.
class SoundConverter {
 public:
  SoundConverter() = default;
  ~SoundConverter();
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;

  // Fixes the output (rate 0: the first block's rate; one channel stays mono, any other count becomes
  // stereo) and forgets any conversion made before.
  void Open(int rate, int channels);
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // Bytes of one sample of every channel in the output.
  int BlockAlign() const { return 2 * channels_; }
  // The most samples converting `frame` can give now, with what the conversion holds.
  int64_t Bound(const AVFrame& frame) const;
  // Converts `frame` into `out` (room for `room` samples); what does not fit stays held for TakeHeld.
  // Returns the samples written; a frame that cannot be converted gives none.
  int Convert(const AVFrame& frame, uint8_t* out, int room);
  // Samples held back from a frame larger than the room, without ending the stream.
  int TakeHeld(uint8_t* out, int room);
  // The end of the stream: everything held, the resampler's delay too; call until it gives 0.
  int Flush(uint8_t* out, int room);
  // Drops the conversion and whatever it holds (after a seek); the output stays as opened.
  void Reset();

 private:
  bool Matches(const AVFrame& frame) const;
  bool Remake(const AVFrame& frame);

  ff::SwrPtr resampler_;
  int source_format_ = -1;
  int source_rate_ = 0;
  AVChannelLayout source_layout_{};
  int rate_ = 0;
  int channels_ = 0;
  bool flushing_ = false;
};

// Decoded pictures of another size than the record announces (a transport stream that changes
// resolution, reduced-resolution decoding) scaled to the announced size in their own layout, since the
// host's buffers are sized from the record. The scaler is made again whenever the size changes.
class PictureResizer {
 public:
  PictureResizer() = default;
  PictureResizer(const PictureResizer&) = delete;
  PictureResizer& operator=(const PictureResizer&) = delete;
  // `frame` itself when it has the size; else its scaled copy, valid until the next call; null when it
  // cannot be scaled.
  const AVFrame* Fit(const AVFrame* frame, int width, int height);
  void Reset();

 private:
  bool Remake(const AVFrame& frame, int width, int height);
  ff::SwsPtr scaler_;
  ff::FramePtr resized_;
  int source_width_ = 0;
  int source_height_ = 0;
  int source_format_ = -1;
};

class DecoderImpl final : public Decoder {
 public:
  static constexpr int32_t kAudioOffer = 192000;            // bytes every audio decode may produce
  static constexpr int32_t kAudioBufferSize = 2 * kAudioOffer;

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
  ResultCode OpenStreams();
  ResultCode SetupOutput();

  // --- media information (media_info.cpp)
  ResultCode ProbeMediaInfo();
  static void MakeCodecName(const AVCodecParameters* codec, char destination[32]);
  // The container's duration (microseconds, or none) in whole milliseconds, truncated.
  static int64_t DurationMs(int64_t container_duration_us);

  // --- demuxing, clocks and frame decoding (demux_decode.cpp); used by seeking, the run and playback
  bool HasVideo() const { return video_stream_index_ >= 0; }
  bool HasAudio() const { return audio_stream_index_ >= 0; }
  double VideoFrameRate() const;
  // Seconds of one picture at the selected stream's rate; 0 without video or a usable rate.
  double FrameDuration() const;
  // The media time of the picture last decoded, in seconds, on which the first picture is at 0.
  double VideoMediaTime() const { return static_cast<double>(video_clock_ - video_base_) / 1000.0; }
  int32_t AudioSampleRate() const;
  int32_t AudioChannels() const;
  // How long the sound block last decoded lasts, in milliseconds (0 without a usable format).
  double AudioBlockMsExact() const;
  static int64_t TicksToMs(int64_t ticks, int num, int den);
  static int64_t MsToTicks(int64_t ms, int num, int den);
  ResultCode ReadPacket();
  ResultCode StampHeadPacket(bool video);
  ResultCode DecodeVideoPacket();
  ResultCode DecodeAudioPacket();
  ResultCode PrepareOutputPicture();
  ResultCode DecodeNextVideoFrame();
  ResultCode DecodeNextAudioChunk();
  ResultCode PrimeQueue(bool video);
  // The end-of-input flush: once the input is exhausted and that kind's queue is empty, these give the
  // pictures (samples) a decoder with delay still holds, one per call: 0 when one is ready (the clock
  // advanced by one frame, or by the previous block's duration), 5 when nothing is left.
  ResultCode DrainVideoFrame();
  ResultCode DrainAudioChunk();
  bool InputEnded() const { return input_ended_; }

  // --- seeking (seek.cpp)
  ResultCode SeekToSeconds(double seconds);
  ResultCode SeekToMs(int64_t target_ms);
  bool IsNearPosition(int64_t a_ms, int64_t b_ms) const;
  int64_t PicturePosition() const;
  // Without `landed_late`, aligns from whatever key frame comes first; with it, stops and says so when
  // that key frame lies past the target.
  ResultCode AlignVideoAfterSeek(int64_t target_ms, bool* landed_late = nullptr);
  // Decodes on from where the decoder stands up to the target, as alignment after a seek does from its
  // key frame.
  ResultCode AlignVideoForward(int64_t target_ms);
  bool DecodesForwardSooner(int64_t target_ms, int64_t low_ms) const;
  bool SoundCanFollow(int64_t target_ms) const;
  int SeekContainer(int64_t low_ms);
  // The position of the picture a video packet carries, from its presentation time where it has one.
  int64_t PacketPicturePosition(const AVPacket& packet) const;
  ResultCode ScanVideoToTarget(int64_t target_ms);
  ResultCode AlignAudioAfterSeek(int64_t target_ms);
  ResultCode ScanAudioToTarget(int64_t target_ms);
  // Brings the taking-part streams from a seek to the run's start time; `origin` gets the media time
  // the run's times are measured from (decode_run.cpp).
  ResultCode PreRoll(double* origin);

  // --- the state machine shared with playback (decoder_state.cpp) and playback itself
  // (decoder_playback.cpp)
  ResultCode ReadyCheck() const { return is_open_ ? Ok : NotInitialized; }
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
  // Bytes of one output picture at the selected stream's size.
  int32_t PictureBytes() const;

  // --- readers for the playback feeding routines and for tests
  bool IsOpen() const { return is_open_; }
  const DecodeParams& Params() const { return params_; }
  const MediaInfo& Info() const { return media_info_; }
  MediaInfo* InfoRecord() { return &media_info_; }
  platform::Mutex& Lock() { return lock_; }
  VFrameData* CurrentPicture() const { return current_picture_; }
  AVPixelFormat OutputPixelFormat() const { return output_pixel_format_; }
  uint8_t* AudioBuffer() { return audio_buffer_.data(); }
  int32_t AudioBytes() const { return audio_bytes_; }
  PacketQueue& VideoQueue() { return video_queue_; }
  PacketQueue& AudioQueue() { return audio_queue_; }
  int64_t VideoClock() const { return video_clock_; }
  int64_t VideoBase() const { return video_base_; }
  int64_t AudioClock() const { return audio_clock_; }
  int64_t AudioBase() const { return audio_base_; }
  int64_t DurationMs() const { return duration_ms_; }
  int32_t SelectedVideo() const { return selected_video_; }
  // The record's entry of the video stream open (or to be opened): the selected one, unless that is a
  // cover picture passed over for another video stream.
  const MediaVideoEntry& VideoEntry() const { return media_info_.video[video_entry_]; }
  int32_t SelectedAudio() const { return selected_audio_; }
  int32_t ThreadCount() const { return thread_count_; }
  bool Deinterlacing() const { return deinterlace_; }
  std::atomic<int32_t>& State() { return state_; }
  double PlayOffset() const { return play_offset_; }
  void SetPlayOffset(double seconds) { play_offset_ = seconds; }
  HostWindowHandle PlayParam() const { return play_param_; }
  void SetPlayParam(HostWindowHandle window) { play_param_ = window; }
  AVFormatContext* FormatContext() const { return format_context_.get(); }
  AVCodecContext* VideoCodec() const { return video_codec_.get(); }
  AVCodecContext* AudioCodec() const { return audio_codec_.get(); }
  // As if the sound packet stamped last had decoded into `bytes` of samples.
  void SetAudioBytesForTest(int32_t bytes) {
    audio_bytes_ = bytes;
    audio_count_.step_ms = static_cast<double>(AudioBlockMsExact());
  }
  bool AudioStampsUnreliable() const { return audio_stamps_unreliable_; }
  int64_t VideoFirst() const { return video_first_; }
  int64_t AudioFirst() const { return audio_first_; }

 private:
  void ResetClocks();
  void PublishPosition() { position_ms_.store(HasVideo() ? video_clock_ : audio_clock_, std::memory_order_relaxed); }
  // Readiness of the clocks after a seek: false while a kind waits for a packet with a time.
  bool ClockAnchored(bool video) const { return !(video ? video_count_ : audio_count_).anchor_pending; }
  void AnchorFromPicture();
  ResultCode AlignVideo(int64_t target_ms, bool* landed_late, bool decoding);
  void ForgetSound();
  static AVDictionary* InputParameters();
  bool SelectStream(int32_t number, int32_t count, int32_t* selected);
  int ChooseVideoStream();
  ResultCode OpenVideoStream(AVStream* stream, ResultCode status);
  ResultCode OpenAudioStream(AVStream* stream, ResultCode status);
  void ApplyCodecOptions(AVCodecContext* codec, int kind_flag);
  int32_t ReceiveAudioFrames();
  int32_t TakeHeldAudio();
  bool AppendAudioFrame(AVFrame* frame, int32_t* produced);
  ResultCode TakePacketToDecode(PacketQueue& queue, AVPacket** packet);
  bool KeepVideoFrame();
  int ScalerThreads() const;
  void ReleasePictures();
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
  OptionMap option_names_;
  bool deinterlace_ = false;
  int32_t selected_video_ = 0;
  int32_t selected_audio_ = 0;
  int32_t thread_count_ = 2;
  HostWindowHandle play_param_ = nullptr;

  // --- the open file
  std::atomic<bool> is_open_{false};
  platform::Mutex lock_;
  MediaInfo media_info_{};
  bool info_probed_ = false;
  int64_t duration_ms_ = 0;
  ff::InputCtxPtr format_context_;
  ff::CodecCtxPtr codec_option_template_;
  ff::FormatCtxPtr format_option_template_;
  ff::CodecCtxPtr video_codec_;
  ff::CodecCtxPtr audio_codec_;
  int32_t video_stream_index_ = -1;
  int32_t video_entry_ = 0;  // record entry of the video stream chosen at the last open
  int32_t audio_stream_index_ = -1;
  ff::PacketPtr read_packet_;
  bool input_ended_ = false;
  // The latest time stamp among the video packets read since the open or the last container seek, in
  // the stream's time base (none: nothing read yet).
  int64_t last_video_read_ = AV_NOPTS_VALUE;
  bool video_drain_sent_ = false;
  bool audio_drain_sent_ = false;

  // --- guarded by lock_: the converter and the pictures it writes
  std::unique_ptr<ColorSpaceConverterImpl> converter_;
  AVPixelFormat converter_source_ = AV_PIX_FMT_NONE;
  int converter_colorspace_ = AVCOL_SPC_UNSPECIFIED;
  int converter_range_ = AVCOL_RANGE_UNSPECIFIED;
  PicturePtr deinterlaced_picture_;
  PicturePtr output_picture_;
  VFrameData* current_picture_ = nullptr;  // one of the two above, or none
  Deinterlacer deinterlacer_;
  PictureResizer resizer_;
  AVPixelFormat output_pixel_format_ = AV_PIX_FMT_NONE;
  bool swap_chroma_ = false;

  // --- decoding buffers
  PacketQueue video_queue_;
  PacketQueue audio_queue_;
  ff::FramePtr video_frame_;    // the last picture the video decoder gave; decoded_header_ views it
  ff::FramePtr receive_frame_;  // scratch for receiving
  ff::FramePtr pending_audio_;  // a frame that did not fit into audio_buffer_, delivered next
  VFrameData decoded_header_{};
  std::vector<uint8_t> audio_buffer_;
  int32_t audio_bytes_ = 0;
  SoundConverter sound_output_;  // into audio_buffer_, at the rate and channel count of the open stream

  // How a kind's clock moves between time stamps. Counted steps are kept unrounded, so that whole
  // milliseconds do not add up to drift. After a container seek the clock is stale until a packet that
  // has a time of its own (a decoding time, else a presentation time) or a decoded picture with a time
  // anchors it again; until then packets without a time leave it alone and positions are not compared.
  struct ClockCount {
    double exact_ms = 0.0;      // the clock before truncation
    double step_ms = 0.0;       // sound: how long the packet stamped last lasts (decoded: its samples)
    bool anchor_pending = false;
    bool picture_origin_set = false;
    int64_t picture_origin_ms = 0;  // video: the first picture's presentation time, on the clock's scale
  };

  // --- clocks, in milliseconds
  ClockCount video_count_;
  ClockCount audio_count_;
  // The position GetPosition reports, published by whoever moves the clocks, so that any thread may read
  // it while a run or playback decodes.
  std::atomic<int64_t> position_ms_{0};
  int64_t video_clock_ = 0;
  int64_t video_first_ = 0;
  bool video_first_set_ = false;
  int64_t video_base_ = -1;
  int64_t audio_clock_ = 0;
  int64_t audio_first_ = 0;
  bool audio_first_set_ = false;
  int64_t audio_base_ = -1;
  bool audio_stamps_unreliable_ = false;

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
