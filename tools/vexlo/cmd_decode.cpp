// vexlo decode [FILE] [--every SECONDS] [--from S --to S] [--out DIR]: a decoding run that writes the
// pictures as BMP files and the sound as one WAV file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {
namespace {

// The callbacks are plain functions: the run's state lives here.
struct RunState {
  std::string out_dir;
  double every = 0.0;  // seconds between written pictures; 0 writes all
  double next_picture = 0.0;
  int width = 0;
  int height = 0;
  int pictures = 0;
  int written = 0;
  bool write_failed = false;
  double last_time = 0.0;
  double duration = 0.0;
  bool terminal = false;
  std::vector<uint8_t> sound;
  double sound_seconds = 0.0;
};
RunState g_run;

void Progress(bool final_line) {
  if (!g_run.terminal && !final_line) return;
  std::fprintf(stderr, "\r  %7.2f s  %5d pictures (%d written)  %7.2f s of sound%s", g_run.last_time, g_run.pictures,
               g_run.written, g_run.sound_seconds, final_line ? "\n" : "");
  std::fflush(stderr);
}

bool OnPicture(double start, double, VFrameData* picture) {
  g_run.last_time = start;
  ++g_run.pictures;
  if (g_run.every <= 0.0 || start + 1e-9 >= g_run.next_picture) {
    char name[64];
    std::snprintf(name, sizeof name, "/picture-%06d.bmp", g_run.pictures - 1);
    if (WriteBmp(g_run.out_dir + name, picture->data[0], g_run.width, g_run.height)) {
      ++g_run.written;
    } else {
      g_run.write_failed = true;
      return false;  // no point decoding on when nothing can be written
    }
    if (g_run.every > 0.0) g_run.next_picture += g_run.every;
  }
  if (g_run.pictures % 10 == 0) Progress(false);
  return true;
}

bool OnSound(double start, double end, uint8_t* samples, int32_t bytes) {
  g_run.sound.insert(g_run.sound.end(), samples, samples + bytes);
  g_run.sound_seconds += end - start;
  if (g_run.last_time < start) g_run.last_time = start;
  return true;
}

int DecodeCommand(const Args& args) {
  const Args files = Positionals(args, {"--every", "--from", "--to", "--out"});
  const std::string path = files.empty() ? SamplePath() : files[0];
  g_run = RunState{};
  g_run.out_dir = FlagValue(args, "--out", "decode-out");
  g_run.every = std::atof(FlagValue(args, "--every", "0").c_str());
  g_run.terminal = ::isatty(2) != 0;
  const double from = std::atof(FlagValue(args, "--from", "-1").c_str());
  const double to = std::atof(FlagValue(args, "--to", "-1").c_str());
  std::error_code ignored;
  std::filesystem::create_directories(g_run.out_dir, ignored);

  MediaInfo info;
  Decoder* decoder = CreateBmpDecoder(path, &OnPicture, &OnSound, &info);
  if (decoder == nullptr) return 1;
  g_run.width = info.video[0].width;
  g_run.height = info.video[0].height;
  ResultCode rc = decoder->Open();
  if (rc == Ok) {
    decoder->SetTimeRange(from, to);
    rc = decoder->Decode();
  }
  FreeDecoder(decoder);
  Progress(true);
  if (rc != Ok && rc != VideoEndReached) {
    const char* text = ResultMessage(rc);
    std::fprintf(stderr, "vexlo decode: %s: %s (%d)\n", path.c_str(), text ? text : "refused", rc);
    return 1;
  }
  if (g_run.write_failed) {
    std::fprintf(stderr, "vexlo decode: cannot write into %s\n", g_run.out_dir.c_str());
    return 1;
  }
  if (info.hasAudio && !g_run.sound.empty()) {
    const int channels = info.audio[0].channels > 2 ? 2 : info.audio[0].channels;
    const std::string wav = g_run.out_dir + "/sound.wav";
    if (!WriteWav(wav, g_run.sound, info.audio[0].sampleRate, channels)) {
      std::fprintf(stderr, "vexlo decode: cannot write %s\n", wav.c_str());
      return 1;
    }
  }
  std::printf("%d pictures written, %.2f s of sound, into %s\n", g_run.written, g_run.sound_seconds,
              g_run.out_dir.c_str());
  return 0;
}

const Command kCmd("decode", "decode [FILE] [--every S] [--from S --to S] [--out DIR]   pictures as BMP, sound as WAV",
                   &DecodeCommand);

}  // namespace
}  // namespace vexlo::tool
