// Open: the output context, the video and audio streams with their encoders, the remembered options,
// the fitter, the output file and the container header. Runs on the host's thread without the lock.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "encoder/encoder.h"

extern "C" {
#include <libavutil/fifo.h>
}

namespace vexlo {
namespace {

constexpr size_t kMaxOptionText = 255;
constexpr int kQuantiserToLambda = FF_QP2LAMBDA;  // 118 lambda units a quantiser step
constexpr size_t kSoundConversionBytes = 262144;
constexpr size_t kAudioOutputBytes = 524288;
constexpr size_t kFifoBytes = 262144;

// An option's current value on `holder` as text, as the options are carried from holder to context.
bool ReadOptionText(void* holder, const char* name, std::string* text) {
  uint8_t* raw = nullptr;
  if (av_opt_get(holder, name, 0, &raw) < 0 || raw == nullptr) return false;
  ff::AvPtr<uint8_t> owned(raw);
  *text = reinterpret_cast<const char*>(raw);
  if (text->size() > kMaxOptionText) text->resize(kMaxOptionText);
  return true;
}

// "start,end,q/start,end,q/...": q > 0 is a quantiser, q <= 0 a quality factor of -q/100.
bool ParseRcOverride(const std::string& text, std::vector<RcOverride>* entries) {
  bool ok = true;
  const char* p = text.c_str();
  while (*p != '\0') {
    int start = 0, end = 0, q = 0;
    if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) ok = false;
    RcOverride e{};
    e.start_frame = start;
    e.end_frame = end;
    if (q > 0) {
      e.qscale = q;
      e.quality_factor = 1.0f;
    } else {
      e.qscale = 0;
      e.quality_factor = static_cast<float>(-q / 100.0);
    }
    entries->push_back(e);
    p = std::strchr(p, '/');
    if (p == nullptr) break;
    ++p;
  }
  return ok;
}

// The listed rate nearest to `rate`, compared exactly; among equal errors the earlier entry stays.
AVRational NearestListedRate(const AVRational* listed, AVRational rate) {
  AVRational best{0, 0};
  AVRational best_error{0x7fffffff, 1};
  for (const AVRational* r = listed; r->den != 0; ++r) {
    AVRational error = av_sub_q(rate, *r);
    if (error.num < 0) error.num = -error.num;
    if (static_cast<int64_t>(error.num) * best_error.den < static_cast<int64_t>(best_error.num) * error.den) {
      best_error = error;
      best = *r;
    }
  }
  return best;
}

bool ListsPixelFormat(const AVCodec* codec, AVPixelFormat format) {
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

// s16 when the encoder takes it (no conversion per frame), else its first format.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec) {
  if (codec == nullptr || codec->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
  return codec->sample_fmts[0];
}

const AVCodec* EncoderFor(const AVCodec* chosen, AVCodecID id) {
  if (chosen != nullptr && chosen->id == id) return chosen;
  return avcodec_find_encoder(id);
}

ff::AvPtr<uint16_t> CopyMatrix(const std::array<uint16_t, 64>& m) {
  // The codec context frees its matrices itself, so it gets a copy of its own.
  ff::AvPtr<uint16_t> copy(static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64)));
  if (copy) std::memcpy(copy.get(), m.data(), sizeof(uint16_t) * 64);
  return copy;
}

ff::DictPtr ToDictionary(const std::map<std::string, std::string>& options) {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : options) av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return ff::DictPtr(dict);
}

bool CopyCodedSideData(const AVCodecContext& encoder, AVStream* stream) {
  for (int i = 0; i < encoder.nb_coded_side_data; ++i) {
    const AVPacketSideData& sd = encoder.coded_side_data[i];
    uint8_t* copy = av_stream_new_side_data(stream, sd.type, sd.size);
    if (copy == nullptr) return false;
    std::memcpy(copy, sd.data, sd.size);
  }
  return true;
}

}  // namespace

OutputSession::~OutputSession() {
  const bool remove = file_opened && !header_written;
  output.reset();  // closes the file
  if (remove) std::remove(file_name.c_str());
}

ResultCode EncoderImpl::Open() {
  return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
    if (session_) return AlreadyInitialized;
    // Remembered options go from holder to context as text, and the defaults through SetOption.
    platform::ClassicNumbers classic;
    auto session = std::make_unique<OutputSession>(file_name_);
    ResultCode result = MemoryError;
    try {
      result = OpenSession(*session);
    } catch (...) {
      result = MemoryError;
    }
    if (result != Ok) {
      // What the failed Open made goes with its session, a begun file too; the fitter it made stays
      // until the next Open or SetVideoSource.
      if (session->fitter) fitter_ = std::move(session->fitter);
      return result;
    }
    fitter_.reset();
    session_ = std::move(session);
    return Ok;
  });
}

ResultCode EncoderImpl::OpenSession(OutputSession& s) {
  // The container: the chosen one, or the one the file name suggests.
  const AVOutputFormat* container = config_.container;
  if (container == nullptr) container = av_guess_format(nullptr, file_name_.c_str(), nullptr);
  if (container == nullptr) return FormatNotSupported;
  config_.container = container;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, container, nullptr, file_name_.c_str()) < 0 || raw == nullptr) {
    return MemoryError;
  }
  s.output.reset(raw);
  if (!config_.has_video && !config_.has_audio) return NoMediaStream;
  // A kind that a container turned on without an encoder of its own has none to open.
  if ((config_.has_video && config_.video_codec_id == AV_CODEC_ID_NONE) ||
      (config_.has_audio && config_.audio_codec_id == AV_CODEC_ID_NONE)) {
    return CodecUnsupported;
  }
  // Without SetVideoParams or sound parameters there is nothing to build a stream from.
  if (config_.has_video &&
      (config_.destination_width <= 0 || config_.destination_height <= 0 || !config_.has_frame_duration ||
       config_.frame_rate_num <= 0 || config_.frame_rate_den <= 0)) {
    return NotInitialized;
  }
  if (config_.has_audio && (config_.sample_rate <= 0 || config_.channels <= 0)) return NotInitialized;
  ResultCode result = Ok;
  if (config_.has_video) result = SetupVideoStream(s);
  if (result == Ok && config_.has_audio) result = SetupAudioStream(s);
  if (result != Ok) return result;
  s.video_stream_index = config_.has_video ? 0 : -1;
  if (!config_.has_video) s.video_stream = nullptr;
  s.audio_stream_index = config_.has_audio ? static_cast<int32_t>(s.output->nb_streams) - 1 : -1;
  if (!config_.has_audio) s.audio_stream = nullptr;
  WriteOutputFields(s);
  if (!(container->flags & AVFMT_NOFILE)) {
    if (avio_open(&s.output->pb, file_name_.c_str(), AVIO_FLAG_WRITE) < 0) return FileOpenError;
    s.file_opened = true;
  }
  // Preload and maximum delay in microseconds, from the 32-bit values (0.7 gives 699,999).
  const int32_t preload_us = static_cast<int32_t>(static_cast<double>(config_.mux_preload) * 1000000.0);
  const int32_t max_delay_us = static_cast<int32_t>(static_cast<double>(config_.mux_max_delay) * 1000000.0);
  s.output->max_delay = max_delay_us;
  if (container->priv_class != nullptr) {
    // The muxer's own options: those the host set, kept since or waiting for the container that the
    // file name settles; one this muxer does not know, or a value it refuses, is dropped as an unknown
    // option is. Then the preload and the loop count, which became options of the muxers that have them.
    const AVClass* cls = container->priv_class;
    auto knows = [&](const char* name) {
      return av_opt_find(&cls, name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ);
    };
    void* muxer = s.output->priv_data;
    for (const auto& [name, value] : private_options_[static_cast<int>(PrivateScope::Container)]) {
      if (knows(name.c_str())) av_opt_set(muxer, name.c_str(), value.c_str(), 0);
    }
    if (knows("preload")) av_opt_set_int(muxer, "preload", preload_us, 0);
    const AVOption* loop = knows("loop");
    if (loop != nullptr && loop->min <= -1) av_opt_set_int(muxer, "loop", -1, 0);
  }
  // Container-level options the host set, carried from the format holder as text.
  for (const auto& entry : remembered_) {
    const char* name = entry.first.c_str();
    std::string text;
    if (av_opt_find(format_holder_.get(), name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0) != nullptr &&
        ReadOptionText(format_holder_.get(), name, &text)) {
      av_opt_set(s.output.get(), name, text.c_str(), 0);
    }
  }
  // The encoders, with the private options remembered for them.
  AVCodecContext* contexts[2] = {s.video_ctx.get(), s.audio_ctx.get()};
  const AVCodec* codecs[2] = {config_.has_video ? EncoderFor(config_.video_codec, config_.video_codec_id) : nullptr,
                              config_.has_audio ? EncoderFor(config_.audio_codec, config_.audio_codec_id) : nullptr};
  AVStream* streams[2] = {s.video_stream, s.audio_stream};
  for (int i = 0; i < 2; ++i) {
    if (contexts[i] == nullptr) continue;
    if (codecs[i] == nullptr) return CodecUnsupported;
    AVDictionary* codec_dict = ToDictionary(private_options_[i]).release();
    const int rc = avcodec_open2(contexts[i], codecs[i], &codec_dict);
    ff::DictPtr left_over(codec_dict);
    if (rc < 0) return CodecUnsupported;
    if (avcodec_parameters_from_context(streams[i]->codecpar, contexts[i]) < 0) return MemoryError;
    // The parameters do not carry what the encoder declares of its stream (its buffer size and
    // maximum rate above all), and muxers size their buffers and rates from it: without it an MPEG
    // program stream falls back to defaults that disc players refuse.
    if (!CopyCodedSideData(*contexts[i], streams[i])) return MemoryError;
    streams[i]->time_base = contexts[i]->time_base;
  }
  // Sound buffers; encoders that take another sample format get each frame converted.
  if (config_.has_audio) {
    s.sound_conversion.assign(kSoundConversionBytes, 0);
    s.audio_output.assign(kAudioOutputBytes, 0);
    s.fifo.reset(av_fifo_alloc2(kFifoBytes, 1, AV_FIFO_FLAG_AUTO_GROW));
    if (!s.fifo) return MemoryError;
    AVCodecContext* audio = s.audio_ctx.get();
    if (audio->sample_fmt != AV_SAMPLE_FMT_S16) {
      SwrContext* swr = nullptr;
      if (swr_alloc_set_opts2(&swr, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &audio->ch_layout,
                              AV_SAMPLE_FMT_S16, audio->sample_rate, 0, nullptr) < 0) {
        return MemoryError;
      }
      s.sample_format_converter.reset(swr);
      if (swr_init(swr) < 0) return MemoryError;
    }
    s.audio_frame.reset(av_frame_alloc());
    if (!s.audio_frame) return MemoryError;
  }
  s.video_frame.reset(av_frame_alloc());
  s.packet.reset(av_packet_alloc());
  if (!s.video_frame || !s.packet) return MemoryError;
  if (s.video_ctx) {
    const AVCodecContext* video = s.video_ctx.get();
    const int bytes = av_image_get_buffer_size(video->pix_fmt, video->width, video->height,
                                               OutputSession::kPictureAlign);
    if (bytes <= 0) return CodecUnsupported;
    // Room after the last row for encoders that read whole SIMD words.
    s.video_pool.reset(av_buffer_pool_init(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
    if (!s.video_pool) return MemoryError;
  }
  if (avformat_write_header(s.output.get(), nullptr) < 0) return FileWriteError;
  // From here on the file is kept: the session no longer removes it when it goes.
  s.header_written = true;
  s.last_video_frame_index = -1;
  s.audio_samples_sent = 0;
  return Ok;
}

ResultCode EncoderImpl::MakeFitter(OutputSession& s, AVPixelFormat target_layout) {
  s.fitter = std::make_unique<EncoderUtilityImpl>();
  s.fitter->SetTargetLayout(target_layout);
  const auto& m = config_.margins;
  const bool ok = s.fitter->Init(config_.destination_width, config_.destination_height, config_.source_width,
                                 config_.source_height, config_.source_type, config_.keep_aspect != 0, m[0], m[1], m[2],
                                 m[3], m[4], m[5], m[6], m[7]);
  return ok ? Ok : EncoderGenericError;
}

void EncoderImpl::ApplyRememberedOptions(void* target, void* holder, int flags) const {
  for (const auto& entry : remembered_) {
    const char* name = entry.first.c_str();
    std::string text;
    if (av_opt_find(holder, name, nullptr, flags, 0) != nullptr && ReadOptionText(holder, name, &text)) {
      av_opt_set(target, name, text.c_str(), 0);
    }
  }
}

ResultCode EncoderImpl::SetupVideoStream(OutputSession& s) {
  ResultCode result = Ok;
  s.video_stream = avformat_new_stream(s.output.get(), nullptr);
  if (s.video_stream == nullptr) return MemoryError;
  s.video_stream->id = static_cast<int>(s.output->nb_streams) - 1;
  // The context is made for the encoder, so that it starts from the video defaults.
  const AVCodec* codec = EncoderFor(config_.video_codec, config_.video_codec_id);
  s.video_ctx.reset(avcodec_alloc_context3(codec));
  if (!s.video_ctx) return MemoryError;
  AVCodecContext* ctx = s.video_ctx.get();
  AVCodecContext* holder = codec_holders_[0].get();
  ctx->thread_count = config_.thread_count;
  if (config_.video_codec_tag != 0) ctx->codec_tag = config_.video_codec_tag;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  // The holder gets the flags too, so that a remembered "flags" option applied below keeps them.
  const int mode = config_.video_global_header;
  if ((mode & 1) || (mode == 0 && (config_.container->flags & AVFMT_GLOBALHEADER))) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (mode & 2) {
    ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    holder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
  ctx->codec_id = config_.video_codec_id;
  // Rate-control defaults unless the host set them, then every remembered video option.
  const int video_enc = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
  // A default that an earlier Open set counts as not set: kept, it would hold the rates at the earlier
  // bit rate, which MPEG encoders then refuse to open with.
  auto noted = [&](const char* name) {
    return remembered_.count(name) != 0 && own_defaults_.count(name) == 0 &&
           av_opt_find(holder, name, nullptr, video_enc, 0) != nullptr;
  };
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%d", config_.video_bit_rate);
  setting_defaults_ = true;
  for (const char* name : {"maxrate", "minrate", "bufsize"}) {
    if (!noted(name)) SetOption(name, rate_text);
  }
  if (config_.video_codec_id == AV_CODEC_ID_H264) {
    if (!noted("qmax")) SetOption("qmax", "51");
    if (!noted("qmin")) SetOption("qmin", "2");
    if (!noted("rc_eq")) SetOption("rc_eq", "blurCplx^(1-qComp)");
  }
  setting_defaults_ = false;
  ApplyRememberedOptions(ctx, holder, video_enc);
  // The host's bit rate and frame rate win over the remembered options.
  ctx->bit_rate = config_.video_bit_rate;
  ctx->time_base = AVRational{config_.frame_rate_den, config_.frame_rate_num};
  // Encoders with a rate table refuse any other rate.
  if (codec != nullptr && codec->supported_framerates != nullptr) {
    const AVRational best = NearestListedRate(codec->supported_framerates,
                                              AVRational{config_.frame_rate_num, config_.frame_rate_den});
    if (best.den != 0) ctx->time_base = av_inv_q(best);
  }
  ctx->framerate = av_inv_q(ctx->time_base);
  // The fitter settles the frame size; a host that chose no pixel layout gets the source's.
  if (MakeFitter(s, config_.pixel_format) != Ok) result = EncoderGenericError;
  if (config_.pixel_format == AV_PIX_FMT_NONE) config_.pixel_format = s.fitter->GetSourceLayout();
  ctx->width = s.fitter->GetOutputWidth();
  ctx->height = s.fitter->GetOutputHeight();
  // The host gives the shape of the whole frame; the stream carries the shape of one pixel.
  if (config_.frame_aspect_ratio != 0.0f && ctx->width > 0) {
    ctx->sample_aspect_ratio = av_d2q(static_cast<double>(config_.frame_aspect_ratio) * ctx->height / ctx->width, 255);
  } else {
    ctx->sample_aspect_ratio = AVRational{0, 1};
  }
  s.video_stream->sample_aspect_ratio = ctx->sample_aspect_ratio;
  // The fitter must produce what the encoder takes.
  ctx->pix_fmt = config_.pixel_format;
  if (codec != nullptr && codec->pix_fmts != nullptr && !ListsPixelFormat(codec, ctx->pix_fmt)) {
    ctx->pix_fmt = codec->pix_fmts[0];
    if (MakeFitter(s, ctx->pix_fmt) != Ok) result = EncoderGenericError;
  }
  if (config_.intra_only) ctx->gop_size = 0;
  // A fixed quantiser comes in quantiser steps; the encoder takes it in lambda units.
  s.video_quality = 0.0f;
  if (config_.fixed_qscale != 0.0f) {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    s.video_quality = config_.fixed_qscale * kQuantiserToLambda;
    ctx->global_quality = static_cast<int>(s.video_quality);
  }
  if (config_.intra_matrix) ctx->intra_matrix = CopyMatrix(*config_.intra_matrix).release();
  if (config_.inter_matrix) ctx->inter_matrix = CopyMatrix(*config_.inter_matrix).release();
  ctx->max_qdiff = config_.max_qdiff;
  // The context frees the list itself.
  if (config_.rc_override_text) {
    std::vector<RcOverride> entries;
    if (!ParseRcOverride(*config_.rc_override_text, &entries)) result = FormatNotSupported;
    if (!entries.empty()) {
      auto* list = static_cast<RcOverride*>(av_malloc_array(entries.size(), sizeof(RcOverride)));
      if (list == nullptr) return MemoryError;
      std::memcpy(list, entries.data(), entries.size() * sizeof(RcOverride));
      ctx->rc_override = list;
      ctx->rc_override_count = static_cast<int>(entries.size());
    }
  }
  // A rate buffer with no starting fill given starts three quarters full.
  if (ctx->rc_initial_buffer_occupancy == 0) {
    ctx->rc_initial_buffer_occupancy = static_cast<int>(static_cast<int64_t>(ctx->rc_buffer_size) * 3 / 4);
  }
  // The host gives the DC precision in bits; the context counts the bits beyond 8.
  ctx->intra_dc_precision = config_.intra_dc_precision - 8;
  ctx->strict_std_compliance = config_.strictness;
  if (config_.do_psnr) ctx->flags |= AV_CODEC_FLAG_PSNR;
  return result;
}

ResultCode EncoderImpl::SetupAudioStream(OutputSession& s) {
  s.audio_stream = avformat_new_stream(s.output.get(), nullptr);
  if (s.audio_stream == nullptr) return MemoryError;
  s.audio_stream->id = static_cast<int>(s.output->nb_streams) - 1;
  const AVCodec* codec = EncoderFor(config_.audio_codec, config_.audio_codec_id);
  s.audio_ctx.reset(avcodec_alloc_context3(codec));
  if (!s.audio_ctx) return MemoryError;
  AVCodecContext* ctx = s.audio_ctx.get();
  AVCodecContext* holder = codec_holders_[1].get();
  ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  ctx->strict_std_compliance = config_.strictness;
  if (config_.audio_codec_tag != 0) ctx->codec_tag = config_.audio_codec_tag;
  // Remembered audio options first: the fields set below win over them.
  ApplyRememberedOptions(ctx, holder, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  ctx->codec_id = config_.audio_codec_id;
  if (config_.container->flags & AVFMT_GLOBALHEADER) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  ctx->bit_rate = config_.audio_bit_rate;
  ctx->sample_rate = config_.sample_rate;
  ctx->time_base = AVRational{1, config_.sample_rate};
  ctx->sample_fmt = ChooseSampleFormat(codec);
  // Only AC-3 and DTS carry more than two channels here; the converter is remade for two so that it
  // does not keep producing the former count.
  int channels = config_.channels;
  if (channels > 2 && config_.audio_codec_id != AV_CODEC_ID_AC3 && config_.audio_codec_id != AV_CODEC_ID_DTS) {
    channels = 2;
    config_.channels = 2;
    if (converter_) {
      const ResultCode remade = EnsureConverter(config_.converter_input_channels, config_.converter_input_rate);
      if (remade != Ok) return remade;
    }
  }
  av_channel_layout_uninit(&ctx->ch_layout);
  av_channel_layout_default(&ctx->ch_layout, channels);
  // The language applies to this Open only.
  if (config_.audio_language) {
    av_dict_set(&s.audio_stream->metadata, "language", config_.audio_language->c_str(), 0);
    config_.audio_language.reset();
  }
  ctx->thread_count = config_.thread_count;
  return Ok;
}

void EncoderImpl::WriteOutputFields(OutputSession& s) const {
  AVDictionary** md = &s.output->metadata;
  if (config_.recording_time != 0) {
    const time_t t = static_cast<time_t>(config_.recording_time);
    struct tm utc;
    if (gmtime_r(&t, &utc) != nullptr) {
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
      av_dict_set(md, "creation_time", text, 0);
    }
  }
  if (!config_.title.empty()) av_dict_set(md, "title", config_.title.c_str(), 0);
  // Muxers keep the author under one key or the other.
  if (!config_.author.empty()) {
    av_dict_set(md, "artist", config_.author.c_str(), 0);
    av_dict_set(md, "author", config_.author.c_str(), 0);
  }
  if (!config_.copyright.empty()) av_dict_set(md, "copyright", config_.copyright.c_str(), 0);
  if (!config_.comment.empty()) av_dict_set(md, "comment", config_.comment.c_str(), 0);
  if (!config_.album.empty()) av_dict_set(md, "album", config_.album.c_str(), 0);
  // 0 means "not given" for both.
  if (config_.year != 0) av_dict_set_int(md, "date", config_.year, 0);
  if (config_.track != 0) av_dict_set_int(md, "track", config_.track, 0);
}

}  // namespace vexlo
