// vexlo play [FILE] [--headless] [--window WxH] [--snapshot F.bmp]: plays a media file as a host
// application would. The library hands the pictures to the picture callback on its pacing thread; this
// host copies each into a frame that its own thread shows in an SDL window, scaled to the picture's
// display aspect and letterboxed in the window. Space pauses and resumes, the arrow keys seek by 10 s, +
// and - change the volume, q (or the end of the pictures) closes. --headless shows nothing (SDL's dummy
// video driver) but plays exactly as the window does. At the end a summary says how many pictures were
// shown and how far behind the clock the last one came.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {
namespace {

const char* const kName = "play";

// What the pacing thread hands over, for the window's thread.
struct Screen {
  std::mutex lock;
  std::vector<uint8_t> pixels;  // RGB32, bottom-up as the library gives it
  int width = 0;
  int height = 0;
  bool fresh = false;
  // --- what was shown: counts and the clock of the first and the last picture
  int64_t shown = 0;
  double first_time_s = 0, last_time_s = 0;
  uint32_t first_tick_ms = 0, last_tick_ms = 0;
};
Screen* g_screen = nullptr;
Uint32 g_end_event = 0;

bool OnPicture(double start, double, VFrameData* picture) {
  const uint32_t now_ms = SDL_GetTicks();
  Screen& s = *g_screen;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.shown++ == 0) {
    s.first_time_s = start;
    s.first_tick_ms = now_ms;
  }
  s.last_time_s = start;
  s.last_tick_ms = now_ms;
  if (picture == nullptr || picture->data[0] == nullptr || s.width <= 0 || s.height <= 0) return true;
  const size_t row = static_cast<size_t>(s.width) * 4;
  s.pixels.resize(row * static_cast<size_t>(s.height));
  for (int y = 0; y < s.height; ++y)
    std::memcpy(s.pixels.data() + row * static_cast<size_t>(y),
                picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], row);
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

// The largest rectangle of the display aspect that fits the window, centred: the rest stays black.
SDL_Rect Letterbox(int window_w, int window_h, double aspect) {
  SDL_Rect r{0, 0, window_w, window_h};
  if (static_cast<double>(window_w) / window_h > aspect) {
    r.w = static_cast<int>(std::lround(window_h * aspect));
    r.x = (window_w - r.w) / 2;
  } else {
    r.h = static_cast<int>(std::lround(window_w / aspect));
    r.y = (window_h - r.h) / 2;
  }
  return r;
}

void Draw(SDL_Renderer* renderer, SDL_Texture* texture, double aspect) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  if (texture != nullptr && w > 0 && h > 0) {
    const SDL_Rect target = Letterbox(w, h, aspect);
    // The library's packed RGB is bottom-up.
    SDL_RenderCopyEx(renderer, texture, nullptr, &target, 0.0, nullptr, SDL_FLIP_VERTICAL);
  }
}

// The window as drawn, as a BMP file.
bool Snapshot(SDL_Renderer* renderer, SDL_Texture* texture, double aspect, const std::string& path) {
  Draw(renderer, texture, aspect);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  if (w <= 0 || h <= 0) return false;
  const size_t row = static_cast<size_t>(w) * 3;
  std::vector<uint8_t> top_down(row * static_cast<size_t>(h));
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_BGR24, top_down.data(), static_cast<int>(row)) != 0) {
    return false;
  }
  std::vector<uint8_t> bottom_up(top_down.size());
  for (int y = 0; y < h; ++y)
    std::memcpy(&bottom_up[row * static_cast<size_t>(h - 1 - y)], &top_down[row * static_cast<size_t>(y)], row);
  return WriteBmp(path, bottom_up.data(), w, h);
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo play [FILE] [--headless] [--window WxH] [--snapshot F.bmp]\n\n"
               "Plays FILE (the sample clip without one) in an SDL window with its sound, the picture at its\n"
               "display aspect and letterboxed in the window. Space pauses and resumes, the arrow keys seek by\n"
               "10 s, + and - set the volume, q quits. At the end it prints how many pictures were shown and\n"
               "how far behind the clock the last one came.\n"
               "  --headless       show nothing (SDL's dummy video driver), play all the same\n"
               "  --window WxH     the window's size (the picture's display size otherwise)\n"
               "  --snapshot F     write the window as last drawn to F as a BMP file\n"
               "Sound goes to the default device; SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw sends it to a\n"
               "file instead.\n");
}

int Play(const Args& args) {
  if (args.positionals.size() > 1) return UsageError(kName, "unexpected argument " + args.positionals[1]);
  const bool headless = args.Has("--headless");
  const std::string path = args.positionals.empty() ? SamplePath() : args.positionals[0];
  const std::string snapshot = args.Text("--snapshot");
  if (args.Has("--snapshot") && snapshot.empty()) return UsageError(kName, "--snapshot wants a file name");
  MediaInfo info{};
  DecoderPtr decoder = DescribeInput(kName, path, &info);
  if (!decoder) return kExitFailed;
  if (!snapshot.empty() && !CheckOutputFile(kName, snapshot)) return kExitFailed;

  Screen screen;
  double aspect = 4.0 / 3;
  int window_w = 320, window_h = 80;
  if (info.hasVideo && info.videoCount > 0) {
    const MediaVideoEntry& v = info.video[0];
    screen.width = v.width;
    screen.height = v.height;
    aspect = v.aspectNum > 0 && v.aspectDen > 0 ? static_cast<double>(v.aspectNum) / v.aspectDen
                                                : static_cast<double>(v.width) / v.height;
    window_w = static_cast<int>(std::lround(v.height * aspect));
    window_h = v.height;
  }
  const int display_w = window_w, display_h = window_h;
  args.Size("--window", &window_w, &window_h);

  if (headless) setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return Failure(kName, std::string("no video (") + SDL_GetError() + "); try --headless");
  }
  g_end_event = SDL_RegisterEvents(1);
  g_screen = &screen;
  DecodeParams params{};
  params.decodeVideo = 1;
  params.decodeAudio = 1;
  params.pixelType = PixelRGB32;
  params.videoCallback = &OnPicture;
  decoder->SetDecodeParams(&params);
  ResultCode rc = decoder->Open();
  if (rc != Ok) {
    SDL_Quit();
    return OpenFailure(kName, path, info, rc);
  }
  SDL_Window* window = SDL_CreateWindow(path.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, window_w,
                                        window_h,
                                        SDL_WINDOW_RESIZABLE | (headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN));
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  SDL_Texture* texture = (renderer && screen.width > 0)
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                 screen.width, screen.height)
                             : nullptr;

  HostWindow host{&OnWindowMessage};
  const uint32_t started = SDL_GetTicks();
  rc = decoder->Play(&host);
  int status = kExitOk;
  if (rc != Ok) status = Failure(kName, path + ": playback refused: " + ResultText(rc));
  int volume = 100;
  bool done = status != kExitOk;
  bool redraw = false;
  while (!done) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 15)) {
      if (e.type == SDL_QUIT || e.type == g_end_event) {
        done = true;
      } else if (e.type == SDL_WINDOWEVENT &&
                 (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED)) {
        redraw = true;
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
    // A file without pictures may not end by itself: this host closes it when its duration has been
    // played.
    if (!info.hasVideo && info.duration > 0 && decoder->GetState() != Paused &&
        SDL_GetTicks() - started > static_cast<uint32_t>(info.duration * 1000.0) + 300) {
      done = true;
    }
    if (texture) {
      std::lock_guard<std::mutex> guard(screen.lock);
      if (screen.fresh) {
        SDL_UpdateTexture(texture, nullptr, screen.pixels.data(), screen.width * 4);
        screen.fresh = false;
        redraw = true;
      }
    }
    if (redraw && renderer != nullptr) {
      Draw(renderer, texture, aspect);
      SDL_RenderPresent(renderer);
      redraw = false;
    }
  }
  const double wall_s = (SDL_GetTicks() - started) / 1000.0;
  double position = 0;
  decoder->Stop();
  decoder->GetPosition(&position);
  int64_t shown;
  double last_time_s, lag_ms;
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    shown = screen.shown;
    last_time_s = screen.last_time_s;
    // How much later than the first picture the last one came, beyond what their times say.
    lag_ms = static_cast<double>(screen.last_tick_ms - screen.first_tick_ms) -
             (screen.last_time_s - screen.first_time_s) * 1000.0;
    if (texture != nullptr && screen.fresh) SDL_UpdateTexture(texture, nullptr, screen.pixels.data(), screen.width * 4);
  }
  if (status == kExitOk) {
    const long lag = shown > 0 ? std::lround(lag_ms) : 0;
    std::printf(
        "played %s: %lld pictures shown, the last at %.3f s and %ld ms %s, position %.3f s, %.3f s of "
        "wall time\n",
        path.c_str(), static_cast<long long>(shown), last_time_s, lag < 0 ? -lag : lag, lag < 0 ? "early" : "late",
        position, wall_s);
    if (screen.width > 0) {
      int out_w = window_w, out_h = window_h;
      if (renderer != nullptr) SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
      const SDL_Rect r = Letterbox(out_w, out_h, aspect);
      std::printf("pictures of %dx%d shown as %dx%d, at %dx%d in a %dx%d window\n", screen.width, screen.height,
                  display_w, display_h, r.w, r.h, out_w, out_h);
    }
    if (!snapshot.empty() && !(renderer != nullptr && Snapshot(renderer, texture, aspect, snapshot))) {
      status = Failure(kName, "cannot write the window to " + snapshot);
    }
  }
  decoder->Close();
  decoder.reset();
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  g_screen = nullptr;
  return status;
}

const Command kCmd("play", "real-time playback with sound in an SDL window",
                   {{"--headless", ValueKind::kSwitch},
                    {"--window", ValueKind::kSize},
                    {"--snapshot", ValueKind::kText}},
                   &Help, &Play);

}  // namespace
}  // namespace vexlo::tool
