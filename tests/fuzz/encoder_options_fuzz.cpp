// The Encoder's option parser on arbitrary names and values: each input sets its options on a fresh
// Encoder, which then opens a temporary file and encodes a tiny raw picture and a little sound.
//
// Input: one byte that picks the encoding (kEncodings), then names and values alternating, each ending
// in a zero byte (a last one without it counts too).
#include <cmath>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace vexlo;

struct Encoding {
  const char* video;
  const char* audio;
  const char* extension;
};
const Encoding kEncodings[16] = {
    {"mpeg4", "mp2", ".avi"},         {"mpeg2video", "mp2", ".vob"},   {"mpeg1video", "mp2", ".mpg"},
    {"mpeg2video", "mp2", ".mpg"},    {"dvvideo", "pcm_s16le", ".dv"}, {"libx264", "aac", ".mp4"},
    {"mpeg4", "aac", ".mkv"},         {"mjpeg", "pcm_s16le", ".mov"},  {"mpeg4", "libmp3lame", ".avi"},
    {"mpeg1video", "mp2", ".ts"},     {"libx264", "ac3", ".mkv"},      {"ffv1", "flac", ".nut"},
    {"mpeg2video", "ac3", ".vob"},    {"wmv2", "wmav2", ".asf"},       {"flv1", "libmp3lame", ".flv"},
    {"libvpx", "libvorbis", ".webm"},
};

constexpr int kWidth = 32, kHeight = 24, kRate = 44100, kChannels = 2;
constexpr size_t kMostOptions = 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexlo::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const Encoding& e = kEncodings[data[0] % 16];
  std::vector<std::string> texts;
  size_t at = 1;
  while (at < size && texts.size() < 2 * kMostOptions) {
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
    const size_t length = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
    texts.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length + 1;
  }
  if (texts.size() % 2 == 1) texts.emplace_back();

  const std::string path = vexlo::fuzz::Scratch().File(std::string("output") + e.extension);
  Encoder* encoder = CreateEncoder(path.c_str());
  if (encoder == nullptr) abort();
  encoder->SetVideoCodec(e.video);
  encoder->SetAudioCodec(e.audio);
  encoder->SetVideoParams(kWidth, kHeight, 200000, 25.0, kWidth, kHeight, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0);
  encoder->SetAudioParams(kRate, kChannels, 64000, kRate, kChannels);
  encoder->SetOption("threads", "1");  // the host's machine may have many cores; one keeps each run short
  for (size_t i = 0; i + 1 < texts.size(); i += 2) encoder->SetOption(texts[i].c_str(), texts[i + 1].c_str());

  if (encoder->Open() == Ok) {
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    std::vector<int16_t> sound(static_cast<size_t>(kRate / 25 * kChannels));
    for (int frame = 0; frame < 3; ++frame) {
      for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + frame * 13);
      for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i + frame * sound.size())));
      encoder->AddVideoBuffer(picture.data(), frame / 25.0);
      encoder->AddAudio(sound.data(), static_cast<int32_t>(sound.size() * sizeof(int16_t)), 0, 0);
    }
    encoder->GetBytesEncoded();
  }
  encoder->Close();
  FreeEncoder(encoder);
  return 0;
}
