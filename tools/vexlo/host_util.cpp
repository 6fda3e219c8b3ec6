#include <cstdio>
#include <cstring>

#include "commands.h"

namespace vexlo::tool {
namespace {

void Put16(std::FILE* f, uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Put32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

}  // namespace

std::string SamplePath() { return std::string(VEXLO_SAMPLE_DIR) + "/sample.mp4"; }

Decoder* CreateBmpDecoder(const std::string& path, VideoCallback on_picture, AudioCallback on_sound,
                          MediaInfo* info) {
  Decoder* decoder = CreateDecoder(path.c_str());
  if (decoder == nullptr) return nullptr;
  decoder->GetMediaInfo(info);
  DecodeParams params{};
  params.decodeVideo = info->hasVideo;
  params.decodeAudio = info->hasAudio;
  params.pixelType = PixelBGR24;
  params.videoCallback = on_picture;
  params.audioCallback = on_sound;
  decoder->SetDecodeParams(&params);
  return decoder;
}

bool WriteBmp(const std::string& path, const uint8_t* bgr_bottom_up, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t row = static_cast<uint32_t>(width) * 3;
  const uint32_t padded = (row + 3) & ~3u;  // BMP rows are padded to four bytes
  const uint32_t image = padded * static_cast<uint32_t>(height);
  std::fwrite("BM", 1, 2, f);
  Put32(f, 54 + image);
  Put32(f, 0);
  Put32(f, 54);
  Put32(f, 40);
  Put32(f, static_cast<uint32_t>(width));
  Put32(f, static_cast<uint32_t>(height));  // positive: bottom-up rows, as the library hands them out
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, image);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  const uint8_t pad[3] = {0, 0, 0};
  for (int y = 0; y < height; ++y) {
    std::fwrite(bgr_bottom_up + row * static_cast<uint32_t>(y), 1, row, f);
    std::fwrite(pad, 1, padded - row, f);
  }
  return std::fclose(f) == 0;
}

bool WriteWav(const std::string& path, const std::vector<uint8_t>& samples, int rate, int channels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t bytes = static_cast<uint32_t>(samples.size());
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, static_cast<uint32_t>(channels));
  Put32(f, static_cast<uint32_t>(rate));
  Put32(f, static_cast<uint32_t>(rate * channels * 2));
  Put16(f, static_cast<uint32_t>(channels * 2));
  Put16(f, 16);
  std::fwrite("data", 1, 4, f);
  Put32(f, bytes);
  std::fwrite(samples.data(), 1, samples.size(), f);
  return std::fclose(f) == 0;
}

bool HasFlag(const Args& args, const std::string& flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

std::string FlagValue(const Args& args, const std::string& flag, const std::string& fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return fallback;
}

Args Positionals(const Args& args, const std::vector<std::string>& flags_with_values) {
  Args out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      for (const auto& f : flags_with_values)
        if (args[i] == f) {
          ++i;
          break;
        }
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

}  // namespace vexlo::tool
