// vexlo play FILE [--headless]: plays a media file as a host application would. The library hands the
// pictures to the picture callback on its pacing thread; this host copies each into a frame that its own
// thread shows in an SDL window. Space pauses and resumes, the arrow keys seek by 10 s, + and - change the
// volume, q (or the end of the pictures) closes. --headless shows nothing (SDL's dummy video driver) but
// plays exactly as the window does, and prints a summary at the end.
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "commands.h"

namespace vexlo::tool {
namespace {

// What the pacing thread hands over, for the window's thread.
struct Screen {
  std::mutex lock;
  std::vector<uint8_t> pixels;  // RGB32, bottom-up as the library gives it
  int width = 0;
  int height = 0;
  bool fresh = false;
  // --- counts
  int64_t shown = 0;
  int64_t last_index = -1;
  double frame_rate = 25.0;
};
Screen* g_screen = nullptr;
Uint32 g_end_event = 0;

bool OnPicture(double start, double, VFrameData* picture) {
  Screen& s = *g_screen;
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.shown;
  const int64_t index = std::llround(start * s.frame_rate);
  if (index > s.last_index) s.last_index = index;
  if (picture == nullptr || picture->data[0] == nullptr || s.width <= 0 || s.height <= 0) return true;
  const size_t row = static_cast<size_t>(s.width) * 4;
  s.pixels.resize(row * static_cast<size_t>(s.height));
  for (int y = 0; y < s.height; ++y)
    std::memcpy(s.pixels.data() + row * static_cast<size_t>(y), picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], row);
  s.fresh = true;
  return true;
}

// The host window record: the library calls its procedure on the pacing thread with the end message.
intptr_t OnWindowMessage(HostWindow*, uint32_t message, uintptr_t, intptr_t) {
  if (message == PlaybackEndMessage) {
    SDL_Event e{};
    e.type = g_end_event;
    SDL_PushEvent(&e);  // safe from any thread
  }
  return 0;
}

int Play(const Args& args) {
  const bool headless = HasFlag(args, "--headless");
  const Args files = Positionals(args, {});
  const std::string path = files.empty() ? SamplePath() : files[0];
  if (headless) setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "play: no video (%s); try --headless\n", SDL_GetError());
    return 1;
  }
  g_end_event = SDL_RegisterEvents(1);

  Screen screen;
  g_screen = &screen;
  Decoder* decoder = CreateDecoder(path.c_str());
  if (decoder == nullptr) {
    std::fprintf(stderr, "play: cannot create a decoder\n");
    SDL_Quit();
    return 1;
  }
  DecodeParams params{};
  params.decodeVideo = 1;
  params.decodeAudio = 1;
  params.pixelType = PixelRGB32;
  params.videoCallback = &OnPicture;
  decoder->SetDecodeParams(&params);
  ResultCode rc = decoder->Open();
  if (IsError(rc)) {
    std::fprintf(stderr, "play: %s: %s\n", path.c_str(), ResultMessage(rc) ? ResultMessage(rc) : "error");
    FreeDecoder(decoder);
    SDL_Quit();
    return 1;
  }
  MediaInfo info{};
  decoder->GetMediaInfo(&info);
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    if (info.hasVideo && info.videoCount > 0) {
      screen.width = info.video[0].width;
      screen.height = info.video[0].height;
      if (info.video[0].frameRate > 0) screen.frame_rate = info.video[0].frameRate;
    }
  }
  SDL_Window* window = SDL_CreateWindow(path.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        screen.width > 0 ? screen.width : 320, screen.height > 0 ? screen.height : 80,
                                        headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  SDL_Texture* texture = (renderer && screen.width > 0)
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                 screen.width, screen.height)
                             : nullptr;

  HostWindow host{&OnWindowMessage};
  const uint32_t started = SDL_GetTicks();
  rc = decoder->Play(&host);
  if (IsError(rc)) std::fprintf(stderr, "play: %s\n", ResultMessage(rc) ? ResultMessage(rc) : "refused");
  int volume = 100;
  bool done = false;
  while (!done) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 15)) {
      if (e.type == SDL_QUIT || e.type == g_end_event) {
        done = true;
      } else if (e.type == SDL_KEYDOWN) {
        const SDL_Keycode key = e.key.keysym.sym;
        if (key == SDLK_q || key == SDLK_ESCAPE) {
          done = true;
        } else if (key == SDLK_SPACE) {
          // A seek while paused leaves the playback stopped at the new place: space plays from there.
          const DecoderState state = decoder->GetState();
          if (state == Paused) {
            decoder->Resume();
          } else if (state == Playing) {
            decoder->Pause();
          } else {
            decoder->Play(&host);
          }
        } else if (key == SDLK_LEFT || key == SDLK_RIGHT) {
          double at = 0;
          decoder->GetPosition(&at);
          at += key == SDLK_LEFT ? -10.0 : 10.0;
          decoder->Seek(at < 0 ? 0 : at);
        } else if (key == SDLK_PLUS || key == SDLK_EQUALS || key == SDLK_KP_PLUS || key == SDLK_MINUS ||
                   key == SDLK_KP_MINUS) {
          volume += (key == SDLK_MINUS || key == SDLK_KP_MINUS) ? -10 : 10;
          volume = volume < 0 ? 0 : (volume > 200 ? 200 : volume);
          decoder->SetVolume(static_cast<uint32_t>(volume));
        }
      }
    }
    // A file with pictures ends by the end message; a file without them never ends by itself, so this
    // host closes it when its duration has been played.
    if (!info.hasVideo && info.duration > 0 && decoder->GetState() != Paused &&
        SDL_GetTicks() - started > static_cast<uint32_t>(info.duration * 1000.0) + 300) {
      done = true;
    }
    if (texture) {
      std::lock_guard<std::mutex> guard(screen.lock);
      if (screen.fresh) {
        SDL_UpdateTexture(texture, nullptr, screen.pixels.data(), screen.width * 4);
        screen.fresh = false;
        SDL_RenderClear(renderer);
        // The library's packed RGB is bottom-up.
        SDL_RenderCopyEx(renderer, texture, nullptr, nullptr, 0.0, nullptr, SDL_FLIP_VERTICAL);
        SDL_RenderPresent(renderer);
      }
    }
  }
  const double wall_s = (SDL_GetTicks() - started) / 1000.0;
  double position = 0;
  decoder->Stop();
  decoder->GetPosition(&position);
  int64_t shown, dropped;
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    shown = screen.shown;
    dropped = screen.last_index + 1 - screen.shown;
    if (dropped < 0) dropped = 0;
  }
  std::printf("played %s: %lld pictures shown, %lld dropped, position %.3f s, %.3f s of wall time\n",
              path.c_str(), static_cast<long long>(shown), static_cast<long long>(dropped), position, wall_s);
  decoder->Close();
  FreeDecoder(decoder);
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  g_screen = nullptr;
  return 0;
}

const Command kCmd("play", "play FILE [--headless]  (space pause, arrows seek 10 s, +/- volume, q quit)", &Play);

}  // namespace
}  // namespace vexlo::tool
