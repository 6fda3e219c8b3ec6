// Position and seeking: FFmpeg's container seek to a key frame before the target, then the Decoder's
// own forward decoding to it; where the container refuses, a forward scan, or a reopen and a scan from
// the start. Runs on the host's thread (Seek, and the start of a Decode run) or on the thread that
// starts playback.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "decoder/decoder.h"

namespace vexlo {
namespace {

constexpr int64_t kKeyFrameWindowMs = 5000;  // a key frame this close to the target may start decoding
constexpr int64_t kAnyPacketWindowMs = 3500; // any packet this close starts it
constexpr int64_t kSeekLeadMs = 1000;        // the container lands on a key frame this far before
constexpr int64_t kSeekLeadGrowth = 4;       // a landing past the target is tried again this much further back
constexpr int kSeekAttempts = 4;             // 1 s, 4 s, 16 s before the target, then the start of the file
// Where the container's index knows a key frame this close before the target, the seek asks for this
// point rather than the whole lead and lands on that key frame: the pictures are the same as from the
// key frame before it, since decoding from there passes through this one. The margin leaves room for a
// key frame shown a little after its index time (MP4 indexes decoding times) and for the sound
// decoder's pre-roll.
constexpr int64_t kIndexedLeadMs = 250;
// Unreferenced pictures are decoded again from this far before the target: enough for the decoder's
// reordering and frame threads to be back in step before positions are compared.
constexpr int64_t kSkipMarginMs = 500;

bool IsKeyFrame(const AVPacket* packet) { return packet != nullptr && (packet->flags & AV_PKT_FLAG_KEY) != 0; }

}  // namespace

bool VEXLO_CALL DecoderImpl::GetPosition(double* seconds) {
  return Guarded(false, [&] {
    if (!is_open_ || seconds == nullptr) return false;
    // Where a playback stands or stopped: the last picture the host was handed.
    if (PresentedPosition(seconds)) return true;
    // Published by whoever decodes (a run, a seek, the playback threads): no lock, so the answer never
    // waits for a decode.
    const double position = static_cast<double>(position_ms_.load(std::memory_order_relaxed)) / 1000.0;
    *seconds = position < 0.0 ? 0.0 : position;
    return true;
  });
}

bool DecoderImpl::IsNearPosition(int64_t a_ms, int64_t b_ms) const {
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
int64_t DecoderImpl::PicturePosition() const { return video_base_ >= 0 ? video_clock_ - video_base_ : video_clock_; }

// Targets come from hosts (Seek, SetTimeRange) unchecked: no time is refused as a number, and targets
// too far either way for a millisecond count end up refused past the duration or clamped to the start.
ResultCode DecoderImpl::SeekToSeconds(double seconds) {
  constexpr double kFarMs = 1e15;  // some 30,000 years
  if (std::isnan(seconds)) return IncorrectArguments;
  return SeekToMs(static_cast<int64_t>(std::clamp(seconds * 1000.0, -kFarMs, kFarMs)));
}

ResultCode DecoderImpl::SeekToMs(int64_t target) {
  // 1.
  ResultCode status = is_open_ ? Ok : NotInitialized;
  seek_picture_ready_ = false;
  if (media_info_.seekable == 0) return status;
  const bool video_part = HasVideo() && params_.decodeVideo != 0;
  const bool audio_part = HasAudio() && params_.decodeAudio != 0;
  // 2. Both bases must be set before positions are compared.
  if (status == Ok) {
    if (video_part && video_base_ == -1) {
      status = DecodeNextVideoFrame();
      if (audio_part) status = DecodeNextAudioChunk();
    } else if (audio_part && audio_base_ == -1) {
      status = DecodeNextAudioChunk();
    }
  }
  // 3.
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  // 4.
  const int64_t current = HasVideo() ? video_clock_ : audio_clock_;
  const int64_t base = HasVideo() ? video_base_ : audio_base_;
  // 5.
  if (status == Ok && !(IsNearPosition(current, target) && IsNearPosition(video_clock_, audio_clock_))) {
    // Pictures are aligned by their own position, on which the first picture is at 0.
    const int64_t picture_target = target < 0 ? 0 : target;
    const int64_t sound_target = target < base ? base : target;
    // Containers without an index (MPEG-PS, MPEG-TS) land on whatever packet has the time asked for,
    // not on a key frame before it: when the first key frame after the landing lies past the target,
    // the seek is made again from further back, the last time from the start of the file.
    ResultCode video_status = Ok;
    int64_t lead = kSeekLeadMs;
    int r = -1;
    int64_t first_low = target - kSeekLeadMs < base ? 0 : target - kSeekLeadMs;
    if (video_part && target - kIndexedLeadMs > first_low) {
      const std::optional<int64_t> key_ms = IndexedKeyFrameBefore(target - kIndexedLeadMs);
      if (key_ms && *key_ms > first_low) first_low = target - kIndexedLeadMs;
    }
    const bool forward = video_part && DecodesForwardSooner(picture_target, first_low) &&
                         (!audio_part || SoundCanFollow(sound_target));
    if (forward) {
      r = 0;
      ForgetSound();
      video_status = AlignVideoForward(picture_target);
    }
    for (int attempt = 1; !forward; ++attempt) {
      int64_t low = attempt == 1 ? first_low : target - lead;
      if (low < base) low = 0;
      r = SeekContainer(low);
      if (!video_part) break;
      if (r < 0) {
        video_status = ScanVideoToTarget(picture_target);
        break;
      }
      const bool last = low == 0 || attempt == kSeekAttempts;
      bool landed_late = false;
      video_status = AlignVideoAfterSeek(picture_target, last ? nullptr : &landed_late);
      if (!landed_late) break;
      lead *= kSeekLeadGrowth;
    }
    if (r < 0) status = SeekFailed;
    ResultCode audio_status = Ok;
    if (audio_part) audio_status = r >= 0 ? AlignAudioAfterSeek(sound_target) : ScanAudioToTarget(sound_target);
    // Pictures decide where they take part. Sound that ends before the target (common after editing)
    // is left at its end: running out is no failure of the seek, any other failure is.
    if (!video_part) {
      status = audio_part ? audio_status : status;
    } else if (video_status != Ok && video_status != NoFrame) {
      status = video_status;
    } else {
      status = audio_status == VideoEndReached ? video_status : audio_status;
    }
  }
  // 6.
  if (status == NoFrame) status = Ok;
  return status;
}

// Empties the queues, seeks the container to a key frame at or before `low_ms` and readies the
// decoders for what comes from there; the container's answer (negative: refused).
int DecoderImpl::SeekContainer(int64_t low_ms) {
  video_queue_.Clear();
  audio_queue_.Clear();
  last_video_read_ = AV_NOPTS_VALUE;
  int r = -1;
  if (!audio_stamps_unreliable_) r = av_seek_frame(format_context_.get(), -1, low_ms * 1000, AVSEEK_FLAG_BACKWARD);
  // The clocks still hold the times from before the seek; the next packets re-anchor them.
  if (r >= 0) video_count_.anchor_pending = audio_count_.anchor_pending = true;
  // No picture or samples from before the seek may come out, and a drained decoder takes input again.
  if (video_codec_) avcodec_flush_buffers(video_codec_.get());
  ForgetSound();
  input_ended_ = video_drain_sent_ = audio_drain_sent_ = false;
  return r;
}

// Whatever sound the decoder and the conversion hold from before: the samples after a seek start
// afresh at the first packet kept, whichever way the seek went.
void DecoderImpl::ForgetSound() {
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
bool DecoderImpl::DecodesForwardSooner(int64_t target_ms, int64_t low_ms) const {
  if (!HasVideo() || video_base_ == -1 || !ClockAnchored(true) || input_ended_ || video_drain_sent_) return false;
  if (audio_stamps_unreliable_ || target_ms <= PicturePosition() || last_video_read_ == AV_NOPTS_VALUE) return false;
  const std::optional<int64_t> landing_ms = IndexedKeyFrameBefore(low_ms);
  // Where the decoder stands: the packet stamped last, on the container's scale.
  const int64_t decoded_ms = video_clock_ + video_first_;
  return landing_ms && *landing_ms <= decoded_ms;
}

// Whether the picture stream's index comes from the file (MP4, Matroska's cues, AVI's index) rather than
// being built piecemeal from the time stamps read so far (MPEG-TS, MPEG-PS, Ogg), which leaves gaps.
bool DecoderImpl::IndexIsTheFiles() const {
  constexpr int kPiecemealIndex = AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT | AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH;
  return format_context_ && format_context_->iformat != nullptr &&
         (format_context_->iformat->flags & kPiecemealIndex) == 0 &&
         avformat_index_get_entries_count(format_context_->streams[video_stream_index_]) > 0;
}

// The index time of the last key frame at or before `ms` (both on the container's scale, as
// SeekContainer takes it), where the index is believed and knows what lies past `ms` too: an entry
// after it, or packets read past it, since Matroska reads its cues at its first seek and until then
// knows only the key frames it has read.
std::optional<int64_t> DecoderImpl::IndexedKeyFrameBefore(int64_t ms) const {
  if (!HasVideo() || !IndexIsTheFiles()) return std::nullopt;
  AVStream* stream = format_context_->streams[video_stream_index_];
  const AVRational tb = stream->time_base;
  if (tb.num <= 0 || tb.den <= 0) return std::nullopt;
  const int64_t ticks = av_rescale_q(std::max<int64_t>(ms, 0) * 1000, AV_TIME_BASE_Q, tb);
  const int entries = avformat_index_get_entries_count(stream);
  const int at = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_BACKWARD);
  if (at < 0 || (at + 1 >= entries && (last_video_read_ == AV_NOPTS_VALUE || ticks > last_video_read_))) {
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
bool DecoderImpl::SoundCanFollow(int64_t target_ms) const {
  return ClockAnchored(false) && !input_ended_ && !audio_drain_sent_ &&
         (audio_base_ == -1 || audio_clock_ <= target_ms);
}

// While alignment decodes towards a target still far off, pictures that no other picture refers to
// (most B-pictures) are not decoded at all: nothing later depends on them and none of them is shown.
// The decoder's own setting (a host's "skip_frame") comes back once the target is near, and whenever
// alignment ends.
class SkipUnreferenced {
 public:
  explicit SkipUnreferenced(AVCodecContext* codec) : codec_(codec), own_(codec->skip_frame) {}
  ~SkipUnreferenced() { codec_->skip_frame = own_; }
  SkipUnreferenced(const SkipUnreferenced&) = delete;
  SkipUnreferenced& operator=(const SkipUnreferenced&) = delete;
  void Set(bool far) { codec_->skip_frame = far ? std::max(own_, AVDISCARD_NONREF) : own_; }

 private:
  AVCodecContext* codec_;
  AVDiscard own_;
};

ResultCode DecoderImpl::AlignVideoAfterSeek(int64_t target, bool* landed_late) {
  return AlignVideo(target, landed_late, false);
}

ResultCode DecoderImpl::AlignVideoForward(int64_t target) { return AlignVideo(target, nullptr, true); }

ResultCode DecoderImpl::AlignVideo(int64_t target, bool* landed_late, bool decoding) {
  // 1. Packets before the first key frame are dropped undecoded.
  ResultCode status = PrimeQueue(true);
  SkipUnreferenced skip(video_codec_.get());
  // 2. Positions count only once decoding has begun: the clock of packets dropped before the first key
  // frame says nothing about the pictures. A landing whose first key frame, or whose packets before
  // one, lie past the target was too late: the picture at the target comes before that key frame (in
  // an open group of pictures, even when the key frame is only one picture later).
  while (status == Ok) {
    bool picture = false;
    AVPacket* front = video_queue_.Front();
    if (!decoding && landed_late != nullptr && ClockAnchored(true)) {
      if (PacketPicturePosition(*front) > target) {
        *landed_late = true;
        return Ok;
      }
    }
    if (decoding || IsKeyFrame(front)) {
      // The next packet's own time where it has one; until the decoder's delay is back in step with
      // the packets, the pictures' positions count only from there.
      const AVPacket* next = video_queue_.Front();
      const int64_t ahead = next != nullptr ? PacketPicturePosition(*next) : PicturePosition();
      skip.Set(ClockAnchored(true) && ahead + kSkipMarginMs < target);
    }
    if (!decoding && IsKeyFrame(front)) {
      decoding = true;
      status = DecodeVideoPacket();
      picture = status == Ok;
      // A decoder with delay (frame threads) gives no picture for the key frame itself: stopping there
      // would leave every seek on the key frame, up to a second before the target. Decoding goes on.
      if (status == NoFrame) status = Ok;
    } else if (decoding) {
      status = DecodeNextVideoFrame();
      picture = status == Ok;
    } else {
      video_queue_.DropFront();
      status = PrimeQueue(true);
      continue;
    }
    if (ClockAnchored(true) && (IsNearPosition(PicturePosition(), target) || target <= PicturePosition())) {
      // Stopped one picture before the target, the next picture is the one at the target. Stopped on a
      // picture at or past it (the first picture after the key frame), that picture is the one.
      seek_picture_ready_ = picture && target <= PicturePosition();
      break;
    }
  }
  return status;
}

ResultCode DecoderImpl::ScanVideoToTarget(int64_t target) {
  // 1.
  ResultCode status = is_open_ ? Ok : NotInitialized;
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  if (status != Ok) return status;
  // 2.
  if (IsNearPosition(PicturePosition(), target)) return Ok;
  // 3. Behind: start again from the beginning of the file. The clocks then start at 0, so this never
  // needs a second reopen.
  if (target <= PicturePosition()) {
    Close();
    status = OpenStreams();
    return status == Ok ? SeekToMs(target) : status;
  }
  // 4-5.
  bool decoding = false;
  status = PrimeQueue(true);
  for (;;) {
    if (status != Ok && status != NoFrame) return status;
    const int64_t ahead = target - PicturePosition();
    if (!decoding && ((IsKeyFrame(video_queue_.Front()) && ahead < kKeyFrameWindowMs) || ahead < kAnyPacketWindowMs)) {
      decoding = true;
      status = DecodeVideoPacket();
    } else if (decoding) {
      status = DecodeNextVideoFrame();
    } else {
      video_queue_.DropFront();
      status = PrimeQueue(true);
    }
    if (status != NoFrame && (IsNearPosition(PicturePosition(), target) || target <= PicturePosition())) {
      return status;
    }
  }
}

ResultCode DecoderImpl::AlignAudioAfterSeek(int64_t target) {
  ResultCode status = PrimeQueue(false);
  while (status == Ok) {
    if (ClockAnchored(false) && (IsNearPosition(audio_clock_, target) || audio_clock_ > target)) break;
    // Pictures read on the way wait in their queue. A file whose sound stops long before its pictures
    // would push them out of the ring: the sound is taken as ended there.
    if (HasVideo() && video_queue_.Count() >= PacketQueue::kCapacity - 1) break;
    audio_queue_.DropFront();
    status = PrimeQueue(false);
  }
  return status;
}

ResultCode DecoderImpl::ScanAudioToTarget(int64_t target) {
  ResultCode status = is_open_ ? Ok : NotInitialized;
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  if (status != Ok) return status;
  if (IsNearPosition(audio_clock_, target)) return Ok;
  if (target > audio_clock_) return AlignAudioAfterSeek(target);
  Close();
  status = OpenStreams();
  return status == Ok ? SeekToMs(target) : status;
}

bool VEXLO_CALL DecoderImpl::Seek(double seconds) {
  return CallingHost<bool>([&] { return Guarded(false, [&] { return SeekImpl(seconds); }); });
}

bool DecoderImpl::SeekImpl(double seconds) {
  // 1.
  if (media_info_.seekable == 0 || seconds > media_info_.duration) return false;
  // 2-4.
  GetState();
  const bool was_playing = PlaybackRunning() && state_ == Playing;
  Stop();
  StreamsHold streams(*this);
  // The streams move: the position is the clocks' again until a picture is handed over.
  ForgetPresented();
  ResultCode status = SeekToSeconds(seconds);
  if (status != Ok) return false;
  // 6, 7. The first picture decoded after the target was reached is handed over, at its media time;
  // past the last packet the decoder may still hold the picture at the target.
  const bool video_part = HasVideo() && params_.decodeVideo != 0;
  bool decoded = video_part && seek_picture_ready_;
  while (status == Ok && video_part && !decoded) {
    if (video_queue_.Count() > 0) {
      StampHeadPacket(true);
      status = DecodeVideoPacket();
      if (status == NoFrame) {
        status = Ok;
        continue;
      }
      if (status != Ok) return false;
      decoded = true;
    } else {
      status = ReadPacket();
      decoded = status == VideoEndReached && DrainVideoFrame() == Ok;
    }
  }
  if (decoded) KeepPresented(VideoMediaTime());
  if (decoded && params_.videoCallback != nullptr && PrepareOutputPicture() == Ok) {
    const double t = VideoMediaTime();
    params_.videoCallback(t, t + FrameDuration(), current_picture_);
  }
  // 8.
  if (was_playing && !destroy_requested_) Play(play_param_);
  return true;
}

}  // namespace vexlo
