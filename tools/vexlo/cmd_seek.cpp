// vexlo seek [FILE] SECONDS [--out F.bmp]: the picture that a seek delivers, as a BMP file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"

namespace vexlo::tool {
namespace {

struct SeekState {
  std::string out;
  int width = 0;
  int height = 0;
  double time = -1.0;
  bool written = false;
};
SeekState g_seek;

bool OnPicture(double start, double, VFrameData* picture) {
  g_seek.time = start;
  g_seek.written = WriteBmp(g_seek.out, picture->data[0], g_seek.width, g_seek.height);
  return true;
}

int SeekCommand(const Args& args) {
  const Args positionals = Positionals(args, {"--out"});
  if (positionals.empty()) {
    std::fprintf(stderr, "vexlo seek: which time?\n");
    return 2;
  }
  const std::string path = positionals.size() >= 2 ? positionals[0] : SamplePath();
  const double seconds = std::atof(positionals.back().c_str());
  g_seek = SeekState{};
  g_seek.out = FlagValue(args, "--out", "seek.bmp");
  MediaInfo info;
  Decoder* decoder = CreateBmpDecoder(path, &OnPicture, nullptr, &info);
  if (decoder == nullptr) return 1;
  g_seek.width = info.video[0].width;
  g_seek.height = info.video[0].height;
  const ResultCode rc = decoder->Open();
  const bool sought = rc == Ok && decoder->Seek(seconds);
  double position = 0.0;
  decoder->GetPosition(&position);
  FreeDecoder(decoder);
  if (rc != Ok) {
    const char* text = ResultMessage(rc);
    std::fprintf(stderr, "vexlo seek: %s: %s (%d)\n", path.c_str(), text ? text : "error", rc);
    return 1;
  }
  if (!sought) {
    std::fprintf(stderr, "vexlo seek: %s: cannot seek to %.3f s (duration %.3f s)\n", path.c_str(), seconds,
                 info.duration);
    return 1;
  }
  if (!g_seek.written) {
    std::fprintf(stderr, "vexlo seek: no picture at %.3f s written to %s\n", seconds, g_seek.out.c_str());
    return 1;
  }
  std::printf("picture at %.3f s (position %.3f s) written to %s\n", g_seek.time, position, g_seek.out.c_str());
  return 0;
}

const Command kCmd("seek", "seek [FILE] SECONDS [--out F.bmp]   the picture a seek delivers, as BMP", &SeekCommand);

}  // namespace
}  // namespace vexlo::tool
