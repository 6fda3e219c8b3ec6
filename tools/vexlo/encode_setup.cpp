#include "encode_setup.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vexlo::tool {
namespace {

enum class Norm { kPal, kNtsc, kFilm };

// The display shapes a format can signal: MPEG-1's video CD is 4:3; MPEG-2 for SVCD and DVD, and DV,
// say 4:3 or 16:9 and nothing else, so other shapes are letterboxed into one of those.
enum class Shapes { kAny, kFourThreeOnly, kFourThreeOrWide };

struct TargetPreset {
  const char* name;       // the preset's name after the norm prefix
  const char* container;  // the container it chooses; null: the one of the output's extension
  const char* vcodec;     // the encoders it chooses (or, for those that keep what is chosen, the default)
  const char* acodec;
  bool keeps_encoders;
  int pal_width, pal_height, ntsc_width, ntsc_height;  // the film norm uses NTSC's frame
  int sample_rate, audio_bit_rate;
  Shapes shapes;
  bool film;  // the format has a 23.976 pictures-per-second variant
};

constexpr TargetPreset kTargets[] = {
    {"vcd", "vcd", "mpeg1video", "mp2", false, 352, 288, 352, 240, 44100, 224000, Shapes::kFourThreeOnly, true},
    {"svcd", "svcd", "mpeg2video", "mp2", false, 480, 576, 480, 480, 44100, 224000, Shapes::kFourThreeOrWide, true},
    {"dvd", "dvd", "mpeg2video", "ac3", false, 720, 576, 720, 480, 48000, 448000, Shapes::kFourThreeOrWide, true},
    {"dvd-lowsize", nullptr, "mpeg2video", "ac3", true, 720, 576, 720, 480, 48000, 448000, Shapes::kFourThreeOrWide,
     true},
    {"dv", "dv", "dvvideo", "pcm_s16le", true, 720, 576, 720, 480, 48000, 1536000, Shapes::kFourThreeOrWide, false},
    {"dv50", "dv", "dvvideo", "pcm_s16le", true, 720, 576, 720, 480, 48000, 1536000, Shapes::kFourThreeOrWide, false},
};

struct NormInfo {
  const char* prefix;
  Norm norm;
  double fps;
};
constexpr NormInfo kNorms[] = {{"pal-", Norm::kPal, 25.0},
                               {"ntsc-", Norm::kNtsc, 30000.0 / 1001},
                               {"film-", Norm::kFilm, 24000.0 / 1001}};

// Encoders by the output's extension. A null encoder leaves that kind out of the file.
struct ExtensionChoice {
  const char* extensions;  // space-separated
  const char* target;      // a target instead of encoders
  const char* vcodec;
  const char* acodec;
};
// clang-format off
constexpr ExtensionChoice kExtensions[] = {
    {"mp4 m4v mov mkv", nullptr, "libx264", "aac"},
    {"webm", nullptr, "libvpx", "libvorbis"},
    {"ogv", nullptr, "libtheora", "libvorbis"},
    {"avi", nullptr, "mpeg4", "mp2"},
    {"mpg mpeg", nullptr, "mpeg1video", "mp2"},
    {"ts m2ts", nullptr, "mpeg2video", "mp2"},
    {"vob", "pal-dvd", nullptr, nullptr},
    {"dv", "pal-dv", nullptr, nullptr},
    {"mp3", nullptr, nullptr, "libmp3lame"},
    {"m4a", nullptr, nullptr, "aac"},
    {"ogg oga", nullptr, nullptr, "libvorbis"},
    {"flac", nullptr, nullptr, "flac"},
    {"wav", nullptr, nullptr, "pcm_s16le"},
};
// clang-format on
constexpr ExtensionChoice kOtherExtensions = {"", nullptr, "mpeg4", "mp2"};

// The names the Encoder's SetOption handles itself; everything else goes to FFmpeg's option tables.
// clang-format off
constexpr const char* kEncoderOptions[] = {
    "vn", "an", "audio_language", "video_rc_override_string", "vcodecTag", "acodecTag", "strict",
    "rec_timestamp", "str_title", "str_author", "str_copyright", "str_comment", "str_album", "year", "track",
    "mux_preload", "mux_max_delay", "vol", "video_global_header", "frame_aspect_ratio", "intra_only",
    "video_qscale", "video_qdiff", "intra_matrix", "inter_matrix", "intra_dc_precision", "bitexact", "do_psnr",
    "fix_aspect_ratio", "frame_pix_fmt", "target_format"};

// The Encoder's own short names for some encoders.
struct EncoderAlias {
  const char* requested;
  const char* used;
};
// clang-format on
constexpr EncoderAlias kEncoderAliases[] = {
    {"x264", "libx264"}, {"h264", "libx264"}, {"mp3", "libmp3lame"}, {"xvid", "mpeg4"}};

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const ExtensionChoice* ChoiceFor(const std::string& ext) {
  if (ext.empty()) return nullptr;
  for (const ExtensionChoice& c : kExtensions) {
    const std::string list = std::string(" ") + c.extensions + " ";
    if (list.find(" " + ext + " ") != std::string::npos) return &c;
  }
  return nullptr;
}

struct ResolvedTarget {
  const TargetPreset* preset = nullptr;
  Norm norm = Norm::kPal;
  int width = 0, height = 0;
  double fps = 0;
};

// A target name as --target takes it: a norm prefix and a preset, or a preset alone, whose norm then
// follows the frame rate as the Encoder decides it (25: PAL; 29.97 and 23.976: NTSC).
bool ResolveTarget(const std::string& name, double fps, ResolvedTarget* out, std::string* error) {
  std::string rest = name;
  bool prefixed = false;
  for (const NormInfo& n : kNorms) {
    if (rest.rfind(n.prefix, 0) == 0) {
      rest.erase(0, std::strlen(n.prefix));
      out->norm = n.norm;
      out->fps = n.fps;
      prefixed = true;
      break;
    }
  }
  for (const TargetPreset& p : kTargets)
    if (rest == p.name) out->preset = &p;
  if (out->preset == nullptr || (out->norm == Norm::kFilm && !out->preset->film)) {
    *error = "--target " + name + ": no such target (vexlo encode --help lists them)";
    return false;
  }
  if (!prefixed) {
    const auto r = static_cast<long>(fps * 1000.0);
    if (r == 25000) {
      out->norm = Norm::kPal;
    } else if (r == 29970 || r == 23976) {
      out->norm = Norm::kNtsc;
    } else {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.3f", fps);
      *error = "--target " + name + ": the norm cannot be told from " + rate + " pictures a second; say pal-" + name +
               ", ntsc-" + name + (out->preset->film ? " or film-" + name : "");
      return false;
    }
    out->fps = out->norm == Norm::kPal ? 25.0 : 30000.0 / 1001;
  }
  const bool pal = out->norm == Norm::kPal;
  out->width = pal ? out->preset->pal_width : out->preset->ntsc_width;
  out->height = pal ? out->preset->pal_height : out->preset->ntsc_height;
  return true;
}

const AVCodec* FindEncoderByName(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  for (const EncoderAlias& a : kEncoderAliases)
    if (codec == nullptr && name == a.requested) codec = avcodec_find_encoder_by_name(a.used);
  return codec;
}

bool IsEncoderOption(const std::string& name) {
  for (const char* n : kEncoderOptions)
    if (name == n) return true;
  return false;
}

// The library's own answer: a Decoder's SetOption refuses a name that neither FFmpeg's codec options nor
// its container options know, and a value the option does not take. The Encoder's generic path reads
// the same two tables.
bool LibraryKnowsOption(const std::string& name, const std::string& value) {
  if (name == "do_deinterlace") return false;  // the Decoder's own switch, nothing the Encoder knows
  DecoderPtr probe(CreateDecoder(""));
  if (!probe) return false;
  // A refusal here is an answer, not an error: FFmpeg's own lines about it stay out of the way of the
  // one-line message that follows.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  const bool known = probe->SetOption(name.c_str(), value.c_str()) == Ok;
  if (av_log_get_level() == AV_LOG_QUIET) av_log_set_level(level);
  return known;
}

// An option of the chosen encoders or container themselves (libx264's "preset", the MP4 muxer's
// "movflags"): the Encoder keeps it for Open, where only those objects can say whether they take the value.
std::string PrivateOptionOwner(const std::string& name, const EncoderSetup& setup) {
  const std::string kinds[2] = {setup.video ? setup.vcodec : "", setup.audio ? setup.acodec : ""};
  for (const std::string& encoder : kinds) {
    const AVCodec* codec = encoder.empty() ? nullptr : FindEncoderByName(encoder);
    if (codec == nullptr || codec->priv_class == nullptr) continue;
    const AVClass* cls = codec->priv_class;
    if (av_opt_find(&cls, name.c_str(), nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ) != nullptr) {
      return "the " + encoder + " encoder";
    }
  }
  const AVOutputFormat* container = av_guess_format(setup.container.c_str(), nullptr, nullptr);
  if (container != nullptr && container->priv_class != nullptr) {
    const AVClass* cls = container->priv_class;
    if (av_opt_find(&cls, name.c_str(), nullptr, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ) != nullptr) {
      return "the " + setup.container + " container";
    }
  }
  return "";
}

// Sets one --option: the Encoder's own names get the Encoder's answer; other names are checked against
// what the library and the chosen encoders and container know, since the Encoder answers 0 for any name.
int ApplyOption(const char* command, Encoder* enc, const std::string& name, const std::string& value,
                const EncoderSetup& setup) {
  const std::string arg = "--option " + name + "=" + value;
  if (name == "target_format") return UsageError(command, arg + ": use --target");
  if (name == "frame_pix_fmt" && av_get_pix_fmt(value.c_str()) == AV_PIX_FMT_NONE) {
    return UsageError(command, arg + ": FFmpeg knows no pixel format " + value);
  }
  if (!IsEncoderOption(name)) {
    const bool known = LibraryKnowsOption(name == "gop_size" ? "g" : name, value) ||
                       (name.size() > 1 && std::strchr("avs", name[0]) != nullptr &&
                        LibraryKnowsOption(name.substr(1), value));
    if (!known) {
      const std::string owner = PrivateOptionOwner(name, setup);
      if (!owner.empty()) {
        std::fprintf(stderr, "vexlo %s: %s: an option of %s; whether it takes the value could not be verified\n",
                     command, arg.c_str(), owner.c_str());
      } else if (name == "sws_flags") {
        std::fprintf(stderr, "vexlo %s: %s: the scaler's flags; whether they parse could not be verified\n", command,
                     arg.c_str());
      } else {
        return UsageError(command, arg + ": no codec, container or Encoder option " + name + " takes this value");
      }
    }
  }
  const ResultCode rc = enc->SetOption(name.c_str(), value.c_str());
  if (rc != Ok) return UsageError(command, arg + ": refused by the Encoder: " + ResultText(rc));
  return kExitOk;
}

// The frame's display shape and the borders that keep the picture's own shape inside it.
struct Shape {
  std::string frame_aspect;  // for "frame_aspect_ratio"; empty: none
  int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
};

int Even(double v) { return static_cast<int>(std::lround(v / 2)) * 2; }

std::string RatioText(double ratio) {
  // The nearest fraction with small terms: "16:9", "4:3", "47:20".
  for (int den = 1; den <= 255; ++den) {
    const double num = ratio * den;
    if (std::fabs(num - std::round(num)) < 1e-3 * den && std::round(num) <= 65535) {
      return std::to_string(static_cast<long>(std::round(num))) + ":" + std::to_string(den);
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", ratio);
  return text;
}

Shape PlanShape(const SourceFormat& source, int width, int height, Shapes shapes) {
  Shape shape;
  const double stored = static_cast<double>(source.width) / source.height;
  const double shown = source.display_aspect > 0 ? source.display_aspect : stored;
  if (shapes == Shapes::kAny) {
    // Square pixels at the source's own size need no word; anything else keeps the shown shape.
    if (width == source.width && height == source.height && std::fabs(shown / stored - 1) < 1e-3) return shape;
    shape.frame_aspect = RatioText(shown);
    return shape;
  }
  constexpr double kFourThree = 4.0 / 3, kWide = 16.0 / 9;
  double frame = kFourThree;
  if (shapes == Shapes::kFourThreeOrWide) {
    frame = shown >= kWide                                           ? kWide
            : shown <= kFourThree                                    ? kFourThree
            : std::log(shown / kFourThree) < std::log(kWide / shown) ? kFourThree
                                                                     : kWide;
  }
  shape.frame_aspect = frame == kWide ? "16:9" : "4:3";
  // Within 1% the bars would be a few lines: the picture is shown at the frame's shape instead.
  if (std::fabs(shown / frame - 1) < 0.01) return shape;
  if (shown > frame) {
    const int bars = height - Even(height * frame / shown);
    shape.pad_top = bars / 4 * 2;
    shape.pad_bottom = bars - shape.pad_top;
  } else {
    const int bars = width - Even(width * shown / frame);
    shape.pad_left = bars / 4 * 2;
    shape.pad_right = bars - shape.pad_left;
  }
  return shape;
}

}  // namespace

std::vector<FlagSpec> EncodeFlags(std::vector<FlagSpec> more) {
  std::vector<FlagSpec> flags = {{"--target", ValueKind::kText}, {"--vcodec", ValueKind::kText},
                                 {"--acodec", ValueKind::kText}, {"--size", ValueKind::kSize},
                                 {"--fps", ValueKind::kRate},    {"--option", ValueKind::kOption}};
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

void PrintEncodeChoices(std::FILE* out) {
  std::fprintf(out, "\ntargets (--target; a .vob output means pal-dvd and a .dv output pal-dv):\n");
  for (const TargetPreset& p : kTargets) {
    std::string names;
    for (const NormInfo& n : kNorms)
      if (n.norm != Norm::kFilm || p.film) names += std::string(n.prefix) + p.name + " ";
    std::fprintf(out, "  %-34s %dx%d (PAL) or %dx%d, %s + %s\n", names.c_str(), p.pal_width, p.pal_height, p.ntsc_width,
                 p.ntsc_height, p.vcodec, p.acodec);
    if (p.keeps_encoders) std::fprintf(out, "  %-34s (--vcodec and --acodec may choose others)\n", "");
  }
  std::fprintf(out,
               "  Without pal-, ntsc- or film-, the norm follows the frame rate: 25 is PAL, 29.97 and 23.976\n"
               "  are NTSC. PAL runs at 25 pictures a second, NTSC at 29.97, film at 23.976 in NTSC's frame.\n");
  std::fprintf(out, "\nencoders chosen by the output's extension (--vcodec and --acodec choose others):\n");
  for (const ExtensionChoice& c : kExtensions) {
    if (c.target != nullptr) continue;
    std::string exts;
    for (const char* p = c.extensions; *p; ++p) exts += *p == ' ' ? std::string(" .") : std::string(1, *p);
    std::fprintf(out, "  .%-22s %s%s%s\n", exts.c_str(), c.vcodec ? c.vcodec : "", c.vcodec && c.acodec ? " + " : "",
                 c.acodec ? c.acodec : "");
  }
  std::fprintf(out, "  %-23s %s + %s, in the container FFmpeg knows for the extension\n", "any other",
               kOtherExtensions.vcodec, kOtherExtensions.acodec);
  std::fprintf(out,
               "\nThe picture keeps the shape it is shown at: when the encoded frame's size differs from the\n"
               "source's, \"frame_aspect_ratio\" is set from the source's display aspect; the VCD targets show\n"
               "only 4:3, the SVCD, DVD and DV targets only 4:3 or 16:9, so other shapes get black bars.\n"
               "--option frame_aspect_ratio=W:H (or fix_aspect_ratio=1) decides the shape instead.\n"
               "Sizes are even, as the encoded pictures' chroma planes need.\n");
  std::fprintf(out,
               "\n--option name=value, repeatable, sets one of the Encoder's options (str_title, vol,\n"
               "video_qscale, frame_aspect_ratio, ...) or an FFmpeg codec or container option by name (g,\n"
               "bf, maxrate, muxrate, ...), or an option of the chosen encoder or container (preset for\n"
               "libx264, movflags for mp4). A name none of them knows is refused.\n");
}

int ReadEncodeSettings(const char* command, const Args& args, EncodeSettings* s) {
  s->target = args.Text("--target");
  s->vcodec = args.Text("--vcodec");
  s->acodec = args.Text("--acodec");
  args.Size("--size", &s->width, &s->height);
  if (s->width % 2 != 0 || s->height % 2 != 0) {
    const int w = s->width > 1 ? s->width & ~1 : 2, h = s->height > 1 ? s->height & ~1 : 2;
    return UsageError(command, "--size " + args.Text("--size") + ": the encoded pictures have even sizes (such as " +
                                   std::to_string(w) + "x" + std::to_string(h) + ")");
  }
  s->fps = args.Number("--fps", 0);
  for (const std::string& kv : args.All("--option")) {
    const size_t eq = kv.find('=');
    s->options.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (!s->target.empty()) {
    // Only the norm matters here: the rate the Encoder decides an unprefixed target's norm from comes later.
    ResolvedTarget t;
    std::string error;
    if (!ResolveTarget(s->target, s->fps > 0 ? s->fps : 25.0, &t, &error) &&
        error.find("no such target") != std::string::npos) {
      return UsageError(command, error);
    }
  }
  return kExitOk;
}

int ConfigureEncoder(const char* command, Encoder* enc, const std::string& out, const EncodeSettings& s,
                     const SourceFormat& source, EncoderSetup* setup) {
  // Encoders, container and target: from the flags, else from the extension.
  const std::string ext = Extension(out);
  std::string target = s.target;
  const ExtensionChoice* by_extension = ChoiceFor(ext);
  if (target.empty() && by_extension != nullptr && by_extension->target != nullptr) target = by_extension->target;
  ResolvedTarget resolved;
  double fps = s.fps > 0 ? s.fps : source.frame_rate > 0 ? source.frame_rate : 25.0;
  if (!target.empty()) {
    std::string error;
    if (!ResolveTarget(target, fps, &resolved, &error)) return UsageError(command, error);
    const TargetPreset& p = *resolved.preset;
    if (!p.keeps_encoders && (!s.vcodec.empty() || !s.acodec.empty())) {
      return UsageError(command, std::string(s.vcodec.empty() ? "--acodec" : "--vcodec") + " cannot go with --target " +
                                     target + ", which chooses its own encoders");
    }
    setup->vcodec = !s.vcodec.empty() ? s.vcodec : p.vcodec;
    setup->acodec = !s.acodec.empty() ? s.acodec : p.acodec;
    fps = resolved.fps;
  } else {
    const ExtensionChoice& c = by_extension != nullptr ? *by_extension : kOtherExtensions;
    setup->vcodec = !s.vcodec.empty() ? s.vcodec : c.vcodec ? c.vcodec : "";
    setup->acodec = !s.acodec.empty() ? s.acodec : c.acodec ? c.acodec : "";
  }
  const AVOutputFormat* container = nullptr;
  if (resolved.preset != nullptr && resolved.preset->container != nullptr) {
    container = av_guess_format(resolved.preset->container, nullptr, nullptr);
  } else {
    container = av_guess_format(nullptr, out.c_str(), nullptr);
    if (container == nullptr) {
      return UsageError(command,
                        out + ": no container is known for " +
                            (ext.empty() ? std::string("a name without an extension") : "the extension ." + ext));
    }
  }
  setup->container = container != nullptr ? container->name : "";
  setup->video = source.video && !setup->vcodec.empty();
  setup->audio = source.audio && !setup->acodec.empty();
  if (!setup->video && !setup->audio) {
    return UsageError(
        command, out + ": nothing to write: the output takes " + (setup->vcodec.empty() ? "no pictures" : "pictures") +
                     " and " + (setup->acodec.empty() ? "no sound" : "sound") + ", and the input has " +
                     (source.video ? "pictures" : "no pictures") + " and " + (source.audio ? "sound" : "no sound"));
  }

  // The frame: the flags' size, the target's, or the source's made even.
  setup->width = s.width > 0 ? s.width : resolved.width > 0 ? resolved.width : source.width;
  setup->height = s.height > 0 ? s.height : resolved.height > 0 ? resolved.height : source.height;
  if (setup->video && (setup->width % 2 != 0 || setup->height % 2 != 0)) {
    std::fprintf(stderr, "vexlo %s: warning: the source's %dx%d pictures are encoded at %dx%d (sizes are even)\n",
                 command, setup->width, setup->height, setup->width & ~1, setup->height & ~1);
    setup->width &= ~1;
    setup->height &= ~1;
  }
  setup->fps = fps;
  bool told_shape = false;
  for (const auto& [name, value] : s.options) told_shape |= name == "frame_aspect_ratio" || name == "fix_aspect_ratio";
  Shape shape;
  if (setup->video && !told_shape && source.width > 0 && source.height > 0) {
    shape = PlanShape(source, setup->width, setup->height,
                      resolved.preset != nullptr ? resolved.preset->shapes : Shapes::kAny);
  }
  setup->frame_aspect = shape.frame_aspect;
  setup->pad_left = shape.pad_left;
  setup->pad_right = shape.pad_right;
  setup->pad_top = shape.pad_top;
  setup->pad_bottom = shape.pad_bottom;

  // The Encoder's calls, in the order it needs them: encoders, container, picture parameters, target,
  // the kinds left out, sound parameters, then the options.
  ResultCode rc;
  if (setup->video && (rc = enc->SetVideoCodec(setup->vcodec.c_str())) != Ok) {
    return UsageError(command, "--vcodec " + setup->vcodec + ": no such video encoder (" + ResultText(rc) + ")");
  }
  if (setup->audio && (rc = enc->SetAudioCodec(setup->acodec.c_str())) != Ok) {
    return UsageError(command, "--acodec " + setup->acodec + ": no such sound encoder (" + ResultText(rc) + ")");
  }
  // Chosen now rather than from the file name at Open, so that the container's own options can be set.
  if ((resolved.preset == nullptr || resolved.preset->container == nullptr) &&
      (rc = enc->SetOutputFormat(setup->container.c_str())) != Ok) {
    return Failure(command,
                   out + ": the Encoder does not know the " + setup->container + " container: " + ResultText(rc));
  }
  const int bit_rate = setup->width * setup->height * 4;  // a few bits per pixel and second; targets set theirs
  if (setup->video && (rc = enc->SetVideoParams(setup->width, setup->height, bit_rate, setup->fps, source.width,
                                                source.height, PixelI420, 0, 0, 0, 0, shape.pad_left, shape.pad_right,
                                                shape.pad_top, shape.pad_bottom)) != Ok) {
    return Failure(command, "video parameters: " + ResultText(rc));
  }
  if (!target.empty() && (rc = enc->SetOption("target_format", target.c_str())) != Ok) {
    return UsageError(command, "--target " + target + ": refused by the Encoder: " + ResultText(rc));
  }
  if (!setup->video) enc->SetOption("vn", "1");
  if (!setup->audio) enc->SetOption("an", "1");
  if (!shape.frame_aspect.empty()) enc->SetOption("frame_aspect_ratio", shape.frame_aspect.c_str());
  // Stereo, in the target's sound format (48 kHz without one).
  const int sample_rate = resolved.preset != nullptr ? resolved.preset->sample_rate : 48000;
  const int audio_bit_rate = resolved.preset != nullptr ? resolved.preset->audio_bit_rate : 192000;
  if (setup->audio &&
      (rc = enc->SetAudioParams(sample_rate, 2, audio_bit_rate, source.sample_rate, source.channels)) != Ok) {
    return Failure(command, "sound parameters: " + ResultText(rc));
  }
  for (const auto& [name, value] : s.options) {
    const int status = ApplyOption(command, enc, name, value, *setup);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

int EncoderOpenFailure(const char* command, const std::string& out, const EncoderSetup& setup, ResultCode rc) {
  const AVOutputFormat* container = av_guess_format(setup.container.c_str(), nullptr, nullptr);
  const std::pair<bool, std::string> kinds[2] = {{setup.video, setup.vcodec}, {setup.audio, setup.acodec}};
  for (int i = 0; i < 2; ++i) {
    if (!kinds[i].first || container == nullptr) continue;
    const AVCodec* codec = FindEncoderByName(kinds[i].second);
    // 0 is the container's plain no; a negative answer means it does not say.
    if (codec != nullptr && avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      return Failure(command, out + ": the " + setup.container + " container does not take " + kinds[i].second +
                                  (i == 0 ? " video" : " sound") + " (vexlo " + command +
                                  " --help lists the encoders by extension)");
    }
  }
  std::string what;
  if (setup.video) what = setup.vcodec + " video";
  if (setup.audio) what += (what.empty() ? "" : " and ") + setup.acodec + " sound";
  if (rc == FileOpenError) return Failure(command, out + ": cannot be created: " + ResultText(rc));
  return Failure(command,
                 out + ": the Encoder did not open: " + ResultText(rc) + " (" + what + " in " + setup.container + ")");
}

void CheckEncodedSize(const char* command, Encoder* enc, const EncoderSetup& setup) {
  if (!setup.video) return;
  const int w = enc->GetWidth(), h = enc->GetHeight();
  if (w != setup.width || h != setup.height) {
    std::fprintf(stderr, "vexlo %s: warning: the pictures are encoded at %dx%d, not %dx%d\n", command, w, h,
                 setup.width, setup.height);
  }
}

}  // namespace vexlo::tool
