// Decoded pictures of another size than the record announces, scaled to that size in their own layout
// before the output conversion.
#include "convert/convert.h"
#include "decoder/picture_resizer.h"

namespace vexlo {

void PictureResizer::Reset() {
  scaler_.reset();
  resized_.reset();
  source_width_ = source_height_ = 0;
  source_format_ = -1;
}

// Made as the ffmpeg command line makes its scaler for a size change, so that both give the same
// pixels: the process-wide flags, and 4:2:0 chroma sited as in MPEG-2.
bool PictureResizer::Remake(const AVFrame& frame, int width, int height) {
  Reset();
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return false;
  scaler_.reset(sws);
  av_opt_set_int(sws, "srcw", frame.width, 0);
  av_opt_set_int(sws, "srch", frame.height, 0);
  av_opt_set_int(sws, "src_format", frame.format, 0);
  av_opt_set_int(sws, "dstw", width, 0);
  av_opt_set_int(sws, "dsth", height, 0);
  av_opt_set_int(sws, "dst_format", frame.format, 0);
  av_opt_set_int(sws, "sws_flags", ScalerFlags::GetFlags(), 0);
  if (frame.format == AV_PIX_FMT_YUV420P) {
    av_opt_set_int(sws, "src_v_chr_pos", 128, 0);
    av_opt_set_int(sws, "dst_v_chr_pos", 128, 0);
  }
  resized_.reset(av_frame_alloc());
  if (sws_init_context(sws, nullptr, nullptr) < 0 || !resized_) {
    Reset();
    return false;
  }
  // Padded and aligned, as the decoders' own pictures are: the conversion reads it in place.
  resized_->format = frame.format;
  resized_->width = width;
  resized_->height = height;
  if (av_frame_get_buffer(resized_.get(), 0) < 0) {
    Reset();
    return false;
  }
  source_width_ = frame.width;
  source_height_ = frame.height;
  source_format_ = frame.format;
  return true;
}

const AVFrame* PictureResizer::Fit(const AVFrame* frame, int width, int height) {
  if (frame->width == width && frame->height == height) return frame;
  if (width <= 0 || height <= 0 || frame->width <= 0 || frame->height <= 0) return nullptr;
  const bool same = scaler_ && source_width_ == frame->width && source_height_ == frame->height &&
                    source_format_ == frame->format && resized_->width == width && resized_->height == height;
  if (!same && !Remake(*frame, width, height)) return nullptr;
  if (av_frame_make_writable(resized_.get()) < 0) return nullptr;
  if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, resized_->data, resized_->linesize) <
      0) {
    return nullptr;
  }
  av_frame_copy_props(resized_.get(), frame);
  return resized_.get();
}

}  // namespace vexlo
