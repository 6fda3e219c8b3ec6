// De-interlacing with libpostproc's "fd" filter. Runs under the Decoder's lock, on whichever thread
// converts the picture.
#include "decoder/deinterlacer.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libpostproc/postprocess.h>
}

namespace vexlo {

void Deinterlacer::ContextFree::operator()(void* context) const noexcept { pp_free_context(context); }
void Deinterlacer::ModeFree::operator()(void* mode) const noexcept { pp_free_mode(mode); }

void Deinterlacer::Release() {
  mode_.reset();
  context_.reset();
  padded_in_.reset();
  padded_out_.reset();
  width_ = height_ = 0;
}

namespace {

// A zeroed 4:2:0 picture of `width` x `height` whose rows have room for the filter's whole columns.
ff::FramePtr PaddedPicture(int width, int height) {
  ff::FramePtr frame(av_frame_alloc());
  if (!frame) return frame;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = FFALIGN(width, 16);
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 32) < 0) return ff::FramePtr();
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    std::memset(frame->data[p], 0, static_cast<size_t>(frame->linesize[p]) * static_cast<size_t>(rows));
  }
  return frame;
}

}  // namespace

bool Deinterlacer::Run(const VFrameData& source, VFrameData* destination, AVPixelFormat layout, int width, int height) {
  // Planar 4:2:0 only, with heights in multiples of 4 as the filter's line pattern needs; any width.
  if (layout != AV_PIX_FMT_YUV420P || width <= 0 || height <= 0 || height % 4 != 0) return false;
  const bool padded = width % 16 != 0;
  if (!context_ || width != width_ || height != height_) {
    Release();
    context_.reset(pp_get_context(width, height, PP_CPU_CAPS_AUTO | PP_FORMAT_420));
    mode_.reset(pp_get_mode_by_name_and_quality("fd", PP_QUALITY_MAX));
    if (padded) {
      padded_in_ = PaddedPicture(width, height);
      padded_out_ = PaddedPicture(width, height);
    }
    if (!context_ || !mode_ || (padded && (!padded_in_ || !padded_out_))) {
      Release();
      return false;
    }
    width_ = width;
    height_ = height;
  }
  // The filter is vertical: every column comes out of its own column alone, so the padding's content
  // does not reach the picture.
  const uint8_t* in[3] = {source.data[0], source.data[1], source.data[2]};
  int in_stride[3] = {source.linesize[0], source.linesize[1], source.linesize[2]};
  uint8_t* out[3] = {destination->data[0], destination->data[1], destination->data[2]};
  int out_stride[3] = {destination->linesize[0], destination->linesize[1], destination->linesize[2]};
  if (padded) {
    av_image_copy(padded_in_->data, padded_in_->linesize, in, in_stride, AV_PIX_FMT_YUV420P, width, height);
    for (int p = 0; p < 3; ++p) {
      in[p] = padded_in_->data[p];
      in_stride[p] = padded_in_->linesize[p];
      out[p] = padded_out_->data[p];
      out_stride[p] = padded_out_->linesize[p];
    }
  }
  pp_postprocess(in, in_stride, out, out_stride, FFALIGN(width, 8), height, nullptr, 0, mode_.get(), context_.get(), 0);
  if (padded) {
    av_image_copy(destination->data, destination->linesize, const_cast<const uint8_t**>(padded_out_->data),
                  padded_out_->linesize, AV_PIX_FMT_YUV420P, width, height);
  }
  return true;
}

}  // namespace vexlo
