// The stream reader's scaling of decoded pictures to the size the record announces.
#pragma once

#include "core/core.h"
#include "core/ffmpeg_ptr.h"

namespace vexlo {

// Decoded pictures of another size than the record announces (a transport stream that changes
// resolution, reduced-resolution decoding) scaled to the announced size in their own layout, since the
// host's buffers are sized from the record. The scaler is made again whenever the size changes.
class PictureResizer {
 public:
  PictureResizer() = default;
  PictureResizer(const PictureResizer&) = delete;
  PictureResizer& operator=(const PictureResizer&) = delete;
  // `frame` itself when it has the size; else its scaled copy, valid until the next call; null when it
  // cannot be scaled.
  const AVFrame* Fit(const AVFrame* frame, int width, int height);
  void Reset();

 private:
  bool Remake(const AVFrame& frame, int width, int height);
  ff::SwsPtr scaler_;
  ff::FramePtr resized_;
  int source_width_ = 0;
  int source_height_ = 0;
  int source_format_ = -1;
};

}  // namespace vexlo
