// Generated pictures and sound for the encoding tests, and ffprobe/ffmpeg oracles on what was written.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "vexlo.h"

namespace vexlo::test {

// A moving I420 pattern: a diagonal ramp that shifts with n, so that each picture differs.
inline std::vector<uint8_t> PatternI420(int w, int h, int n) {
  std::vector<uint8_t> block(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
  uint8_t* y = block.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(16 + ((r + c + 4 * n) % 200));
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      u[r * (w / 2) + c] = static_cast<uint8_t>(64 + (c * 2 + n) % 128);
      v[r * (w / 2) + c] = static_cast<uint8_t>(64 + (r * 2 + n) % 128);
    }
  return block;
}

// Interleaved 16-bit sine tone.
inline std::vector<int16_t> Tone(int frames, int rate, int channels, double hz, double amplitude = 8000,
                                 int64_t start = 0) {
  std::vector<int16_t> s(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(start + i) / rate);
    for (int c = 0; c < channels; ++c) s[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

// One ffprobe entry of the first stream of a kind ("v" or "a"), e.g. "codec_name" or "nb_read_frames".
inline std::string ProbeStream(const std::string& path, const std::string& kind, const std::string& entry,
                               bool count = false) {
  const std::string out = Run("ffprobe -v error " + std::string(count ? "-count_frames -count_packets " : "") +
                              "-select_streams " + kind + ":0 -show_entries stream=" + entry +
                              " -of default=nw=1:nk=1 " + Quote(path) + " 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

inline std::string ProbeFormat(const std::string& path, const std::string& entry) {
  const std::string out = Run("ffprobe -v error -show_entries format=" + entry + " -of default=nw=1:nk=1 " +
                              Quote(path) + " 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

inline std::string ProbeTag(const std::string& path, const std::string& tag) {
  const std::string out = Run("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 " +
                              Quote(path) + " 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

// Decodes the sound of a file to interleaved 16-bit at the given rate and channels.
inline std::vector<int16_t> DecodeSound(const std::string& path, int rate, int channels) {
  const std::string raw = path + ".s16";
  Run("ffmpeg -nostdin -v error -y -i " + Quote(path) + " -vn -f s16le -ac " + std::to_string(channels) + " -ar " +
      std::to_string(rate) + " " + Quote(raw));
  const std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::remove(raw.c_str());
  return s;
}

// The energy at `hz` relative to the signal's whole energy (1 for a pure tone), over whole periods.
inline double ToneFraction(const std::vector<int16_t>& s, int channels, int rate, double hz, size_t skip) {
  double re = 0, im = 0, total = 0;
  size_t n = 0;
  for (size_t i = skip; i * channels < s.size(); ++i, ++n) {
    const double v = s[i * channels];
    re += v * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
    im += v * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    total += v * v;
  }
  if (total == 0 || n == 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(n) * total);
}

}  // namespace vexlo::test
