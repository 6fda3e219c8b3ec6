// bench_playback [FILE]: plays a clip (by default a generated 10 s clip, 25 pictures a second with
// sound) and measures, for every picture handed to the picture callback, its time minus the sound
// renderer's clock at that moment. Positive means early. Prints the median and the 95th percentile of
// the difference and of its magnitude, and the pictures shown and dropped. Without SDL_AUDIODRIVER set
// the sound goes to SDL's disk driver (real-time, into a file), so no sound card is needed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder.h"
#include "playback/playback.h"

namespace {

vexlo::DecoderImpl* g_decoder = nullptr;
std::mutex g_lock;
std::vector<double> g_leads_ms;
std::vector<double> g_starts;

bool OnPicture(double start, double, vexlo::VFrameData*) {
  auto engine = std::static_pointer_cast<vexlo::PlaybackEngine>(g_decoder->CurrentPlayer());
  if (!engine) return true;
  const double sound_ms = engine->Renderer().GetPositionMs();
  std::lock_guard<std::mutex> guard(g_lock);
  g_leads_ms.push_back(start * 1000.0 - sound_ms);
  g_starts.push_back(start);
  return true;
}

intptr_t OnMessage(vexlo::HostWindow*, uint32_t, uintptr_t, intptr_t) { return 0; }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    path = std::string(VEXLO_BENCH_DIR) + "/sync_10s.mkv";
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 "
        "-c:v mpeg4 -q:v 5 -c:a pcm_s16le '" +
        path + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "bench_playback: ffmpeg could not make %s\n", path.c_str());
      return 1;
    }
  }
  if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (std::string(VEXLO_BENCH_DIR) + "/sync_sound.raw").c_str(), 1);
  }
  vexlo::DecoderImpl decoder(path.c_str(), vexlo::MakePlayerFactory());
  g_decoder = &decoder;
  vexlo::DecodeParams params{};
  params.decodeVideo = 1;
  params.decodeAudio = 1;
  params.pixelType = vexlo::PixelRGB32;
  params.videoCallback = &OnPicture;
  decoder.SetDecodeParams(&params);
  if (decoder.Open() != vexlo::Ok) {
    std::fprintf(stderr, "bench_playback: cannot open %s\n", path.c_str());
    return 1;
  }
  const double fps = decoder.Info().video[decoder.SelectedVideo()].frameRate;
  const double duration = decoder.Info().duration;
  vexlo::HostWindow window{&OnMessage};
  const auto begin = std::chrono::steady_clock::now();
  decoder.Play(&window);
  while (decoder.GetState() == vexlo::Playing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  decoder.Close();

  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<double> magnitude;
  magnitude.reserve(g_leads_ms.size());
  for (double l : g_leads_ms) magnitude.push_back(std::fabs(l));
  const long expected = std::lround(duration * fps);
  std::printf("clip %s: %.2f s at %.3f pictures/s, played in %.2f s of wall time\n", path.c_str(), duration, fps, wall);
  std::printf("pictures shown %zu, dropped %ld\n", g_leads_ms.size(),
              std::max<long>(0, expected - static_cast<long>(g_leads_ms.size())));
  std::printf("picture time - sound clock at the callback (ms, positive = early; 2 frames = %.0f ms):\n", 2000.0 / fps);
  std::printf("  median %.1f   p5 %.1f   p95 %.1f   |median| %.1f   |p95| %.1f\n", Percentile(g_leads_ms, 0.5),
              Percentile(g_leads_ms, 0.05), Percentile(g_leads_ms, 0.95), Percentile(magnitude, 0.5),
              Percentile(magnitude, 0.95));
  return 0;
}
