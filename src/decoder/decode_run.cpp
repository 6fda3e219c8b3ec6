// The synchronous decoding run. It occupies the host's thread; Pause, Resume and Stop reach it through
// state_ alone, from a callback or from another thread, and the run reads state_ afresh at every test.
#include "decoder/decoder.h"

namespace vexlo {
namespace {

// How long a paused run waits between looks at the state: short enough that Resume feels immediate,
// long enough not to keep the processor busy.
constexpr uint32_t kPausedWaitMs = 5;

}  // namespace

// The run holds the streams for its whole length: another thread's Seek, Open or Close waits for its
// end, and Play is refused while it goes.
ResultCode VEXLO_CALL DecoderImpl::Decode() {
  return CallingHost<ResultCode>([&] {
    return Guarded<ResultCode>(GenericError, [&] {
      StreamsHold streams(*this);
      ++runs_;
      struct Running {
        std::atomic<int32_t>& runs;
        ~Running() { --runs; }
      } running{runs_};
      return DecodeImpl();
    });
  });
}

ResultCode DecoderImpl::PreRoll(double* origin) {
  ResultCode status = Ok;
  const bool video_part = HasVideo() && params_.decodeVideo != 0;
  const bool audio_part = HasAudio() && params_.decodeAudio != 0;
  // 1. A seek that stopped on the picture at the start itself has decoded the picture this part looks
  // for. A packet that gives no time (an empty one) or sound that does not decode does not end the
  // pre-roll: it reads on.
  bool video_found = false;
  if (video_part && seek_picture_ready_ && VideoMediaTime() >= start_time_) {
    *origin = VideoMediaTime();
    video_found = true;
  }
  while (status == Ok && video_part && !video_found) {
    if (video_queue_.Count() > 0) {
      StampHeadPacket(true);  // a queued packet always has an open stream to be stamped by
      status = DecodeVideoPacket();
      if (status == NoFrame) {
        status = Ok;
        continue;
      }
      const double t = VideoMediaTime();
      if (t >= start_time_) {
        *origin = t;
        break;
      }
    }
    status = ReadPacket();
  }
  // 2.
  while (status == Ok && audio_part) {
    if (audio_queue_.Count() > 0) {
      status = StampHeadPacket(false);
      if (status == Ok) status = DecodeAudioPacket();
      const double v = video_part ? VideoMediaTime() : start_time_;
      const double a = static_cast<double>(audio_clock_ - audio_base_) / 1000.0;
      if (a >= v) {
        *origin = a;
        break;
      }
    }
    status = ReadPacket();
  }
  return status;
}

ResultCode DecoderImpl::DeliverRunPicture(double t, double frame_duration, bool* first_picture) {
  if (params_.videoCallback == nullptr) return Ok;
  const ResultCode converted = PrepareOutputPicture();
  if (*first_picture) {
    t = 0.0;
    *first_picture = false;
  }
  if (converted == Ok && !params_.videoCallback(t, t + frame_duration, current_picture_)) return DeliveryRefused;
  return Ok;
}

ResultCode DecoderImpl::DecodeImpl() {
  // 1-2.
  Stop();
  Close();
  ResultCode status = Open();
  if (status != Ok) return status;
  // 3.
  if (params_.infoCallback != nullptr && !params_.infoCallback(&media_info_)) status = InfoRefused;
  // A host that freed the Decoder from its callback gets no further call.
  if (destroy_requested_) return status;
  // 4-5. A refused description ends the run as it does without a start time: the seek must not
  //      overwrite the refusal and deliver the whole range to a host that said no.
  double origin = 0.0;
  if (status == Ok && start_time_ != -1.0 && media_info_.seekable == 1) {
    status = SeekToSeconds(start_time_);
    if (status == Ok) {
      PreRoll(&origin);
      status = Ok;
    }
  }
  // 6.
  const double frame_duration = FrameDuration();
  // 7.
  state_ = Decoding;
  bool video_done = !HasVideo();
  bool audio_done = !HasAudio();
  bool first_picture = true;
  const bool ranged = end_time_ != -1.0;
  // 8.
  while ((status == Ok && state_ == Decoding) || state_ == Paused) {
    // 8.1
    if (state_ == Paused) {
      platform::PumpMessages();
      platform::SleepMs(kPausedWaitMs);
      continue;
    }
    // 8.2
    status = ReadPacket();
    const bool input_exhausted = status == VideoEndReached;
    platform::PumpMessages();
    // 8.3
    if (HasVideo() && params_.decodeVideo != 0) {
      while (video_queue_.Count() > 0 && state_ == Decoding && !video_done) {
        status = StampHeadPacket(true);
        double t = VideoMediaTime();
        if (ranged && t >= end_time_) {
          video_done = true;
          break;
        }
        t -= origin;
        if (status == Ok) status = DecodeVideoPacket();
        if (status == NoFrame) {
          status = Ok;
          continue;
        }
        // An empty packet (14) converts the previous picture again and delivers it with this time.
        if (DeliverRunPicture(t, frame_duration, &first_picture) == DeliveryRefused) status = DeliveryRefused;
      }
      // The input is exhausted and every packet decoded: the pictures the decoder still holds come out
      // too, each one frame after the previous, before the run reports the end.
      if (input_exhausted && video_queue_.Count() == 0 && !video_done) {
        while (state_ == Decoding && DrainVideoFrame() == Ok) {
          double t = VideoMediaTime();
          if (ranged && t >= end_time_) {
            video_done = true;
            break;
          }
          t -= origin;
          if (DeliverRunPicture(t, frame_duration, &first_picture) == DeliveryRefused) status = DeliveryRefused;
        }
      }
    }
    // 8.4
    if (HasAudio() && params_.decodeAudio != 0) {
      const double bytes_per_second = 2.0 * AudioChannels() * AudioSampleRate();
      auto deliver = [&](ResultCode decoded) {
        double a = static_cast<double>(audio_clock_ - audio_base_) / 1000.0;
        if (ranged && a >= end_time_) {
          audio_done = true;
          return false;
        }
        a -= origin;
        if (decoded == Ok && params_.audioCallback != nullptr && audio_bytes_ > 0) {
          const double d = bytes_per_second > 0.0 ? audio_bytes_ / bytes_per_second : 0.0;
          if (!params_.audioCallback(a, a + d, audio_buffer_.data(), audio_bytes_)) status = DeliveryRefused;
        }
        return true;
      };
      while (audio_queue_.Count() > 0 && state_ == Decoding && !audio_done) {
        status = StampHeadPacket(false);
        if (status == Ok) status = DecodeAudioPacket();
        // A damaged sound packet loses its own samples only, as a damaged picture does: ending the run
        // there would lose everything after it.
        if (status == GenericError) {
          status = Ok;
          continue;
        }
        if (!deliver(status)) break;
      }
      if (input_exhausted && audio_queue_.Count() == 0 && !audio_done) {
        while (state_ == Decoding && DrainAudioChunk() == Ok) {
          if (!deliver(Ok)) break;
        }
      }
    }
    // After the drains the end of the input still ends the run, unless a callback refused meanwhile.
    if (input_exhausted && status != DeliveryRefused) {
      const bool video_left = HasVideo() && params_.decodeVideo != 0 && !video_done && video_queue_.Count() > 0;
      const bool audio_left = HasAudio() && params_.decodeAudio != 0 && !audio_done && audio_queue_.Count() > 0;
      if (!video_left && !audio_left) status = VideoEndReached;
    }
    // 8.5
    if (ranged && video_done && audio_done) status = VideoEndReached;
  }
  // 9.
  if (params_.endCallback != nullptr && !destroy_requested_ && !params_.endCallback()) status = EndRefused;
  // 10.
  state_ = Stopped;
  return status;
}

}  // namespace vexlo
