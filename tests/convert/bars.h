// A picture of known colour bars in each of the five layouts, and a reader that gives the value of any
// pixel of a converted picture, so that conversions are judged by pixel values rather than by calling
// the scaler a second time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vexlo.h"

namespace vexlo::test {

struct Rgb {
  int r, g, b;
};
struct Yuv {
  int y, u, v;
};
struct Colour {
  Rgb rgb;
  Yuv yuv;  // limited-range BT.601, the scaler's default matrix for these layouts
};

// 100% bars: the eight corners of the RGB cube, with their limited-range BT.601 values rounded to whole
// levels (Y = 16 + 219 Y', Cb/Cr = 128 + 224 Pb/Pr).
constexpr Colour kWhite{{255, 255, 255}, {235, 128, 128}};
constexpr Colour kYellow{{255, 255, 0}, {210, 16, 146}};
constexpr Colour kCyan{{0, 255, 255}, {170, 166, 16}};
constexpr Colour kGreen{{0, 255, 0}, {145, 54, 34}};
constexpr Colour kMagenta{{255, 0, 255}, {106, 202, 222}};
constexpr Colour kRed{{255, 0, 0}, {81, 90, 240}};
constexpr Colour kBlue{{0, 0, 255}, {41, 240, 110}};
constexpr Colour kBlack{{0, 0, 0}, {16, 128, 128}};

// The picture as the eye sees it (row 0 at the top): four vertical bars in the top half (white,
// yellow, cyan, green) and four others in the bottom half (magenta, red, blue, black). Every edge lies
// on an even column and row, so a 4:2:0 chroma sample never straddles two colours.
class Bars {
 public:
  Bars(int width, int height) : width_(width), height_(height) {
    for (int i = 1; i < 4; ++i) columns_[i - 1] = (width * i / 4) & ~1;
    row_ = (height / 2) & ~1;
  }
  int width() const { return width_; }
  int height() const { return height_; }

  const Colour& At(int x, int y) const {
    static const Colour* const kTop[4] = {&kWhite, &kYellow, &kCyan, &kGreen};
    static const Colour* const kBottom[4] = {&kMagenta, &kRed, &kBlue, &kBlack};
    int bar = 0;
    while (bar < 3 && x >= columns_[bar]) ++bar;
    return y < row_ ? *kTop[bar] : *kBottom[bar];
  }

  // True when every pixel of the rectangle (clipped to the picture) has one colour: the value there does
  // not depend on how the scaler filters across an edge.
  bool Uniform(int x0, int x1, int y0, int y1) const {
    const Colour& c = At(Clamp(x0, width_), Clamp(y0, height_));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (&At(Clamp(x, width_), Clamp(y, height_)) != &c) return false;
    return true;
  }

 private:
  static int Clamp(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }
  int width_, height_;
  int columns_[3];
  int row_;
};

inline int ChromaWidth(int w) { return (w + 1) / 2; }
inline int ChromaHeight(int h) { return (h + 1) / 2; }

// The contiguous block of the bars in a layout, rows top-down as FFmpeg reads them (a converter never
// turns a source). Code 4 holds Y, V, U; code 5 Y, U, V; code 3 has alpha 255.
inline std::vector<uint8_t> MakeBlock(const Bars& bars, PixelTypeCode code) {
  const int w = bars.width(), h = bars.height();
  const int cw = ChromaWidth(w), ch = ChromaHeight(h);
  std::vector<uint8_t> out;
  switch (code) {
    case PixelYUY2: {
      // Whole pairs: an odd width ends with a pair whose second Y lies outside the picture.
      const size_t row = size_t(4) * cw;
      out.assign(row * h, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * cw; ++x) {
          uint8_t* p = &out[size_t(y) * row + size_t(x) * 2];
          const Yuv& c = bars.At(x & ~1, y).yuv;  // a pair shares the chroma of its left pixel
          p[0] = uint8_t(bars.At(x < w ? x : w - 1, y).yuv.y);
          p[1] = uint8_t(x & 1 ? c.v : c.u);
        }
      break;
    }
    case PixelBGR24:
    case PixelRGB32: {
      const int bpp = code == PixelBGR24 ? 3 : 4;
      out.resize(size_t(bpp) * w * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* p = &out[(size_t(y) * w + x) * bpp];
          const Rgb& c = bars.At(x, y).rgb;
          p[0] = uint8_t(c.b);
          p[1] = uint8_t(c.g);
          p[2] = uint8_t(c.r);
          if (bpp == 4) p[3] = 255;
        }
      break;
    }
    case PixelYV12:
    case PixelI420: {
      out.resize(size_t(w) * h + size_t(2) * cw * ch);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = uint8_t(bars.At(x, y).yuv.y);
      uint8_t* first = &out[size_t(w) * h];
      uint8_t* second = first + size_t(cw) * ch;
      uint8_t* u = code == PixelI420 ? first : second;
      uint8_t* v = code == PixelI420 ? second : first;
      for (int j = 0; j < ch; ++j)
        for (int k = 0; k < cw; ++k) {
          const Yuv& c = bars.At(2 * k, 2 * j).yuv;
          u[size_t(j) * cw + k] = uint8_t(c.u);
          v[size_t(j) * cw + k] = uint8_t(c.v);
        }
      break;
    }
    default: break;
  }
  return out;
}

// Reads a picture through its record. Packed RGB is bottom-up (the last row in memory is the top row);
// for code 4 plane 1 is V, for code 5 plane 1 is U.
class View {
 public:
  View(const VFrameData& record, PixelTypeCode code, int width, int height)
      : r_(record), code_(code), w_(width), h_(height) {}

  Rgb RgbAt(int x, int y) const {
    const int bpp = code_ == PixelBGR24 ? 3 : 4;
    const uint8_t* p = r_.data[0] + size_t(h_ - 1 - y) * r_.linesize[0] + size_t(x) * bpp;
    return {p[2], p[1], p[0]};
  }
  int AlphaAt(int x, int y) const { return r_.data[0][size_t(h_ - 1 - y) * r_.linesize[0] + size_t(x) * 4 + 3]; }
  int LumaAt(int x, int y) const {
    if (code_ == PixelYUY2) return r_.data[0][size_t(y) * r_.linesize[0] + size_t(x) * 2];
    return r_.data[0][size_t(y) * r_.linesize[0] + x];
  }
  // Chroma sample k, j in the layout's own sampling (j is a row for code 1, a chroma row otherwise).
  int UAt(int k, int j) const { return Chroma(k, j, false); }
  int VAt(int k, int j) const { return Chroma(k, j, true); }

 private:
  int Chroma(int k, int j, bool v) const {
    if (code_ == PixelYUY2) return r_.data[0][size_t(j) * r_.linesize[0] + size_t(k) * 4 + (v ? 3 : 1)];
    const bool plane1 = (code_ == PixelYV12) == v;
    const int p = plane1 ? 1 : 2;
    return r_.data[p][size_t(j) * r_.linesize[p] + k];
  }
  VFrameData r_;
  PixelTypeCode code_;
  int w_, h_;
};

inline bool IsRgb(PixelTypeCode code) { return code == PixelBGR24 || code == PixelRGB32; }

}  // namespace vexlo::test
