// Position and seeking: FFmpeg's container seek to a key frame before the target, then the Decoder's
// own forward decoding to it; where the container refuses, a forward scan, or a reopen and a scan from
// the start. Runs on the host's thread (Seek, and the start of a Decode run) or on the thread that
// starts playback.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "decoder/decoder.h"

namespace vexlo {
namespace {

constexpr int64_t kKeyFrameWindowMs = 5000;   // a key frame this close to the target may start decoding
constexpr int64_t kAnyPacketWindowMs = 3500;  // any packet this close starts it
constexpr int64_t kSeekLeadMs = 1000;         // the container lands on a key frame this far before
constexpr int64_t kSeekLeadGrowth = 4;        // a landing past the target is tried again this much further back
constexpr int kSeekAttempts = 4;              // 1 s, 4 s, 16 s before the target, then the start of the file
// Where the container's index knows a key frame between the lead point and the target (or its last
// entry lies there: the container reads on from that entry for any later one), the seek asks for the
// target itself (less this margin where sound is decoded too) rather than the whole lead, and lands on
// that key frame: the pictures are the same as from the key frame before it, since decoding
// from there passes through this one. A key frame shown after the target (MP4 indexes decoding times,
// which run ahead of the pictures' own by the reordering; in an open group of pictures the pictures
// after the key frame in the file may be shown before it) is a late landing, tried again from the key
// frame before it. A key frame without a time of its own (AVI) cannot show that: within this margin of
// the target it is taken as late. The margin also keeps the sound's landing, which the container takes
// near the key frame and sometimes just after it, before the sound's target.
constexpr int64_t kIndexedLeadMs = 250;
// Unreferenced pictures are decoded again from this far before the target, and at least from as many
// pictures before it as the decoder holds at once (frame threads and reordering) plus the slack:
// skipped pictures give nothing, so until the decoder has been fed that many decoded ones the pictures
// that come out are not those the packets' clock counts, and the seek would stop a picture or more off
// the target (or, near the end of the file, on none), differently for every thread count.
constexpr int64_t kSkipMarginMs = 500;
constexpr int kSkipMarginSlackPictures = 4;

bool IsKeyFrame(const AVPacket* packet) { return packet != nullptr && (packet->flags & AV_PKT_FLAG_KEY) != 0; }

}  // namespace

bool VEXLO_CALL DecoderImpl::GetPosition(double* seconds) {
  return Guarded(false, [&] {
    if (!reader_.IsOpen() || seconds == nullptr) return false;
    // Where a playback stands or stopped: the last picture the host was handed.
    if (PresentedPosition(seconds)) return true;
    // Published by whoever decodes (a run, a seek, the playback threads): no lock, so the answer never
    // waits for a decode.
    const double position = static_cast<double>(reader_.PublishedPositionMs()) / 1000.0;
    *seconds = position < 0.0 ? 0.0 : position;
    return true;
  });
}

// Targets come from hosts (Seek, SetTimeRange) unchecked: no time is refused as a number, and targets
// too far either way for a millisecond count end up refused past the duration or clamped to the start.
ResultCode DecoderImpl::SeekToSeconds(double seconds) {
  constexpr double kFarMs = 1e15;  // some 30,000 years
  if (std::isnan(seconds)) return IncorrectArguments;
  return SeekToMs(static_cast<int64_t>(std::clamp(seconds * 1000.0, -kFarMs, kFarMs)));
}

ResultCode DecoderImpl::SeekToMs(int64_t target) {
  ResultCode status = reader_.IsOpen() ? Ok : NotInitialized;
  seek_picture_ready_ = false;
  // A file without a duration cannot be sought: the streams stay where they are.
  if (media_info_.seekable == 0) return status;
  const bool video_part = reader_.HasVideo() && params_.decodeVideo != 0;
  const bool audio_part = reader_.HasAudio() && params_.decodeAudio != 0;
  // Both bases must be set before positions are compared.
  if (status == Ok) {
    if (video_part && reader_.VideoBase() == -1) {
      status = reader_.DecodeNextVideoFrame();
      if (audio_part) status = reader_.DecodeNextAudioChunk();
    } else if (audio_part && reader_.AudioBase() == -1) {
      status = reader_.DecodeNextAudioChunk();
    }
  }
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  const int64_t base = reader_.HasVideo() ? reader_.VideoBase() : reader_.AudioBase();
  // Pictures are aligned by their own position, on which the first picture is at 0.
  const int64_t picture_target = target < 0 ? 0 : target;
  const int64_t sound_target = target < base ? base : target;
  if (status == Ok && !StreamsAtTarget(target, picture_target, sound_target, video_part, audio_part)) {
    // Containers without an index (MPEG-PS, MPEG-TS) land on whatever packet has the time asked for,
    // not on a key frame before it: when the first key frame after the landing lies past the target,
    // the seek is made again from further back, the last time from the start of the file.
    ResultCode video_status = Ok;
    int64_t lead = kSeekLeadMs;
    int r = -1;
    int64_t first_low = target - kSeekLeadMs < base ? 0 : target - kSeekLeadMs;
    const int64_t indexed_lead = audio_part ? kIndexedLeadMs : 0;
    std::optional<int64_t> indexed_key;
    if (video_part && target - indexed_lead > first_low) {
      const std::optional<int64_t> key_ms = reader_.LandingKeyFrameBefore(target - indexed_lead);
      if (key_ms && *key_ms > first_low) {
        first_low = target - indexed_lead;
        indexed_key = key_ms;
      }
    }
    const bool forward = video_part && reader_.DecodesForwardSooner(picture_target, first_low) &&
                         (!audio_part || reader_.SoundCanFollow(sound_target));
    if (forward) {
      r = 0;
      reader_.ForgetSound();
      video_status = AlignVideoForward(picture_target);
    }
    for (int attempt = 1; !forward; ++attempt) {
      int64_t low = attempt == 1 ? first_low : target - lead;
      // Landed late on the index's key frame: the target's picture comes from the key frame before it.
      if (attempt == 2 && indexed_key) {
        const std::optional<int64_t> before = reader_.IndexedKeyFrameBefore(*indexed_key - 1);
        if (before && *before > low) low = *before;
      }
      if (low < base) low = 0;
      r = reader_.SeekContainer(low);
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
  // A last packet that gave no picture is no failure of the seek.
  if (status == NoFrame) status = Ok;
  return status;
}

// Streams already at the target stay where they are. With pictures, the picture the decoder holds is
// the first at or after the target (the seek hands it over again: a host stepping by less than a
// picture, or seeking to the start of a Decoder just opened), or the next picture will be; and the
// sound, where it is decoded, is within a picture of the target. Without pictures, the sound is at the
// target and in step with the picture clock.
bool DecoderImpl::StreamsAtTarget(int64_t target, int64_t picture_target, int64_t sound_target, bool video_part,
                                  bool audio_part) {
  if (!video_part) {
    const int64_t current = reader_.HasVideo() ? reader_.VideoClock() : reader_.AudioClock();
    return reader_.IsNearPosition(current, target) && reader_.IsNearPosition(reader_.VideoClock(), reader_.AudioClock());
  }
  if (audio_part && !reader_.IsNearPosition(reader_.AudioClock(), sound_target)) return false;
  const std::optional<int64_t> held = reader_.HeldPicturePosition();
  if (!held || !reader_.ClockAnchored(true)) return false;
  if (picture_target > *held) return reader_.IsNearPosition(*held, picture_target);
  // The held picture is the target's when the picture before it lies before the target: the one the
  // decoder gave, or, after a landing or at the first picture, one picture's time earlier.
  double before = static_cast<double>(*held) - reader_.FrameDuration() * 1000.0;
  if (const std::optional<int64_t> prior = reader_.PictureBeforeHeld()) before = std::max(before, static_cast<double>(*prior));
  seek_picture_ready_ = static_cast<double>(picture_target) > before;
  return seek_picture_ready_;
}

// While alignment decodes towards a target still far off, pictures that no other picture refers to
// (most B-pictures) are not decoded at all: nothing later depends on them and none of them is shown.
// Where the packet itself shows that the decoder would only pass over it (H.264), it is not even sent:
// a skipped packet still takes its turn on a frame thread, waiting for that thread's last picture, and
// leaving such packets out makes seeks in 1080p H.264 some 10 to 15 % faster.
// The decoder's own setting (a host's "skip_frame") comes back once the target is near, and whenever
// alignment ends (SkipUnreferenced).
ResultCode DecoderImpl::AlignVideoAfterSeek(int64_t target, bool* landed_late) {
  return AlignVideo(target, landed_late, false);
}

ResultCode DecoderImpl::AlignVideoForward(int64_t target) { return AlignVideo(target, nullptr, true); }

ResultCode DecoderImpl::AlignVideo(int64_t target, bool* landed_late, bool decoding) {
  // Packets before the first key frame are dropped undecoded.
  ResultCode status = reader_.PrimeQueue(true);
  SkipUnreferenced skip(reader_.VideoCodec());
  const double picture_ms = reader_.FrameDuration() > 0.0 ? reader_.FrameDuration() * 1000.0 : 40.0;
  // The most pictures the decoder can hold back, with some slack.
  const int64_t most_held = reader_.PicturesInFlight() + kSkipMarginSlackPictures;
  const int64_t skip_margin = std::max(kSkipMarginMs, static_cast<int64_t>(std::ceil(most_held * picture_ms)));
  // After a landing, the earliest picture at or after the target among the packets sent since.
  std::optional<int64_t> first_at_target;
  // Each packet's own time decides whether it is skipped, just before it is sent.
  const std::function<bool(const AVPacket&)> skip_if_far = [&](const AVPacket& next) {
    const std::optional<int64_t> at = reader_.ClockAnchored(true)
                                          ? std::optional<int64_t>(reader_.PacketPicturePosition(next))
                                          : std::nullopt;
    const bool far = at && *at + skip_margin < target;
    skip.Set(far);
    const bool send = !(far && reader_.IsSkippablePicture(next));
    if (send && at && *at >= target && (!first_at_target || *at < *first_at_target)) first_at_target = at;
    return send;
  };
  // Once the decoder holds the packets that bring out the target's picture, fillers
  // (StreamReader::PushPicture) take the frame threads' turns instead of the packets after them.
  // Otherwise every frame thread is left decoding a picture past the target, which the next seek
  // waits for and which competes with it for the cores: some 10 % of a seek with many threads. With
  // fillers from here on the decoder still gives a picture for each frame thread but one, each one
  // picture on from the last, so the push starts when the last of those is the target's: the earliest
  // picture at or after the target among the packets sent since the landing (the decoder gives none
  // before every picture shown up to it has been sent). A push that runs out of pictures short of it
  // sends the next packet and pushes again. When the fillers come round, the decoder gives nothing for
  // as many packets: only a landing, whose decoder starts empty anyway, pushes; decoding on from where
  // the decoder stands keeps it full.
  const bool after_landing = !decoding;
  const int push_turns = reader_.FrameThreads() - 1;
  int fillers_in_a_row = 0;
  const auto push_now = [&] {
    return after_landing && first_at_target && fillers_in_a_row < push_turns && reader_.CanPushPictures() &&
           reader_.ClockAnchored(true) &&
           static_cast<double>(reader_.PicturePosition()) + push_turns * picture_ms >=
               static_cast<double>(*first_at_target) - picture_ms / 2.0;
  };
  // Positions count only once decoding has begun: the clock of packets dropped before the first key
  // frame says nothing about the pictures. A landing whose first key frame, or whose packets before
  // one, lie past the target was too late: the picture at the target comes before that key frame (in
  // an open group of pictures, even when the key frame is only one picture later).
  // Until the first picture after a landing comes out, the packet clock does not measure pictures: it
  // counts packets the decoder still holds, and after a Matroska seek (no decoding times yet) runs ahead
  // by the reordering as well. A target within a picture of a key frame would otherwise stop the
  // alignment on the key frame's own packet and hand over the key frame's picture. A decoder that gives
  // nothing for more packets than it can hold is not waited for: the clock decides, as it always did.
  bool pictures_flowing = decoding;
  while (status == Ok) {
    bool picture = false;
    AVPacket* front = reader_.VideoQueue().Front();
    if (!decoding && landed_late != nullptr && reader_.ClockAnchored(true)) {
      if (reader_.PacketPicturePosition(*front) > target ||
          (IsKeyFrame(front) && front->pts == AV_NOPTS_VALUE && reader_.VideoClock() + kIndexedLeadMs > target)) {
        *landed_late = true;
        return Ok;
      }
    }
    if (!decoding && IsKeyFrame(front)) {
      decoding = true;
      skip_if_far(*front);
      status = reader_.DecodeVideoPacket();
      picture = status == Ok;
      // A decoder with delay (frame threads) gives no picture for the key frame itself: stopping there
      // would leave every seek on the key frame, up to a second before the target. Decoding goes on.
      if (status == NoFrame) status = Ok;
    } else if (decoding) {
      // Packet by packet: with many frame threads one picture can take dozens of packets to come out.
      if (push_now()) {
        ++fillers_in_a_row;
        status = reader_.PushPicture();
      } else {
        fillers_in_a_row = 0;
        status = reader_.DecodeNextVideoPacket(skip_if_far);
      }
      if (status == NoFrame) {
        status = Ok;
        continue;
      }
      picture = status == Ok;
    } else {
      reader_.VideoQueue().DropFront();
      status = reader_.PrimeQueue(true);
      continue;
    }
    pictures_flowing = pictures_flowing || picture || reader_.VideoPacketsSent() > most_held;
    if (pictures_flowing && reader_.ClockAnchored(true) &&
        (reader_.IsNearPosition(reader_.PicturePosition(), target) || target <= reader_.PicturePosition())) {
      // Stopped one picture before the target, the next picture is the one at the target. Stopped on a
      // picture at or past it (the first picture after the key frame), that picture is the one.
      seek_picture_ready_ = picture && target <= reader_.PicturePosition();
      // The next picture, which the seek hands over, is one the fillers can bring out too.
      if (!seek_picture_ready_ && push_now()) continue;
      break;
    }
  }
  // The input ran out before a key frame: the landing was after the last one, and the picture at the
  // target (one of the file's last) comes from a key frame further back.
  if (status == VideoEndReached && !decoding && landed_late != nullptr) {
    *landed_late = true;
    return Ok;
  }
  return status;
}

ResultCode DecoderImpl::ScanVideoToTarget(int64_t target) {
  ResultCode status = reader_.IsOpen() ? Ok : NotInitialized;
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  if (status != Ok) return status;
  if (reader_.IsNearPosition(reader_.PicturePosition(), target)) return Ok;
  // Behind: start again from the beginning of the file. The clocks then start at 0, so this never
  // needs a second reopen.
  if (target <= reader_.PicturePosition()) {
    Close();
    status = OpenStreams();
    return status == Ok ? SeekToMs(target) : status;
  }
  // Ahead: packets are dropped undecoded until a key frame near enough to the target (or any packet
  // nearer still), then decoded up to it.
  bool decoding = false;
  status = reader_.PrimeQueue(true);
  for (;;) {
    if (status != Ok && status != NoFrame) return status;
    const int64_t ahead = target - reader_.PicturePosition();
    if (!decoding &&
        ((IsKeyFrame(reader_.VideoQueue().Front()) && ahead < kKeyFrameWindowMs) || ahead < kAnyPacketWindowMs)) {
      decoding = true;
      status = reader_.DecodeVideoPacket();
    } else if (decoding) {
      status = reader_.DecodeNextVideoFrame();
    } else {
      reader_.VideoQueue().DropFront();
      status = reader_.PrimeQueue(true);
    }
    if (status != NoFrame &&
        (reader_.IsNearPosition(reader_.PicturePosition(), target) || target <= reader_.PicturePosition())) {
      return status;
    }
  }
}

ResultCode DecoderImpl::AlignAudioAfterSeek(int64_t target) {
  ResultCode status = reader_.PrimeQueue(false);
  while (status == Ok) {
    if (reader_.ClockAnchored(false) &&
        (reader_.IsNearPosition(reader_.AudioClock(), target) || reader_.AudioClock() > target)) {
      break;
    }
    // Pictures read on the way wait in their queue. A file whose sound stops long before its pictures
    // would push them out of the ring: the sound is taken as ended there.
    if (reader_.HasVideo() && reader_.VideoQueue().Count() >= PacketQueue::kCapacity - 1) break;
    reader_.AudioQueue().DropFront();
    status = reader_.PrimeQueue(false);
  }
  return status;
}

ResultCode DecoderImpl::ScanAudioToTarget(int64_t target) {
  ResultCode status = reader_.IsOpen() ? Ok : NotInitialized;
  if (status == Ok && target > duration_ms_) status = IncorrectArguments;
  if (status != Ok) return status;
  if (reader_.IsNearPosition(reader_.AudioClock(), target)) return Ok;
  if (target > reader_.AudioClock()) return AlignAudioAfterSeek(target);
  Close();
  status = OpenStreams();
  return status == Ok ? SeekToMs(target) : status;
}

bool VEXLO_CALL DecoderImpl::Seek(double seconds) {
  return CallingHost<bool>([&] { return Guarded(false, [&] { return SeekImpl(seconds); }); });
}

bool DecoderImpl::SeekImpl(double seconds) {
  if (media_info_.seekable == 0 || seconds > media_info_.duration) return false;
  // A playback is stopped for the seek and goes on from the new position afterwards.
  GetState();
  const bool was_playing = PlaybackRunning() && state_ == Playing;
  Stop();
  StreamsHold streams(*this);
  // The streams move: the position is the clocks' again until a picture is handed over.
  ForgetPresented();
  ResultCode status = SeekToSeconds(seconds);
  if (status != Ok) return false;
  // The first picture decoded after the target was reached is handed over, at its media time;
  // past the last packet the decoder may still hold the picture at the target.
  const bool video_part = reader_.HasVideo() && params_.decodeVideo != 0;
  bool decoded = video_part && seek_picture_ready_;
  while (status == Ok && video_part && !decoded) {
    if (reader_.VideoQueue().Count() > 0) {
      reader_.StampHeadPacket(true);
      status = reader_.DecodeVideoPacket();
      if (status == NoFrame) {
        status = Ok;
        continue;
      }
      if (status != Ok) return false;
      decoded = true;
    } else {
      status = reader_.ReadPacket();
      decoded = status == VideoEndReached && reader_.DrainVideoFrame() == Ok;
    }
  }
  if (decoded) KeepPresented(reader_.VideoMediaTime());
  if (decoded && params_.videoCallback != nullptr && reader_.PrepareOutputPicture() == Ok) {
    const double t = reader_.VideoMediaTime();
    params_.videoCallback(t, t + reader_.FrameDuration(), reader_.CurrentPicture());
  }
  if (was_playing && !destroy_requested_) Play(play_param_);
  return true;
}

}  // namespace vexlo
