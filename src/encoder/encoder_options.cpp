// Options by name: the names the Encoder handles itself with their value syntax, and the generic path
// into FFmpeg's option holders. Runs on the host's thread without the lock, like every setting.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include "convert/convert.h"
#include "core/codec_threads.h"
#include "core/devices.h"
#include "encoder/encoder.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace vexlo {
namespace {

// The leading decimal integer after optional blanks and sign; 0 when there is none. Trailing text is
// ignored and values beyond 32 bits are clamped rather than wrapped.
int32_t ParseInteger(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double ParseDecimal(const char* text) { return std::strtod(text, nullptr); }

// A whole-text number (decimal, 0x hexadecimal or 0 octal), or else a four-character code; characters
// missing from a short code count as 0.
uint32_t ParseTag(const char* text) {
  if (*text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end != text && *end == '\0' && errno == 0 && text[0] != '-' && text[0] != '+') {
    return static_cast<uint32_t>(v);
  }
  uint32_t tag = 0;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) tag |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return tag;
}

// "16:9" or a decimal; 0 when the text gives no usable ratio.
double ParseRatio(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return ParseDecimal(text);
  char* end = nullptr;
  const long a = std::strtol(text, &end, 10);
  if (end != colon) return 0.0;
  const long b = std::strtol(colon + 1, nullptr, 10);
  if (a <= 0 || b <= 0) return 0.0;
  return static_cast<double>(a) / static_cast<double>(b);
}

// 64 integers separated by ','; whatever follows the 64th is ignored. An entry outside 1 to 255 fails the
// whole matrix: the MPEG encoders divide by every entry.
bool ParseMatrix(const char* text, std::array<uint16_t, 64>* matrix) {
  matrix->fill(0);
  const char* p = text;
  for (int i = 0; i < 64; ++i) {
    const long entry = std::strtol(p, nullptr, 10);
    if (entry < 1 || entry > 255) return false;
    (*matrix)[static_cast<size_t>(i)] = static_cast<uint16_t>(entry);
    if (i == 63) return true;
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) return false;
    p = comma + 1;
  }
  return true;
}

bool SomeRegisteredMuxerKnows(const char* name) {
  void* opaque = nullptr;
  while (const AVOutputFormat* muxer = av_muxer_iterate(&opaque)) {
    const AVClass* cls = muxer->priv_class;
    if (cls != nullptr &&
        av_opt_find(&cls, name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ) != nullptr) {
      return true;
    }
  }
  return false;
}

// True when the private options of some muxer of this FFmpeg, devices included, have that name.
bool SomeMuxerKnows(const char* name) {
  if (SomeRegisteredMuxerKnows(name)) return true;
  RegisterDevices();  // once per process: later misses only look again
  return SomeRegisteredMuxerKnows(name);
}

using Matrix = std::array<uint16_t, 64>;

// How a value text is read, and so which kind of field it is stored in.
enum class Syntax {
  Integer,      // the leading decimal integer: int32_t
  Decimal,      // the leading decimal number: float
  Text,         // the text unchanged: std::string, or std::optional<std::string> for texts that Open uses up
  Tag,          // a number or a four-character code: uint32_t
  Date,         // an absolute date and time, kept in whole seconds: int64_t; empty text changes nothing
  Ratio,        // "a:b" or a decimal: float; a ratio of 0 changes nothing
  Matrix,       // 64 integers separated by ',': std::optional<Matrix>
  PixelFormat,  // FFmpeg's name of a pixel format: AVPixelFormat, none for a name it does not know
  SwitchOff,    // non-zero turns a kind of stream off: its has_video or has_audio flag
  Preset,       // a target preset
  Ignored,      // accepted, changes nothing
};

using Field =
    std::variant<std::monostate, int32_t EncoderConfig::*, uint32_t EncoderConfig::*, int64_t EncoderConfig::*,
                 float EncoderConfig::*, std::string EncoderConfig::*, std::optional<std::string> EncoderConfig::*,
                 std::optional<Matrix> EncoderConfig::*, AVPixelFormat EncoderConfig::*>;

struct OptionRule {
  const char* name;
  Syntax syntax;
  Field field;
  // Numbers outside [min, max] are refused with IncorrectArguments and change nothing.
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
};

using C = EncoderConfig;
// The names SetOption handles itself, compared whole and case-sensitive; every other name takes the
// generic path into FFmpeg's option holders.
constexpr OptionRule kOptionRules[] = {
    {"vn", Syntax::SwitchOff, &C::has_video},
    {"an", Syntax::SwitchOff, &C::has_audio},
    {"audio_language", Syntax::Text, &C::audio_language},
    {"video_rc_override_string", Syntax::Text, &C::rc_override_text},
    {"vcodecTag", Syntax::Tag, &C::video_codec_tag},
    {"acodecTag", Syntax::Tag, &C::audio_codec_tag},
    {"strict", Syntax::Integer, &C::strictness},
    {"rec_timestamp", Syntax::Date, &C::recording_time},
    {"str_title", Syntax::Text, &C::title},
    {"str_author", Syntax::Text, &C::author},
    {"str_copyright", Syntax::Text, &C::copyright},
    {"str_comment", Syntax::Text, &C::comment},
    {"str_album", Syntax::Text, &C::album},
    {"year", Syntax::Integer, &C::year},
    {"track", Syntax::Integer, &C::track},
    {"mux_preload", Syntax::Decimal, &C::mux_preload},
    {"mux_max_delay", Syntax::Decimal, &C::mux_max_delay},
    {"vol", Syntax::Integer, &C::volume},
    {"video_global_header", Syntax::Integer, &C::video_global_header},
    {"frame_aspect_ratio", Syntax::Ratio, &C::frame_aspect_ratio},
    {"intra_only", Syntax::Integer, &C::intra_only},
    {"video_qscale", Syntax::Decimal, &C::fixed_qscale, 0.01, 255},
    {"video_qdiff", Syntax::Integer, &C::max_qdiff, 0, 31},
    {"intra_matrix", Syntax::Matrix, &C::intra_matrix},
    {"inter_matrix", Syntax::Matrix, &C::inter_matrix},
    {"intra_dc_precision", Syntax::Integer, &C::intra_dc_precision},
    {"bitexact", Syntax::Ignored, {}},  // for older hosts
    {"do_psnr", Syntax::Integer, &C::do_psnr},
    {"fix_aspect_ratio", Syntax::Integer, &C::keep_aspect},
    {"frame_pix_fmt", Syntax::PixelFormat, &C::pixel_format},
    {"target_format", Syntax::Preset, {}},
};

const OptionRule* FindRule(const char* name) {
  for (const OptionRule& rule : kOptionRules)
    if (std::strcmp(rule.name, name) == 0) return &rule;
  return nullptr;
}

bool InRange(const OptionRule& rule, double v) { return v >= rule.min && v <= rule.max; }

// Reads `value` by the rule's syntax into the rule's field of `c`. Preset is the caller's.
ResultCode StoreByRule(const OptionRule& rule, const char* value, EncoderConfig& c) {
  switch (rule.syntax) {
    case Syntax::Integer: {
      const int32_t v = ParseInteger(value);
      if (!InRange(rule, v)) return IncorrectArguments;
      c.*std::get<int32_t C::*>(rule.field) = v;
      return Ok;
    }
    case Syntax::Decimal: {
      const double v = ParseDecimal(value);
      if (!InRange(rule, v)) return IncorrectArguments;
      c.*std::get<float C::*>(rule.field) = static_cast<float>(v);
      return Ok;
    }
    case Syntax::Text:
      std::visit(
          [&](auto field) {
            using T = decltype(field);
            if constexpr (std::is_same_v<T, std::string C::*> || std::is_same_v<T, std::optional<std::string> C::*>) {
              c.*field = value;
            }
          },
          rule.field);
      return Ok;
    case Syntax::Tag: c.*std::get<uint32_t C::*>(rule.field) = ParseTag(value); return Ok;
    case Syntax::Date:
      if (*value != '\0') {
        int64_t us = 0;
        // A text that is no date keeps the earlier time rather than storing FFmpeg's "no time" marker.
        if (av_parse_time(&us, value, 0) >= 0) c.*std::get<int64_t C::*>(rule.field) = us / 1000000;
      }
      return Ok;
    case Syntax::Ratio: {
      const double ratio = ParseRatio(value);
      if (ratio != 0.0) c.*std::get<float C::*>(rule.field) = static_cast<float>(ratio);
      return Ok;
    }
    case Syntax::Matrix: {
      // A text that gives no matrix leaves none of its kind.
      std::optional<Matrix>& slot = c.*std::get<std::optional<Matrix> C::*>(rule.field);
      slot.reset();
      Matrix matrix;
      if (!ParseMatrix(value, &matrix)) return IncorrectArguments;
      slot = matrix;
      return Ok;
    }
    case Syntax::PixelFormat: c.*std::get<AVPixelFormat C::*>(rule.field) = av_get_pix_fmt(value); return Ok;
    case Syntax::SwitchOff: {
      if (ParseInteger(value) == 0) return Ok;
      const bool video = std::get<int32_t C::*>(rule.field) == &C::has_video;
      (video ? c.has_video : c.has_audio) = 0;
      (video ? c.video_codec_id : c.audio_codec_id) = AV_CODEC_ID_NONE;
      (video ? c.video_codec : c.audio_codec) = nullptr;
      return Ok;
    }
    case Syntax::Preset:
    case Syntax::Ignored: return Ok;
  }
  return Ok;
}

}  // namespace

ResultCode EncoderImpl::SetOption(const char* name, const char* value) {
  return Guarded<ResultCode>(IncorrectArguments, [&]() -> ResultCode {
    if (name == nullptr) return IncorrectArguments;
    // Values are written with '.', whatever the host's locale; FFmpeg's holders parse with the C library.
    platform::ClassicNumbers classic;
    return SetOptionImpl(name, value ? value : "");
  });
}

ResultCode EncoderImpl::SetOptionImpl(const char* name, const char* value) {
  const OptionRule* rule = FindRule(name);
  if (rule == nullptr) {
    // Ok whatever FFmpeg's holders make of it: hosts pass lists of options that not every encoder or
    // build knows, and one of them must not fail the set-up.
    SetGenericOption(name, value);
    return Ok;
  }
  if (rule->syntax == Syntax::Preset) return ApplyTargetPreset(value);
  return StoreByRule(*rule, value, config_);
}

int EncoderImpl::SetGenericOption(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return -1;
  if (value == nullptr) value = "";
  // "gop_size" is another name for FFmpeg's "g".
  if (std::strcmp(name, "gop_size") == 0) name = "g";
  std::string accepted_name;
  // Every codec holder whose kind the option serves takes it; the last set decides.
  static constexpr int kMasks[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  int outcome = AVERROR_OPTION_NOT_FOUND;
  for (int i = 0; i < 5; ++i) {
    const AVOption* o = av_opt_find(codec_holders_[0].get(), name, nullptr, kMasks[i], 0);
    if (o == nullptr) continue;
    outcome = av_opt_set(codec_holders_[i].get(), name, value, 0);
    if (outcome >= 0) accepted_name = o->name;
  }
  bool accepted = outcome >= 0;
  // Then the container's options.
  if (!accepted) {
    const AVOption* o = av_opt_find(format_holder_.get(), name, nullptr, 0, 0);
    if (o != nullptr && av_opt_set(format_holder_.get(), name, value, 0) >= 0) {
      accepted = true;
      accepted_name = o->name;
    }
  }
  // Then the process-wide scaler flags, which every later scaler is made with.
  if (!accepted && std::strcmp(name, "sws_flags") == 0 && ScalerFlags::SetFlags(value)) {
    accepted = true;
    accepted_name = "sws_flags";
  }
  // "vb", "ab", "sfoo": the option without its kind letter, on that kind's holder only.
  if (!accepted && name[1] != '\0' && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    AVCodecContext* holder = codec_holders_[name[0] == 'v' ? 0 : name[0] == 'a' ? 1 : 3].get();
    const AVOption* o = av_opt_find(holder, name + 1, nullptr, 0, 0);
    if (o != nullptr && av_opt_set(holder, name + 1, value, 0) >= 0) {
      accepted = true;
      accepted_name = o->name;
    }
  }
  // What no holder knows may still be a private option of a chosen encoder or container; those
  // contexts exist only from Open on, so the value waits until then.
  if (!accepted) return RememberPrivateOption(name, value) ? 0 : -1;
  for (const ff::CodecCtxPtr& holder : codec_holders_) ClampCodecThreads(holder.get());
  // The name is remembered as the holder spells it; Open carries the holder's value over.
  remembered_.emplace(accepted_name, value);
  if (setting_defaults_) {
    own_defaults_.insert(accepted_name);
  } else {
    own_defaults_.erase(accepted_name);
  }
  // A codec debug setting is of no use without FFmpeg's debug output.
  int64_t debug = 0;
  if (av_opt_get_int(codec_holders_[0].get(), "debug", 0, &debug) >= 0 && debug != 0) {
    av_log_set_level(AV_LOG_DEBUG);
  }
  return 0;
}

bool EncoderImpl::RememberPrivateOption(const char* name, const char* value) {
  bool remembered = false;
  // Each candidate is tried on a scratch context of that encoder or muxer, so that a value it refuses is
  // refused now rather than failing Open later.
  const AVCodec* codecs[2] = {config_.video_codec ? config_.video_codec : avcodec_find_encoder(config_.video_codec_id),
                              config_.audio_codec ? config_.audio_codec : avcodec_find_encoder(config_.audio_codec_id)};
  for (int i = 0; i < 2; ++i) {
    const AVCodec* codec = codecs[i];
    if (codec == nullptr || codec->priv_class == nullptr) continue;
    const AVClass* cls = codec->priv_class;
    if (av_opt_find(&cls, name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ) == nullptr) continue;
    ff::CodecCtxPtr scratch(avcodec_alloc_context3(codec));
    if (!scratch || av_opt_set(scratch.get(), name, value, AV_OPT_SEARCH_CHILDREN) < 0) continue;
    private_options_[i][name] = value;
    remembered = true;
  }
  const AVOutputFormat* container = config_.container;
  if (container == nullptr) {
    // No container yet: an option that some muxer has waits for the one Open settles on.
    if (SomeMuxerKnows(name)) {
      private_options_[static_cast<int>(PrivateScope::Container)][name] = value;
      remembered = true;
    }
  } else if (container->priv_class != nullptr) {
    const AVClass* cls = container->priv_class;
    if (av_opt_find(&cls, name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ) != nullptr) {
      AVFormatContext* raw = nullptr;
      if (avformat_alloc_output_context2(&raw, container, nullptr, nullptr) >= 0 && raw != nullptr) {
        ff::FormatCtxPtr scratch(raw);
        if (av_opt_set(scratch.get(), name, value, AV_OPT_SEARCH_CHILDREN) >= 0) {
          private_options_[static_cast<int>(PrivateScope::Container)][name] = value;
          remembered = true;
        }
      }
    }
  }
  return remembered;
}

}  // namespace vexlo
