// What `vexlo encode` and `vexlo transcode` share: their encoding flags and the Encoder set-up they make
// of them, through the public interface only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {

struct EncodeSettings {
  std::string target;  // a target preset such as "pal-dvd"; empty: none
  std::string vcodec, acodec;
  int width = 0, height = 0;  // 0: from the target or the source
  double fps = 0;             // 0: from the target or the source
  std::vector<std::pair<std::string, std::string>> options;
};

inline std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot + 1);
}

// Flags: --target T, --vcodec N, --acodec N, --size WxH, --fps R, --option name=value (repeatable).
inline bool ParseEncodeSettings(const Args& args, EncodeSettings* s, std::string* error) {
  s->target = FlagValue(args, "--target");
  s->vcodec = FlagValue(args, "--vcodec");
  s->acodec = FlagValue(args, "--acodec");
  const std::string size = FlagValue(args, "--size");
  if (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &s->width, &s->height) != 2) {
    *error = "--size wants WxH, not " + size;
    return false;
  }
  const std::string fps = FlagValue(args, "--fps");
  if (!fps.empty()) s->fps = std::atof(fps.c_str());
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--option") continue;
    const std::string& kv = args[i + 1];
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "--option wants name=value, not " + kv;
      return false;
    }
    s->options.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return true;
}

// The picture size and rate a target stands for, and the sound format it needs.
struct TargetFormat {
  int width = 0, height = 0;
  double fps = 0;
  int sample_rate = 48000, audio_bit_rate = 192000;
};
inline TargetFormat TargetDefaults(const std::string& target) {
  TargetFormat f;
  if (target.empty()) return f;
  const bool ntsc = target.rfind("ntsc-", 0) == 0;
  const size_t dash = target.find('-');
  const std::string name = dash == std::string::npos || target.rfind("dvd-", 0) == 0 ? target : target.substr(dash + 1);
  f.fps = ntsc ? 30000.0 / 1001 : 25;
  f.width = 720;
  f.height = ntsc ? 480 : 576;
  if (name == "vcd" || name == "svcd") {
    f.width = name == "vcd" ? 352 : 480;
    if (name == "vcd") f.height = ntsc ? 240 : 288;
    f.sample_rate = 44100;
    f.audio_bit_rate = 224000;
  } else if (name.rfind("dvd", 0) == 0) {
    f.audio_bit_rate = 448000;
  }
  return f;
}

// Chooses encoders from the settings or the output's extension, then sets the parameters in the order an
// Encoder needs them. Prints what went wrong and returns false on failure.
inline bool ConfigureEncoder(Encoder* enc, const std::string& out, EncodeSettings& s, int source_w, int source_h,
                             PixelTypeCode source_type, int input_rate, int input_channels, bool video,
                             bool audio) {
  const std::string ext = Extension(out);
  if (s.target.empty() && s.vcodec.empty() && s.acodec.empty()) {
    if (ext == "vob") s.target = "pal-dvd";
    else if (ext == "dv") s.target = "pal-dv";
    else if (ext == "mp4" || ext == "mkv" || ext == "mov") s.vcodec = "libx264", s.acodec = "aac";
    else if (ext == "mpg" || ext == "mpeg") s.vcodec = "mpeg1video", s.acodec = "mp2";
    else s.vcodec = "mpeg4", s.acodec = "mp2";
  }
  const TargetFormat target = TargetDefaults(s.target);
  if (s.width == 0) s.width = target.width, s.height = target.height;
  if (s.fps == 0) s.fps = target.fps;
  if (s.width == 0) s.width = source_w, s.height = source_h;
  if (s.fps == 0) s.fps = 25;
  // A preset chooses its own encoders, except DV's, which keeps the chosen one; the parameters need
  // some video encoder before the preset.
  const bool dv = s.target.find("dv") != std::string::npos && s.target.find("dvd") == std::string::npos;
  const std::string vcodec = !s.vcodec.empty() ? s.vcodec : dv ? "dvvideo" : !s.target.empty() ? "mpeg2video" : "";
  ResultCode rc;
  if (video && !vcodec.empty() && (rc = enc->SetVideoCodec(vcodec.c_str())) != Ok) {
    std::fprintf(stderr, "video encoder %s: %s\n", vcodec.c_str(), ResultMessage(rc));
    return false;
  }
  // "dvd-lowsize" keeps the encoders already chosen: give it the DVD's.
  if (s.target == "dvd-lowsize" && s.acodec.empty()) s.acodec = "ac3";
  if (audio && !s.acodec.empty() && (rc = enc->SetAudioCodec(s.acodec.c_str())) != Ok) {
    std::fprintf(stderr, "audio encoder %s: %s\n", s.acodec.c_str(), ResultMessage(rc));
    return false;
  }
  const int bit_rate = s.width * s.height * 4;  // a few bits per pixel and second; presets set their own
  if (video && (rc = enc->SetVideoParams(s.width, s.height, bit_rate, s.fps, source_w, source_h, source_type, 0, 0,
                                         0, 0, 0, 0, 0, 0)) != Ok) {
    std::fprintf(stderr, "video parameters: %s\n", ResultMessage(rc));
    return false;
  }
  if (!s.target.empty() && (rc = enc->SetOption("target_format", s.target.c_str())) != Ok) {
    std::fprintf(stderr, "target %s: %s\n", s.target.c_str(), ResultMessage(rc));
    return false;
  }
  if (!video) enc->SetOption("vn", "1");
  if (!audio) enc->SetOption("an", "1");
  // Stereo in the target's sound format (48 kHz without one).
  if (audio && (rc = enc->SetAudioParams(target.sample_rate, 2, target.audio_bit_rate, input_rate,
                                         input_channels)) != Ok) {
    std::fprintf(stderr, "sound parameters: %s\n", ResultMessage(rc));
    return false;
  }
  for (const auto& [name, value] : s.options) {
    if ((rc = enc->SetOption(name.c_str(), value.c_str())) != Ok) {
      std::fprintf(stderr, "option %s=%s: %s\n", name.c_str(), value.c_str(), ResultMessage(rc));
      return false;
    }
  }
  return true;
}

}  // namespace vexlo::tool
