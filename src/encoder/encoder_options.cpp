// Options by name: the names the Encoder handles itself with their value syntax, and the generic path
// into FFmpeg's option holders. Runs on the host's thread without the lock, like every setting.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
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

// 64 integers separated by ','; whatever follows the 64th is ignored.
bool ParseMatrix(const char* text, std::array<uint16_t, 64>* matrix) {
  matrix->fill(0);
  const char* p = text;
  for (int i = 0; i < 64; ++i) {
    (*matrix)[static_cast<size_t>(i)] = static_cast<uint16_t>(std::strtol(p, nullptr, 10));
    if (i == 63) return true;
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) return false;
    p = comma + 1;
  }
  return true;
}

}  // namespace

ResultCode EncoderImpl::SetOption(const char* name, const char* value) {
  return Guarded<ResultCode>(IncorrectArguments, [&]() -> ResultCode {
    if (name == nullptr) return IncorrectArguments;
    return SetOptionImpl(name, value ? value : "");
  });
}

ResultCode EncoderImpl::SetOptionImpl(const char* name, const char* value) {
  EncoderConfig& c = config_;
  const std::string n = name;
  if (n == "vn") {
    if (ParseInteger(value) != 0) {
      c.has_video = 0;
      c.video_codec_id = AV_CODEC_ID_NONE;
      c.video_codec = nullptr;
    }
  } else if (n == "an") {
    if (ParseInteger(value) != 0) {
      c.has_audio = 0;
      c.audio_codec_id = AV_CODEC_ID_NONE;
      c.audio_codec = nullptr;
    }
  } else if (n == "audio_language") {
    c.audio_language = value;
  } else if (n == "video_rc_override_string") {
    c.rc_override_text = value;
  } else if (n == "vcodecTag") {
    c.video_codec_tag = ParseTag(value);
  } else if (n == "acodecTag") {
    c.audio_codec_tag = ParseTag(value);
  } else if (n == "strict") {
    c.strictness = ParseInteger(value);
  } else if (n == "rec_timestamp") {
    if (*value != '\0') {
      int64_t us = 0;
      // A text that is no date keeps the earlier time rather than storing FFmpeg's "no time" marker.
      if (av_parse_time(&us, value, 0) >= 0) c.recording_time = us / 1000000;
    }
  } else if (n == "str_title") {
    c.title = value;
  } else if (n == "str_author") {
    c.author = value;
  } else if (n == "str_copyright") {
    c.copyright = value;
  } else if (n == "str_comment") {
    c.comment = value;
  } else if (n == "str_album") {
    c.album = value;
  } else if (n == "year") {
    c.year = ParseInteger(value);
  } else if (n == "track") {
    c.track = ParseInteger(value);
  } else if (n == "mux_preload") {
    c.mux_preload = static_cast<float>(ParseDecimal(value));
  } else if (n == "mux_max_delay") {
    c.mux_max_delay = static_cast<float>(ParseDecimal(value));
  } else if (n == "vol") {
    c.volume = ParseInteger(value);
  } else if (n == "video_global_header") {
    c.video_global_header = ParseInteger(value);
  } else if (n == "frame_aspect_ratio") {
    const double ratio = ParseRatio(value);
    if (ratio != 0.0) c.frame_aspect_ratio = static_cast<float>(ratio);
  } else if (n == "intra_only") {
    c.intra_only = ParseInteger(value);
  } else if (n == "video_qscale") {
    const double q = ParseDecimal(value);
    if (!(q >= 0.01 && q <= 255)) return IncorrectArguments;
    c.fixed_qscale = static_cast<float>(q);
  } else if (n == "video_qdiff") {
    const int32_t q = ParseInteger(value);
    if (q < 0 || q > 31) return IncorrectArguments;
    c.max_qdiff = q;
  } else if (n == "intra_matrix" || n == "inter_matrix") {
    auto& slot = n == "intra_matrix" ? c.intra_matrix : c.inter_matrix;
    slot.reset();
    std::array<uint16_t, 64> matrix;
    if (!ParseMatrix(value, &matrix)) return IncorrectArguments;
    slot = matrix;
  } else if (n == "intra_dc_precision") {
    c.intra_dc_precision = ParseInteger(value);
  } else if (n == "bitexact") {
    // Accepted for older hosts; changes nothing.
  } else if (n == "do_psnr") {
    c.do_psnr = ParseInteger(value);
  } else if (n == "fix_aspect_ratio") {
    c.keep_aspect = ParseInteger(value);
  } else if (n == "frame_pix_fmt") {
    c.pixel_format = av_get_pix_fmt(value);
  } else if (n == "target_format") {
    return ApplyTargetPreset(value);
  } else {
    // Deliberate: the generic path's refusal is not passed on.
    SetGenericOption(name, value);
  }
  return Ok;
}

int EncoderImpl::SetGenericOption(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return -1;
  if (value == nullptr) value = "";
  // 1.
  if (std::strcmp(name, "gop_size") == 0) name = "g";
  std::string accepted_name;
  // 2. Every codec holder whose kind the option serves takes it; the last set decides.
  static constexpr int kMasks[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM,
                                    0};
  int outcome = AVERROR_OPTION_NOT_FOUND;
  for (int i = 0; i < 5; ++i) {
    const AVOption* o = av_opt_find(codec_holders_[0].get(), name, nullptr, kMasks[i], 0);
    if (o == nullptr) continue;
    outcome = av_opt_set(codec_holders_[i].get(), name, value, 0);
    if (outcome >= 0) accepted_name = o->name;
  }
  bool accepted = outcome >= 0;
  // 3.
  if (!accepted) {
    const AVOption* o = av_opt_find(format_holder_.get(), name, nullptr, 0, 0);
    if (o != nullptr && av_opt_set(format_holder_.get(), name, value, 0) >= 0) {
      accepted = true;
      accepted_name = o->name;
    }
  }
  // 4.
  if (!accepted && std::strcmp(name, "sws_flags") == 0 && ScalerFlags::SetFlags(value)) {
    accepted = true;
    accepted_name = "sws_flags";
  }
  // 5. "vb", "ab", "sfoo": the option without its kind letter, on that kind's holder only.
  if (!accepted && name[1] != '\0' && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    AVCodecContext* holder = codec_holders_[name[0] == 'v' ? 0 : name[0] == 'a' ? 1 : 3].get();
    const AVOption* o = av_opt_find(holder, name + 1, nullptr, 0, 0);
    if (o != nullptr && av_opt_set(holder, name + 1, value, 0) >= 0) {
      accepted = true;
      accepted_name = o->name;
    }
  }
  // 6. What no holder knows may still be a private option of a chosen encoder or container; those
  // contexts exist only from Open on, so the value waits until then.
  if (!accepted) return RememberPrivateOption(name, value) ? 0 : -1;
  // 7.
  remembered_.emplace(accepted_name, value);
  if (setting_defaults_) {
    own_defaults_.insert(accepted_name);
  } else {
    own_defaults_.erase(accepted_name);
  }
  // 8. A codec debug setting is of no use without FFmpeg's debug output.
  int64_t debug = 0;
  if (av_opt_get_int(codec_holders_[0].get(), "debug", 0, &debug) >= 0 && debug != 0) {
    av_log_set_level(AV_LOG_DEBUG);
  }
  // 9.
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
  if (container != nullptr && container->priv_class != nullptr) {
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
