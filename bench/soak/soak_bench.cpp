// The soak benchmark (not a test): one process goes through many lifetimes of the library's objects as a
// long-running host would, and prints its resident memory and open file descriptors every 100 rounds.
// Whatever a round leaks shows as growth from one report to the next. Four phases:
//   open/close     Create, Open, Close, Free of a Decoder on a 2 s H.264/AAC clip
//   decode+seek    the same with a whole Decode run (pictures in BGR24, sound) and a Seek before Free
//   pal-dvd        a short encode (five pictures, 0.2 s of sound) with the "pal-dvd" target to a VOB file
//   x264/mp4       the same with libx264 and AAC to MP4
// Then each phase's growth from its first report to its last.
//
//   vexlo_soak_bench [--rounds N] [--dir DIR] [--verbose]
// N scales every phase: 1000, 300, 1000, 1000 rounds at the default N = 1000. FFmpeg's own messages
// (a few lines per encode) go to standard error only with --verbose.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vexlo.h"

namespace {

using namespace vexlo;

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

int OpenFds() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 3;  // ".", ".." and the directory's own descriptor
}

long g_pictures = 0, g_sound_bytes = 0;
bool OnPicture(double, double, VFrameData*) {
  ++g_pictures;
  return true;
}
bool OnSound(double, double, uint8_t*, int32_t bytes) {
  g_sound_bytes += bytes;
  return true;
}

struct Phase {
  const char* name;
  int rounds;
  std::function<bool()> round;
};

// Runs a phase and prints a report every 100 rounds; returns false when a round failed.
bool RunPhase(const Phase& phase) {
  long first_kb = 0;
  int first_fds = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= phase.rounds; ++i) {
    if (!phase.round()) {
      std::printf("%-12s round %d failed\n", phase.name, i);
      return false;
    }
    if (i % 100 == 0 || i == phase.rounds) {
      const long kb = ResidentKb();
      const int fds = OpenFds();
      if (first_kb == 0) first_kb = kb, first_fds = fds;
      std::printf("%-12s round %5d  RSS %7ld KB  fds %3d\n", phase.name, i, kb, fds);
      std::fflush(stdout);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-12s %d rounds in %.1f s; from the first report to the last: RSS %+ld KB, fds %+d\n\n", phase.name,
              phase.rounds, seconds, ResidentKb() - first_kb, OpenFds() - first_fds);
  return true;
}

std::vector<uint8_t> Picture(int w, int h, int n) {
  std::vector<uint8_t> p(static_cast<size_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 3 + static_cast<size_t>(n) * 17);
  return p;
}

std::vector<int16_t> Tone(int samples, int channels) {
  std::vector<int16_t> t(static_cast<size_t>(samples * channels));
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int16_t>(6000 * std::sin(0.03 * static_cast<double>(i / 2)));
  return t;
}

// Five 160x120 pictures at 25 per second and 0.2 s of stereo sound.
bool Encode(const std::string& path, bool dvd) {
  constexpr int kW = 160, kH = 120;
  Encoder* e = CreateEncoder(path.c_str());
  if (e == nullptr) return false;
  bool ok = true;
  if (dvd) {
    ok = e->SetVideoCodec("mpeg2video") == Ok &&
         e->SetVideoParams(720, 576, 6000000, 25.0, kW, kH, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0) == Ok &&
         e->SetOption("target_format", "pal-dvd") == Ok && e->SetAudioParams(48000, 2, 448000, 48000, 2) == Ok;
  } else {
    ok = e->SetVideoCodec("libx264") == Ok && e->SetAudioCodec("aac") == Ok &&
         e->SetVideoParams(kW, kH, 400000, 25.0, kW, kH, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0) == Ok &&
         e->SetAudioParams(48000, 2, 96000, 48000, 2) == Ok;
  }
  ok = ok && e->Open() == Ok;
  for (int i = 0; ok && i < 5; ++i) {
    auto picture = Picture(kW, kH, i);
    auto sound = Tone(48000 / 25, 2);
    ok = e->AddVideoBuffer(picture.data(), i / 25.0) == Ok &&
         e->AddAudio(sound.data(), static_cast<int32_t>(sound.size() * 2), 0, 0) == Ok;
  }
  e->Close();
  FreeEncoder(e);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1000;
  std::string dir = VEXLO_BENCH_DIR;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
  }
  const std::string clip = dir + "/soak_h264_aac.mp4";
  const std::string make = "mkdir -p '" + dir + "' && { [ -s '" + clip +
                           "' ] || ffmpeg -nostdin -hide_banner -loglevel error -y "
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                           "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                           "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 '" +
                           clip + "'; }";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make %s with the ffmpeg command line\n", clip.c_str());
    return 1;
  }
  if (!verbose) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  const std::string vob = dir + "/soak_out.vob", mp4 = dir + "/soak_out.mp4";
  std::printf("before the first round: RSS %ld KB, fds %d\n\n", ResidentKb(), OpenFds());

  const Phase phases[] = {
      {"open/close", rounds,
       [&] {
         Decoder* d = CreateDecoder(clip.c_str());
         DecodeParams p{};
         p.decodeVideo = p.decodeAudio = 1;
         p.pixelType = PixelBGR24;
         d->SetDecodeParams(&p);
         const bool ok = d->Open() == Ok;
         d->Close();
         FreeDecoder(d);
         return ok;
       }},
      {"decode+seek", rounds * 3 / 10,
       [&] {
         Decoder* d = CreateDecoder(clip.c_str());
         DecodeParams p{};
         p.decodeVideo = p.decodeAudio = 1;
         p.pixelType = PixelBGR24;
         p.videoCallback = OnPicture;
         p.audioCallback = OnSound;
         d->SetDecodeParams(&p);
         g_pictures = 0;
         const bool ok = d->Decode() == VideoEndReached && g_pictures == 50 && d->Seek(1.0);
         FreeDecoder(d);
         return ok;
       }},
      {"pal-dvd", rounds, [&] { return Encode(vob, true); }},
      {"x264/mp4", rounds, [&] { return Encode(mp4, false); }},
  };
  for (const Phase& phase : phases) {
    if (!RunPhase(phase)) return 1;
  }
  return 0;
}
