// The Decoder object: construction, opening and closing, options, stream selection, the time range and
// the output pictures. Runs on the host's thread; SetupOutput and the "do_deinterlace" option take the
// lock, because playback converts pictures on its own thread.
#include <cstdlib>
#include <cstring>

#include "core/codec_threads.h"
#include "core/devices.h"
#include "core/picture.h"
#include "decoder/decoder.h"

namespace vexlo {
namespace {

// The value an option holder has for `name`, as text.
std::string ReadOption(void* holder, const char* name) {
  uint8_t* text = nullptr;
  if (av_opt_get(holder, name, 0, &text) < 0 || text == nullptr) return std::string();
  std::string value(reinterpret_cast<char*>(text));
  av_free(text);
  return value;
}

bool IsMultichannelDownmixCodec(AVCodecID id) { return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS; }

}  // namespace

// The old input parameters (sample rate and channel count) only matter to raw sound demuxers, which
// read them as private options.
AVDictionary* DecoderImpl::InputParameters() {
  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "sample_rate", "44100", 0);
  av_dict_set(&dict, "channels", "1", 0);
  return dict;
}

DecoderImpl::DecoderImpl(const char* file_name, PlayerFactory players)
    : file_name_(file_name ? file_name : ""), players_(std::move(players)) {
  // 1-4. Settings, the record's defaults and the output layout start empty.
  media_info_.pixelType = PixelI420;
  media_info_.seekable = 1;
  // 6. The option holders: never opened, they only keep the values hosts set.
  codec_option_template_.reset(avcodec_alloc_context3(nullptr));
  format_option_template_.reset(avformat_alloc_context());
  if (!codec_option_template_ || !format_option_template_) throw std::bad_alloc();
  // 7. The queues made their slots already; the decoding scratch is made here once.
  read_packet_.reset(av_packet_alloc());
  video_frame_.reset(av_frame_alloc());
  receive_frame_.reset(av_frame_alloc());
  pending_audio_.reset(av_frame_alloc());
  if (!read_packet_ || !video_frame_ || !receive_frame_ || !pending_audio_) throw std::bad_alloc();
  audio_buffer_.assign(kAudioBufferSize, 0);
  // 8.
  ResetState();
}

DecoderImpl::~DecoderImpl() {
  // Playback ends before the feed lock is taken: the pacing thread may be waiting for that lock inside
  // a picture decode, and stopping it waits for the thread. Its feed is cut off from then on.
  {
    StreamsHold streams(*this);
    platform::MutexLock hold(lock_);
    Close();
  }
}

namespace {

// The operations that call the host back which each thread is inside, outermost first. Play may run on
// the pacing thread too (from the host's end-of-playback handler), so the record is the thread's own: a
// FreeDecoder defers only to an operation of its own thread. Deeper nesting than this is not recorded,
// and a FreeDecoder there destroys at once, as it would outside any callback.
struct HostCall {
  const DecoderImpl* decoder;
  bool free_on_return;
};
constexpr int kMostHostCalls = 16;
thread_local HostCall t_host_calls[kMostHostCalls];
thread_local int t_host_depth = 0;

}  // namespace

void DecoderImpl::EnterHostCall() {
  if (t_host_depth < kMostHostCalls) t_host_calls[t_host_depth] = HostCall{this, false};
  ++t_host_depth;
}

bool DecoderImpl::LeaveHostCall() {
  --t_host_depth;
  return t_host_depth < kMostHostCalls && t_host_calls[t_host_depth].free_on_return;
}

void DecoderImpl::Destroy(DecoderImpl* decoder) {
  if (decoder == nullptr) return;
  const int recorded = t_host_depth < kMostHostCalls ? t_host_depth : kMostHostCalls;
  for (int i = 0; i < recorded; ++i) {
    if (t_host_calls[i].decoder != decoder) continue;
    // The outermost operation on this Decoder destroys it; the run ends at its next look at the state.
    t_host_calls[i].free_on_return = true;
    decoder->destroy_requested_ = true;
    decoder->state_ = Stopped;
    return;
  }
  delete decoder;
}

void DecoderImpl::ResetClocks() {
  video_clock_ = video_first_ = 0;
  video_first_set_ = false;
  video_base_ = -1;
  audio_clock_ = audio_first_ = 0;
  audio_first_set_ = false;
  audio_base_ = -1;
  audio_stamps_unreliable_ = false;
  video_count_ = ClockCount{};
  audio_count_ = ClockCount{};
  PublishPosition();
}

void DecoderImpl::ResetState() {
  is_open_ = false;
  format_context_.reset();
  video_stream_index_ = audio_stream_index_ = -1;
  deinterlaced_picture_.reset();
  output_picture_.reset();
  current_picture_ = nullptr;
  state_ = Stopped;
  ResetClocks();
  play_offset_ = 0.0;
  has_presented_ = false;
  resume_after_ms_ = -1;
  video_queue_.Clear();
  audio_queue_.Clear();
  input_ended_ = video_drain_sent_ = audio_drain_sent_ = false;
  last_video_read_ = AV_NOPTS_VALUE;
}

ResultCode VEXLO_CALL DecoderImpl::SetDecodeParams(DecodeParams* params) {
  // A null record is refused quietly: the operation always answers 0.
  if (params != nullptr) params_ = *params;
  return Ok;
}

ResultCode VEXLO_CALL DecoderImpl::Open() {
  return Guarded<ResultCode>(GenericError, [&]() -> ResultCode {
    if (is_open_) return Ok;
    StreamsHold streams(*this);
    if (is_open_) return Ok;
    Close();
    GetMediaInfo(&media_info_);
    return OpenStreams();
  });
}

void DecoderImpl::ApplyCodecOptions(AVCodecContext* codec, int kind_flag) {
  platform::ClassicNumbers classic;  // values go from holder to context as text
  for (const auto& entry : option_names_) {
    const char* name = entry.first.c_str();
    const AVOption* option = av_opt_find(codec_option_template_.get(), name, nullptr,
                                         kind_flag | AV_OPT_FLAG_DECODING_PARAM, 0);
    if (option == nullptr) continue;
    av_opt_set(codec, name, ReadOption(codec_option_template_.get(), name).c_str(), 0);
  }
}

ResultCode DecoderImpl::OpenStreams() {
  // 1.
  ResultCode status = Ok;
  is_open_ = true;
  // 2-4. A caller-made context carries the remembered container options into the open.
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) {
    is_open_ = false;
    return MemoryError;
  }
  platform::ClassicNumbers classic;  // values go from holder to context as text
  for (const auto& entry : option_names_) {
    const char* name = entry.first.c_str();
    if (av_opt_find(format_option_template_.get(), name, nullptr, AV_OPT_FLAG_DECODING_PARAM, 0) == nullptr) {
      continue;
    }
    av_opt_set(context, name, ReadOption(format_option_template_.get(), name).c_str(), 0);
  }
  // 5. On failure FFmpeg frees the context itself, so it is owned only once the open succeeded.
  AVDictionary* parameters = InputParameters();
  RegisterDevicesToOpen(file_name_.c_str());
  const int opened = avformat_open_input(&context, file_name_.c_str(), nullptr, &parameters);
  av_dict_free(&parameters);
  if (opened < 0) {
    status = FileOpenError;
    is_open_ = false;
  } else {
    format_context_.reset(context);
  }
  // 6.
  if (status == Ok && avformat_find_stream_info(format_context_.get(), nullptr) < 0) {
    status = FormatNotSupported;
    is_open_ = false;
  }
  // 7. One decoder for the chosen stream of each kind; the container discards every other stream.
  if (status == Ok) {
    const int chosen_video = ChooseVideoStream();
    int32_t a = 0;
    for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
      AVStream* stream = format_context_->streams[i];
      const AVCodecParameters* par = stream->codecpar;
      // 7.1 These decoders misbehave with threads; the rule stays for the object's whole life.
      if (par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_SVQ3) thread_count_ = 1;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (static_cast<int>(i) == chosen_video) {
          status = OpenVideoStream(stream, status);
        } else {
          stream->discard = AVDISCARD_ALL;
        }
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Sound that is not to be decoded is not opened at all, so it can never make the open fail.
        if (a == selected_audio_ && audio_stream_index_ < 0 && params_.decodeAudio != 0) {
          status = OpenAudioStream(stream, status);
        } else {
          stream->discard = AVDISCARD_ALL;
        }
        ++a;
      }
    }
  }
  // 8.
  if (status == Ok) ResetClocks();
  return status;
}

namespace {

bool IsAttachedPicture(const AVStream& stream) { return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// A cover picture left without a size (damaged) or without a decoder gives nothing to show.
bool IsUsablePicture(const AVStream& stream) {
  const AVCodecParameters& par = *stream.codecpar;
  return par.width > 0 && par.height > 0 && avcodec_find_decoder(par.codec_id) != nullptr;
}

}  // namespace

// The selected video stream, unless it is an attached picture (cover art, which FFmpeg presents as a
// one-picture video stream): that one is decoded and played only when the file has nothing else to
// show or play. With another video stream the first such stream is decoded instead; with only sound,
// no video is, and the sound decides where a playback ends. The record lists every stream either way.
// Answers the container index, -1 for none, and sets the record entry the open stream reads.
int DecoderImpl::ChooseVideoStream() {
  int selected = -1;
  int first_moving = -1;
  int32_t first_moving_number = 0;
  bool has_sound = false;
  int32_t v = 0;
  for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
    const AVStream& stream = *format_context_->streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) has_sound = true;
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || v >= MaxStreamsPerKind) continue;
    if (v == selected_video_) selected = static_cast<int>(i);
    if (first_moving < 0 && !IsAttachedPicture(stream)) {
      first_moving = static_cast<int>(i);
      first_moving_number = v;
    }
    ++v;
  }
  video_entry_ = selected_video_;
  if (selected < 0 || !IsAttachedPicture(*format_context_->streams[selected])) return selected;
  if (first_moving >= 0) {
    video_entry_ = first_moving_number;
    return first_moving;
  }
  return has_sound || !IsUsablePicture(*format_context_->streams[selected]) ? -1 : selected;
}

ResultCode DecoderImpl::OpenVideoStream(AVStream* stream, ResultCode status) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  ff::CodecCtxPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    is_open_ = false;
    return MemoryError;
  }
  context->pkt_timebase = stream->time_base;
  // 7.2 then 7.3.1: a "threads" option set by the host overrides the Decoder's own count.
  context->thread_count = thread_count_;
  ApplyCodecOptions(context.get(), AV_OPT_FLAG_VIDEO_PARAM);
  // 7.3.3 The flag is read when a run goes, but the container's discarding is decided here.
  if (params_.decodeVideo == 0) stream->discard = AVDISCARD_ALL;
  // 7.3.4
  if (codec == nullptr || avcodec_open2(context.get(), codec, nullptr) < 0) {
    is_open_ = false;
    return CodecUnsupported;
  }
  video_codec_ = std::move(context);
  video_stream_index_ = stream->index;
  // 7.3.5
  if (status == Ok) status = SetupOutput();
  return status;
}

ResultCode DecoderImpl::OpenAudioStream(AVStream* stream, ResultCode status) {
  const AVCodecParameters* par = stream->codecpar;
  const int channels = par->ch_layout.nb_channels;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  ff::CodecCtxPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), par) < 0) {
    is_open_ = false;
    return MemoryError;
  }
  context->pkt_timebase = stream->time_base;
  context->thread_count = thread_count_;
  // 7.5.1
  ApplyCodecOptions(context.get(), AV_OPT_FLAG_AUDIO_PARAM);
  // 7.5.4 Every stream is delivered as stereo, or mono when it is mono. AC-3 and DTS are asked for the
  // decoders' own down-mix (which DTS applies only when the stream carries its coefficients); whatever a
  // decoder still delivers beyond the output's channels is mixed down by the sample conversion.
  const bool downmix = IsMultichannelDownmixCodec(par->codec_id);
  AVDictionary* open_options = nullptr;
  if (downmix) av_dict_set(&open_options, "downmix", channels == 1 ? "mono" : "stereo", 0);
  const int opened = codec == nullptr ? -1 : avcodec_open2(context.get(), codec, &open_options);
  av_dict_free(&open_options);
  if (opened < 0) {
    is_open_ = false;
    return CodecUnsupported;
  }
  audio_codec_ = std::move(context);
  audio_stream_index_ = stream->index;
  // The output is the record's: its rate and (at most two of) its channels, whatever later blocks carry.
  sound_output_.Open(par->sample_rate, channels);
  return status;
}

ResultCode DecoderImpl::SetupOutput() {
  platform::MutexLock hold(lock_);
  ResultCode status = Ok;
  // 1.
  ReleasePictures();
  // 2. A code outside 1 to 5 keeps the layout as it was.
  // Chosen: a code outside 1 to 5 fails the open with 14, since the pictures would have no layout.
  const AVPixelFormat layout = PixelFormatForCode(params_.pixelType);
  if (layout != AV_PIX_FMT_NONE) {
    output_pixel_format_ = layout;
    swap_chroma_ = params_.pixelType == PixelYV12;
  } else {
    is_open_ = false;
    return IncorrectArguments;
  }
  // 3.
  const MediaVideoEntry& entry = VideoEntry();
  const int width = entry.width;
  const int height = entry.height;
  // 4-5.
  if (deinterlace_ && !deinterlaced_picture_) {
    deinterlaced_picture_.reset(AllocPicture(output_pixel_format_, width, height));
    if (!deinterlaced_picture_) deinterlace_ = false;
  }
  output_picture_.reset(AllocPicture(output_pixel_format_, width, height));
  if (!output_picture_) status = MemoryError;
  // 6. The converter learns the pictures' colour details from the first decoded picture.
  converter_ = std::make_unique<ColorSpaceConverterImpl>();
  converter_source_ = video_codec_ ? video_codec_->pix_fmt : AV_PIX_FMT_NONE;
  converter_colorspace_ = AVCOL_SPC_UNSPECIFIED;
  converter_range_ = AVCOL_RANGE_UNSPECIFIED;
  converter_->InitWithLayouts(width, height, converter_source_, output_pixel_format_, AVCOL_SPC_UNSPECIFIED,
                              AVCOL_RANGE_UNSPECIFIED, ScalerThreads());
  return status;
}

void DecoderImpl::ReleasePictures() {
  converter_.reset();
  deinterlaced_picture_.reset();
  output_picture_.reset();
  current_picture_ = nullptr;
  resizer_.Reset();
}

ResultCode VEXLO_CALL DecoderImpl::Close() {
  return Guarded<ResultCode>(Ok, [&]() -> ResultCode {
    // The playback ends first, outside the feed lock (see StreamsHold).
    StreamsHold streams(*this);
    // 2.
    {
      platform::MutexLock hold(lock_);
      ReleasePictures();
    }
    // 3-4. Pictures still referenced by a decoder go with it.
    av_frame_unref(video_frame_.get());
    av_frame_unref(pending_audio_.get());
    decoded_header_ = VFrameData{};
    video_codec_.reset();
    audio_codec_.reset();
    sound_output_.Reset();
    format_context_.reset();
    // 5.
    ResetState();
    return Ok;
  });
}

ResultCode VEXLO_CALL DecoderImpl::SetTimeRange(double start_s, double end_s) {
  start_time_ = start_s;
  end_time_ = end_s;
  return is_open_ ? Ok : NotInitialized;
}

ResultCode VEXLO_CALL DecoderImpl::SetOption(const char* name, const char* value) {
  return Guarded<ResultCode>(GenericError, [&]() -> ResultCode {
    if (name == nullptr) return IncorrectArguments;
    if (value == nullptr) value = "";
    // 1. Not an FFmpeg option: it switches the Decoder's own de-interlacing.
    if (std::strcmp(name, "do_deinterlace") == 0) {
      platform::MutexLock hold(lock_);
      deinterlace_ = std::atoi(value) != 0;
      deinterlaced_picture_.reset();
      if (deinterlace_ && is_open_) {
        const MediaVideoEntry& entry = VideoEntry();
        deinterlaced_picture_.reset(AllocPicture(output_pixel_format_, entry.width, entry.height));
        if (!deinterlaced_picture_) deinterlace_ = false;
      }
      if (current_picture_ != output_picture_.get()) current_picture_ = nullptr;
      return Ok;
    }
    // 2. The codec holder first, then the container holder. A known option whose value does not parse
    // is refused as well (and not recorded), rather than reported as set.
    // Values are written with '.', whatever the host's locale; FFmpeg parses with the C library.
    platform::ClassicNumbers classic;
    int rc = av_opt_set(codec_option_template_.get(), name, value, 0);
    if (rc == AVERROR_OPTION_NOT_FOUND) rc = av_opt_set(format_option_template_.get(), name, value, 0);
    if (rc < 0) return IncorrectArguments;
    ClampCodecThreads(codec_option_template_.get());
    // 3. FFmpeg's log level is process-wide; a debug request raises it for every object.
    int64_t debug = 0;
    if (av_opt_get_int(codec_option_template_.get(), "debug", 0, &debug) >= 0 && debug != 0) {
      av_log_set_level(AV_LOG_DEBUG);
    }
    // 4.
    option_names_.emplace(name, value);
    return Ok;
  });
}

// An open Decoder reopens on the new selection, so the number it answers for is the one it decodes.
bool DecoderImpl::SelectStream(int32_t number, int32_t count, int32_t* selected) {
  return Guarded(false, [&] {
    bool answer = false;
    if (number >= 0 && number <= count - 1) {
      *selected = number;
      answer = true;
    }
    if (is_open_) {
      StreamsHold streams(*this);
      Close();
      if (Open() != Ok) answer = false;
    }
    return answer;
  });
}

bool VEXLO_CALL DecoderImpl::SelectVideoStream(int32_t number) {
  return SelectStream(number, media_info_.videoCount, &selected_video_);
}

bool VEXLO_CALL DecoderImpl::SelectAudioStream(int32_t number) {
  return SelectStream(number, media_info_.audioCount, &selected_audio_);
}

}  // namespace vexlo
