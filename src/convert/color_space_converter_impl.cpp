// Converts pictures of one size between two layouts with an FFmpeg scaler, keeping the boundary's rules:
// code 4 pictures are read and written with their chroma planes exchanged, and packed RGB destinations
// end bottom-up. Used by hosts directly and by the Decoder for its output pictures.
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

}  // namespace

ColorSpaceConverterImpl::~ColorSpaceConverterImpl() = default;

void ColorSpaceConverterImpl::Release() {
  scaler_.reset();
  working_.reset();
}

bool ColorSpaceConverterImpl::MakeScaler() {
  scaler_.reset(sws_getContext(width_, height_, source_layout_, width_, height_, destination_layout_,
                               ScalerFlags::GetFlags(), nullptr, nullptr, nullptr));
  if (!scaler_) return false;
  working_.reset(av_frame_alloc());
  return working_ != nullptr;
}

// A second set-up releases what the first made, so an object can be set up again.
bool VEXLO_CALL ColorSpaceConverterImpl::Init(int32_t width, int32_t height, PixelTypeCode source_type,
                                              PixelTypeCode destination_type) {
  return Guarded(false, [&] {
    Release();
    width_ = width;
    height_ = height;
    source_exchange_ = destination_exchange_ = false;
    const AVPixelFormat source = PixelFormatForCode(source_type);
    const AVPixelFormat destination = PixelFormatForCode(destination_type);
    if (source != AV_PIX_FMT_NONE) {
      source_layout_ = source;
      source_exchange_ = source_type == PixelYV12;
    }
    if (destination != AV_PIX_FMT_NONE) {
      destination_layout_ = destination;
      destination_exchange_ = destination_type == PixelYV12;
    }
    if (source == AV_PIX_FMT_NONE || destination == AV_PIX_FMT_NONE) return false;
    if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) {
      return false;
    }
    // Only code 4 to code 4 copies; equal codes otherwise still go through the scaler (for RGB this
    // is what turns the picture upside down).
    if (source_exchange_ && destination_exchange_) return true;
    return MakeScaler();
  });
}

bool ColorSpaceConverterImpl::InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source,
                                              AVPixelFormat destination) {
  return Guarded(false, [&] {
    Release();
    width_ = width;
    height_ = height;
    source_exchange_ = destination_exchange_ = false;
    source_layout_ = source;
    destination_layout_ = destination;
    if (source == AV_PIX_FMT_NONE || destination == AV_PIX_FMT_NONE) return false;
    if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) {
      return false;
    }
    if (source == destination) return true;
    return MakeScaler();
  });
}

bool ColorSpaceConverterImpl::InitWithLayouts(int32_t width, int32_t height, AVPixelFormat source,
                                              AVPixelFormat destination, int colorspace, int range,
                                              int threads) {
  return Guarded(false, [&] {
    Release();
    width_ = width;
    height_ = height;
    source_exchange_ = destination_exchange_ = false;
    source_layout_ = source;
    destination_layout_ = destination;
    if (source == AV_PIX_FMT_NONE || destination == AV_PIX_FMT_NONE) return false;
    if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) {
      return false;
    }
    if (source == destination) return true;
    return MakeDecodedPictureScaler(colorspace, range, threads);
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
  av_opt_set_int(sws, "src_format", source_layout_, 0);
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
    if (sws_getColorspaceDetails(sws, &inv_table, &src_full, &table, &dst_full, &brightness, &contrast,
                                 &saturation) >= 0) {
      const int* coefficients = sws_getCoefficients(colorspace);
      if (range != AVCOL_RANGE_UNSPECIFIED) src_full = range == AVCOL_RANGE_JPEG ? 1 : 0;
      sws_setColorspaceDetails(sws, coefficients, src_full, coefficients, dst_full, brightness, contrast,
                               saturation);
    }
  }
  working_.reset(av_frame_alloc());
  return working_ != nullptr;
}

int32_t VEXLO_CALL ColorSpaceConverterImpl::GetOutputSize() {
  // Before a set-up the layout is none and FFmpeg answers with a negative error.
  return av_image_get_buffer_size(destination_layout_, width_, height_, 1);
}

// A set-up that mapped both layouts but failed to make its scaler leaves no safe way to convert: such an
// object refuses, as one whose layouts were never mapped does.
bool VEXLO_CALL ColorSpaceConverterImpl::ConvertBuffer(const uint8_t* source, uint8_t* destination) {
  return Guarded(false, [&] {
    if (source_layout_ == AV_PIX_FMT_NONE || destination_layout_ == AV_PIX_FMT_NONE) return false;
    if (source == nullptr || destination == nullptr) return false;
    const bool plain_copy = !scaler_ && source_layout_ == destination_layout_ &&
                            source_exchange_ == destination_exchange_;
    if (plain_copy) {
      const int size = GetOutputSize();
      if (size <= 0) return false;
      std::memcpy(destination, source, static_cast<size_t>(size));
      return true;
    }
    if (!scaler_ || !working_) return false;
    VFrameData in{};
    if (av_image_fill_arrays(working_->data, working_->linesize, destination, destination_layout_, width_,
                             height_, 1) < 0 ||
        av_image_fill_arrays(in.data, in.linesize, source, source_layout_, width_, height_, 1) < 0) {
      return false;
    }
    // A code 4 block holds Y, V, U: exchanging the record's chroma pointers lets FFmpeg find U and V
    // where it expects them, on either side.
    if (source_exchange_) SwapChromaPlanes(&in);
    if (destination_exchange_) std::swap(working_->data[1], working_->data[2]);
    if (sws_scale(scaler_.get(), in.data, in.linesize, 0, height_, working_->data, working_->linesize) < 0) {
      return false;
    }
    if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) FlipRows(width_, height_, destination, bpp);
    return true;
  });
}

bool VEXLO_CALL ColorSpaceConverterImpl::ConvertPicture(VFrameData* source, VFrameData* destination) {
  return Guarded(false, [&] {
    if (source_layout_ == AV_PIX_FMT_NONE || destination_layout_ == AV_PIX_FMT_NONE) return false;
    if (source == nullptr || destination == nullptr) return false;
    const bool plain_copy = !scaler_ && source_layout_ == destination_layout_ &&
                            source_exchange_ == destination_exchange_;
    if (plain_copy) {
      // Plane by plane, each keeping its role: no exchange on this path.
      av_image_copy(destination->data, destination->linesize, const_cast<const uint8_t**>(source->data),
                    source->linesize, destination_layout_, width_, height_);
    } else {
      if (!scaler_) return false;
      if (source_exchange_) SwapChromaPlanes(source);
      const int rc = sws_scale(scaler_.get(), source->data, source->linesize, 0, height_, destination->data,
                               destination->linesize);
      if (source_exchange_) SwapChromaPlanes(source);  // the caller's record ends as it was given
      if (rc < 0) return false;
      if (destination_exchange_) SwapChromaPlanes(destination);
    }
    // Also after a plain copy, so the Decoder's packed RGB output is bottom-up whatever the decoder gave.
    if (const int bpp = BytesPerPixelIfRgb(destination_layout_)) {
      FlipRows(width_, height_, destination->data[0], bpp);
    }
    return true;
  });
}

}  // namespace vexlo
