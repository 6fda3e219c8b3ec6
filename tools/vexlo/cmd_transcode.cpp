// vexlo transcode IN OUT: decodes IN through the Decoder (I420 pictures, 16-bit sound) and encodes what
// it hands over through the Encoder, fitted to the target's frame.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "encode_setup.h"

namespace vexlo::tool {
namespace {

// The Decoder's callbacks are plain functions: the run's state lives here.
struct TranscodeState {
  Encoder* encoder = nullptr;
  double duration = 0;
  double last_time = 0;
  int pictures = 0;
  double sound_seconds = 0;
  bool failed = false;
  bool terminal = false;
};
TranscodeState g_state;

void Progress(bool final_line) {
  if (!g_state.terminal && !final_line) return;
  const double shown = g_state.duration > 0 ? 100.0 * g_state.last_time / g_state.duration : 0;
  std::fprintf(stderr, "\r  %7.2f s (%3.0f%%)  %5d pictures  %7.2f s of sound  %lld bytes%s", g_state.last_time,
               shown, g_state.pictures, g_state.sound_seconds,
               static_cast<long long>(g_state.encoder->GetBytesEncoded()), final_line ? "\n" : "");
  std::fflush(stderr);
}

bool OnPicture(double start, double, VFrameData* picture) {
  const ResultCode rc = g_state.encoder->AddVideoFrame(picture, start);
  if (rc != Ok) {
    std::fprintf(stderr, "\nvexlo transcode: picture at %.3f s: %s\n", start, ResultMessage(rc));
    g_state.failed = true;
    return false;
  }
  g_state.last_time = start;
  if (++g_state.pictures % 10 == 0) Progress(false);
  return true;
}

bool OnSound(double start, double end, uint8_t* samples, int32_t bytes) {
  const ResultCode rc = g_state.encoder->AddAudio(reinterpret_cast<const int16_t*>(samples), bytes, 0, 0);
  if (rc != Ok) {
    std::fprintf(stderr, "\nvexlo transcode: sound at %.3f s: %s\n", start, ResultMessage(rc));
    g_state.failed = true;
    return false;
  }
  g_state.sound_seconds += end - start;
  if (g_state.last_time < start) g_state.last_time = start;
  return true;
}

int Transcode(const Args& args) {
  const Args files = Positionals(args, {"--target", "--vcodec", "--acodec", "--size", "--fps", "--option"});
  if (files.size() != 2) {
    std::fprintf(stderr, "vexlo transcode: give an input and an output file\n");
    return 2;
  }
  EncodeSettings settings;
  std::string error;
  if (!ParseEncodeSettings(args, &settings, &error)) {
    std::fprintf(stderr, "vexlo transcode: %s\n", error.c_str());
    return 2;
  }
  Decoder* decoder = CreateDecoder(files[0].c_str());
  if (decoder == nullptr) return 1;
  MediaInfo info{};
  const ResultCode info_rc = decoder->GetMediaInfo(&info);
  if (info_rc != Ok || !info.hasMedia || (!info.hasVideo && !info.hasAudio)) {
    std::fprintf(stderr, "vexlo transcode: %s: nothing to decode\n", files[0].c_str());
    FreeDecoder(decoder);
    return 1;
  }
  const bool video = info.hasVideo != 0;
  const bool audio = info.hasAudio != 0;
  const int width = video ? info.video[0].width : 0;
  const int height = video ? info.video[0].height : 0;
  // The Decoder hands over at most two channels.
  const int channels = audio ? (info.audio[0].channels > 2 ? 2 : info.audio[0].channels) : 2;
  const int rate = audio ? info.audio[0].sampleRate : 48000;
  if (settings.fps == 0 && settings.target.empty() && video && info.video[0].frameRate > 0) {
    settings.fps = info.video[0].frameRate;
  }

  g_state = TranscodeState{};
  g_state.terminal = ::isatty(2) != 0;
  g_state.duration = info.duration;
  g_state.encoder = CreateEncoder(files[1].c_str());
  int status = 1;
  if (g_state.encoder != nullptr &&
      ConfigureEncoder(g_state.encoder, files[1], settings, width, height, PixelI420, rate, channels, video, audio)) {
    DecodeParams params{};
    params.decodeVideo = video;
    params.decodeAudio = audio;
    params.pixelType = PixelI420;
    params.videoCallback = &OnPicture;
    params.audioCallback = &OnSound;
    decoder->SetDecodeParams(&params);
    ResultCode rc = decoder->Open();
    if (rc != Ok) {
      std::fprintf(stderr, "vexlo transcode: %s: %s\n", files[0].c_str(), ResultMessage(rc));
    } else if ((rc = g_state.encoder->Open()) != Ok) {
      std::fprintf(stderr, "vexlo transcode: %s: Open: %s\n", files[1].c_str(), ResultMessage(rc));
    } else {
      rc = decoder->Decode();
      g_state.encoder->Close();
      Progress(true);
      if ((rc == Ok || rc == VideoEndReached) && !g_state.failed) {
        status = 0;
        std::printf("%s: %d pictures, %.2f s of sound, %lld bytes encoded\n", files[1].c_str(), g_state.pictures,
                    g_state.sound_seconds, static_cast<long long>(g_state.encoder->GetBytesEncoded()));
      } else if (!g_state.failed) {
        const char* text = ResultMessage(rc);
        std::fprintf(stderr, "vexlo transcode: decoding %s: %s (%d)\n", files[0].c_str(), text ? text : "refused", rc);
      }
    }
  }
  FreeEncoder(g_state.encoder);
  FreeDecoder(decoder);
  return status;
}

const Command kCmd("transcode", "transcode IN OUT [--target pal-dvd|ntsc-vcd|...] [--vcodec N --acodec N --size WxH "
                   "--fps R --option name=value ...]: decode IN and encode it again",
                   &Transcode);

}  // namespace
}  // namespace vexlo::tool
