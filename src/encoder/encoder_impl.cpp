// The Encoder's configuration: creation, the choice of encoders and container, video and sound
// parameters, the getters. Runs on the host's thread; none of these operations takes the lock.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/devices.h"
#include "encoder/encoder.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace vexlo {
namespace {

struct Alias {
  const char* requested;
  const char* used;
};
// Requested encoder names and the names FFmpeg uses for them.
constexpr Alias kEncoderAliases[] = {
    {"aac", "libfaac"},      {"x264", "libx264"},     {"h264", "libx264"}, {"mp3", "libmp3lame"},
    {"amr_nb", "libamr_nb"}, {"amr_wb", "libamr_wb"}, {"xvid", "mpeg4"},
};

bool IsThreadedVideoCodec(AVCodecID id) {
  // XviD has no id of its own in this FFmpeg: libxvid is an MPEG-4 encoder.
  return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG4 ||
         id == AV_CODEC_ID_H264;
}

}  // namespace

EncoderImpl::EncoderImpl(const char* file_name) : file_name_(file_name ? file_name : "") {
  static constexpr AVMediaType kKinds[5] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                            AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};
  for (int i = 0; i < 5; ++i) {
    codec_holders_[i].reset(avcodec_alloc_context3(nullptr));
    if (!codec_holders_[i]) throw std::bad_alloc();
    codec_holders_[i]->codec_type = kKinds[i];
  }
  format_holder_.reset(avformat_alloc_context());
  if (!format_holder_) throw std::bad_alloc();
}

EncoderImpl::~EncoderImpl() {
  if (session_) CloseImpl();
}

const AVCodec* EncoderImpl::FindEncoder(const char* name, AVMediaType kind) const {
  if (name == nullptr || *name == '\0') return nullptr;
  const char* used = name;
  for (const Alias& a : kEncoderAliases) {
    if (std::strcmp(a.requested, name) == 0) {
      used = a.used;
      break;
    }
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(used);
  // An alias may name an encoder this FFmpeg was built without ("aac" used to mean libfaac); the
  // requested name itself may still be one (FFmpeg's own "aac").
  if (codec == nullptr && used != name) codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr || codec->type != kind) return nullptr;
  return codec;
}

ResultCode EncoderImpl::SetVideoCodec(const char* name) {
  return Guarded<ResultCode>(CodecUnsupported, [&]() -> ResultCode {
    const AVCodec* codec = FindEncoder(name, AVMEDIA_TYPE_VIDEO);
    if (codec == nullptr) return CodecUnsupported;
    config_.video_codec = codec;
    config_.video_codec_id = codec->id;
    if (codec->pix_fmts != nullptr) config_.pixel_format = codec->pix_fmts[0];
    config_.has_video = 1;
    // The count alternates for an encoder outside the threaded list: 1, and 2 when it is chosen again
    // right after. Hosts see this count, so it is kept as it is (the configuration tests pin it).
    config_.thread_count = (config_.thread_count <= 1 || IsThreadedVideoCodec(codec->id)) ? 2 : 1;
    return Ok;
  });
}

ResultCode EncoderImpl::SetAudioCodec(const char* name) {
  return Guarded<ResultCode>(CodecUnsupported, [&]() -> ResultCode {
    const AVCodec* codec = FindEncoder(name, AVMEDIA_TYPE_AUDIO);
    if (codec == nullptr) return CodecUnsupported;
    config_.audio_codec = codec;
    config_.audio_codec_id = codec->id;
    config_.has_audio = 1;
    return Ok;
  });
}

ResultCode EncoderImpl::SetOutputFormat(const char* short_name) {
  return Guarded<ResultCode>(FormatNotSupported, [&]() -> ResultCode {
    // A failed choice drops an earlier one.
    config_.container = (short_name && *short_name) ? av_guess_format(short_name, nullptr, nullptr) : nullptr;
    // A name no container has may be a device's (devices are registered on first need).
    if (config_.container == nullptr && short_name && *short_name) {
      RegisterDevices();
      config_.container = av_guess_format(short_name, nullptr, nullptr);
    }
    if (config_.container == nullptr) return FormatNotSupported;
    if (config_.audio_codec_id == AV_CODEC_ID_NONE) {
      config_.audio_codec_id = config_.container->audio_codec;
      config_.audio_codec = nullptr;
      config_.has_audio = 1;
    }
    if (config_.video_codec_id == AV_CODEC_ID_NONE) {
      config_.video_codec_id = config_.container->video_codec;
      config_.video_codec = nullptr;
      config_.has_video = 1;
    }
    return Ok;
  });
}

ResultCode EncoderImpl::EnsureConverter(int32_t input_channels, int32_t input_rate) {
  // The same input keeps the converter, unless the output it was made for has changed since (a
  // converter that still produced the earlier format would corrupt the sound).
  if (converter_ && config_.converter_input_channels == input_channels && config_.converter_input_rate == input_rate) {
    const bool same = converter_output_rate_ == config_.sample_rate && converter_output_channels_ == config_.channels;
    if (same) return Ok;
  }
  converter_.reset();
  // The same mixing as the AudioResample's: mono reaches both sides at full level.
  converter_ = MakeSoundConverter(input_channels, input_rate, config_.channels, config_.sample_rate);
  if (!converter_) return MemoryError;
  converter_output_rate_ = config_.sample_rate;
  converter_output_channels_ = config_.channels;
  config_.converter_input_channels = input_channels;
  config_.converter_input_rate = input_rate;
  return Ok;
}

ResultCode EncoderImpl::SetAudioParams(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t input_rate,
                                       int32_t input_channels) {
  return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
    if (config_.audio_codec_id == AV_CODEC_ID_NONE) return Ok;
    config_.sample_rate = sample_rate;
    config_.channels = channels;
    config_.audio_bit_rate = bit_rate;
    return EnsureConverter(input_channels, input_rate);
  });
}

ResultCode EncoderImpl::SetAudioInput(int32_t input_rate, int32_t input_channels) {
  return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
    if (config_.audio_codec_id == AV_CODEC_ID_NONE) return Ok;
    return EnsureConverter(input_channels, input_rate);
  });
}

ResultCode EncoderImpl::SetVideoParams(int32_t width, int32_t height, int32_t bit_rate, double frame_rate,
                                       int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                       int32_t crop_left, int32_t crop_right, int32_t crop_top, int32_t crop_bottom,
                                       int32_t pad_left, int32_t pad_right, int32_t pad_top, int32_t pad_bottom) {
  return Guarded<ResultCode>(CodecUnsupported, [&]() -> ResultCode {
    if (config_.video_codec_id == AV_CODEC_ID_NONE) return CodecUnsupported;
    config_.destination_width = width;
    config_.destination_height = height;
    config_.video_bit_rate = bit_rate;
    config_.source_width = source_width;
    config_.source_height = source_height;
    config_.source_type = source_type;
    config_.margins = {crop_left, crop_right, crop_top, crop_bottom, pad_left, pad_right, pad_top, pad_bottom};
    // Made once per Encoder; impossible sizes leave the default size.
    if (!video_output_) {
      const int64_t wanted = 4LL * width * height;
      if (width > 0 && height > 0 && wanted > static_cast<int64_t>(config_.video_output_size) && wanted <= INT32_MAX) {
        config_.video_output_size = static_cast<size_t>(wanted);
      }
      video_output_.reset(static_cast<uint8_t*>(av_mallocz(config_.video_output_size)));
      if (!video_output_) throw std::bad_alloc();
    }
    // The three-decimal text is what the frame-rate parser is given (29.97 becomes 2997/100), with
    // '.' whatever the host's locale.
    platform::ClassicNumbers classic;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", frame_rate);
    AVRational rate{0, 1};
    if (av_parse_video_rate(&rate, text) < 0 || rate.num <= 0 || rate.den <= 0) {
      rate = av_d2q(frame_rate, 0x7fffffff);
    }
    config_.frame_rate_num = rate.num;
    config_.frame_rate_den = rate.den;
    // The frame duration comes from the number itself, not from the fraction.
    config_.frame_duration = 1.0 / frame_rate;
    config_.has_frame_duration = true;
    return Ok;
  });
}

ResultCode EncoderImpl::SetVideoSource(int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                       int32_t /*unused*/, int32_t crop_left, int32_t crop_right, int32_t crop_top,
                                       int32_t crop_bottom, int32_t pad_left, int32_t pad_right, int32_t pad_top,
                                       int32_t pad_bottom) {
  return Guarded<ResultCode>(EncoderGenericError, [&]() -> ResultCode {
    return SetVideoSourceImpl(source_width, source_height, source_type,
                              {crop_left, crop_right, crop_top, crop_bottom, pad_left, pad_right, pad_top, pad_bottom});
  });
}

ResultCode EncoderImpl::SetVideoSourceImpl(int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                           const std::array<int32_t, 8>& margins) {
  if (config_.video_codec_id == AV_CODEC_ID_NONE) return Ok;
  // The new fitter is made before anything is stored, so that a refusal while open changes nothing.
  auto fitter = std::make_unique<EncoderUtilityImpl>();
  const AVCodecContext* open_video = session_ ? session_->video_ctx.get() : nullptr;
  const AVPixelFormat target = open_video ? open_video->pix_fmt : config_.pixel_format;
  fitter->SetTargetLayout(target);
  const bool ok = fitter->Init(config_.destination_width, config_.destination_height, source_width, source_height,
                               source_type, config_.keep_aspect != 0, margins[0], margins[1], margins[2], margins[3],
                               margins[4], margins[5], margins[6], margins[7]);
  // While open the encoder's frame size is fixed: a fitter that produces another size (or none) would
  // hand the encoder pictures it cannot take, so it is refused and the old fitter stays.
  if (open_video &&
      (!ok || fitter->GetOutputWidth() != open_video->width || fitter->GetOutputHeight() != open_video->height)) {
    return EncoderGenericError;
  }
  config_.source_width = source_width;
  config_.source_height = source_height;
  config_.source_type = source_type;
  config_.margins = margins;
  EncoderUtilityImpl& made = *fitter;
  (session_ ? session_->fitter : fitter_) = std::move(fitter);
  // With no pixel layout chosen yet, the encoder is given the source's.
  if (config_.pixel_format == AV_PIX_FMT_NONE) config_.pixel_format = made.GetSourceLayout();
  return ok ? Ok : EncoderGenericError;
}

ResultCode EncoderImpl::Reserved5(int32_t, int32_t, int32_t, int32_t) { return Ok; }
ResultCode EncoderImpl::Reserved6(int32_t, int32_t, int32_t, int32_t, int32_t) { return Ok; }

int32_t EncoderImpl::GetWidth() { return Fitter() ? Fitter()->GetOutputWidth() : 0; }
int32_t EncoderImpl::GetHeight() { return Fitter() ? Fitter()->GetOutputHeight() : 0; }
int32_t EncoderImpl::GetVideoBitRate() { return config_.video_bit_rate; }
double EncoderImpl::GetFrameRate() {
  return config_.frame_rate_den == 0 ? 0.0 : static_cast<double>(config_.frame_rate_num) / config_.frame_rate_den;
}
int64_t EncoderImpl::GetBytesEncoded() { return bytes_encoded_; }

}  // namespace vexlo
