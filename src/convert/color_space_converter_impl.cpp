// Converts pictures of one size between two layouts with an FFmpeg scaler, keeping the boundary's rules:
// code 4 pictures are read and written with their chroma planes exchanged, and packed RGB destinations
// end bottom-up. Used by hosts directly and by the Decoder for its output pictures. Runs on whatever
// thread its owner calls it from, one at a time.
#include <cstring>

#include "convert/convert.h"
#include "core/picture.h"

namespace vexlo {
namespace {

int BytesPerPixelIfRgb(AVPixelFormat layout) {
  if (layout == AV_PIX_FMT_RGB32) return 4;
  if (layout == AV_PIX_FMT_BGR24) return 3;
  return 0;
}

// A padded, aligned picture for the scaler, cleared once so that nothing it reads is undefined.
ff::FramePtr MakeStagingPicture(AVPixelFormat layout, int width, int height) {
  ff::FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = layout;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
  for (AVBufferRef* buf : frame->buf)
    if (buf != nullptr) std::memset(buf->data, 0, buf->size);
  return frame;
}

// The planar layout of a full-range ("J") layout, which FFmpeg keeps for old JPEG decoders; none for
// any other layout.
AVPixelFormat FullRangeEquivalent(AVPixelFormat layout) {
  switch (layout) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return AV_PIX_FMT_NONE;
  }
}

// Repeats the last pixel of every row into the row's padding. With an odd width the scaler's chroma
// reduction reads one pixel past the right edge; this way it finds the edge colour there rather than
// the start of the next row.
void ExtendRowEnds(AVFrame* picture, int height) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))) return;
  for (int p = 0; p < 4 && picture->data[p] != nullptr; ++p) {
    // The repeating unit of a plane is its widest pixel step (4 bytes for a Y U Y V pair).
    int unit = 0;
    for (int c = 0; c < desc->nb_components; ++c)
      if (desc->comp[c].plane == p && desc->comp[c].step > unit) unit = desc->comp[c].step;
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(picture->format), picture->width, p);
    if (unit <= 0 || bytes < unit) continue;
    const bool chroma = p == 1 || p == 2;
    const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p];
      for (int at = bytes; at + unit <= picture->linesize[p]; at += unit)
        std::memcpy(row + at, row + bytes - unit, unit);
    }
  }
}

// The scaler's direct packed 4:2:2 to 4:2:0 path takes chroma from pairs of rows and never writes the
// last chroma row of an odd-height picture; that row comes from the last source row alone.
void FinishOddChromaRow(const AVFrame& source, AVFrame* destination, int width, int height) {
  const AVPixelFormat from = static_cast<AVPixelFormat>(source.format);
  if ((height & 1) == 0 || destination->format != AV_PIX_FMT_YUV420P ||
      (from != AV_PIX_FMT_YUYV422 && from != AV_PIX_FMT_UYVY422)) {
    return;
  }
  const int u_at = from == AV_PIX_FMT_YUYV422 ? 1 : 0;
  const uint8_t* row = source.data[0] + static_cast<ptrdiff_t>(height - 1) * source.linesize[0];
  const int last = (height - 1) / 2;
  uint8_t* u = destination->data[1] + static_cast<ptrdiff_t>(last) * destination->linesize[1];
  uint8_t* v = destination->data[2] + static_cast<ptrdiff_t>(last) * destination->linesize[2];
  for (int k = 0; k < (width + 1) / 2; ++k) {
    u[k] = row[4 * k + u_at];
    v[k] = row[4 * k + u_at + 2];
  }
}

}  // namespace

ColorSpaceConverterImpl::~ColorSpaceConverterImpl() = default;

void ColorSpaceConverterImpl::Release() {
  ready_ = false;
  decoded_source_ = false;
  scaler_.reset();
  direct_.reset();
  working_.reset();
  staged_source_.reset();
}

bool ColorSpaceConverterImpl::MakeScaler() {
  scaler_.reset(sws_getContext(width_, height_, source_layout_, width_, height_, destination_layout_,
                               ScalerFlags::GetFlags(), nullptr, nullptr, nullptr));
  if (!scaler_) return false;
  working_ = MakeStagingPicture(destination_layout_, width_, height_);
  staged_source_ = MakeStagingPicture(source_layout_, width_, height_);
  return working_ && staged_source_;
}

// What every set-up does first, so that an object can be set up again: what the last set-up made goes,
// nothing is exchanged until a side is known to be code 4, and the size and layouts are taken. False
// when a layout is unknown or FFmpeg cannot lay out the size.
bool ColorSpaceConverterImpl::BeginSetUp(int32_t width, int32_t height, AVPixelFormat source,
                                         AVPixelFormat destination) {
  Release();
  width_ = width;
  height_ = height;
  source_exchange_ = destination_exchange_ = false;
  source_layout_ = source;
  destination_layout_ = destination;
  if (source == AV_PIX_FMT_NONE || destination == AV_PIX_FMT_NONE) return false;
  return av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) >= 0;
}

bool VEXLO_CALL ColorSpaceConverterImpl::Init(int32_t width, int32_t height, PixelTypeCode source_type,
                                              PixelTypeCode destination_type) {
  return Guarded(false, [&] {
    // Each side is mapped on its own; an unknown code leaves that side's layout as it was.
    const AVPixelFormat source = PixelFormatForCode(source_type);
    const AVPixelFormat destination = PixelFormatForCode(destination_type);
    const bool usable = BeginSetUp(width, height, source != AV_PIX_FMT_NONE ? source : source_layout_,
                                   destination != AV_PIX_FMT_NONE ? destination : destination_layout_);
    source_exchange_ = source_type == PixelYV12;
    destination_exchange_ = destination_type == PixelYV12;
    // Both sides must be known, and the size one FFmpeg can lay out.
    if (source == AV_PIX_FMT_NONE || destination == AV_PIX_FMT_NONE || !usable) return false;
    // Only code 4 to code 4 copies; equal codes otherwise still go through the scaler (for RGB this
    // is what turns the picture upside down).
    if (source_exchange_ && destination_exchange_) return ready_ = true;
    return ready_ = MakeScaler();
  });
}

bool ColorSpaceConverterImpl::InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source,
                                              AVPixelFormat destination) {
  return Guarded(false, [&] {
    if (!BeginSetUp(width, height, source, destination)) return false;
    return ready_ = source == destination || MakeScaler();
  });
}

bool ColorSpaceConverterImpl::InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source,
                                              AVPixelFormat destination, int colorspace, int range, int threads) {
  return Guarded(false, [&] {
    if (!BeginSetUp(width, height, source, destination)) return false;
    decoded_source_ = true;
    return ready_ = source == destination || MakeDecodedPictureScaler(colorspace, range, threads);
  });
}

// Made the way the ffmpeg command line makes its scaler for decoded pictures, so that both give the
// same pixels: 4:2:0 chroma sited as in MPEG-2, and the pictures' own matrix and range when they carry
// them. Without this every YUV picture would be read with the standard-definition matrix and limited
// range, and HD or full-range pictures would come out with visibly wrong colours.
bool ColorSpaceConverterImpl::MakeDecodedPictureScaler(int colorspace, int range, int threads) {
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return false;
  scaler_.reset(sws);
  av_opt_set_int(sws, "srcw", width_, 0);
  av_opt_set_int(sws, "srch", height_, 0);
  // The full-range layouts of JPEG decoders are given to the scaler as what they are, their planar
  // layout at full range: the same conversion it would make of them itself, without the warning it
  // prints about them on the host's standard error.
  const AVPixelFormat full_range = FullRangeEquivalent(source_layout_);
  av_opt_set_int(sws, "src_format", full_range != AV_PIX_FMT_NONE ? full_range : source_layout_, 0);
  if (full_range != AV_PIX_FMT_NONE) av_opt_set_int(sws, "src_range", 1, 0);
  av_opt_set_int(sws, "dstw", width_, 0);
  av_opt_set_int(sws, "dsth", height_, 0);
  av_opt_set_int(sws, "dst_format", destination_layout_, 0);
  av_opt_set_int(sws, "sws_flags", ScalerFlags::GetFlags(), 0);
  av_opt_set_int(sws, "threads", threads > 1 ? threads : 1, 0);
  if (source_layout_ == AV_PIX_FMT_YUV420P) av_opt_set_int(sws, "src_v_chr_pos", 128, 0);
  if (destination_layout_ == AV_PIX_FMT_YUV420P) av_opt_set_int(sws, "dst_v_chr_pos", 128, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    scaler_.reset();
    return false;
  }
  if (colorspace != AVCOL_SPC_UNSPECIFIED || range != AVCOL_RANGE_UNSPECIFIED) {
    int *inv_table = nullptr, *table = nullptr;
    int src_full = 0, dst_full = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws, &inv_table, &src_full, &table, &dst_full, &brightness, &contrast, &saturation) >=
        0) {
      const int* coefficients = sws_getCoefficients(colorspace);
      if (range != AVCOL_RANGE_UNSPECIFIED) src_full = range == AVCOL_RANGE_JPEG ? 1 : 0;
      sws_setColorspaceDetails(sws, coefficients, src_full, coefficients, dst_full, brightness, contrast, saturation);
    }
  }
  working_ = MakeStagingPicture(destination_layout_, width_, height_);
  return working_ != nullptr;
}

bool ColorSpaceConverterImpl::ScaleDecoded(const VFrameData& in, const VFrameData& out) {
  if (sws_scale(scaler_.get(), in.data, in.linesize, 0, height_, working_->data, working_->linesize) < 0) {
    return false;
  }
  return CopyOut(out);
}

bool ColorSpaceConverterImpl::CopyOut(const VFrameData& out) {
  if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) {
    const size_t row = static_cast<size_t>(width_) * static_cast<size_t>(bpp);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(out.data[0] + static_cast<ptrdiff_t>(height_ - 1 - y) * out.linesize[0],
                  working_->data[0] + static_cast<ptrdiff_t>(y) * working_->linesize[0], row);
    }
    return true;
  }
  uint8_t* destination[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
  int linesize[4] = {out.linesize[0], out.linesize[1], out.linesize[2], out.linesize[3]};
  av_image_copy(destination, linesize, const_cast<const uint8_t**>(working_->data), working_->linesize,
                destination_layout_, width_, height_);
  return true;
}

bool ColorSpaceConverterImpl::ConvertDecodedFrame(const AVFrame* frame, VFrameData* destination) {
  return Guarded(false, [&] {
    if (!ready_ || !decoded_source_ || frame == nullptr || destination == nullptr) return false;
    if (frame->width != width_ || frame->height != height_ || frame->format != source_layout_) return false;
    if (!scaler_) {
      av_image_copy(destination->data, destination->linesize, const_cast<const uint8_t**>(frame->data), frame->linesize,
                    destination_layout_, width_, height_);
      if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) {
        FlipRows(width_, height_, destination->data[0], bpp, destination->linesize[0]);
      }
      return true;
    }
    // The frame API is the one through which the scaler spreads a picture over its threads.
    if (WritesInPlace(*destination)) {
      if (!direct_ || direct_->buf[0]->data != destination->data[0]) {
        // The buffer only marks the frame as the caller's (the scaler would allocate one otherwise);
        // releasing it frees nothing.
        direct_.reset(av_frame_alloc());
        if (!direct_) return false;
        const int size = av_image_get_buffer_size(destination_layout_, width_, height_, 1);
        direct_->buf[0] = av_buffer_create(
            destination->data[0], static_cast<size_t>(size), [](void*, uint8_t*) {}, nullptr, 0);
        if (direct_->buf[0] == nullptr) {
          direct_.reset();
          return false;
        }
        direct_->format = destination_layout_;
        direct_->width = width_;
        direct_->height = height_;
      }
      // Set afresh every time: the Decoder's code 4 record exchanges its chroma planes after each picture.
      if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) {
        // Packed RGB goes in bottom-up through a negative line size.
        direct_->linesize[0] = -destination->linesize[0];
        direct_->data[0] = destination->data[0] + static_cast<ptrdiff_t>(height_ - 1) * destination->linesize[0];
      } else {
        for (int p = 0; p < 4; ++p) {
          direct_->data[p] = destination->data[p];
          direct_->linesize[p] = destination->linesize[p];
        }
      }
      return sws_scale_frame(scaler_.get(), direct_.get(), frame) >= 0;
    }
    if (sws_scale_frame(scaler_.get(), working_.get(), frame) < 0) return false;
    return CopyOut(*destination);
  });
}

// Whether the scaler can write the caller's picture itself. Its vector code writes rows in whole
// groups of pixels, 16 for packed RGB and up to 32 bytes for a plane, and with threads each slice's last
// row would spill into the first row of the next slice (written by another thread at the same time),
// past the end of a tightly packed plane. Rows of whole groups leave nothing to spill and nothing
// unwritten; planes must also start on 16 bytes, or the scaler takes a slower path and says so on the
// host's standard error. Other pictures go through the staging picture.
bool ColorSpaceConverterImpl::WritesInPlace(const VFrameData& destination) const {
  if (BytesPerPixelIfRgb(destination_layout_) != 0) return width_ % 16 == 0;
  if (destination_layout_ != AV_PIX_FMT_YUV420P || width_ % 64 != 0) return false;
  for (int p = 0; p < 3; ++p) {
    if (reinterpret_cast<uintptr_t>(destination.data[p]) % 16 != 0 || destination.linesize[p] % 32 != 0) return false;
  }
  return true;
}

int32_t VEXLO_CALL ColorSpaceConverterImpl::GetOutputSize() {
  if (destination_layout_ == AV_PIX_FMT_NONE || width_ <= 0 || height_ <= 0) return 0;
  const int size = av_image_get_buffer_size(destination_layout_, width_, height_, 1);
  return size < 0 ? 0 : size;
}

bool ColorSpaceConverterImpl::Scale(const VFrameData& in, const VFrameData& out) {
  // In, convert, out: see the staging pictures in the class.
  av_image_copy(staged_source_->data, staged_source_->linesize, const_cast<const uint8_t**>(in.data), in.linesize,
                source_layout_, width_, height_);
  ExtendRowEnds(staged_source_.get(), height_);
  if (sws_scale(scaler_.get(), staged_source_->data, staged_source_->linesize, 0, height_, working_->data,
                working_->linesize) < 0) {
    return false;
  }
  FinishOddChromaRow(*staged_source_, working_.get(), width_, height_);
  uint8_t* destination[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
  int linesize[4] = {out.linesize[0], out.linesize[1], out.linesize[2], out.linesize[3]};
  av_image_copy(destination, linesize, const_cast<const uint8_t**>(working_->data), working_->linesize,
                destination_layout_, width_, height_);
  return true;
}

bool VEXLO_CALL ColorSpaceConverterImpl::ConvertBuffer(const uint8_t* source, uint8_t* destination) {
  return Guarded(false, [&] {
    if (!ready_ || source == nullptr || destination == nullptr) return false;
    // Plain copy (code 4 to code 4): nothing else happens.
    if (!scaler_) {
      std::memcpy(destination, source, static_cast<size_t>(GetOutputSize()));
      return true;
    }
    VFrameData in{}, out{};
    if (av_image_fill_arrays(out.data, out.linesize, destination, destination_layout_, width_, height_, 1) < 0 ||
        av_image_fill_arrays(in.data, in.linesize, source, source_layout_, width_, height_, 1) < 0) {
      return false;
    }
    // A code 4 block holds Y, V, U: exchanging the record's chroma pointers lets FFmpeg find U and V
    // where it expects them, on either side.
    if (source_exchange_) SwapChromaPlanes(&in);
    if (destination_exchange_) SwapChromaPlanes(&out);
    if (!Scale(in, out)) return false;
    // Packed RGB leaves bottom-up.
    if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) FlipRows(width_, height_, destination, bpp);
    return true;
  });
}

bool VEXLO_CALL ColorSpaceConverterImpl::ConvertPicture(VFrameData* source, VFrameData* destination) {
  return Guarded(false, [&] {
    if (!ready_ || source == nullptr || destination == nullptr) return false;
    // The records come from the host: a missing plane or a line shorter than a row would have the
    // scaler or the copy run past each row and off the end of the picture (FFmpeg's copy aborts the
    // process on such a line). A code 4 record's chroma planes are of one size, so the check holds
    // before their exchange.
    if (!RecordFitsWidth(*source, source_layout_, width_) ||
        !RecordFitsWidth(*destination, destination_layout_, width_)) {
      return false;
    }
    if (!scaler_) {
      // Plane by plane, each keeping its role: no exchange on this path.
      av_image_copy(destination->data, destination->linesize, const_cast<const uint8_t**>(source->data),
                    source->linesize, destination_layout_, width_, height_);
    } else {
      // Read a code 4 source through exchanged pointers; the exchange is made on a copy of the
      // record, so the caller's record is never changed, not even for the length of the call.
      VFrameData in = *source;
      if (source_exchange_) SwapChromaPlanes(&in);
      if (decoded_source_) {
        // Already bottom-up when packed RGB.
        return ScaleDecoded(in, *destination);
      }
      if (!Scale(in, *destination)) return false;
      // A code 4 destination record ends with its plane 1 pointing at V.
      if (destination_exchange_) SwapChromaPlanes(destination);
    }
    // Also after a plain copy, so the Decoder's packed RGB output is bottom-up whatever the decoder
    // gave. The rows are turned where the record's line size puts them.
    if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) {
      FlipRows(width_, height_, destination->data[0], bpp, destination->linesize[0]);
    }
    return true;
  });
}

}  // namespace vexlo
