// Adding pictures and sound, and closing. AddVideoFrame, AddVideoBuffer and AddAudio run on any host
// thread and hold the Encoder's lock for all of their work, so their packets meet one at a time in the
// interleaving writer. Close takes no lock: it must not overlap an adding operation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/picture.h"
#include "encoder/encoder.h"

namespace vexlo {
namespace {

constexpr int64_t kAudioOutputBytes = 524288;

// The bytes a PCM encoder makes from `bytes` of 16-bit input (any code not listed counts half as many, as
// the 8-bit and companded codes make); each PCM piece is kept small enough that this fits the audio output
// buffer.
int64_t PcmOutputSize(AVCodecID id, int64_t bytes) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE: return bytes;
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE: return bytes * 2;
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S24DAUD:
      return (bytes / 2) * 3;  // whole samples only: an odd last byte makes no 24-bit sample
    default: return bytes >> 1;
  }
}

// (s * volume + 128) >> 8 with the sign kept, clamped to 16 bits.
void ApplyVolume(int16_t* samples, size_t count, int32_t volume) {
  for (size_t i = 0; i < count; ++i) {
    int64_t v = (static_cast<int64_t>(samples[i]) * volume + 128);
    v = v >= 0 ? v / 256 : -((-v + 255) / 256);  // floor division
    samples[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Pictures.

ResultCode EncoderImpl::AddVideoFrame(VFrameData* picture, double time_s) {
  return Guarded<ResultCode>(FrameActionError, [&]() -> ResultCode {
    if (!config_.has_video) return Ok;
    platform::MutexLock hold(lock_);
    return AddVideoFrameImpl(picture, time_s);
  });
}

ResultCode EncoderImpl::AddVideoFrameImpl(VFrameData* picture, double t) {
  // A failed Open leaves no session: the last filled slot is then that of no Open.
  ResultCode result = session_ ? Ok : NotInitialized;
  // A time that is no number would fill no slot or, infinite, slots without end.
  if (result == Ok && !std::isfinite(t)) return FrameActionError;
  // Slot times and host times are both rounded: 3 x 0.04 is a little more than 0.12, so a picture at
  // 0.12 s would miss slot 3 in exact arithmetic. A thousandth of a frame absorbs that.
  const double slack = config_.frame_duration / 1000.0;
  const int64_t last = session_ ? session_->last_video_frame_index : -1;
  // Older than the last filled slot: dropped unseen.
  if (static_cast<double>(last) * config_.frame_duration > t + slack) return result;
  if (result != Ok) return result;
  const double last_slot_time = static_cast<double>(std::max<int64_t>(last, 0)) * config_.frame_duration;
  if (t - last_slot_time > kMaxVideoGapSeconds) return FrameActionError;
  OutputSession& s = *session_;
  // Fitted once, encoded into as many slots as its time reaches. A picture that needs no change is
  // taken straight from the host's planes: the fitter's copy would only be copied again.
  EncoderUtilityImpl* fitter = s.fitter.get();
  if (fitter == nullptr || picture == nullptr) return FrameActionError;
  if (!fitter->AcceptsSource(*picture)) return FrameActionError;
  const bool pass_through = !fitter->HasScaler();
  if (!pass_through && !fitter->FitPicture(picture)) return FrameActionError;
  const int64_t first = last + 1;
  if (static_cast<double>(first) * config_.frame_duration > t + slack) return Ok;  // fitted, no new slot
  // The encoder gets a reference-counted picture of its own, which it keeps without copying; one
  // picture serves every slot it fills.
  AVCodecContext* ctx = s.video_ctx.get();
  AVFrame* frame = s.video_frame.get();
  av_frame_unref(frame);
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  frame->buf[0] = av_buffer_pool_get(s.video_pool.get());
  if (frame->buf[0] == nullptr || av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, ctx->pix_fmt,
                                                       ctx->width, ctx->height, OutputSession::kPictureAlign) < 0) {
    av_frame_unref(frame);
    return FrameActionError;
  }
  VFrameData source = pass_through ? *picture : *fitter->GetOutputPicture();
  if (pass_through && fitter->ExchangesSource()) SwapChromaPlanes(&source);
  av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(source.data), source.linesize,
                static_cast<AVPixelFormat>(frame->format), frame->width, frame->height);
  frame->key_frame = 1;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  frame->quality = static_cast<int>(s.video_quality);
  for (int64_t n = first; static_cast<double>(n) * config_.frame_duration <= t + slack; ++n) {
    frame->pts = n;
    s.last_video_frame_index = n;
    SendAndWrite(ctx, s.video_stream, frame);
  }
  av_frame_unref(frame);
  return Ok;
}

ResultCode EncoderImpl::AddVideoBuffer(uint8_t* picture, double time_s) {
  return Guarded<ResultCode>(FrameActionError, [&]() -> ResultCode {
    if (!config_.has_video) return Ok;
    const EncoderUtilityImpl* fitter = Fitter();
    if (fitter == nullptr) return NotInitialized;
    if (picture == nullptr) return FrameActionError;
    // The host's buffer is read as one packed picture of the fitter's source size and layout.
    VFrameData record{};
    if (av_image_fill_arrays(record.data, record.linesize, picture, fitter->GetSourceLayout(), fitter->GetSourceWidth(),
                             fitter->GetSourceHeight(), 1) < 0) {
      return session_ ? FrameActionError : NotInitialized;
    }
    return AddVideoFrame(&record, time_s);
  });
}

// Hands a frame (null: the end) to an encoder and every packet it gives back to the interleaving writer,
// in the stream's time base.
void EncoderImpl::SendAndWrite(AVCodecContext* ctx, AVStream* stream, const AVFrame* frame) {
  // A refused frame writes nothing and is not reported.
  if (avcodec_send_frame(ctx, frame) < 0) return;
  AVPacket* pkt = session_->packet.get();
  while (avcodec_receive_packet(ctx, pkt) >= 0) {
    pkt->stream_index = stream->index;
    // Every picture fills one slot; without a duration the last one would fall outside a container's
    // edit list.
    if (pkt->duration == 0 && ctx->codec_type == AVMEDIA_TYPE_VIDEO) pkt->duration = 1;
    av_packet_rescale_ts(pkt, ctx->time_base, stream->time_base);
    bytes_encoded_ += pkt->size;
    // Takes the packet and hands it back blank, also on failure; a write error is not reported here.
    av_interleaved_write_frame(session_->output.get(), pkt);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Sound.

ResultCode EncoderImpl::AddAudio(const int16_t* samples, int32_t bytes, int32_t, int32_t) {
  return Guarded<ResultCode>(NotInitialized, [&]() -> ResultCode {
    if (!config_.has_audio) return Ok;
    platform::MutexLock hold(lock_);
    if (!session_) return NotInitialized;
    return AddAudioImpl(samples, bytes);
  });
}

ResultCode EncoderImpl::AddAudioImpl(const int16_t* samples, int32_t bytes) {
  OutputSession& s = *session_;
  if (samples == nullptr || bytes <= 0) return Ok;
  const int32_t channels = config_.channels;
  // The host's sound is in the encoded format when the converter's input equals it.
  const bool convert = !(config_.converter_input_channels == channels &&
                         config_.converter_input_rate == config_.sample_rate);
  if (convert && !converter_) return NotInitialized;  // no converter since Close or a failed set-up
  const int32_t in_channels = convert ? config_.converter_input_channels : channels;
  const size_t in_frame_bytes = 2 * static_cast<size_t>(in_channels);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(samples);
  size_t left = static_cast<size_t>(bytes);
  // Sound is one continuous run of bytes, whatever the calls' sizes: a sample frame that the last call
  // ended inside is completed from this call's first bytes. (A change of input format drops it.)
  std::vector<uint8_t>& partial = s.partial_sample_frame;
  if (s.partial_frame_bytes != in_frame_bytes) partial.clear();
  s.partial_frame_bytes = in_frame_bytes;
  if (!partial.empty()) {
    const size_t take = std::min(in_frame_bytes - partial.size(), left);
    partial.insert(partial.end(), in, in + take);
    in += take;
    left -= take;
    if (partial.size() < in_frame_bytes) return Ok;
    EncodeSound(partial.data(), 1, convert);
    partial.clear();
  }
  const size_t frames = left / in_frame_bytes;
  if (frames > 0) EncodeSound(in, static_cast<int32_t>(frames), convert);
  partial.assign(in + frames * in_frame_bytes, in + left);
  return Ok;
}

// Converts (when `convert`), scales by the volume and encodes `frames` whole sample frames of the host's
// sound, in pieces that fit the conversion buffer after conversion.
void EncoderImpl::EncodeSound(const uint8_t* in, int32_t frames, bool convert) {
  OutputSession& s = *session_;
  const int32_t channels = config_.channels;
  const int32_t in_channels = convert ? config_.converter_input_channels : channels;
  const int32_t in_frame_bytes = 2 * in_channels;
  const int32_t out_capacity = static_cast<int32_t>(s.sound_conversion.size()) / (2 * channels);
  int32_t piece_frames = static_cast<int32_t>(s.sound_conversion.size()) / in_frame_bytes;
  if (convert) {
    while (piece_frames > 1 && swr_get_out_samples(converter_.get(), piece_frames) > out_capacity) piece_frames /= 2;
  }
  int32_t frames_left = frames;
  while (frames_left > 0) {
    const int32_t n = std::min(frames_left, piece_frames);
    const uint8_t* sound = in;
    int32_t sound_bytes = n * in_frame_bytes;
    if (convert) {
      uint8_t* out = s.sound_conversion.data();
      const int got = swr_convert(converter_.get(), &out, out_capacity, &in, n);
      sound = s.sound_conversion.data();
      sound_bytes = got > 0 ? got * 2 * channels : 0;
    } else if (config_.volume != 256) {
      // The host's buffer is read-only to us: scaled in a copy.
      std::memcpy(s.sound_conversion.data(), in, static_cast<size_t>(sound_bytes));
      sound = s.sound_conversion.data();
    }
    if (config_.volume != 256 && sound_bytes > 0) {
      ApplyVolume(reinterpret_cast<int16_t*>(s.sound_conversion.data()), static_cast<size_t>(sound_bytes / 2),
                  config_.volume);
    }
    if (sound_bytes > 0) EncodeSoundPiece(sound, sound_bytes);
    in += static_cast<ptrdiff_t>(n) * in_frame_bytes;
    frames_left -= n;
  }
}

void EncoderImpl::EncodeSoundPiece(const uint8_t* sound, int32_t bytes) {
  OutputSession& s = *session_;
  const int32_t channels = s.audio_ctx->ch_layout.nb_channels;
  const int32_t frame_size = s.audio_ctx->frame_size;
  if (frame_size > 1) {
    // Fixed-size encoder frames; what is short of a frame waits in the FIFO for the next call.
    if (av_fifo_write(s.fifo.get(), sound, static_cast<size_t>(bytes)) < 0) return;
    const size_t frame_bytes = static_cast<size_t>(frame_size) * 2 * static_cast<size_t>(channels);
    std::vector<uint8_t>& staging = s.audio_output;
    if (staging.size() < frame_bytes) staging.resize(frame_bytes);
    while (av_fifo_can_read(s.fifo.get()) >= frame_bytes) {
      av_fifo_read(s.fifo.get(), staging.data(), frame_bytes);
      EncodeSoundFrame(staging.data(), frame_size);
    }
    return;
  }
  // The PCM family takes any amount: the whole piece, in parts whose output fits the output buffer.
  const int32_t frame_bytes = 2 * channels;
  int32_t part = bytes;
  while (PcmOutputSize(s.audio_ctx->codec_id, part) > kAudioOutputBytes) part /= 2;
  part -= part % frame_bytes;
  if (part <= 0) part = frame_bytes;
  for (int32_t done = 0; done + frame_bytes <= bytes;) {
    const int32_t n = std::min(part, bytes - done);
    EncodeSoundFrame(sound + done, n / frame_bytes);
    done += n - n % frame_bytes;
  }
}

void EncoderImpl::EncodeSoundFrame(const uint8_t* sound, int32_t samples_per_channel) {
  OutputSession& s = *session_;
  if (samples_per_channel <= 0) return;
  AVCodecContext* ctx = s.audio_ctx.get();
  AVFrame* frame = s.audio_frame.get();
  av_frame_unref(frame);
  frame->nb_samples = samples_per_channel;
  frame->format = ctx->sample_fmt;
  frame->sample_rate = ctx->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0) return;
  if (av_frame_get_buffer(frame, 0) < 0) return;
  if (s.sample_format_converter) {
    swr_convert(s.sample_format_converter.get(), frame->data, samples_per_channel, &sound, samples_per_channel);
  } else {
    std::memcpy(frame->data[0], sound,
                static_cast<size_t>(samples_per_channel) * 2 * static_cast<size_t>(ctx->ch_layout.nb_channels));
  }
  // Current encoders need every frame's time: the samples handed over since Open.
  frame->pts = s.audio_samples_sent;
  s.audio_samples_sent += samples_per_channel;
  SendAndWrite(ctx, s.audio_stream, frame);
}

// ---------------------------------------------------------------------------------------------------------
// Closing.

// Whatever the encoders still hold is written before the trailer: the pictures kept for reordering or
// look-ahead, the sound in the converter and the FIFO.
void EncoderImpl::Drain() {
  OutputSession& s = *session_;
  if (s.video_ctx) SendAndWrite(s.video_ctx.get(), s.video_stream, nullptr);
  if (s.audio_ctx) {
    const int32_t channels = s.audio_ctx->ch_layout.nb_channels;
    const size_t frame_bytes = 2 * static_cast<size_t>(channels);
    const bool convert = !(config_.converter_input_channels == config_.channels &&
                           config_.converter_input_rate == config_.sample_rate);
    if (convert && converter_) {
      const int32_t capacity = static_cast<int32_t>(s.sound_conversion.size() / frame_bytes);
      uint8_t* out = s.sound_conversion.data();
      const int got = swr_convert(converter_.get(), &out, capacity, nullptr, 0);
      if (got > 0) {
        if (config_.volume != 256) {
          ApplyVolume(reinterpret_cast<int16_t*>(out), static_cast<size_t>(got) * channels, config_.volume);
        }
        EncodeSoundPiece(out, got * static_cast<int32_t>(frame_bytes));
      }
    }
    const int32_t frame_size = s.audio_ctx->frame_size;
    const size_t left = s.fifo ? av_fifo_can_read(s.fifo.get()) : 0;
    if (frame_size > 1 && left >= frame_bytes) {
      const int32_t frames = static_cast<int32_t>(left / frame_bytes);
      std::vector<uint8_t> last(static_cast<size_t>(frame_size) * frame_bytes, 0);
      av_fifo_read(s.fifo.get(), last.data(), static_cast<size_t>(frames) * frame_bytes);
      // A short last frame where the encoder takes one, else one padded with silence.
      const bool small_last = s.audio_ctx->codec->capabilities &
                              (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      EncodeSoundFrame(last.data(), small_last ? frames : frame_size);
    }
    SendAndWrite(s.audio_ctx.get(), s.audio_stream, nullptr);
  }
}

void EncoderImpl::Close() {
  GuardedVoid([&] { CloseImpl(); });
}

void EncoderImpl::CloseImpl() {
  if (!session_) return;
  // Drained first, so that nothing held back is lost; then the trailer.
  Drain();
  av_write_trailer(session_->output.get());
  // The session goes with everything it holds, the fitter too. The converter is made anew only by
  // SetAudioParams or SetAudioInput.
  session_.reset();
  converter_.reset();
  config_.rc_override_text.reset();
  config_.intra_matrix.reset();
  config_.inter_matrix.reset();
}

}  // namespace vexlo
