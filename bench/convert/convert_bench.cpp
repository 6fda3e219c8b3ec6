// What the converter's staging costs: ColorSpaceConverter::ConvertBuffer on tightly packed host blocks
// against a bare FFmpeg scaler working between padded, aligned pictures (which is what the converter
// does inside, plus a copy in, a copy out and, for packed RGB, turning the rows), at 1920 x 1080.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "vexlo.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

AVPixelFormat Layout(int code) {
  switch (code) {
    case 1: return AV_PIX_FMT_YUYV422;
    case 2: return AV_PIX_FMT_BGR24;
    case 3: return AV_PIX_FMT_RGB32;
    default: return AV_PIX_FMT_YUV420P;
  }
}

}  // namespace

int main() {
  const int w = 1920, h = 1080, rounds = 40;
  const int pairs[][2] = {{5, 2}, {5, 3}, {4, 2}, {2, 5}, {1, 5}, {5, 1}, {4, 4}};
  std::printf("%-8s %14s %14s %8s\n", "pair", "converter ms", "bare ms", "ratio");
  for (const auto& p : pairs) {
    vexlo::ColorSpaceConverter* conv = vexlo::CreateColorSpaceConverter();
    if (conv == nullptr || !conv->Init(w, h, p[0], p[1])) return 1;
    const int in_size = av_image_get_buffer_size(Layout(p[0]), w, h, 1);
    std::vector<uint8_t> in(static_cast<size_t>(in_size), 100), out(static_cast<size_t>(conv->GetOutputSize()));
    conv->ConvertBuffer(in.data(), out.data());
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) conv->ConvertBuffer(in.data(), out.data());
    const double ours = Milliseconds(Clock::now() - t0) / rounds;
    vexlo::FreeColorSpaceConverter(conv);

    double bare = 0;
    if (p[0] != 4 || p[1] != 4) {
      uint8_t *sd[4], *dd[4];
      int sl[4], dl[4];
      if (av_image_alloc(sd, sl, w, h, Layout(p[0]), 64) < 0 || av_image_alloc(dd, dl, w, h, Layout(p[1]), 64) < 0)
        return 1;
      SwsContext* s = sws_getContext(w, h, Layout(p[0]), w, h, Layout(p[1]), SWS_BILINEAR, nullptr, nullptr, nullptr);
      sws_scale(s, sd, sl, 0, h, dd, dl);
      const auto t1 = Clock::now();
      for (int i = 0; i < rounds; ++i) sws_scale(s, sd, sl, 0, h, dd, dl);
      bare = Milliseconds(Clock::now() - t1) / rounds;
      sws_freeContext(s);
      av_freep(&sd[0]);
      av_freep(&dd[0]);
    }
    std::printf("%d -> %d   %14.2f %14.2f %8.2f\n", p[0], p[1], ours, bare, bare > 0 ? ours / bare : 0.0);
  }
  return 0;
}
