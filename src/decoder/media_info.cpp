// The media information record: filled once per Decoder by a probe of its own, on the host's thread.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/devices.h"
#include "decoder/decoder.h"

namespace vexlo {
namespace {

void CopyName(char* destination, size_t size, const char* name) {
  // Longer names are cut; the field always ends in a zero byte.
  std::snprintf(destination, size, "%s", name ? name : "");
}

int32_t ClampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

ResultCode VEXLO_CALL DecoderImpl::GetMediaInfo(MediaInfo* info) {
  return Guarded<ResultCode>(GenericError, [&]() -> ResultCode {
    // The file is probed once; every later call copies the record.
    ResultCode status = Ok;
    if (!info_probed_) status = ProbeMediaInfo();
    // A null destination is refused quietly rather than written through.
    if (info != nullptr && info != &media_info_) std::memcpy(info, &media_info_, sizeof(MediaInfo));
    return status;
  });
}

int64_t DecoderImpl::DurationMs(int64_t container_duration_us) {
  if (container_duration_us == AV_NOPTS_VALUE) return 0;
  return static_cast<int64_t>(static_cast<double>(container_duration_us) * 1000.0 / 1000000.0);
}

ResultCode DecoderImpl::ProbeMediaInfo() {
  ResultCode status = Ok;
  media_info_ = MediaInfo{};
  media_info_.pixelType = PixelI420;
  // The same input parameters as the real open, but none of the remembered options.
  AVFormatContext* context = avformat_alloc_context();
  AVDictionary* parameters = StreamReader::InputParameters();
  ff::InputCtxPtr input;
  RegisterDevicesToOpen(file_name_.c_str());
  if (context == nullptr || avformat_open_input(&context, file_name_.c_str(), nullptr, &parameters) < 0) {
    status = FileOpenError;  // FFmpeg freed the context
  } else {
    input.reset(context);
  }
  av_dict_free(&parameters);
  if (status == Ok && avformat_find_stream_info(input.get(), nullptr) < 0) status = FormatNotSupported;
  if (status == Ok) {
    media_info_.hasMedia = 1;
    media_info_.bitRate = ClampToInt32(input->bit_rate);
    CopyName(media_info_.formatName, sizeof media_info_.formatName, input->iformat->name);
    duration_ms_ = DurationMs(input->duration);
    media_info_.duration = static_cast<double>(duration_ms_) / 1000.0;
    media_info_.seekable = media_info_.duration != 0.0 ? 1 : 0;
    // Streams beyond the sixteenth of a kind are neither described nor counted, so every number a host
    // can select has an entry.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      AVStream* stream = input->streams[i];
      const AVCodecParameters* par = stream->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        media_info_.pixelType = static_cast<uint8_t>(params_.pixelType & 0xff);
        media_info_.hasVideo = 1;
        if (media_info_.videoCount >= MaxStreamsPerKind) continue;
        MediaVideoEntry& entry = media_info_.video[media_info_.videoCount];
        entry.width = par->width;
        entry.height = par->height;
        const AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
        const double sample_aspect = sar.den != 0 ? static_cast<double>(sar.num) / sar.den : 0.0;
        const double display_aspect = par->height != 0 ? sample_aspect * par->width / par->height : 0.0;
        const AVRational aspect = av_d2q(display_aspect, 255);
        entry.aspectNum = aspect.num;
        entry.aspectDen = aspect.den;
        // The stream's base rate (the lowest rate that represents every time stamp), else its average
        // rate where the base is unknown; a stream with neither keeps 0.
        const AVRational base = stream->r_frame_rate;
        const AVRational average = stream->avg_frame_rate;
        if (base.num != 0 && base.den != 0) {
          entry.frameRate = static_cast<double>(base.num) / base.den;
        } else if (average.num != 0 && average.den != 0) {
          entry.frameRate = static_cast<double>(average.num) / average.den;
        }
        MakeCodecName(par, entry.codecName);
        ++media_info_.videoCount;
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        media_info_.hasAudio = 1;
        if (media_info_.audioCount >= MaxStreamsPerKind) continue;
        MediaAudioEntry& entry = media_info_.audio[media_info_.audioCount];
        entry.sampleRate = par->sample_rate;
        entry.channels = par->ch_layout.nb_channels;
        MakeCodecName(par, entry.codecName);
        ++media_info_.audioCount;
      }
    }
  }
  media_info_.hasMedia = (media_info_.hasVideo || media_info_.hasAudio) ? 1 : 0;
  // A failed probe is not repeated.
  info_probed_ = true;
  // The probe's own input goes first; Close then leaves the Decoder closed and stopped.
  input.reset();
  Close();
  return status;
}

void DecoderImpl::MakeCodecName(const AVCodecParameters* codec, char destination[32]) {
  char name[64] = {0};
  const AVCodecID id = codec->codec_id;
  const AVCodec* decoder = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  if (decoder != nullptr) {
    // The codec's own name, as ffprobe prints it, not the decoder's: hosts compare these names with
    // what other tools say the file holds, and a decoder's name is an implementation ("libdav1d" for
    // "av1", "dca" for "dts", "mp3float" for "mp3"). The MPEG audio layers have their own ids ("mp1",
    // "mp2").
    CopyName(name, sizeof name, avcodec_get_name(id));
  } else if (id == AV_CODEC_ID_MPEG2TS) {
    // A transport stream carried inside another container has no decoder but a name of its own.
    CopyName(name, sizeof name, "mpeg2ts");
  } else if (id != AV_CODEC_ID_NONE && descriptor != nullptr && descriptor->name[0] != '\0') {
    // Without a decoder, the codec's own name where FFmpeg knows the codec.
    CopyName(name, sizeof name, descriptor->name);
  } else {
    // An unknown codec: its FourCC, lowest byte first.
    const uint32_t tag = codec->codec_tag;
    const unsigned b0 = tag & 0xff, b1 = (tag >> 8) & 0xff, b2 = (tag >> 16) & 0xff, b3 = (tag >> 24) & 0xff;
    auto printable = [](unsigned b) { return b >= 0x20 && b <= 0x7e; };
    if (printable(b0) && printable(b1) && printable(b2) && printable(b3)) {
      std::snprintf(name, sizeof name, "%c%c%c%c / 0x%04X", b0, b1, b2, b3, tag);
    } else {
      std::snprintf(name, sizeof name, "0x%04x", tag);
    }
  }
  CopyName(destination, 32, name);
}

}  // namespace vexlo
