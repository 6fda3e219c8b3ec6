// Opening and closing the stream reader: the container with the options the host set, one decoder for
// the chosen stream of each kind, the sound conversion and the output picture. Runs on the host's thread
// under the Decoder's feed lock; the output picture is made under the reader's lock, because a host may
// switch de-interlacing from another thread.
#include <new>
#include <string>

#include "core/codec_threads.h"
#include "core/devices.h"
#include "core/picture.h"
#include "decoder/stream_reader.h"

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

AVDictionary* StreamReader::InputParameters() {
  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "sample_rate", "44100", 0);
  av_dict_set(&dict, "channels", "1", 0);
  return dict;
}

StreamReader::StreamReader(const DecoderOptions& options) : options_(options) {
  // The queues made their slots already; the decoding scratch is made here once.
  read_packet_.reset(av_packet_alloc());
  video_frame_.reset(av_frame_alloc());
  receive_frame_.reset(av_frame_alloc());
  pending_audio_.reset(av_frame_alloc());
  if (!read_packet_ || !video_frame_ || !receive_frame_ || !pending_audio_) throw std::bad_alloc();
  audio_buffer_.assign(kAudioBufferSize, 0);
  ResetClocks();
}

StreamReader::~StreamReader() = default;

void StreamReader::ResetClocks() {
  video_clock_ = video_first_ = 0;
  video_first_set_ = false;
  video_base_ = -1;
  held_ms_ = held_before_ms_ = std::nullopt;
  filler_turns_ = 0;
  label_offset_ms_ = 0;
  audio_clock_ = audio_first_ = 0;
  audio_first_set_ = false;
  audio_base_ = -1;
  audio_stamps_unreliable_ = false;
  video_count_ = ClockCount{};
  audio_count_ = ClockCount{};
  PublishPosition();
}

void StreamReader::ApplyCodecOptions(AVCodecContext* codec, int kind_flag) {
  platform::ClassicNumbers classic;  // values go from holder to context as text
  for (const auto& entry : options_.names) {
    const char* name = entry.first.c_str();
    const AVOption* option = av_opt_find(options_.codec.get(), name, nullptr, kind_flag | AV_OPT_FLAG_DECODING_PARAM,
                                         0);
    if (option == nullptr) continue;
    av_opt_set(codec, name, ReadOption(options_.codec.get(), name).c_str(), 0);
  }
}

ResultCode StreamReader::Open(const StreamChoice& choice) {
  ResultCode status = Ok;
  is_open_ = true;
  // A caller-made context carries the remembered container options into the open.
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) {
    is_open_ = false;
    return MemoryError;
  }
  platform::ClassicNumbers classic;  // values go from holder to context as text
  for (const auto& entry : options_.names) {
    const char* name = entry.first.c_str();
    if (av_opt_find(options_.format.get(), name, nullptr, AV_OPT_FLAG_DECODING_PARAM, 0) == nullptr) continue;
    av_opt_set(context, name, ReadOption(options_.format.get(), name).c_str(), 0);
  }
  // On failure FFmpeg frees the context itself, so it is owned only once the open succeeded.
  AVDictionary* parameters = InputParameters();
  RegisterDevicesToOpen(choice.file_name);
  const int opened = avformat_open_input(&context, choice.file_name, nullptr, &parameters);
  av_dict_free(&parameters);
  if (opened < 0) {
    status = FileOpenError;
    is_open_ = false;
  } else {
    format_context_.reset(context);
  }
  if (status == Ok && avformat_find_stream_info(format_context_.get(), nullptr) < 0) {
    status = FormatNotSupported;
    is_open_ = false;
  }
  // One decoder for the chosen stream of each kind; the container discards every other stream.
  if (status == Ok) {
    const int chosen_video = ChooseVideoStream(choice);
    int32_t a = 0;
    for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
      AVStream* stream = format_context_->streams[i];
      const AVCodecParameters* par = stream->codecpar;
      // These decoders misbehave with threads; the rule stays for the Decoder's whole life.
      if (par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_SVQ3) *choice.thread_count = 1;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (static_cast<int>(i) == chosen_video) {
          status = OpenVideoStream(stream, choice, status);
        } else {
          stream->discard = AVDISCARD_ALL;
        }
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Sound that is not to be decoded is not opened at all, so it can never make the open fail.
        if (a == choice.audio && audio_stream_index_ < 0 && choice.params->decodeAudio != 0) {
          status = OpenAudioStream(stream, choice, status);
        } else {
          stream->discard = AVDISCARD_ALL;
        }
        ++a;
      }
    }
  }
  // The clocks start from the open streams' first packets.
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
int StreamReader::ChooseVideoStream(const StreamChoice& choice) {
  int selected = -1;
  int first_moving = -1;
  int32_t first_moving_number = 0;
  bool has_sound = false;
  int32_t v = 0;
  for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
    const AVStream& stream = *format_context_->streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) has_sound = true;
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || v >= MaxStreamsPerKind) continue;
    if (v == choice.video) selected = static_cast<int>(i);
    if (first_moving < 0 && !IsAttachedPicture(stream)) {
      first_moving = static_cast<int>(i);
      first_moving_number = v;
    }
    ++v;
  }
  int answer = selected;
  video_entry_ = choice.video;
  if (selected >= 0 && IsAttachedPicture(*format_context_->streams[selected])) {
    if (first_moving >= 0) {
      video_entry_ = first_moving_number;
      answer = first_moving;
    } else if (has_sound || !IsUsablePicture(*format_context_->streams[selected])) {
      answer = -1;
    }
  }
  video_entry_record_ = choice.info->video[video_entry_];
  return answer;
}

ResultCode StreamReader::OpenVideoStream(AVStream* stream, const StreamChoice& choice, ResultCode status) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  ff::CodecCtxPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    is_open_ = false;
    return MemoryError;
  }
  context->pkt_timebase = stream->time_base;
  // A "threads" option set by the host overrides the Decoder's own count.
  context->thread_count = *choice.thread_count;
  ApplyCodecOptions(context.get(), AV_OPT_FLAG_VIDEO_PARAM);
  // Whether pictures are decoded is read again when a run goes, but the container's discarding is
  // decided here.
  if (choice.params->decodeVideo == 0) stream->discard = AVDISCARD_ALL;
  if (codec == nullptr || avcodec_open2(context.get(), codec, nullptr) < 0) {
    is_open_ = false;
    return CodecUnsupported;
  }
  video_codec_ = std::move(context);
  video_stream_index_ = stream->index;
  if (status == Ok) status = SetupOutput(choice.params->pixelType);
  return status;
}

ResultCode StreamReader::OpenAudioStream(AVStream* stream, const StreamChoice& choice, ResultCode status) {
  const AVCodecParameters* par = stream->codecpar;
  const int channels = par->ch_layout.nb_channels;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  ff::CodecCtxPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), par) < 0) {
    is_open_ = false;
    return MemoryError;
  }
  context->pkt_timebase = stream->time_base;
  context->thread_count = *choice.thread_count;
  ApplyCodecOptions(context.get(), AV_OPT_FLAG_AUDIO_PARAM);
  // Every stream is delivered as stereo, or mono when it is mono. AC-3 and DTS are asked for the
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

ResultCode StreamReader::SetupOutput(int32_t pixel_type) {
  platform::MutexLock hold(lock_);
  ResultCode status = Ok;
  ReleasePictures();
  // A code outside 1 to 5 fails the open with 14: the pictures would have no layout.
  const AVPixelFormat layout = PixelFormatForCode(pixel_type);
  if (layout == AV_PIX_FMT_NONE) {
    is_open_ = false;
    return IncorrectArguments;
  }
  output_pixel_format_ = layout;
  swap_chroma_ = pixel_type == PixelYV12;
  const MediaVideoEntry& entry = VideoEntry();
  const int width = entry.width;
  const int height = entry.height;
  // The pictures are sized from the record, as the host's buffers are.
  if (deinterlace_ && !deinterlaced_picture_) {
    deinterlaced_picture_.reset(AllocPicture(output_pixel_format_, width, height));
    if (!deinterlaced_picture_) deinterlace_ = false;
  }
  output_picture_.reset(AllocPicture(output_pixel_format_, width, height));
  if (!output_picture_) status = MemoryError;
  // The converter learns the pictures' colour details from the first decoded picture.
  converter_ = std::make_unique<ColorSpaceConverterImpl>();
  converter_source_ = video_codec_ ? video_codec_->pix_fmt : AV_PIX_FMT_NONE;
  converter_colorspace_ = AVCOL_SPC_UNSPECIFIED;
  converter_range_ = AVCOL_RANGE_UNSPECIFIED;
  converter_->InitWithLayouts(width, height, converter_source_, output_pixel_format_, AVCOL_SPC_UNSPECIFIED,
                              AVCOL_RANGE_UNSPECIFIED, ScalerThreads());
  return status;
}

void StreamReader::ReleasePictures() {
  converter_.reset();
  deinterlaced_picture_.reset();
  output_picture_.reset();
  current_picture_ = nullptr;
  resizer_.Reset();
}

void StreamReader::Close() {
  {
    platform::MutexLock hold(lock_);
    ReleasePictures();
  }
  // Pictures still referenced by a decoder go with it.
  av_frame_unref(video_frame_.get());
  av_frame_unref(pending_audio_.get());
  decoded_header_ = VFrameData{};
  video_codec_.reset();
  audio_codec_.reset();
  sound_output_.Reset();
  is_open_ = false;
  format_context_.reset();
  video_stream_index_ = audio_stream_index_ = -1;
  ResetClocks();
  video_queue_.Clear();
  audio_queue_.Clear();
  input_ended_ = video_drain_sent_ = audio_drain_sent_ = false;
  video_packets_sent_ = 0;
  filler_.reset();  // framed for the stream just closed
  last_video_read_ = AV_NOPTS_VALUE;
}

}  // namespace vexlo
