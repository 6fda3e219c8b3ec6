// The Decoder's de-interlacing of its output pictures ("do_deinterlace").
#pragma once

#include <memory>

#include "core/core.h"
#include "core/ffmpeg_ptr.h"

namespace vexlo {

// Intra-picture de-interlacing of one planar 4:2:0 picture into another of the same size, with no delay
// (libpostproc's "fd" filter, a (-1 4 2 4 -1) kernel on every second line). Packed layouts are refused.
class Deinterlacer {
 public:
  Deinterlacer() = default;
  Deinterlacer(const Deinterlacer&) = delete;
  Deinterlacer& operator=(const Deinterlacer&) = delete;
  bool Run(const VFrameData& source, VFrameData* destination, AVPixelFormat layout, int width, int height);

 private:
  // libpostproc's objects are opaque pointers; their release functions live with the filter's code.
  struct ContextFree {
    void operator()(void* context) const noexcept;
  };
  struct ModeFree {
    void operator()(void* mode) const noexcept;
  };
  void Release();
  std::unique_ptr<void, ContextFree> context_;  // pp_context
  std::unique_ptr<void, ModeFree> mode_;        // pp_mode
  int width_ = 0;
  int height_ = 0;
  // The filter works in columns of 8 pixels and writes whole columns: pictures whose chroma rows are
  // not whole columns (widths not a multiple of 16) go through these padded pictures.
  ff::FramePtr padded_in_;
  ff::FramePtr padded_out_;
};

}  // namespace vexlo
