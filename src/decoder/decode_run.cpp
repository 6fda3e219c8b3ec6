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
  const bool video_part = reader_.HasVideo() && params_.decodeVideo != 0;
  const bool audio_part = reader_.HasAudio() && params_.decodeAudio != 0;
  // Pictures first: a seek that stopped on the picture at the start itself has decoded the picture this part looks
  // for. A packet that gives no time (an empty one) or sound that does not decode does not end the
  // pre-roll: it reads on.
  bool video_found = false;
  if (video_part && seek_picture_ready_ && reader_.VideoMediaTime() >= start_time_) {
    *origin = reader_.VideoMediaTime();
    video_found = true;
  }
  // Packet by packet, as alignment decodes: empty packets are passed over, and once the input ends the
  // decoder's held pictures come out of the drain (a start among the last pictures of a file, which
  // many frame threads still hold when the input ends).
  while (status == Ok && video_part && !video_found) {
    status = reader_.DecodeNextVideoPacket();
    if (status == NoFrame) {
      status = Ok;
      continue;
    }
    if (status == Ok && reader_.VideoMediaTime() >= start_time_) {
      *origin = reader_.VideoMediaTime();
      break;
    }
  }
  // Then sound, up to where the pictures start (or the start time, without pictures).
  while (status == Ok && audio_part) {
    if (reader_.AudioQueue().Count() > 0) {
      status = reader_.StampHeadPacket(false);
      if (status == Ok) status = reader_.DecodeAudioPacket();
      const double v = video_part ? reader_.VideoMediaTime() : start_time_;
      const double a = reader_.AudioMediaTime();
      if (a >= v) {
        *origin = a;
        break;
      }
    }
    status = reader_.ReadPacket();
  }
  return status;
}

ResultCode DecoderImpl::DeliverRunPicture(double t, double frame_duration, bool* first_picture) {
  if (params_.videoCallback == nullptr) return Ok;
  const ResultCode converted = reader_.PrepareOutputPicture();
  if (*first_picture) {
    t = 0.0;
    *first_picture = false;
  }
  if (converted == Ok && !params_.videoCallback(t, t + frame_duration, reader_.CurrentPicture()))
    return DeliveryRefused;
  return Ok;
}

ResultCode DecoderImpl::DecodeImpl() {
  // Every run starts from a fresh open, whatever an earlier run or playback left.
  Stop();
  Close();
  ResultCode status = Open();
  if (status != Ok) return status;
  if (params_.infoCallback != nullptr && !params_.infoCallback(&media_info_)) status = InfoRefused;
  // A host that freed the Decoder from its callback gets no further call.
  if (destroy_requested_) return status;
  // A start time is sought first. A refused description ends the run as it does without a start time:
  // the seek must not overwrite the refusal and deliver the whole range to a host that said no.
  double origin = 0.0;
  if (status == Ok && start_time_ != -1.0 && media_info_.seekable == 1) {
    status = SeekToSeconds(start_time_);
    if (status == Ok) {
      PreRoll(&origin);
      status = Ok;
    }
  }
  const double frame_duration = reader_.FrameDuration();
  state_ = Decoding;
  bool video_done = !reader_.HasVideo();
  bool audio_done = !reader_.HasAudio();
  bool first_picture = true;
  const bool ranged = end_time_ != -1.0;
  // One packet read per round, then every queued packet of each kind decoded and delivered, until the
  // end of the input, the end time, a refusal or a Stop. A refusal ends the run where it happens: a
  // later step must not overwrite it, or a host that said no after a seek (which leaves packets of
  // both kinds queued) would be handed the rest of the file and told the run went well.
  while ((status == Ok && state_ == Decoding) || state_ == Paused) {
    if (state_ == Paused) {
      platform::PumpMessages();
      platform::SleepMs(kPausedWaitMs);
      continue;
    }
    status = reader_.ReadPacket();
    const bool input_exhausted = status == VideoEndReached;
    platform::PumpMessages();
    if (reader_.HasVideo() && params_.decodeVideo != 0) {
      while (reader_.VideoQueue().Count() > 0 && state_ == Decoding && !video_done) {
        status = reader_.StampHeadPacket(true);
        double t = reader_.VideoMediaTime();
        if (ranged && t >= end_time_) {
          video_done = true;
          break;
        }
        t -= origin;
        if (status == Ok) status = reader_.DecodeVideoPacket();
        if (status == NoFrame) {
          status = Ok;
          continue;
        }
        // An empty packet (14) converts the previous picture again and delivers it with this time.
        if (DeliverRunPicture(t, frame_duration, &first_picture) == DeliveryRefused) {
          status = DeliveryRefused;
          break;
        }
      }
      // The input is exhausted and every packet decoded: the pictures the decoder still holds come out
      // too, each one frame after the previous, before the run reports the end.
      if (input_exhausted && reader_.VideoQueue().Count() == 0 && !video_done && status != DeliveryRefused) {
        while (state_ == Decoding && reader_.DrainVideoFrame() == Ok) {
          double t = reader_.VideoMediaTime();
          if (ranged && t >= end_time_) {
            video_done = true;
            break;
          }
          t -= origin;
          if (DeliverRunPicture(t, frame_duration, &first_picture) == DeliveryRefused) {
            status = DeliveryRefused;
            break;
          }
        }
      }
    }
    if (status == DeliveryRefused) break;
    if (reader_.HasAudio() && params_.decodeAudio != 0) {
      const double bytes_per_second = 2.0 * reader_.AudioChannels() * reader_.AudioSampleRate();
      auto deliver = [&](ResultCode decoded) {
        double a = reader_.AudioMediaTime();
        if (ranged && a >= end_time_) {
          audio_done = true;
          return false;
        }
        a -= origin;
        if (decoded == Ok && params_.audioCallback != nullptr && reader_.AudioBytes() > 0) {
          const double d = bytes_per_second > 0.0 ? reader_.AudioBytes() / bytes_per_second : 0.0;
          if (!params_.audioCallback(a, a + d, reader_.AudioBuffer(), reader_.AudioBytes())) {
            status = DeliveryRefused;
            return false;
          }
        }
        return true;
      };
      while (reader_.AudioQueue().Count() > 0 && state_ == Decoding && !audio_done) {
        status = reader_.StampHeadPacket(false);
        if (status == Ok) status = reader_.DecodeAudioPacket();
        // A damaged sound packet loses its own samples only, as a damaged picture does: ending the run
        // there would lose everything after it.
        if (status == GenericError) {
          status = Ok;
          continue;
        }
        if (!deliver(status)) break;
      }
      if (input_exhausted && reader_.AudioQueue().Count() == 0 && !audio_done && status != DeliveryRefused) {
        while (state_ == Decoding && reader_.DrainAudioChunk() == Ok) {
          if (!deliver(Ok)) break;
        }
      }
    }
    if (status == DeliveryRefused) break;
    // After the drains the end of the input still ends the run.
    if (input_exhausted) {
      const bool video_left = reader_.HasVideo() && params_.decodeVideo != 0 && !video_done &&
                              reader_.VideoQueue().Count() > 0;
      const bool audio_left = reader_.HasAudio() && params_.decodeAudio != 0 && !audio_done &&
                              reader_.AudioQueue().Count() > 0;
      if (!video_left && !audio_left) status = VideoEndReached;
    }
    // Both kinds past the end time end the run.
    if (ranged && video_done && audio_done) status = VideoEndReached;
  }
  // The host hears of the end unless it freed the Decoder meanwhile.
  if (params_.endCallback != nullptr && !destroy_requested_ && !params_.endCallback()) status = EndRefused;
  state_ = Stopped;
  return status;
}

}  // namespace vexlo
