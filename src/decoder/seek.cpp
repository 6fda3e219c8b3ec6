// Position and seeking: FFmpeg's container seek to a key frame before the target, then the Decoder's
// own forward decoding to it; where the container refuses, a forward scan, or a reopen and a scan from
// the start. Runs on the host's thread (Seek, and the start of a Decode run) or on the thread that
// starts playback.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "decoder/decoder.h"

namespace vexlo {
namespace {

constexpr int64_t kKeyFrameWindowMs = 5000;  // a key frame this close to the target may start decoding
constexpr int64_t kAnyPacketWindowMs = 3500; // any packet this close starts it
constexpr int64_t kSeekLeadMs = 1000;        // the container lands on a key frame this far before

bool IsKeyFrame(const AVPacket* packet) { return packet != nullptr && (packet->flags & AV_PKT_FLAG_KEY) != 0; }

}  // namespace

bool VEXLO_CALL DecoderImpl::GetPosition(double* seconds) {
  return Guarded(false, [&] {
    if (!is_open_ || seconds == nullptr) return false;
    // Where a playback stands or stopped: the last picture the host was handed.
    if (PresentedPosition(seconds)) return true;
    platform::MutexLock feed(FeedLock());  // the clocks move on the playback threads
    const double position = static_cast<double>(HasVideo() ? video_clock_ : audio_clock_) / 1000.0;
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
    video_queue_.Clear();
    audio_queue_.Clear();
    int64_t low = target - kSeekLeadMs;
    if (low < base) low = 0;
    // Pictures are aligned by their own position, on which the first picture is at 0.
    const int64_t picture_target = target < 0 ? 0 : target;
    if (target < base) target = base;
    int r = -1;
    if (!audio_stamps_unreliable_) {
      r = av_seek_frame(format_context_.get(), -1, low * 1000, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) status = SeekFailed;
    // No picture or samples from before the seek may come out, and a drained decoder takes input again.
    if (video_codec_) avcodec_flush_buffers(video_codec_.get());
    if (audio_codec_) avcodec_flush_buffers(audio_codec_.get());
    av_frame_unref(pending_audio_.get());
    audio_converter_.reset();  // it may hold samples of a frame larger than the block
    input_ended_ = video_drain_sent_ = audio_drain_sent_ = false;
    if (video_part) status = r >= 0 ? AlignVideoAfterSeek(picture_target) : ScanVideoToTarget(picture_target);
    if (audio_part) status = r >= 0 ? AlignAudioAfterSeek(target) : ScanAudioToTarget(target);
  }
  // 6.
  if (status == NoFrame) status = Ok;
  return status;
}

ResultCode DecoderImpl::AlignVideoAfterSeek(int64_t target) {
  // 1. Packets before the first key frame are dropped undecoded.
  ResultCode status = PrimeQueue(true);
  bool decoding = false;
  // 2.
  while (status == Ok) {
    if (!decoding && IsKeyFrame(video_queue_.Front())) {
      decoding = true;
      status = DecodeVideoPacket();
      // A decoder with delay (frame threads) gives no picture for the key frame itself: stopping there
      // would leave every seek on the key frame, up to a second before the target. Decoding goes on.
      if (status == NoFrame) status = Ok;
    } else if (decoding) {
      status = DecodeNextVideoFrame();
    } else {
      video_queue_.DropFront();
      status = PrimeQueue(true);
    }
    if (IsNearPosition(PicturePosition(), target) || target <= PicturePosition()) break;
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
    if (IsNearPosition(audio_clock_, target) || audio_clock_ > target) break;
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

bool VEXLO_CALL DecoderImpl::Seek(double seconds) { return Guarded(false, [&] { return SeekImpl(seconds); }); }

bool DecoderImpl::SeekImpl(double seconds) {
  // 1.
  if (media_info_.seekable == 0 || seconds > media_info_.duration) return false;
  // 2-4.
  GetState();
  const bool was_playing = PlaybackRunning() && state_ == Playing;
  Stop();
  StreamsHold streams(*this);
  // 5. The streams move: the position is the clocks' again until a picture is handed over.
  ForgetPresented();
  ResultCode status = SeekToSeconds(seconds);
  if (status != Ok) return false;
  // 6, 7. The first picture decoded after the target was reached is handed over, at its media time;
  // past the last packet the decoder may still hold the picture at the target.
  const bool video_part = HasVideo() && params_.decodeVideo != 0;
  bool decoded = false;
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
  if (was_playing) Play(play_param_);
  return true;
}

}  // namespace vexlo
