// The Vexlo side of a decode benchmark row, as a host program of its own: it links the library alone,
// so that each run pays what a host process pays (loading the library and what it links, opening the
// file) as the command line's runs do.
//
//   vexlo_decode_host FILE TYPE [THREADS]   TYPE: a pixel type code 1 to 5, or 0 for the sound alone
//
// Prints the number of pictures (or bytes of sound) delivered; exits 0 when the run reached the end.
#include <cstdio>
#include <cstdlib>

#include "vexlo.h"

namespace {

long g_count = 0;

bool CountPicture(double, double, vexlo::VFrameData*) {
  ++g_count;
  return true;
}

bool CountSound(double, double, uint8_t*, int32_t bytes) {
  g_count += bytes;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vexlo_decode_host FILE TYPE [THREADS]\n");
    return 2;
  }
  const int type = std::atoi(argv[2]);
  vexlo::Decoder* d = vexlo::CreateDecoder(argv[1]);
  if (d == nullptr) return 1;
  vexlo::DecodeParams p{};
  p.decodeVideo = type != 0 ? 1 : 0;
  p.decodeAudio = type == 0 ? 1 : 0;
  p.pixelType = type != 0 ? type : vexlo::PixelI420;
  p.videoCallback = &CountPicture;
  p.audioCallback = &CountSound;
  d->SetDecodeParams(&p);
  if (argc > 3) d->SetOption("threads", argv[3]);
  const vexlo::ResultCode rc = d->Decode();
  vexlo::FreeDecoder(d);
  std::printf("%ld\n", g_count);
  return rc == vexlo::VideoEndReached ? 0 : 1;
}
