// Reading packets into the two queues, the video and audio clocks, decoding one packet of either kind,
// the positions and container seeks the Decoder's seeking is built on, and converting the decoded
// picture into the host's layout. Runs on one thread at a time per Decoder (the host's during Decode and
// Seek, the playback threads during playback); only the output picture's operations take the lock.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/codec_threads.h"
#include "core/picture.h"
#include "decoder/stream_reader.h"
#include "decoder/unreferenced_picture.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

namespace vexlo {

double StreamReader::VideoFrameRate() const {
  if (!is_open_) return -1.0;
  return VideoEntry().frameRate;
}

double StreamReader::FrameDuration() const {
  const double rate = HasVideo() ? VideoFrameRate() : 0.0;
  return rate > 0.0 ? 1.0 / rate : 0.0;
}

int StreamReader::FrameThreads() const {
  if (!video_codec_ || (video_codec_->active_thread_type & FF_THREAD_FRAME) == 0) return 1;
  return std::max(video_codec_->thread_count, 1);
}

int StreamReader::PicturesInFlight() const {
  if (!video_codec_) return 0;
  return FrameThreads() + std::max(video_codec_->has_b_frames, 0);
}

int32_t StreamReader::AudioSampleRate() const { return HasAudio() ? sound_output_.Rate() : 0; }

int32_t StreamReader::AudioChannels() const { return HasAudio() ? sound_output_.Channels() : 0; }

namespace {

// Damaged files carry time stamps near the ends of the 64-bit range. Clock values are kept within
// 2^61 ms either way, so that the differences and sums the clocks are used in cannot overflow.
constexpr double kClockLimitMs = 2305843009213693952.0;  // 2^61

// Conversion threads beyond this did not pay on the machines measured (see ScalerThreads).
constexpr int kAutomaticScalerThreads = 4;

int64_t ClampClock(double ms) {
  if (std::isnan(ms)) return 0;
  return static_cast<int64_t>(std::clamp(ms, -kClockLimitMs, kClockLimitMs));
}

int64_t TicksSince(int64_t ticks, int64_t first) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(ticks, first, &difference)) return ticks < 0 ? INT64_MIN : INT64_MAX;
  return difference;
}

}  // namespace

int64_t StreamReader::TicksToMs(int64_t ticks, int num, int den) {
  if (den == 0) return 0;
  return ClampClock(static_cast<double>(ticks) * num / den * 1000.0);
}

int64_t StreamReader::MsToTicks(int64_t ms, int num, int den) {
  if (num == 0) return 0;
  return ClampClock(static_cast<double>(ms) * den / num / 1000.0);
}

ResultCode StreamReader::ReadPacket() {
  ResultCode status = is_open_ ? Ok : NotInitialized;
  // Until one packet of an open stream is queued. A full queue gives up its oldest packet.
  bool queued = false;
  while (status == Ok && !queued) {
    if (av_read_frame(format_context_.get(), read_packet_.get()) < 0) {
      input_ended_ = true;
      status = VideoEndReached;
      break;
    }
    const int index = read_packet_->stream_index;
    if (index == video_stream_index_) {
      const int64_t stamp = read_packet_->pts != AV_NOPTS_VALUE ? read_packet_->pts : read_packet_->dts;
      if (stamp != AV_NOPTS_VALUE && (last_video_read_ == AV_NOPTS_VALUE || stamp > last_video_read_)) {
        last_video_read_ = stamp;
      }
      video_queue_.PushBack(read_packet_.get());
      queued = true;
    } else if (index == audio_stream_index_) {
      audio_queue_.PushBack(read_packet_.get());
      queued = true;
    } else {
      av_packet_unref(read_packet_.get());
    }
  }
  return status;
}

namespace {

// The earliest time a kind has shown: its clock counts from there.
void KeepEarliest(int64_t t_ms, int64_t* first_ms, bool* first_set) {
  if (!*first_set || t_ms < *first_ms) {
    *first_ms = t_ms;
    *first_set = true;
  }
}

// A stamped packet's time since the earliest one, in milliseconds.
int64_t StampedClock(int64_t dts, AVRational tb, int64_t first_ms) {
  return StreamReader::TicksToMs(TicksSince(dts, StreamReader::MsToTicks(first_ms, tb.num, tb.den)), tb.num, tb.den);
}

}  // namespace

double StreamReader::AudioBlockMsExact() const {
  const int32_t channels = AudioChannels();
  const int32_t rate = AudioSampleRate();
  if (channels <= 0 || rate <= 0) return 0.0;
  return audio_bytes_ * 1000.0 / channels / 2.0 / rate;
}

namespace {

// How long a sound packet lasts by its own account: its duration, else the codec's frame size at the
// stream's rate; negative when it does not say.
size_t ExtradataSize(const AVCodecContext& codec) {
  return codec.extradata_size > 0 ? static_cast<size_t>(codec.extradata_size) : 0;
}

double PacketDurationMs(const AVPacket& packet, AVRational tb, const AVCodecParameters& par) {
  if (packet.duration > 0 && tb.den != 0) return static_cast<double>(packet.duration) * tb.num / tb.den * 1000.0;
  if (par.frame_size > 0 && par.sample_rate > 0) return par.frame_size * 1000.0 / par.sample_rate;
  return -1.0;
}

}  // namespace

// Pictures are timed by their decoding times, counted on by the frame rate between them (without a
// usable rate the clock stays where it is). After a seek Matroska gives the key frame and the next
// pictures without a decoding time: the presentation time anchors the clock (ahead by the reordering
// delay only until the decoding times come, and before any picture comes out), never the clock from
// before the seek. No packet (`packet` null) counts as one without a time.
StreamReader::PictureClock StreamReader::StampedPictureClock(const AVPacket* packet, PictureClock from) const {
  const AVRational tb = format_context_->streams[video_stream_index_]->time_base;
  const bool dts = packet != nullptr && packet->dts != AV_NOPTS_VALUE;
  if (dts || (packet != nullptr && from.anchor_pending && packet->pts != AV_NOPTS_VALUE)) {
    from.ms = StampedClock(dts ? packet->dts : packet->pts, tb, video_first_);
    from.exact_ms = static_cast<double>(from.ms);
    from.anchor_pending = false;
  } else if (!from.anchor_pending) {
    const double rate = VideoFrameRate();
    if (rate > 0.0) from.exact_ms += 1000.0 / rate;
    from.ms = ClampClock(from.exact_ms);
  }
  return from;
}

ResultCode StreamReader::StampHeadPacket(bool video) {
  // A kind without an open stream has nothing to stamp (and no time base to stamp it with).
  AVPacket* packet = video ? video_queue_.Front() : audio_queue_.Front();
  if (packet == nullptr || !is_open_ || (video ? !HasVideo() : !HasAudio())) return FrameBufferEmpty;
  // An empty packet carries no time: the clocks stay.
  if (packet->size <= 0) return Ok;
  if (video) {
    label_offset_ms_ = 0;
    // A decoding time counts from the earliest time shown, this one included; a counted step is the
    // earliest itself when nothing earlier came.
    if (packet->dts != AV_NOPTS_VALUE) {
      const AVRational tb = format_context_->streams[video_stream_index_]->time_base;
      KeepEarliest(TicksToMs(packet->dts, tb.num, tb.den), &video_first_, &video_first_set_);
    }
    const bool counted = packet->dts == AV_NOPTS_VALUE && !video_count_.anchor_pending;
    const PictureClock next = StampedPictureClock(packet,
                                                  {video_clock_, video_count_.exact_ms, video_count_.anchor_pending});
    video_clock_ = next.ms;
    video_count_.exact_ms = next.exact_ms;
    video_count_.anchor_pending = next.anchor_pending;
    if (counted) KeepEarliest(video_clock_, &video_first_, &video_first_set_);
    PublishPosition();
    return Ok;
  }
  // Sound: an audio-only file whose first packet claims time 0 is timed by sample counting from then on.
  const AVStream* stream = format_context_->streams[audio_stream_index_];
  const AVRational tb = stream->time_base;
  if ((!HasVideo() && !audio_first_set_ && packet->dts == 0 && packet->pts == 0) || audio_stamps_unreliable_) {
    packet->dts = AV_NOPTS_VALUE;
    audio_stamps_unreliable_ = true;
  }
  if (packet->dts != AV_NOPTS_VALUE || (audio_count_.anchor_pending && packet->pts != AV_NOPTS_VALUE)) {
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (packet->dts != AV_NOPTS_VALUE) KeepEarliest(TicksToMs(stamp, tb.num, tb.den), &audio_first_, &audio_first_set_);
    audio_clock_ = StampedClock(stamp, tb, audio_first_);
    audio_count_.exact_ms = static_cast<double>(audio_clock_);
    audio_count_.anchor_pending = false;
  } else {
    // A packet without a time starts where the one before it ends: that packet's decoded samples, or,
    // for one dropped undecoded (a seek's alignment), its own duration. The size of whatever block was
    // decoded last says nothing about packets that were never decoded. (Sound packets after a container
    // seek have carried a time in every container tried; one that does not is counted on from the old
    // clock rather than waiting for ever.)
    audio_count_.anchor_pending = false;
    audio_count_.exact_ms += audio_count_.step_ms;
    audio_clock_ = ClampClock(audio_count_.exact_ms);
    KeepEarliest(audio_clock_, &audio_first_, &audio_first_set_);
  }
  const double own = PacketDurationMs(*packet, tb, *stream->codecpar);
  if (own >= 0.0) audio_count_.step_ms = own;
  PublishPosition();
  return Ok;
}

// Keeps the picture just received as the decoded picture; the previous one stays the decoded picture
// until then, so a re-delivery never sees a picture the decoder has taken back.
bool StreamReader::KeepVideoFrame() {
  av_frame_unref(video_frame_.get());
  av_frame_move_ref(video_frame_.get(), receive_frame_.get());
  for (int i = 0; i < 4; ++i) {
    decoded_header_.data[i] = video_frame_->data[i];
    decoded_header_.linesize[i] = video_frame_->linesize[i];
  }
  if (video_base_ == -1) {
    video_base_ = video_clock_;
    const int64_t pts = video_frame_->best_effort_timestamp;
    video_count_.picture_origin_set = pts != AV_NOPTS_VALUE;
    if (pts != AV_NOPTS_VALUE) {
      const AVRational tb = format_context_->streams[video_stream_index_]->time_base;
      video_count_.picture_origin_ms = StampedClock(pts, tb, video_first_);
    }
  }
  // A picture is the last chance to anchor before alignment compares positions; without a time of its
  // own the clock counts on from where it was.
  if (video_count_.anchor_pending) AnchorFromPicture();
  video_count_.anchor_pending = false;
  // Out of turn, because fillers stand in for packets still queued (the drain times its pictures
  // itself).
  const int fillers = FillersInFlight();
  label_offset_ms_ = fillers > 0 && !video_drain_sent_ ? ClockAfterNextPackets(fillers) - video_clock_ : 0;
  held_before_ms_ = held_ms_;
  held_ms_ = PicturePosition();
  return true;
}

std::optional<int64_t> StreamReader::HeldPicturePosition() const {
  if (!held_ms_ || video_base_ == -1 || *held_ms_ != PicturePosition()) return std::nullopt;
  return held_ms_;
}

bool StreamReader::IsSkippablePicture(const AVPacket& packet) const {
  const AVCodecContext* codec = video_codec_.get();
  if (codec == nullptr || codec->codec_id != AV_CODEC_ID_H264) return false;
  // New parameter sets or a change of size travel beside the payload: the decoder takes those from
  // every packet, skipped picture or not.
  if (av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr ||
      av_packet_get_side_data(&packet, AV_PKT_DATA_PARAM_CHANGE, nullptr) != nullptr) {
    return false;
  }
  return IsUnreferencedH264AccessUnit(packet.data, static_cast<size_t>(packet.size), codec->extradata,
                                      ExtradataSize(*codec));
}

bool StreamReader::CanPushPictures() const {
  const AVCodecContext* codec = video_codec_.get();
  return codec != nullptr && codec->codec_id == AV_CODEC_ID_H264 && FrameThreads() > 1 && FrameDuration() > 0.0 &&
         video_base_ >= 0 && !input_ended_ && !video_drain_sent_;
}

ResultCode StreamReader::PushPicture() {
  if (!is_open_) return NotInitialized;
  if (!CanPushPictures()) return NoFrame;
  if (!filler_) {
    const std::vector<uint8_t> unit = H264FillerAccessUnit(video_codec_->extradata, ExtradataSize(*video_codec_));
    ff::PacketPtr filler(av_packet_alloc());
    if (!filler || av_new_packet(filler.get(), static_cast<int>(unit.size())) < 0) return MemoryError;
    std::memcpy(filler->data, unit.data(), unit.size());
    filler_ = std::move(filler);
  }
  int sent = 0;
  {
    SkipUnreferenced skip(video_codec_.get());
    skip.Set(true);
    sent = avcodec_send_packet(video_codec_.get(), filler_.get());
  }
  if (sent >= 0) NoteVideoSend(true);
  if (avcodec_receive_frame(video_codec_.get(), receive_frame_.get()) < 0) return NoFrame;
  KeepVideoFrame();
  return Ok;
}

void StreamReader::NoteVideoSend(bool filler) {
  ++video_packets_sent_;
  filler_turns_ = (filler_turns_ << 1) | (filler ? 1u : 0u);
  label_offset_ms_ = 0;
}

// The picture a frame-threaded decoder gives for a packet comes from the packet it took as many turns
// before as it has threads less one; fillers among those turns stand for the packets queued next.
int StreamReader::FillersInFlight() const {
  const int turns = std::min(FrameThreads() - 1, 31);
  if (filler_turns_ == 0 || turns <= 0) return 0;
  return static_cast<int>(std::bitset<32>(filler_turns_ & ((1u << turns) - 1u)).count());
}

// The clock as stamping the next `count` video packets would leave it, read from the file as far as
// needed; a packet the file no longer has counts one picture on, as the drain counts (so does one
// beyond sound that fills its queue: reading on would push sound out of it).
int64_t StreamReader::ClockAfterNextPackets(int count) {
  while (video_queue_.Count() < count && !input_ended_ && audio_queue_.Count() < PacketQueue::kCapacity - 1 &&
         ReadPacket() == Ok) {
  }
  PictureClock clock{video_clock_, video_count_.exact_ms, video_count_.anchor_pending};
  int stamped = 0;
  for (int32_t i = 0; stamped < count; ++i) {
    const AVPacket* packet = video_queue_.At(i);
    if (packet != nullptr && packet->size <= 0) continue;  // dropped unsent, as decoding drops it
    ++stamped;
    clock = StampedPictureClock(packet, clock);
  }
  return clock.ms;
}

std::optional<int64_t> StreamReader::OwnPicturePosition(int64_t pts) const {
  if (pts == AV_NOPTS_VALUE || !video_count_.picture_origin_set || !HasVideo()) return std::nullopt;
  const AVRational tb = format_context_->streams[video_stream_index_]->time_base;
  return StampedClock(pts, tb, video_first_) - video_count_.picture_origin_ms;
}

int64_t StreamReader::PacketPicturePosition(const AVPacket& packet) const {
  return OwnPicturePosition(packet.pts).value_or(PicturePosition());
}

// No packet since the seek had a time, but the picture has one: the clock is set so that the picture's
// position is its own time.
void StreamReader::AnchorFromPicture() {
  const std::optional<int64_t> own_ms = OwnPicturePosition(video_frame_->best_effort_timestamp);
  if (!own_ms) return;
  video_clock_ = ClampClock(static_cast<double>(*own_ms) + static_cast<double>(video_base_));
  video_count_.exact_ms = static_cast<double>(video_clock_);
  video_count_.anchor_pending = false;
  PublishPosition();
}

// The first steps of decoding either kind: the front packet out of its queue; an empty one is released
// and refused.
ResultCode StreamReader::TakePacketToDecode(PacketQueue& queue, AVPacket** packet) {
  if (!is_open_) return NotInitialized;
  *packet = queue.PopFront();
  if (*packet == nullptr) return FrameBufferEmpty;
  if ((*packet)->size == 0) {
    PacketQueue::ReleasePacket(*packet);
    return IncorrectArguments;
  }
  return Ok;
}

ResultCode StreamReader::DecodeVideoPacket() {
  AVPacket* packet = nullptr;
  if (const ResultCode taken = TakePacketToDecode(video_queue_, &packet); taken != Ok) return taken;
  // A decoder that cannot take the packet yet still holds pictures: the packet goes back to the
  // front untouched and the next picture is received first.
  const int sent = avcodec_send_packet(video_codec_.get(), packet);
  if (sent == AVERROR(EAGAIN)) {
    video_queue_.PushFront(packet);
  } else {
    PacketQueue::ReleasePacket(packet);
    if (sent >= 0) NoteVideoSend(false);
  }
  // A decoding error is a packet without a picture, never a failure of the run.
  if (avcodec_receive_frame(video_codec_.get(), receive_frame_.get()) < 0) return NoFrame;
  KeepVideoFrame();
  return Ok;
}

ResultCode StreamReader::DrainVideoFrame() {
  if (!is_open_) return NotInitialized;
  if (!HasVideo() || !input_ended_ || video_queue_.Count() > 0) return VideoEndReached;
  if (!video_drain_sent_) {
    avcodec_send_packet(video_codec_.get(), nullptr);
    video_drain_sent_ = true;
  }
  if (avcodec_receive_frame(video_codec_.get(), receive_frame_.get()) < 0) return VideoEndReached;
  // Held-back pictures have no packet left to stamp them: each comes one frame after the previous.
  const double rate = VideoFrameRate();
  if (rate > 0.0) video_count_.exact_ms += 1000.0 / rate;
  // Counting on assumes the decoder was holding as many pictures as it can. After a seek to a key frame
  // among the last few packets it was given fewer packets than it holds (with many frame threads, fewer
  // than it delays by), and the count would leave its pictures short of their times by the difference:
  // a picture's own time, where it is later, sets its position then.
  // Fillers ahead of the pictures left take turns that give nothing, and the count runs short the same
  // way.
  if ((video_packets_sent_ < PicturesInFlight() || FillersInFlight() > 0) && video_base_ >= 0) {
    if (const std::optional<int64_t> own_ms = OwnPicturePosition(receive_frame_->best_effort_timestamp)) {
      video_count_.exact_ms = std::max(video_count_.exact_ms, static_cast<double>(*own_ms + video_base_));
    }
  }
  video_clock_ = ClampClock(video_count_.exact_ms);
  PublishPosition();
  KeepVideoFrame();
  return Ok;
}

// Converts one frame into audio_buffer_ after `produced` bytes. False when it does not fit (the caller
// keeps it for the next decode); true when converted or dropped as unconvertible. A frame larger than
// the whole block (a container may carry seconds of PCM in one packet) cannot wait for room that never
// comes: it fills the block and the conversion keeps the rest for the next calls.
bool StreamReader::AppendAudioFrame(AVFrame* frame, int32_t* produced) {
  const int align = sound_output_.BlockAlign();
  if (align <= 0 || frame->nb_samples <= 0) return true;
  const int room = (kAudioBufferSize - *produced) / align;
  if (*produced > 0 && sound_output_.Bound(*frame) > room) return false;
  *produced += sound_output_.Convert(*frame, audio_buffer_.data() + *produced, room) * align;
  return true;
}

// Samples the conversion kept back from a frame larger than the block, into audio_buffer_.
int32_t StreamReader::TakeHeldAudio() {
  const int align = sound_output_.BlockAlign();
  if (align <= 0) return 0;
  return sound_output_.TakeHeld(audio_buffer_.data(), kAudioBufferSize / align) * align;
}

// Every frame the decoder has ready, into audio_buffer_, after what the conversion still holds.
int32_t StreamReader::ReceiveAudioFrames() {
  int32_t produced = TakeHeldAudio();
  if (produced >= kAudioBufferSize - sound_output_.BlockAlign()) return produced;
  if (pending_audio_->nb_samples > 0) {
    if (!AppendAudioFrame(pending_audio_.get(), &produced)) return produced;
    av_frame_unref(pending_audio_.get());
  }
  while (avcodec_receive_frame(audio_codec_.get(), receive_frame_.get()) >= 0) {
    const bool fitted = AppendAudioFrame(receive_frame_.get(), &produced);
    if (!fitted) {
      av_frame_move_ref(pending_audio_.get(), receive_frame_.get());
      break;
    }
    av_frame_unref(receive_frame_.get());
  }
  return produced;
}

ResultCode StreamReader::DecodeAudioPacket() {
  AVPacket* packet = nullptr;
  if (const ResultCode taken = TakePacketToDecode(audio_queue_, &packet); taken != Ok) return taken;
  // Samples that did not fit last time go out before this packet is sent; a decoder that cannot
  // take the packet yet gets it again next time, untouched.
  int32_t produced = 0;
  if (pending_audio_->nb_samples > 0) {
    audio_queue_.PushFront(packet);
    produced = ReceiveAudioFrames();
  } else {
    const int sent = avcodec_send_packet(audio_codec_.get(), packet);
    if (sent == AVERROR(EAGAIN)) {
      audio_queue_.PushFront(packet);
    } else {
      PacketQueue::ReleasePacket(packet);
      if (sent < 0 && sent != AVERROR_EOF) {
        audio_bytes_ = 0;
        return GenericError;
      }
    }
    produced = ReceiveAudioFrames();
  }
  // The next packet without a time starts after the samples this one gave.
  audio_bytes_ = produced > 0 ? produced : 0;
  audio_count_.step_ms = AudioBlockMsExact();
  if (produced <= 0) return Ok;
  if (audio_base_ == -1) audio_base_ = audio_clock_;
  return Ok;
}

ResultCode StreamReader::DrainAudioChunk() {
  if (!is_open_) return NotInitialized;
  if (!HasAudio() || !input_ended_ || audio_queue_.Count() > 0) return VideoEndReached;
  if (!audio_drain_sent_) {
    avcodec_send_packet(audio_codec_.get(), nullptr);
    audio_drain_sent_ = true;
  }
  int32_t produced = ReceiveAudioFrames();
  // The decoder has given everything: the conversion's own delay (a resampler's filter) is the last.
  const int align = sound_output_.BlockAlign();
  if (produced <= 0 && pending_audio_->nb_samples == 0 && align > 0) {
    produced = sound_output_.Flush(audio_buffer_.data(), kAudioBufferSize / align) * align;
  }
  if (produced <= 0) return VideoEndReached;
  // Timed like a packet without timestamps: after the previous block.
  audio_count_.exact_ms += audio_count_.step_ms;
  audio_clock_ = ClampClock(audio_count_.exact_ms);
  PublishPosition();
  if (audio_base_ == -1) audio_base_ = audio_clock_;
  audio_bytes_ = produced;
  audio_count_.step_ms = AudioBlockMsExact();
  return Ok;
}

// Threads for the picture conversion, chosen for the conversion rather than copied from the decoder. A
// decoder with frame threads decodes the next pictures while one is converted: the conversion takes two
// threads, since more only compete with the decoder's (measured slower). A decoder without them (one
// thread, as MJPEG and SVQ3 are held to, or slices that work only inside the decode call) is idle while
// a picture is converted, and the conversion takes the count the host gave in its "threads" option, or
// without one (or with automatic, 0) one thread per processor up to kAutomaticScalerThreads: the
// Decoder's own two decoder threads say nothing about a decoder that cannot use them.
int StreamReader::ScalerThreads() const {
  if (!video_codec_) return 1;
  if ((video_codec_->active_thread_type & FF_THREAD_FRAME) != 0) return 2;
  int64_t threads = 0;
  if (options_.names.count("threads") != 0 && av_opt_get_int(options_.codec.get(), "threads", 0, &threads) < 0) {
    threads = 0;
  }
  if (threads <= 0) threads = std::min(av_cpu_count(), kAutomaticScalerThreads);
  return static_cast<int>(std::clamp<int64_t>(threads, 1, kMaxCodecThreads));
}

ResultCode StreamReader::PrepareOutputPicture() {
  platform::MutexLock hold(lock_);
  if (!converter_ || !output_picture_ || decoded_header_.data[0] == nullptr) return ConversionFailed;
  const MediaVideoEntry& entry = VideoEntry();
  // A picture of another size than the stream announced comes out at the announced size.
  const AVFrame* picture = resizer_.Fit(video_frame_.get(), entry.width, entry.height);
  if (picture == nullptr) return ConversionFailed;
  // The converter follows the pictures' layout, colour matrix and range.
  if (picture->format != converter_source_ || picture->colorspace != converter_colorspace_ ||
      picture->color_range != converter_range_) {
    converter_source_ = static_cast<AVPixelFormat>(picture->format);
    converter_colorspace_ = picture->colorspace;
    converter_range_ = picture->color_range;
    const bool rgb = output_pixel_format_ == AV_PIX_FMT_BGR24 || output_pixel_format_ == AV_PIX_FMT_RGB32;
    converter_->InitWithLayouts(entry.width, entry.height, converter_source_, output_pixel_format_,
                                rgb ? converter_colorspace_ : AVCOL_SPC_UNSPECIFIED,
                                rgb ? converter_range_ : AVCOL_RANGE_UNSPECIFIED, ScalerThreads());
  }
  if (!converter_->ConvertDecodedFrame(picture, output_picture_.get())) return ConversionFailed;
  // De-interlacing that cannot be done on this layout or size is switched off for good, and the
  // converted picture is handed over as it is.
  current_picture_ = output_picture_.get();
  if (deinterlace_ && deinterlaced_picture_) {
    if (deinterlacer_.Run(*output_picture_, deinterlaced_picture_.get(), output_pixel_format_, entry.width,
                          entry.height)) {
      current_picture_ = deinterlaced_picture_.get();
    } else {
      deinterlaced_picture_.reset();
      deinterlace_ = false;
    }
  }
  // YV12: the record is reused, so its chroma pointers alternate between the two blocks from one picture
  // to the next; plane 1 always holds the latest picture's Cr samples.
  if (swap_chroma_) SwapChromaPlanes(current_picture_);
  return Ok;
}

void StreamReader::SetDeinterlacing(bool on) {
  platform::MutexLock hold(lock_);
  deinterlace_ = on;
  deinterlaced_picture_.reset();
  if (deinterlace_ && is_open_) {
    const MediaVideoEntry& entry = VideoEntry();
    deinterlaced_picture_.reset(AllocPicture(output_pixel_format_, entry.width, entry.height));
    if (!deinterlaced_picture_) deinterlace_ = false;
  }
  if (current_picture_ != output_picture_.get()) current_picture_ = nullptr;
}

bool StreamReader::CopyPictureRecord(VFrameData* destination) {
  platform::MutexLock hold(lock_);
  if (current_picture_ == nullptr) return false;
  std::memcpy(destination, current_picture_, sizeof(VFrameData));
  return true;
}

int32_t StreamReader::PictureBytes() const {
  const MediaVideoEntry& entry = VideoEntry();
  const int bytes = av_image_get_buffer_size(output_pixel_format_, entry.width, entry.height, 1);
  return bytes > 0 ? bytes : 0;
}

ResultCode StreamReader::PrimeQueue(bool video) {
  // Reads until that kind has a packet, then stamps it so the clock is the front packet's.
  if (!is_open_) return NotInitialized;
  PacketQueue& queue = video ? video_queue_ : audio_queue_;
  ResultCode status = Ok;
  while (status == Ok && queue.Count() == 0) status = ReadPacket();
  if (status != Ok) return status;
  AVPacket* front = queue.Front();
  if (front == nullptr) return FrameBufferEmpty;
  if (front->size > 0) StampHeadPacket(video);
  return Ok;
}

ResultCode StreamReader::DecodeNextVideoFrame() {
  for (;;) {
    const ResultCode r = DecodeNextVideoPacket();
    if (r != NoFrame) return r;
  }
}

ResultCode StreamReader::DecodeNextVideoPacket(const std::function<bool(const AVPacket&)>& before_send) {
  for (;;) {
    const ResultCode r = PrimeQueue(true);
    // The input is exhausted: what the decoder still holds comes out before the end is reported.
    if (r == VideoEndReached) return DrainVideoFrame();
    if (r != Ok) return r;
    AVPacket* front = video_queue_.Front();
    if (front != nullptr && front->size == 0) {
      video_queue_.DropFront();
      continue;
    }
    if (before_send && front != nullptr && !before_send(*front)) {
      video_queue_.DropFront();
      continue;
    }
    return DecodeVideoPacket();
  }
}

ResultCode StreamReader::DecodeNextAudioChunk() {
  for (;;) {
    ResultCode r = PrimeQueue(false);
    if (r == VideoEndReached) return DrainAudioChunk();
    if (r != Ok) return r;
    AVPacket* front = audio_queue_.Front();
    if (front == nullptr) return FrameBufferEmpty;
    if (front->size == 0) {
      audio_queue_.DropFront();
      continue;
    }
    r = DecodeAudioPacket();
    if (r != Ok || audio_bytes_ > 0) return r;
  }
}

// --- positions and container seeks

bool StreamReader::IsNearPosition(int64_t a_ms, int64_t b_ms) const {
  const double d = static_cast<double>(std::llabs(b_ms - a_ms));
  if (HasVideo()) {
    const double rate = VideoFrameRate();
    return rate > 0.0 ? d <= 1000.0 / rate : d == 0.0;
  }
  const int32_t rate = AudioSampleRate();
  return rate > 0 ? d <= 1000.0 / rate : d == 0.0;
}

// The packet clock runs ahead of the pictures by the decoder's delay (reordering, frame threads), which
// the base measured when the first picture came out; without it H.264 seeks would land three pictures
// early. This is the media time of the picture last decoded, on the clock's scale.
int64_t StreamReader::PicturePosition() const {
  return video_base_ >= 0 ? video_clock_ + label_offset_ms_ - video_base_ : video_clock_;
}

// Empties the queues, seeks the container to a key frame at or before `low_ms` and readies the
// decoders for what comes from there; the container's answer (negative: refused).
int StreamReader::SeekContainer(int64_t low_ms) {
  video_queue_.Clear();
  audio_queue_.Clear();
  last_video_read_ = AV_NOPTS_VALUE;
  int r = -1;
  if (!audio_stamps_unreliable_) r = av_seek_frame(format_context_.get(), -1, low_ms * 1000, AVSEEK_FLAG_BACKWARD);
  // The clocks still hold the times from before the seek; the next packets re-anchor them.
  if (r >= 0) video_count_.anchor_pending = audio_count_.anchor_pending = true;
  // No picture or samples from before the seek may come out, and a drained decoder takes input again.
  if (video_codec_) avcodec_flush_buffers(video_codec_.get());
  video_packets_sent_ = 0;
  filler_turns_ = 0;
  label_offset_ms_ = 0;
  held_ms_ = held_before_ms_ = std::nullopt;
  ForgetSound();
  input_ended_ = video_drain_sent_ = audio_drain_sent_ = false;
  return r;
}

// Whatever sound the decoder and the conversion hold from before: the samples after a seek start
// afresh at the first packet kept, whichever way the seek went.
void StreamReader::ForgetSound() {
  if (audio_codec_) avcodec_flush_buffers(audio_codec_.get());
  av_frame_unref(pending_audio_.get());
  sound_output_.Reset();  // it may hold samples of a frame larger than the block
}

// A target ahead of the pictures is reached sooner by decoding on than by a container seek when that
// seek would land on a key frame at or before the packets the decoder has taken: from the key frame
// before `low_ms` (as the container's index knows it) the seek would decode again what the decoder
// has decoded already. The pictures decoded on are the same as those decoded from that key frame, so
// the picture handed over is the same either way. Otherwise, or where the index is not to be believed
// (IndexedKeyFrameBefore), the seek goes as before.
bool StreamReader::DecodesForwardSooner(int64_t target_ms, int64_t low_ms) const {
  if (!HasVideo() || video_base_ == -1 || !ClockAnchored(true) || input_ended_ || video_drain_sent_) return false;
  if (audio_stamps_unreliable_ || target_ms <= PicturePosition() || last_video_read_ == AV_NOPTS_VALUE) return false;
  const std::optional<int64_t> landing_ms = IndexedKeyFrameBefore(low_ms);
  // Where the decoder stands: the packet stamped last, on the container's scale.
  const int64_t decoded_ms = video_clock_ + video_first_;
  return landing_ms && *landing_ms <= decoded_ms;
}

// Whether the picture stream's index comes from the file (MP4, Matroska's cues, AVI's index) rather than
// being built piecemeal from the time stamps read so far (MPEG-TS, MPEG-PS, Ogg), which leaves gaps.
bool StreamReader::IndexIsTheFiles() const {
  constexpr int kPiecemealIndex = AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT | AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH;
  return format_context_ && format_context_->iformat != nullptr &&
         (format_context_->iformat->flags & kPiecemealIndex) == 0 &&
         avformat_index_get_entries_count(format_context_->streams[video_stream_index_]) > 0;
}

// The index time of the last key frame at or before `ms` (both on the container's scale, as
// SeekContainer takes it), where the index is believed and knows what lies past `ms` too: an entry
// after it, or packets read past it, since Matroska reads its cues at its first seek and until then
// knows only the key frames it has read.
std::optional<int64_t> StreamReader::IndexedKeyFrameBefore(int64_t ms) const { return KeyFrameEntryBefore(ms, false); }

std::optional<int64_t> StreamReader::LandingKeyFrameBefore(int64_t ms) const { return KeyFrameEntryBefore(ms, true); }

std::optional<int64_t> StreamReader::KeyFrameEntryBefore(int64_t ms, bool past_last_entry) const {
  if (!HasVideo() || !IndexIsTheFiles()) return std::nullopt;
  AVStream* stream = format_context_->streams[video_stream_index_];
  const AVRational tb = stream->time_base;
  if (tb.num <= 0 || tb.den <= 0) return std::nullopt;
  const int64_t ticks = av_rescale_q(std::max<int64_t>(ms, 0) * 1000, AV_TIME_BASE_Q, tb);
  const int entries = avformat_index_get_entries_count(stream);
  const int at = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_BACKWARD);
  if (at < 0 ||
      (!past_last_entry && at + 1 >= entries && (last_video_read_ == AV_NOPTS_VALUE || ticks > last_video_read_))) {
    return std::nullopt;
  }
  const AVIndexEntry* entry = avformat_index_get_entry(stream, at);
  if (entry == nullptr || (entry->flags & AVINDEX_KEYFRAME) == 0 || entry->timestamp == AV_NOPTS_VALUE) {
    return std::nullopt;
  }
  return TicksToMs(entry->timestamp, tb.num, tb.den);
}

// Sound follows a forward seek when it has not been decoded past the target already (playback reads
// sound ahead of the pictures).
bool StreamReader::SoundCanFollow(int64_t target_ms) const {
  return ClockAnchored(false) && !input_ended_ && !audio_drain_sent_ &&
         (audio_base_ == -1 || audio_clock_ <= target_ms);
}

}  // namespace vexlo
