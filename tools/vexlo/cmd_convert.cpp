// vexlo convert: the picture converter end to end. A picture of colour bars is made in each of the five
// layouts, converted to each of the five through a ColorSpaceConverter, and every result is converted
// back to BGR24 and written as a BMP file, with one line per pair saying how far the colours came out
// from the bars.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {
namespace {

struct Colour {
  int r, g, b;
};

// Top two thirds: the eight colours in the usual order; bottom third: the same, reversed, so that a
// picture that came out upside down or mirrored is plain to see.
const Colour kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

class BarPicture {
 public:
  BarPicture(int width, int height) : width_(width), height_(height) {}

  // Bar edges fall on even columns and rows, so that no 4:2:0 chroma sample straddles two colours.
  int Bar(int x, int y) const {
    int bar = 7;
    for (int i = 1; i < 8; ++i)
      if (x < ((width_ * i / 8) & ~1)) {
        bar = i - 1;
        break;
      }
    return y < ((height_ * 2 / 3) & ~1) ? bar : 7 - bar;
  }
  const Colour& At(int x, int y) const { return kBars[Bar(x, y)]; }

  // True where the neighbourhood has one colour, so that no filter across an edge can move the value.
  bool Inside(int x, int y, int margin) const {
    const int bar = Bar(x, y);
    for (int dy = -margin; dy <= margin; ++dy)
      for (int dx = -margin; dx <= margin; ++dx) {
        const int xx = std::min(std::max(x + dx, 0), width_ - 1), yy = std::min(std::max(y + dy, 0), height_ - 1);
        if (Bar(xx, yy) != bar) return false;
      }
    return true;
  }

 private:
  int width_, height_;
};

// Limited-range BT.601, the matrix FFmpeg's scaler assumes for these layouts.
int Luma(const Colour& c) { return int(std::lround(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255)); }
int Cb(const Colour& c) { return int(std::lround(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255)); }
int Cr(const Colour& c) { return int(std::lround(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255)); }

const char* CodeName(PixelTypeCode code) {
  static const char* const kNames[] = {"?", "YUY2", "BGR24", "RGB32", "YV12", "I420"};
  return code >= 1 && code <= 5 ? kNames[code] : kNames[0];
}

// The bars in a layout as a source for the converter: rows top-down, since a converter reads every
// source as FFmpeg lays it out and only turns packed RGB destinations.
std::vector<uint8_t> MakeSource(const BarPicture& bars, PixelTypeCode code, int w, int h) {
  // The block's size is the library's own answer, asked from the converter that would make the layout.
  int size = 0;
  if (ColorSpaceConverter* conv = CreateColorSpaceConverter()) {
    if (conv->Init(w, h, PixelI420, code)) size = conv->GetOutputSize();
    FreeColorSpaceConverter(conv);
  }
  if (size <= 0) return {};
  std::vector<uint8_t> block(static_cast<size_t>(size));
  VFrameData r{};
  if (FillVFrameData(&r, block.data(), code, w, h) != size) return {};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Colour& c = bars.At(x, y);
      switch (code) {
        case PixelYUY2: {
          uint8_t* p = r.data[0] + size_t(y) * r.linesize[0] + size_t(x) * 2;
          const Colour& pair = bars.At(x & ~1, y);
          p[0] = uint8_t(Luma(c));
          p[1] = uint8_t(x & 1 ? Cr(pair) : Cb(pair));
          if (x == w - 1 && (w & 1)) {  // an odd width ends with half a pair
            p[2] = p[0];
            p[3] = uint8_t(Cr(pair));
          }
          break;
        }
        case PixelBGR24:
        case PixelRGB32: {
          const int bpp = code == PixelBGR24 ? 3 : 4;
          uint8_t* p = r.data[0] + size_t(y) * r.linesize[0] + size_t(x) * bpp;
          p[0] = uint8_t(c.b);
          p[1] = uint8_t(c.g);
          p[2] = uint8_t(c.r);
          if (bpp == 4) p[3] = 255;
          break;
        }
        default: {  // 4 and 5: plane 1 is V for code 4 and U for code 5
          r.data[0][size_t(y) * r.linesize[0] + x] = uint8_t(Luma(c));
          if ((x & 1) == 0 && (y & 1) == 0) {
            uint8_t* u = code == PixelI420 ? r.data[1] : r.data[2];
            uint8_t* v = code == PixelI420 ? r.data[2] : r.data[1];
            u[size_t(y / 2) * r.linesize[1] + x / 2] = uint8_t(Cb(c));
            v[size_t(y / 2) * r.linesize[1] + x / 2] = uint8_t(Cr(c));
          }
        }
      }
    }
  return block;
}

// One conversion through a fresh converter; empty on failure.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, PixelTypeCode from, PixelTypeCode to, int w, int h) {
  ColorSpaceConverter* conv = CreateColorSpaceConverter();
  std::vector<uint8_t> out;
  if (conv != nullptr && conv->Init(w, h, from, to) && conv->GetOutputSize() > 0) {
    out.resize(size_t(conv->GetOutputSize()));
    if (!conv->ConvertBuffer(in.data(), out.data())) out.clear();
  }
  FreeColorSpaceConverter(conv);
  return out;
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo convert [--out DIR] [--size WxH]\n\n"
               "Makes a picture of colour bars (320x240 unless --size says otherwise) in each of the five pixel\n"
               "layouts, converts each to each of the five through a ColorSpaceConverter, and writes every\n"
               "result, converted back to BGR24, as DIR/FROM_to_TO.bmp (DIR is vexlo-convert unless --out\n"
               "says otherwise). One line per pair says how far the colours came out from the bars.\n");
}

int RunConvert(const Args& args) {
  const char* const kName = "convert";
  if (!args.positionals.empty()) return UsageError(kName, "unexpected argument " + args.positionals[0]);
  const std::string out_dir = args.Text("--out", "vexlo-convert");
  if (out_dir.empty()) return UsageError(kName, "--out wants a directory");
  int w = 320, h = 240;
  args.Size("--size", &w, &h);
  if (w > 8192 || h > 8192) return UsageError(kName, "--size " + args.Text("--size") + ": at most 8192x8192");
  if (!PrepareOutputDir(kName, out_dir)) return kExitFailed;

  // More than this at the middle of a bar is a wrong colour, not rounding: two conversions each keep
  // within a few levels of the bars.
  constexpr int kMaxDeviation = 12;
  const BarPicture bars(w, h);
  int failures = 0;
  for (PixelTypeCode from = 1; from <= 5; ++from) {
    const std::vector<uint8_t> source = MakeSource(bars, from, w, h);
    for (PixelTypeCode to = 1; to <= 5; ++to) {
      std::string name = std::string(CodeName(from)) + "_to_" + CodeName(to) + ".bmp";
      for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      const std::string path = (std::filesystem::path(out_dir) / name).string();
      const std::vector<uint8_t> result = source.empty() ? source : Convert(source, from, to, w, h);
      std::vector<uint8_t> bgr = result.empty() ? result : Convert(result, to, PixelBGR24, w, h);
      if (bgr.empty()) {
        std::printf("%-5s -> %-5s  FAILED: conversion refused\n", CodeName(from), CodeName(to));
        ++failures;
        continue;
      }
      // The way back turns its BGR24 bottom-up, as BMP wants, unless the result was packed RGB itself:
      // that one is bottom-up already and reading it back as a source turns it once more.
      const bool upside_down = to == PixelBGR24 || to == PixelRGB32;
      const size_t row = size_t(3) * w;
      int deviation = 0;
      for (int y = 0; y < h; ++y) {
        const int memory_row = upside_down ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
          if (!bars.Inside(x, y, 4)) continue;
          const uint8_t* p = &bgr[size_t(memory_row) * row + size_t(x) * 3];
          const Colour& c = bars.At(x, y);
          deviation = std::max({deviation, std::abs(p[0] - c.b), std::abs(p[1] - c.g), std::abs(p[2] - c.r)});
        }
      }
      if (upside_down) {
        std::vector<uint8_t> flipped(bgr.size());
        for (int y = 0; y < h; ++y) std::copy_n(&bgr[size_t(h - 1 - y) * row], row, &flipped[size_t(y) * row]);
        bgr.swap(flipped);
      }
      const bool written = WriteBmp(path, bgr.data(), w, h);
      const bool ok = written && deviation <= kMaxDeviation;
      if (!ok) ++failures;
      std::printf("%-5s -> %-5s  %s  %dx%d, %zu bytes, largest deviation from the bars %d  %s\n", CodeName(from),
                  CodeName(to), ok ? "ok    " : "FAILED", w, h, result.size(), deviation,
                  written ? path.c_str() : "(not written)");
    }
  }
  std::printf("%d of 25 conversions %s\n", 25 - failures, failures == 0 ? "succeeded" : "succeeded; see FAILED above");
  return failures == 0 ? 0 : 1;
}

const Command kCmd("convert", "colour bars through all 25 pairs of pixel layouts, as BMP files",
                   {{"--out", ValueKind::kText}, {"--size", ValueKind::kSize}}, &Help, &RunConvert);

}  // namespace
}  // namespace vexlo::tool
