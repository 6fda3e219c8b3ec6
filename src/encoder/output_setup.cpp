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
constexpr int kQuantiserToLambda = FF_QP2LAMBDA;  // 118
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

struct DictFree {
  void operator()(AVDictionary* d) const noexcept { av_dict_free(&d); }
};

AVDictionary* ToDictionary(const std::map<std::string, std::string>& options) {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : options) av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

}  // namespace

ResultCode EncoderImpl::Open() {
  return Guarded<ResultCode>(MemoryError, [&]() -> ResultCode {
    if (open_) return AlreadyInitialized;
    ResultCode result = MemoryError;
    try {
      result = OpenImpl();
    } catch (...) {
      result = MemoryError;
    }
    // What a failed Open made is released, and a file it began is removed.
    if (result != Ok) ReleaseOutput(true);
    return result;
  });
}

ResultCode EncoderImpl::OpenImpl() {
  // 1. (done by Open)
  // 2, 3. The container: the chosen one, or the one the file name suggests.
  const AVOutputFormat* container = config_.container;
  if (container == nullptr) container = av_guess_format(nullptr, file_name_.c_str(), nullptr);
  if (container == nullptr) return FormatNotSupported;
  config_.container = container;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, container, nullptr, file_name_.c_str()) < 0 || raw == nullptr) {
    return MemoryError;
  }
  output_.reset(raw);
  // 4.
  if (!config_.has_video && !config_.has_audio) return NoMediaStream;
  // A kind that a container turned on without an encoder of its own has none to open.
  if ((config_.has_video && config_.video_codec_id == AV_CODEC_ID_NONE) ||
      (config_.has_audio && config_.audio_codec_id == AV_CODEC_ID_NONE)) {
    return CodecUnsupported;
  }
  // Without SetVideoParams or sound parameters there is nothing to build a stream from.
  if (config_.has_video && (config_.destination_width <= 0 || config_.destination_height <= 0 ||
                            !config_.has_frame_duration || config_.frame_rate_num <= 0 ||
                            config_.frame_rate_den <= 0)) {
    return NotInitialized;
  }
  if (config_.has_audio && (config_.sample_rate <= 0 || config_.channels <= 0)) return NotInitialized;
  ResultCode result = Ok;
  // 5, 6.
  if (config_.has_video) result = SetupVideoStream();
  if (result == Ok && config_.has_audio) result = SetupAudioStream();
  if (result != Ok) return result;
  // 7.
  video_stream_index_ = config_.has_video ? 0 : -1;
  if (!config_.has_video) video_stream_ = nullptr;
  audio_stream_index_ = config_.has_audio ? static_cast<int32_t>(output_->nb_streams) - 1 : -1;
  if (!config_.has_audio) audio_stream_ = nullptr;
  // 8.
  WriteOutputFields();
  // 9.
  if (!(container->flags & AVFMT_NOFILE)) {
    if (avio_open(&output_->pb, file_name_.c_str(), AVIO_FLAG_WRITE) < 0) return FileOpenError;
    file_opened_ = true;
  }
  // 10. This FFmpeg takes no separate output parameters; what they carried goes in as options below.
  // 11. Preload and maximum delay in microseconds, from the 32-bit values (0.7 gives 699,999).
  const int32_t preload_us = static_cast<int32_t>(static_cast<double>(config_.mux_preload) * 1000000.0);
  const int32_t max_delay_us = static_cast<int32_t>(static_cast<double>(config_.mux_max_delay) * 1000000.0);
  output_->max_delay = max_delay_us;
  std::unique_ptr<AVDictionary, DictFree> header_options(
      ToDictionary(private_options_[static_cast<int>(PrivateScope::Container)]));
  AVDictionary* dict = header_options.release();
  if (container->priv_class != nullptr) {
    // The preload and the loop count became options of the muxers that have them.
    const AVClass* cls = container->priv_class;
    if (av_opt_find(&cls, "preload", nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ)) {
      av_dict_set_int(&dict, "preload", preload_us, 0);
    }
    const AVOption* loop = av_opt_find(&cls, "loop", nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ);
    if (loop != nullptr && loop->min <= -1) av_dict_set_int(&dict, "loop", -1, 0);
  }
  header_options.reset(dict);
  // 12.
  for (const auto& entry : remembered_) {
    const char* name = entry.first.c_str();
    std::string text;
    if (av_opt_find(format_holder_.get(), name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0) != nullptr &&
        ReadOptionText(format_holder_.get(), name, &text)) {
      av_opt_set(output_.get(), name, text.c_str(), 0);
    }
  }
  // 13, 14. The encoders, with the private options remembered for them.
  AVCodecContext* contexts[2] = {video_ctx_.get(), audio_ctx_.get()};
  const AVCodec* codecs[2] = {config_.has_video ? EncoderFor(config_.video_codec, config_.video_codec_id) : nullptr,
                              config_.has_audio ? EncoderFor(config_.audio_codec, config_.audio_codec_id) : nullptr};
  AVStream* streams[2] = {video_stream_, audio_stream_};
  for (int i = 0; i < 2; ++i) {
    if (contexts[i] == nullptr) continue;
    if (codecs[i] == nullptr) return CodecUnsupported;
    AVDictionary* codec_dict = ToDictionary(private_options_[i]);
    const int rc = avcodec_open2(contexts[i], codecs[i], &codec_dict);
    av_dict_free(&codec_dict);
    if (rc < 0) return CodecUnsupported;
    if (avcodec_parameters_from_context(streams[i]->codecpar, contexts[i]) < 0) return MemoryError;
    streams[i]->time_base = contexts[i]->time_base;
  }
  // 15. Sound buffers; encoders that take another sample format get each frame converted.
  if (config_.has_audio) {
    sound_conversion_.assign(kSoundConversionBytes, 0);
    audio_output_.assign(kAudioOutputBytes, 0);
    fifo_ = av_fifo_alloc2(kFifoBytes, 1, AV_FIFO_FLAG_AUTO_GROW);
    if (fifo_ == nullptr) return MemoryError;
    if (audio_ctx_->sample_fmt != AV_SAMPLE_FMT_S16) {
      SwrContext* swr = nullptr;
      if (swr_alloc_set_opts2(&swr, &audio_ctx_->ch_layout, audio_ctx_->sample_fmt, audio_ctx_->sample_rate,
                              &audio_ctx_->ch_layout, AV_SAMPLE_FMT_S16, audio_ctx_->sample_rate, 0, nullptr) < 0) {
        return MemoryError;
      }
      sample_format_converter_.reset(swr);
      if (swr_init(swr) < 0) return MemoryError;
    }
    audio_frame_.reset(av_frame_alloc());
    if (!audio_frame_) return MemoryError;
  }
  video_frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!video_frame_ || !packet_) return MemoryError;
  if (video_ctx_) {
    const int bytes = av_image_get_buffer_size(video_ctx_->pix_fmt, video_ctx_->width, video_ctx_->height,
                                               kPictureAlign);
    if (bytes <= 0) return CodecUnsupported;
    // Room after the last row for encoders that read whole SIMD words.
    video_pool_bytes_ = bytes;
    video_pool_ = av_buffer_pool_init(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
    if (video_pool_ == nullptr) return MemoryError;
  }
  // 16.
  AVDictionary* write_dict = header_options.release();
  const int rc = avformat_write_header(output_.get(), &write_dict);
  av_dict_free(&write_dict);
  if (rc < 0) return FileWriteError;
  // The muxer may have chosen its own stream time bases.
  // 17.
  open_ = true;
  last_video_frame_index_ = -1;
  audio_samples_sent_ = 0;
  return Ok;
}

ResultCode EncoderImpl::MakeFitter(AVPixelFormat target_layout) {
  fitter_ = std::make_unique<EncoderUtilityImpl>();
  fitter_->SetTargetLayout(target_layout);
  const auto& m = config_.margins;
  const bool ok = fitter_->Init(config_.destination_width, config_.destination_height, config_.source_width,
                                config_.source_height, config_.source_type, config_.keep_aspect != 0, m[0], m[1],
                                m[2], m[3], m[4], m[5], m[6], m[7]);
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

ResultCode EncoderImpl::SetupVideoStream() {
  ResultCode result = Ok;
  // 1.
  video_stream_ = avformat_new_stream(output_.get(), nullptr);
  if (video_stream_ == nullptr) return MemoryError;
  video_stream_->id = static_cast<int>(output_->nb_streams) - 1;
  // 2, 8. The context is made for the encoder, so that it starts from the video defaults.
  const AVCodec* codec = EncoderFor(config_.video_codec, config_.video_codec_id);
  video_ctx_.reset(avcodec_alloc_context3(codec));
  if (!video_ctx_) return MemoryError;
  AVCodecContext* ctx = video_ctx_.get();
  AVCodecContext* holder = codec_holders_[0].get();
  // 3.
  ctx->thread_count = config_.thread_count;
  // 4, 5.
  if (config_.video_codec_tag != 0) ctx->codec_tag = config_.video_codec_tag;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  // 6. The holder gets the flags too, so that a remembered "flags" option applied below keeps them.
  const int mode = config_.video_global_header;
  if ((mode & 1) || (mode == 0 && (config_.container->flags & AVFMT_GLOBALHEADER))) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (mode & 2) {
    ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    holder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
  // 7.
  ctx->codec_id = config_.video_codec_id;
  // 9. Rate-control defaults unless the host set them, then every remembered video option.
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
  // 10.
  ctx->bit_rate = config_.video_bit_rate;
  ctx->time_base = AVRational{config_.frame_rate_den, config_.frame_rate_num};
  // 11. Encoders with a rate table refuse any other rate.
  if (codec != nullptr && codec->supported_framerates != nullptr) {
    const AVRational best =
        NearestListedRate(codec->supported_framerates, AVRational{config_.frame_rate_num, config_.frame_rate_den});
    if (best.den != 0) ctx->time_base = av_inv_q(best);
  }
  ctx->framerate = av_inv_q(ctx->time_base);
  // 12.
  if (MakeFitter(config_.pixel_format) != Ok) result = EncoderGenericError;
  // 13.
  if (config_.pixel_format == AV_PIX_FMT_NONE) config_.pixel_format = fitter_->GetSourceLayout();
  // 14.
  ctx->width = GetWidth();
  ctx->height = GetHeight();
  // 15.
  if (config_.frame_aspect_ratio != 0.0f && ctx->width > 0) {
    ctx->sample_aspect_ratio =
        av_d2q(static_cast<double>(config_.frame_aspect_ratio) * ctx->height / ctx->width, 255);
  } else {
    ctx->sample_aspect_ratio = AVRational{0, 1};
  }
  video_stream_->sample_aspect_ratio = ctx->sample_aspect_ratio;
  // 16. The fitter must produce what the encoder takes.
  ctx->pix_fmt = config_.pixel_format;
  if (codec != nullptr && codec->pix_fmts != nullptr && !ListsPixelFormat(codec, ctx->pix_fmt)) {
    ctx->pix_fmt = codec->pix_fmts[0];
    if (MakeFitter(ctx->pix_fmt) != Ok) result = EncoderGenericError;
  }
  // 17.
  if (config_.intra_only) ctx->gop_size = 0;
  // 18.
  video_quality_ = 0.0f;
  if (config_.fixed_qscale != 0.0f) {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    video_quality_ = config_.fixed_qscale * kQuantiserToLambda;
    ctx->global_quality = static_cast<int>(video_quality_);
  }
  // 19.
  if (config_.intra_matrix) ctx->intra_matrix = CopyMatrix(*config_.intra_matrix).release();
  if (config_.inter_matrix) ctx->inter_matrix = CopyMatrix(*config_.inter_matrix).release();
  // 20.
  ctx->max_qdiff = config_.max_qdiff;
  // 21. The context frees the list itself.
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
  // 22.
  if (ctx->rc_initial_buffer_occupancy == 0) {
    ctx->rc_initial_buffer_occupancy = static_cast<int>(static_cast<int64_t>(ctx->rc_buffer_size) * 3 / 4);
  }
  // 23. This FFmpeg has no motion-estimation threshold any more.
  // 24.
  ctx->intra_dc_precision = config_.intra_dc_precision - 8;
  // 25.
  ctx->strict_std_compliance = config_.strictness;
  // 26.
  if (config_.do_psnr) ctx->flags |= AV_CODEC_FLAG_PSNR;
  // 27.
  return result;
}

ResultCode EncoderImpl::SetupAudioStream() {
  // 1.
  audio_stream_ = avformat_new_stream(output_.get(), nullptr);
  if (audio_stream_ == nullptr) return MemoryError;
  audio_stream_->id = static_cast<int>(output_->nb_streams) - 1;
  // 2.
  const AVCodec* codec = EncoderFor(config_.audio_codec, config_.audio_codec_id);
  audio_ctx_.reset(avcodec_alloc_context3(codec));
  if (!audio_ctx_) return MemoryError;
  AVCodecContext* ctx = audio_ctx_.get();
  AVCodecContext* holder = codec_holders_[1].get();
  ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  // 3.
  ctx->strict_std_compliance = config_.strictness;
  if (config_.audio_codec_tag != 0) ctx->codec_tag = config_.audio_codec_tag;
  // 4.
  ApplyRememberedOptions(ctx, holder, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  // 5.
  ctx->codec_id = config_.audio_codec_id;
  // 6.
  if (config_.container->flags & AVFMT_GLOBALHEADER) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // 7.
  ctx->bit_rate = config_.audio_bit_rate;
  ctx->sample_rate = config_.sample_rate;
  ctx->time_base = AVRational{1, config_.sample_rate};
  ctx->sample_fmt = ChooseSampleFormat(codec);
  // 8. Only AC-3 and DTS carry more than two channels here; the converter is remade for two so that it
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
  // 9. Used by this Open only.
  if (config_.audio_language) {
    av_dict_set(&audio_stream_->metadata, "language", config_.audio_language->c_str(), 0);
    config_.audio_language.reset();
  }
  // 10.
  ctx->thread_count = config_.thread_count;
  // 11.
  return Ok;
}

void EncoderImpl::WriteOutputFields() {
  AVDictionary** md = &output_->metadata;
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
  // 0 means "not given" for both, as it did in the fields they replace.
  if (config_.year != 0) av_dict_set_int(md, "date", config_.year, 0);
  if (config_.track != 0) av_dict_set_int(md, "track", config_.track, 0);
}

void EncoderImpl::ReleaseOutput(bool remove_file) {
  video_ctx_.reset();
  audio_ctx_.reset();
  sample_format_converter_.reset();
  video_frame_.reset();
  audio_frame_.reset();
  packet_.reset();
  // Blocks the encoders still hold go back to the system as they are released.
  if (video_pool_ != nullptr) av_buffer_pool_uninit(&video_pool_);
  if (fifo_ != nullptr) av_fifo_freep2(&fifo_);
  sound_conversion_.clear();
  sound_conversion_.shrink_to_fit();
  audio_output_.clear();
  audio_output_.shrink_to_fit();
  output_.reset();  // closes the file
  if (remove_file && file_opened_) std::remove(file_name_.c_str());
  file_opened_ = false;
  video_stream_ = nullptr;
  audio_stream_ = nullptr;
  video_stream_index_ = -1;
  audio_stream_index_ = -1;
}

}  // namespace vexlo
