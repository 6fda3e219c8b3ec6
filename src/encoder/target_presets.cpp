// The television target presets (video CD, super video CD, DVD, DV) as tables of steps, and the norm
// decision that picks their frame rate and group size.
#include <cstring>
#include <string>

#include "encoder/encoder.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace vexlo {
namespace {

enum class Norm { Pal, Ntsc, Film, Undetermined };

enum class Step {
  VideoCodec,     // text: encoder name
  AudioCodec,     // text: encoder name
  Container,      // text: container short name
  FrameRate,      // the norm's rate
  Gop,            // "g": 15 for PAL, 18 otherwise
  VideoBitRate,   // number
  AudioBitRate,   // number
  SampleRate,     // number
  Channels,       // number
  Preload,        // number, seconds
  DvPixelFormat,  // from the preset name and the norm
  Generic,        // text: option name, value: option text
};

struct PresetStep {
  Step step;
  const char* text;
  const char* value;
  double number;
};

// The norms' frame-rate texts, by Norm.
constexpr const char* kNormRates[3] = {"25", "30000/1001", "24000/1001"};

constexpr PresetStep kVcd[] = {
    {Step::VideoCodec, "mpeg1video", nullptr, 0},
    {Step::AudioCodec, "mp2", nullptr, 0},
    {Step::Container, "vcd", nullptr, 0},
    {Step::FrameRate, nullptr, nullptr, 0},
    {Step::Gop, nullptr, nullptr, 0},
    {Step::VideoBitRate, nullptr, nullptr, 1150000},
    {Step::Generic, "maxrate", "1150000", 0},
    {Step::Generic, "minrate", "1150000", 0},
    {Step::Generic, "bufsize", "327680", 0},
    {Step::AudioBitRate, nullptr, nullptr, 224000},
    {Step::SampleRate, nullptr, nullptr, 44100},
    {Step::Generic, "packetsize", "2324", 0},
    {Step::Generic, "muxrate", "1411200", 0},
    {Step::Preload, nullptr, nullptr, 0.44},
};

// The super video CD's scan offset is the MPEG-2 encoder's own "scan_offset" option.
constexpr PresetStep kSvcd[] = {
    {Step::VideoCodec, "mpeg2video", nullptr, 0},
    {Step::AudioCodec, "mp2", nullptr, 0},
    {Step::Container, "svcd", nullptr, 0},
    {Step::FrameRate, nullptr, nullptr, 0},
    {Step::Gop, nullptr, nullptr, 0},
    {Step::VideoBitRate, nullptr, nullptr, 2040000},
    {Step::Generic, "maxrate", "2516000", 0},
    {Step::Generic, "minrate", "0", 0},
    {Step::Generic, "bufsize", "1835008", 0},
    {Step::Generic, "scan_offset", "1", 0},
    {Step::AudioBitRate, nullptr, nullptr, 224000},
    {Step::SampleRate, nullptr, nullptr, 44100},
    {Step::Generic, "packetsize", "2324", 0},
};

constexpr PresetStep kDvd[] = {
    {Step::VideoCodec, "mpeg2video", nullptr, 0},
    {Step::AudioCodec, "ac3", nullptr, 0},
    {Step::Container, "dvd", nullptr, 0},
    {Step::FrameRate, nullptr, nullptr, 0},
    {Step::Gop, nullptr, nullptr, 0},
    {Step::VideoBitRate, nullptr, nullptr, 6000000},
    {Step::Generic, "maxrate", "9000000", 0},
    {Step::Generic, "minrate", "0", 0},
    {Step::Generic, "bufsize", "1835008", 0},
    {Step::Generic, "packetsize", "2048", 0},
    {Step::Generic, "muxrate", "10080000", 0},
    {Step::AudioBitRate, nullptr, nullptr, 448000},
    {Step::SampleRate, nullptr, nullptr, 48000},
};

constexpr PresetStep kDv[] = {
    {Step::Container, "dv", nullptr, 0},    {Step::DvPixelFormat, nullptr, nullptr, 0},
    {Step::FrameRate, nullptr, nullptr, 0}, {Step::SampleRate, nullptr, nullptr, 48000},
    {Step::Channels, nullptr, nullptr, 2},
};

// The DVD rates with whatever encoders and container are already chosen.
constexpr PresetStep kDvdLowsize[] = {
    {Step::FrameRate, nullptr, nullptr, 0},
    {Step::Gop, nullptr, nullptr, 0},
    {Step::VideoBitRate, nullptr, nullptr, 6000000},
    {Step::Generic, "maxrate", "9000000", 0},
    {Step::Generic, "minrate", "0", 0},
    {Step::Generic, "bufsize", "1835008", 0},
    {Step::Generic, "packetsize", "2048", 0},
    {Step::Generic, "muxrate", "10080000", 0},
    {Step::AudioBitRate, nullptr, nullptr, 448000},
    {Step::SampleRate, nullptr, nullptr, 48000},
};

struct Preset {
  const PresetStep* steps;
  size_t count;
};

template <size_t N>
constexpr Preset MakePreset(const PresetStep (&steps)[N]) {
  return {steps, N};
}

}  // namespace

ResultCode EncoderImpl::ApplyTargetPreset(const char* value) {
  // The norm: from a "pal-", "ntsc-" or "film-" prefix, else from the current rate.
  std::string name = value;
  Norm norm = Norm::Undetermined;
  if (name.rfind("pal-", 0) == 0) {
    norm = Norm::Pal;
    name.erase(0, 4);
  } else if (name.rfind("ntsc-", 0) == 0) {
    norm = Norm::Ntsc;
    name.erase(0, 5);
  } else if (name.rfind("film-", 0) == 0) {
    norm = Norm::Film;
    name.erase(0, 5);
  } else if (config_.frame_rate_den != 0) {
    // From the current rate; the truncation makes 30000/1001 (29970.03) count as 29970.
    const int64_t r = static_cast<int64_t>(config_.frame_rate_num * 1000.0 / config_.frame_rate_den);
    if (r == 25000) norm = Norm::Pal;
    if (r == 29970 || r == 23976) norm = Norm::Ntsc;
  }
  Preset preset{nullptr, 0};
  if (name == "vcd") preset = MakePreset(kVcd);
  else if (name == "svcd") preset = MakePreset(kSvcd);
  else if (name == "dvd") preset = MakePreset(kDvd);
  else if (name == "dvd-lowsize") preset = MakePreset(kDvdLowsize);
  else if (name.rfind("dv", 0) == 0) preset = MakePreset(kDv);
  if (preset.steps == nullptr) return IncorrectArguments;
  // Without a prefix and at a rate of no television norm there is no rate to set: refused, so that the
  // host is not handed a file in a norm it never asked for.
  if (norm == Norm::Undetermined) return IncorrectArguments;
  const bool pal = norm == Norm::Pal;

  for (size_t i = 0; i < preset.count; ++i) {
    const PresetStep& s = preset.steps[i];
    switch (s.step) {
      case Step::VideoCodec: SetVideoCodec(s.text); break;
      case Step::AudioCodec: SetAudioCodec(s.text); break;
      case Step::Container: SetOutputFormat(s.text); break;
      case Step::FrameRate: {
        // The norm's rate; here the frame duration comes from the fraction itself.
        AVRational rate{25, 1};
        av_parse_video_rate(&rate, kNormRates[static_cast<int>(norm)]);
        config_.frame_rate_num = rate.num;
        config_.frame_rate_den = rate.den;
        config_.frame_duration = static_cast<double>(rate.den) / rate.num;
        config_.has_frame_duration = true;
        break;
      }
      case Step::Gop: SetGenericOption("g", pal ? "15" : "18"); break;
      case Step::VideoBitRate: config_.video_bit_rate = static_cast<int32_t>(s.number); break;
      case Step::AudioBitRate: config_.audio_bit_rate = static_cast<int32_t>(s.number); break;
      case Step::SampleRate: config_.sample_rate = static_cast<int32_t>(s.number); break;
      case Step::Channels: config_.channels = static_cast<int32_t>(s.number); break;
      case Step::Preload: config_.mux_preload = static_cast<float>(s.number); break;
      case Step::DvPixelFormat:
        config_.pixel_format = av_get_pix_fmt(name.rfind("dv50", 0) == 0 ? "yuv422p" : !pal ? "yuv411p" : "yuv420p");
        break;
      case Step::Generic: SetGenericOption(s.text, s.value); break;
    }
  }
  return Ok;
}

}  // namespace vexlo
