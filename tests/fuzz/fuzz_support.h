// What the fuzz targets share: a scratch directory of their own for the files they write, FFmpeg's log
// kept quiet, and a sink that makes every byte a host is handed actually read.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vexlo.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vexlo::fuzz {

// One directory per process (a fuzzer may run several), removed when the process ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexlo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline const ScratchDir& Scratch() {
  static const ScratchDir dir;
  return dir;
}

// Writes a whole file; aborts when it cannot (a harness fault, not a finding).
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

// FFmpeg prints its complaints about damaged input on standard error, which only slows a fuzzer down.
// The library may raise the log level (a host's codec debug option does), so the messages are dropped
// at the callback rather than by the level.
inline void QuietLogs() {
  av_log_set_callback([](void*, int, const char*, va_list) {});
}

// Reads every byte of a block so that the sanitizer sees a read past what the library really holds.
inline void Touch(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  static volatile uint8_t sink;
  sink = static_cast<uint8_t>(sink + sum);
}

// Every row of every plane of a picture of this layout and size, through the record's line sizes.
inline void TouchPicture(const VFrameData* picture, PixelTypeCode type, int width, int height) {
  if (picture == nullptr || width <= 0 || height <= 0) return;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  struct Plane {
    int row_bytes, rows;
  };
  Plane planes[3] = {{0, 0}, {0, 0}, {0, 0}};
  switch (type) {
    case PixelYUY2: planes[0] = {2 * cw * 2, height}; break;
    case PixelBGR24: planes[0] = {3 * width, height}; break;
    case PixelRGB32: planes[0] = {4 * width, height}; break;
    default: planes[0] = {width, height}, planes[1] = {cw, ch}, planes[2] = {cw, ch}; break;
  }
  for (int p = 0; p < 3; ++p) {
    if (planes[p].rows == 0) continue;
    if (picture->data[p] == nullptr) abort();
    for (int y = 0; y < planes[p].rows; ++y)
      Touch(picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p],
            static_cast<size_t>(planes[p].row_bytes));
  }
}

}  // namespace vexlo::fuzz
