// vexlo seek [FILE] SECONDS [--out F.bmp]: the picture that a seek delivers, as a BMP file.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {
namespace {

// Seeks a decoder to one time and saves the picture that arrives as a BMP file. SeekCommand checks
// the arguments, puts the output name and picture size into g_seek, then opens the decoder and
// seeks. OnPicture is a plain function that shares only g_seek with the command, so it writes the
// file itself and leaves the outcome there to be judged afterwards. Name and size must therefore
// be set before the decoder is opened.
const char* const kName = "seek";

struct SeekState {
  std::string out;
  int width = 0;
  int height = 0;
  double time = -1.0;
  bool delivered = false;
  bool written = false;
};
SeekState g_seek;

// A further picture would overwrite both the file and these fields, so the last one counts. A
// failed write is only recorded here; SeekCommand reports it.
bool OnPicture(double start, double, VFrameData* picture) {
  g_seek.time = start;
  g_seek.delivered = true;
  g_seek.written = WriteBmp(g_seek.out, picture->data[0], g_seek.width, g_seek.height);
  return true;
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo seek [FILE] SECONDS [--out F.bmp]\n\n"
               "Seeks the Decoder in FILE (the sample clip without one) to SECONDS and writes the picture the\n"
               "seek delivers as a BMP file, seek.bmp unless --out names another.\n");
}

int SeekCommand(const Args& args) {
  const std::vector<std::string>& p = args.positionals;
  if (p.empty()) return UsageError(kName, "which time? give SECONDS");
  if (p.size() > 2) return UsageError(kName, "unexpected argument " + p[2] + " (the picture's file goes after --out)");
  double seconds = 0;
  // The time is the last argument: "seek 12.5" uses the sample clip, "seek a.mp4 12.5" names a
  // file. A lone "seek a.mp4" ends here with the "which time?" wording.
  if (!ParseNumber(p.back(), &seconds)) {
    return UsageError(kName, p.size() == 1 ? "which time? " + p.back() + " is not a number of seconds"
                                           : p.back() + ": not a number of seconds");
  }
  if (seconds < 0) return UsageError(kName, p.back() + ": wants a time from 0 on");
  const std::string path = p.size() == 2 ? p[0] : SamplePath();
  g_seek = SeekState{};
  g_seek.out = args.Text("--out", "seek.bmp");
  if (g_seek.out.empty()) return UsageError(kName, "--out wants a file name");

  MediaInfo info;
  DecoderPtr decoder = DescribeInput(kName, path, &info);
  if (!decoder) return kExitFailed;
  if (!info.hasVideo) return Failure(kName, path + " holds no pictures to seek to");
  if (!CheckOutputFile(kName, g_seek.out)) return kExitFailed;
  g_seek.width = info.video[0].width;
  g_seek.height = info.video[0].height;
  SetBmpDecodeParams(decoder.get(), info, &OnPicture, nullptr);
  const ResultCode rc = decoder->Open();
  if (rc != Ok) return OpenFailure(kName, path, info, rc);
  const bool sought = decoder->Seek(seconds);
  double position = 0.0;
  decoder->GetPosition(&position);
  decoder.reset();
  if (!sought) {
    char text[96];
    // snprintf cuts the text to 95 characters, so an enormous time cannot overrun the buffer.
    std::snprintf(text, sizeof text, ": cannot seek to %.3f s (duration %.3f s)", seconds, info.duration);
    return Failure(kName, path + text);
  }
  if (!g_seek.delivered) return Failure(kName, path + ": the seek delivered no picture");
  if (!g_seek.written) return Failure(kName, "cannot write " + g_seek.out);
  std::printf("picture at %.3f s (position %.3f s) written to %s\n", g_seek.time, position, g_seek.out.c_str());
  return kExitOk;
}

const Command kCmd("seek", "the picture a seek delivers, as a BMP file", {{"--out", ValueKind::kText}}, &Help,
                   &SeekCommand);

}  // namespace
}  // namespace vexlo::tool
