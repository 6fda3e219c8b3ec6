// vexlo encode OUT: encodes a generated moving test pattern with a tone, so that a host can see the
// Encoder work with nothing else.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands.h"
#include "encode_setup.h"

namespace vexlo::tool {
namespace {

constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 240;
constexpr int kRate = 48000;

// Colour bars that slide sideways, with a bright square crossing them.
void DrawPattern(std::vector<uint8_t>& i420, int n) {
  const int w = kSourceWidth, h = kSourceHeight;
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  uint8_t* y = i420.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int bar = ((c + 4 * n) % w) * 8 / w;
      const bool square = std::abs(c - (n * 6) % w) < 20 && std::abs(r - h / 2) < 20;
      y[r * w + c] = square ? 250 : kBars[bar][0];
      if (r % 2 == 0 && c % 2 == 0) {
        u[(r / 2) * (w / 2) + c / 2] = square ? 128 : kBars[bar][1];
        v[(r / 2) * (w / 2) + c / 2] = square ? 128 : kBars[bar][2];
      }
    }
}

int Encode(const Args& args) {
  const Args files = Positionals(args, {"--target", "--vcodec", "--acodec", "--size", "--fps", "--option",
                                        "--seconds"});
  if (files.size() != 1) {
    std::fprintf(stderr, "vexlo encode: give one output file\n");
    return 2;
  }
  const std::string out = files[0];
  EncodeSettings settings;
  std::string error;
  if (!ParseEncodeSettings(args, &settings, &error)) {
    std::fprintf(stderr, "vexlo encode: %s\n", error.c_str());
    return 2;
  }
  const double seconds = std::atof(FlagValue(args, "--seconds", "3").c_str());
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "vexlo encode: --seconds wants a positive number\n");
    return 2;
  }
  Encoder* enc = CreateEncoder(out.c_str());
  if (enc == nullptr) return 1;
  int status = 1;
  if (ConfigureEncoder(enc, out, settings, kSourceWidth, kSourceHeight, PixelI420, kRate, 2, true, true)) {
    const ResultCode rc = enc->Open();
    if (rc != Ok) {
      std::fprintf(stderr, "vexlo encode: Open: %s\n", ResultMessage(rc));
    } else {
      const double fps = enc->GetFrameRate();
      const int pictures = static_cast<int>(std::lround(seconds * fps));
      std::vector<uint8_t> picture(kSourceWidth * kSourceHeight * 3 / 2);
      std::vector<int16_t> tone;
      int64_t sent = 0;
      status = 0;
      for (int i = 0; i < pictures && status == 0; ++i) {
        DrawPattern(picture, i);
        if (enc->AddVideoBuffer(picture.data(), i / fps) != Ok) status = 1;
        // 440 Hz, with the sound that belongs to this picture.
        const int64_t until = std::llround((i + 1) / fps * kRate);
        tone.resize(static_cast<size_t>(2 * (until - sent)));
        for (int64_t k = sent; k < until; ++k) {
          const auto s = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 440.0 * k / kRate)));
          tone[static_cast<size_t>(2 * (k - sent))] = tone[static_cast<size_t>(2 * (k - sent) + 1)] = s;
        }
        if (enc->AddAudio(tone.data(), static_cast<int32_t>(tone.size() * 2), 0, 0) != Ok) status = 1;
        sent = until;
        std::fprintf(stderr, "\rencoding %6.2f s of %.2f s, %lld bytes", (i + 1) / fps, seconds,
                     static_cast<long long>(enc->GetBytesEncoded()));
      }
      enc->Close();
      std::fprintf(stderr, "\n%s: %d pictures %dx%d at %.3f fps, %lld bytes encoded\n", out.c_str(), pictures,
                   settings.width, settings.height, fps, static_cast<long long>(enc->GetBytesEncoded()));
    }
  }
  FreeEncoder(enc);
  return status;
}

const Command kCmd("encode", "encode OUT [--seconds S] [--target pal-dvd|ntsc-vcd|...] [--vcodec N --acodec N "
                   "--size WxH --fps R --option name=value ...]: a generated test pattern with a tone",
                   &Encode);

}  // namespace
}  // namespace vexlo::tool
