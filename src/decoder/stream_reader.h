// The Decoder's stream reader: the open file, its packet queues, the two decoders with their clocks, the
// sound conversion and the output picture. The Decoder drives it: seeking, the synchronous run and the
// playback feeds call it; it knows nothing of the Decoder's state machine or of playback.
//
// Threads: one thread at a time moves the reader (the Decoder's feed lock serialises its callers). The
// output pictures and the converter are guarded by the reader's own lock, which PrepareOutputPicture
// takes, because a host may switch de-interlacing from any thread; the open flag and the published
// position may be read from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "convert/convert.h"
#include "core/core.h"
#include "core/ffmpeg_ptr.h"
#include "core/picture.h"
#include "core/platform/platform.h"
#include "decoder/deinterlacer.h"
#include "decoder/packet_queue.h"
#include "decoder/picture_resizer.h"
#include "decoder/sound_converter.h"

namespace vexlo {

// Skipping unreferenced pictures for a while: Set(true) makes the decoder skip them, never lowering a
// stronger setting of the host's own ("skip_frame"); Set(false) and the end of the scope bring the
// host's setting back.
class SkipUnreferenced {
 public:
  explicit SkipUnreferenced(AVCodecContext* codec) : codec_(codec), own_(codec->skip_frame) {}
  ~SkipUnreferenced() { codec_->skip_frame = own_; }
  SkipUnreferenced(const SkipUnreferenced&) = delete;
  SkipUnreferenced& operator=(const SkipUnreferenced&) = delete;
  void Set(bool skip) { codec_->skip_frame = skip ? std::max(own_, AVDISCARD_NONREF) : own_; }

 private:
  AVCodecContext* codec_;
  AVDiscard own_;
};

// The options a host sets on a Decoder: two holders that are never opened and only keep the values,
// and the names set, which every open carries into the container and the decoders. They outlive every
// open.
struct DecoderOptions {
  ff::CodecCtxPtr codec;
  ff::FormatCtxPtr format;
  OptionMap names;
};

// What one open of the streams takes from the Decoder's settings.
struct StreamChoice {
  const char* file_name = "";
  const DecodeParams* params = nullptr;  // the kinds to decode and the output pixel layout
  const MediaInfo* info = nullptr;       // the record: size and frame rate of the video streams
  int32_t video = 0;                     // the selected stream of each kind
  int32_t audio = 0;
  // The decoders' thread count; an open lowers it to one for good when the file has a decoder that
  // misbehaves with threads.
  int32_t* thread_count = nullptr;
};

// One Decoder's open streams. It lives as long as its Decoder and is opened and closed with it; the
// de-interlacing switch and the chosen video entry's number outlast a Close.
class StreamReader {
 public:
  static constexpr int32_t kAudioOffer = 192000;  // bytes every audio decode may produce
  static constexpr int32_t kAudioBufferSize = 2 * kAudioOffer;

  // `options` must outlive the reader.
  explicit StreamReader(const DecoderOptions& options);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // --- opening and closing (stream_open.cpp)
  // Opens the file, one decoder for the chosen stream of each kind, and the output picture. A failure
  // leaves the reader closed, with whatever it opened released by the next Close.
  ResultCode Open(const StreamChoice& choice);
  // Releases everything the open made and empties the queues; the clocks start again.
  void Close();
  bool IsOpen() const { return is_open_; }
  // The input parameters of every open (and of the Decoder's probe): sample rate and channel count, which
  // only raw sound demuxers read, as private options.
  static AVDictionary* InputParameters();
  // The record's number of the video stream open (or to be opened): the selected one, unless that is a
  // cover picture passed over for another video stream.
  int32_t VideoEntryNumber() const { return video_entry_; }
  // That stream's entry, as the record had it at the open.
  const MediaVideoEntry& VideoEntry() const { return video_entry_record_; }
  // Switches de-interlacing of the output pictures; it stays switched across opens.
  void SetDeinterlacing(bool on);
  bool Deinterlacing() const { return deinterlace_; }

  // --- demuxing, clocks and frame decoding (stream_reader.cpp)
  bool HasVideo() const { return video_stream_index_ >= 0; }
  bool HasAudio() const { return audio_stream_index_ >= 0; }
  double VideoFrameRate() const;
  // Seconds of one picture at the selected stream's rate; 0 without video or a usable rate.
  double FrameDuration() const;
  // Pictures the video decoder may hold between taking a packet and giving the picture that comes of
  // it: one per frame thread, and its reordering depth. 0 without an open video decoder.
  int PicturesInFlight() const;
  // The picture decoder's frame threads; 1 when it decodes on one thread or by slices.
  int FrameThreads() const;
  // The position of the picture the decoder gave last, as it was handed over (in milliseconds, on the
  // pictures' scale), while nothing since has moved the picture clock; and of the picture given just
  // before it, where the decoder gave that one since the last container seek.
  std::optional<int64_t> HeldPicturePosition() const;
  std::optional<int64_t> PictureBeforeHeld() const { return HeldPicturePosition() ? held_before_ms_ : std::nullopt; }
  // The media time of the picture last decoded, in seconds, on which the first picture is at 0.
  double VideoMediaTime() const { return static_cast<double>(video_clock_ + label_offset_ms_ - video_base_) / 1000.0; }
  // The media time of the sound block last decoded, in seconds, on which the first block is at 0.
  double AudioMediaTime() const { return static_cast<double>(audio_clock_ - audio_base_) / 1000.0; }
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
  ResultCode DecodeNextVideoFrame();
  // One packet's worth of DecodeNextVideoFrame: NoFrame when the packet gave no picture (yet).
  // before_send, when given, sees the packet just before the decoder takes it, so that the decoder's
  // settings can change from one packet to the next; a packet it answers false for is dropped
  // undecoded (its time still counts) and the next one is taken.
  ResultCode DecodeNextVideoPacket(const std::function<bool(const AVPacket&)>& before_send = nullptr);
  // True for a packet that the decoder, while skipping unreferenced pictures, would take and do
  // nothing with: leaving it out spares the decoder's threads a turn each.
  bool IsSkippablePicture(const AVPacket& packet) const;
  // Pushing pictures out of a frame-threaded H.264 decoder: a packet of filler data, which the
  // decoder passes over while it skips unreferenced pictures, takes a frame thread's turn as a
  // packet does, so the pictures the decoder has taken come out without further pictures being
  // decoded behind them. The pictures given are those the next packets would have given, at the
  // positions those packets would have given them, and decoding goes on with the next packet.
  bool CanPushPictures() const;
  // One filler's turn: Ok when a picture came out, NoFrame when none did.
  ResultCode PushPicture();
  ResultCode DecodeNextAudioChunk();
  ResultCode PrimeQueue(bool video);
  // The end-of-input flush: once the input is exhausted and that kind's queue is empty, these give the
  // pictures (samples) a decoder with delay still holds, one per call: 0 when one is ready (the clock
  // advanced by one frame, or by the previous block's duration), 5 when nothing is left.
  ResultCode DrainVideoFrame();
  ResultCode DrainAudioChunk();
  bool InputEnded() const { return input_ended_; }
  // The position GetPosition reports when no playback says otherwise, in milliseconds: published by
  // whoever moves the clocks, readable from any thread while a run or playback decodes.
  int64_t PublishedPositionMs() const { return position_ms_.load(std::memory_order_relaxed); }

  // --- positions and container seeks (stream_reader.cpp), for the Decoder's seeking
  bool IsNearPosition(int64_t a_ms, int64_t b_ms) const;
  int64_t PicturePosition() const;
  // The position of the picture a video packet carries, from its presentation time where it has one.
  int64_t PacketPicturePosition(const AVPacket& packet) const;
  // Readiness of the clocks after a seek: false while a kind waits for a packet with a time.
  bool ClockAnchored(bool video) const { return !(video ? video_count_ : audio_count_).anchor_pending; }
  int SeekContainer(int64_t low_ms);
  void ForgetSound();
  bool DecodesForwardSooner(int64_t target_ms, int64_t low_ms) const;
  std::optional<int64_t> IndexedKeyFrameBefore(int64_t ms) const;
  // The key frame a container seek to `ms` lands on as far as the index shows: IndexedKeyFrameBefore's,
  // or past the index's last entry that entry's, where a key frame the index does not know yet can only
  // lie later (the container reads on from its last entry to find it).
  std::optional<int64_t> LandingKeyFrameBefore(int64_t ms) const;
  bool SoundCanFollow(int64_t target_ms) const;

  // --- the output picture (stream_reader.cpp); guarded by Lock()
  // Converts the picture last decoded into the host's layout (and de-interlaces it when asked).
  ResultCode PrepareOutputPicture();
  VFrameData* CurrentPicture() const { return current_picture_; }
  // Copies the plane record of the current output picture, under the lock; false when there is none.
  bool CopyPictureRecord(VFrameData* destination);
  AVPixelFormat OutputPixelFormat() const { return output_pixel_format_; }
  // Bytes of one output picture at the open stream's size.
  int32_t PictureBytes() const;
  platform::Mutex& Lock() { return lock_; }

  // --- what the reader holds, for the Decoder's run and for tests
  uint8_t* AudioBuffer() { return audio_buffer_.data(); }
  int32_t AudioBytes() const { return audio_bytes_; }
  PacketQueue& VideoQueue() { return video_queue_; }
  PacketQueue& AudioQueue() { return audio_queue_; }
  int64_t VideoClock() const { return video_clock_; }
  int64_t VideoBase() const { return video_base_; }
  int64_t AudioClock() const { return audio_clock_; }
  int64_t AudioBase() const { return audio_base_; }
  int64_t VideoFirst() const { return video_first_; }
  int64_t AudioFirst() const { return audio_first_; }
  bool AudioStampsUnreliable() const { return audio_stamps_unreliable_; }
  AVFormatContext* FormatContext() const { return format_context_.get(); }
  AVCodecContext* VideoCodec() const { return video_codec_.get(); }
  int64_t VideoPacketsSent() const { return video_packets_sent_; }
  AVCodecContext* AudioCodec() const { return audio_codec_.get(); }
  // As if the sound packet stamped last had decoded into `bytes` of samples.
  void SetAudioBytesForTest(int32_t bytes) {
    audio_bytes_ = bytes;
    audio_count_.step_ms = static_cast<double>(AudioBlockMsExact());
  }

 private:
  bool IndexIsTheFiles() const;
  std::optional<int64_t> KeyFrameEntryBefore(int64_t ms, bool past_last_entry) const;
  void ResetClocks();
  void PublishPosition() { position_ms_.store(HasVideo() ? video_clock_ : audio_clock_, std::memory_order_relaxed); }
  void AnchorFromPicture();
  // The position of a time on the video stream's scale, measured like every picture position from the
  // first picture; none without a time, or before the first picture has given the origin.
  std::optional<int64_t> OwnPicturePosition(int64_t pts) const;
  int ChooseVideoStream(const StreamChoice& choice);
  ResultCode OpenVideoStream(AVStream* stream, const StreamChoice& choice, ResultCode status);
  ResultCode OpenAudioStream(AVStream* stream, const StreamChoice& choice, ResultCode status);
  ResultCode SetupOutput(int32_t pixel_type);
  void ApplyCodecOptions(AVCodecContext* codec, int kind_flag);
  int32_t ReceiveAudioFrames();
  int32_t TakeHeldAudio();
  bool AppendAudioFrame(AVFrame* frame, int32_t* produced);
  ResultCode TakePacketToDecode(PacketQueue& queue, AVPacket** packet);
  bool KeepVideoFrame();
  struct PictureClock {
    int64_t ms;
    double exact_ms;
    bool anchor_pending;
  };
  PictureClock StampedPictureClock(const AVPacket* packet, PictureClock from) const;
  void NoteVideoSend(bool filler);
  int FillersInFlight() const;
  int64_t ClockAfterNextPackets(int count);
  int ScalerThreads() const;
  void ReleasePictures();

  const DecoderOptions& options_;

  // --- the open file
  std::atomic<bool> is_open_{false};
  ff::InputCtxPtr format_context_;
  ff::CodecCtxPtr video_codec_;
  ff::CodecCtxPtr audio_codec_;
  int32_t video_stream_index_ = -1;
  int32_t video_entry_ = 0;  // record entry of the video stream chosen at the last open
  MediaVideoEntry video_entry_record_{};
  int32_t audio_stream_index_ = -1;
  ff::PacketPtr read_packet_;
  bool input_ended_ = false;
  // The latest time stamp among the video packets read since the open or the last container seek, in
  // the stream's time base (none: nothing read yet).
  int64_t last_video_read_ = AV_NOPTS_VALUE;
  bool video_drain_sent_ = false;
  bool audio_drain_sent_ = false;
  // Packets the picture decoder has taken since it was opened or flushed.
  int64_t video_packets_sent_ = 0;
  // Of the decoder's last 32 turns, those that were fillers (bit 0: the last one).
  uint32_t filler_turns_ = 0;
  ff::PacketPtr filler_;
  // While fillers are among the turns the decoder still owes a picture for, a picture that comes out
  // is one the packets still queued would have brought out: its position is the clock as it will
  // stand after them, this far ahead of the clock now. Until the next packet is stamped or sent.
  int64_t label_offset_ms_ = 0;

  // --- guarded by lock_: the converter and the pictures it writes
  platform::Mutex lock_;
  bool deinterlace_ = false;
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
    double exact_ms = 0.0;  // the clock before truncation
    double step_ms = 0.0;   // sound: how long the packet stamped last lasts (decoded: its samples)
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
  std::optional<int64_t> held_ms_;
  std::optional<int64_t> held_before_ms_;
  int64_t audio_clock_ = 0;
  int64_t audio_first_ = 0;
  bool audio_first_set_ = false;
  int64_t audio_base_ = -1;
  bool audio_stamps_unreliable_ = false;
};

}  // namespace vexlo
