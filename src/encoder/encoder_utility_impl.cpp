// The fitter: crop, scale, letterbox and pad host pictures into the encoder's frame. Used by one thread
// at a time (the Encoder calls it under its own lock); it takes no lock itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "core/picture.h"
#include "encoder/encoder.h"

namespace vexlo {
namespace {

int32_t Even(int32_t v) { return (v / 2) * 2; }

// A view of `picture` that starts `rows` down and `columns` in; plane pointers only, line sizes kept.
// Only planar YUV layouts have such views (semi-planar ones too, whose chroma plane interleaves two
// components): a packed macropixel or RGB pixel cannot be split this way. Each plane moves by its own
// subsampling and its own bytes per pixel.
bool MakeView(const VFrameData& picture, AVPixelFormat layout, int32_t rows, int32_t columns, VFrameData* view) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(layout);
  if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    return false;
  }
  int steps[4] = {0, 0, 0, 0};
  av_image_fill_max_pixsteps(steps, nullptr, desc);
  *view = picture;
  for (int p = 0; p < 4; ++p) {
    if (picture.data[p] == nullptr) continue;
    const bool chroma = p == 1 || p == 2;
    const int32_t r = chroma ? rows >> desc->log2_chroma_h : rows;
    const int32_t c = chroma ? columns >> desc->log2_chroma_w : columns;
    view->data[p] = picture.data[p] + static_cast<ptrdiff_t>(r) * picture.linesize[p] +
                    static_cast<ptrdiff_t>(c) * steps[p];
  }
  return true;
}

// Writes `pixels` pixels of one plane: the pattern of `step` bytes that one pixel of it holds.
void FillPixels(uint8_t* dst, const uint8_t* pattern, int step, int32_t pixels) {
  if (pixels <= 0) return;
  if (step == 1) {
    std::memset(dst, pattern[0], static_cast<size_t>(pixels));
    return;
  }
  for (int32_t i = 0; i < pixels; ++i, dst += step) std::memcpy(dst, pattern, static_cast<size_t>(step));
}

// Reverses the rows of plane 0 whatever its line size (FlipRows wants rows without padding).
void FlipPlane(VFrameData* picture, int32_t width, int32_t height, int bytes_per_pixel) {
  const int32_t row = width * bytes_per_pixel;
  const int32_t stride = picture->linesize[0];
  if (stride == row) {
    FlipRows(width, height, picture->data[0], bytes_per_pixel);
    return;
  }
  std::vector<uint8_t> temp(static_cast<size_t>(row));
  for (int32_t i = 0, j = height - 1; i < j; ++i, --j) {
    uint8_t* a = picture->data[0] + static_cast<ptrdiff_t>(i) * stride;
    uint8_t* b = picture->data[0] + static_cast<ptrdiff_t>(j) * stride;
    std::memcpy(temp.data(), a, static_cast<size_t>(row));
    std::memcpy(a, b, static_cast<size_t>(row));
    std::memcpy(b, temp.data(), static_cast<size_t>(row));
  }
}

}  // namespace

EncoderUtilityImpl::~EncoderUtilityImpl() { Release(); }

void EncoderUtilityImpl::Release() {
  scaler_.reset();
  if (output_ != nullptr) av_freep(&output_record_.data[0]);
  output_record_ = VFrameData{};
  output_ = nullptr;
}

bool EncoderUtilityImpl::AllocOutput(AVPixelFormat layout, int32_t width, int32_t height) {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
  if (av_image_alloc(data, linesize, width, height, layout, 32) < 0) return false;
  for (int i = 0; i < 4; ++i) {
    output_record_.data[i] = data[i];
    output_record_.linesize[i] = linesize[i];
  }
  output_ = &output_record_;
  return true;
}

bool EncoderUtilityImpl::Init(int32_t target_width, int32_t target_height, int32_t source_width, int32_t source_height,
                              PixelTypeCode source_type, bool keep_aspect, int32_t crop_left, int32_t crop_right,
                              int32_t crop_top, int32_t crop_bottom, int32_t pad_left, int32_t pad_right,
                              int32_t pad_top, int32_t pad_bottom) {
  return Guarded(false, [&] {
    // A second set-up starts from nothing: the first one's scaler and picture are released here.
    Release();
    // Negative margins count as none.
    int32_t m[8] = {crop_left, crop_right, crop_top, crop_bottom, pad_left, pad_right, pad_top, pad_bottom};
    for (int32_t& v : m) v = v < 0 ? 0 : v;
    // Packed RGB has no crop or border views, so its margins and letterboxing are dropped.
    if (source_type == PixelBGR24 || source_type == PixelRGB32 || target_layout_ == AV_PIX_FMT_BGR24 ||
        target_layout_ == AV_PIX_FMT_RGB32) {
      for (int32_t& v : m) v = 0;
      keep_aspect = false;
    }
    // Sizes and margins may each be anything up to INT32_MAX, so their sums and differences are taken in
    // 64 bits. A source, a cropped source or a target that cannot be a picture is refused here, before
    // the scaler: FFmpeg would make a scaler for it (taking gigabytes for a target millions of pixels
    // wide) and only the output picture's allocation would fail.
    const int64_t cropped_w = int64_t{source_width} - m[0] - m[1];
    const int64_t cropped_h = int64_t{source_height} - m[2] - m[3];
    if (!IsPictureSize(source_width, source_height) || cropped_w <= 0 || cropped_h <= 0 ||
        !IsPictureSize(static_cast<int>(cropped_w), static_cast<int>(cropped_h)) ||
        !IsPictureSize(target_width, target_height)) {
      return false;
    }
    source_exchange_ = false;
    if (keep_aspect) {
      // Letterbox: the cropped source's aspect decides which side gets bars. Each scaled side is at most
      // its target side (clamped, since the quotients are rounded), so the pads are never negative.
      const double r = static_cast<double>(target_width) / target_height;
      const double x = static_cast<double>(cropped_w) / static_cast<double>(cropped_h);
      if (r >= x) {
        scaled_height_ = target_height;
        scaled_width_ = static_cast<int32_t>(std::min(x * target_height, static_cast<double>(target_width)));
        if (scaled_width_ % 2 != 0) scaled_width_ -= 1;
        const int32_t d = target_width - scaled_width_;
        pad_left_ = ((d / 2) / 2) * 2;
        pad_right_ = d - pad_left_;
        pad_top_ = pad_bottom_ = 0;
      } else {
        scaled_width_ = target_width;
        scaled_height_ = static_cast<int32_t>(std::min(target_width / x, static_cast<double>(target_height)));
        if (scaled_height_ % 2 != 0) scaled_height_ -= 1;
        const int32_t d = target_height - scaled_height_;
        pad_top_ = ((d / 2) / 2) * 2;
        pad_bottom_ = d - pad_top_;
        pad_left_ = pad_right_ = 0;
      }
    } else {
      // Explicit borders; an odd scaled side hands its odd pixel to the right or bottom border. Borders
      // that leave no room for the picture are refused; otherwise every figure fits the target's side.
      const int64_t scaled_w = int64_t{target_width} - m[4] - m[5];
      const int64_t scaled_h = int64_t{target_height} - m[6] - m[7];
      if (scaled_w <= 0 || scaled_h <= 0) return false;
      pad_left_ = m[4];
      pad_right_ = m[5];
      pad_top_ = m[6];
      pad_bottom_ = m[7];
      scaled_width_ = static_cast<int32_t>(scaled_w);
      scaled_height_ = static_cast<int32_t>(scaled_h);
      if (scaled_width_ % 2 != 0) {
        scaled_width_ -= 1;
        pad_right_ += 1;
      }
      if (scaled_height_ % 2 != 0) {
        scaled_height_ -= 1;
        pad_bottom_ += 1;
      }
    }
    if (scaled_width_ <= 0 || scaled_height_ <= 0) return false;
    // Even margins keep the chroma planes of 4:2:0 views aligned; the scaled size stays, so an odd
    // border shrinks the output by one pixel.
    crop_left_ = Even(m[0]);
    crop_right_ = Even(m[1]);
    crop_top_ = Even(m[2]);
    crop_bottom_ = Even(m[3]);
    pad_left_ = Even(pad_left_);
    pad_right_ = Even(pad_right_);
    pad_top_ = Even(pad_top_);
    pad_bottom_ = Even(pad_bottom_);
    source_layout_ = PixelFormatForCode(source_type);
    if (source_layout_ == AV_PIX_FMT_NONE) return false;
    source_exchange_ = source_type == PixelYV12;
    crops_on_ = crop_left_ || crop_right_ || crop_top_ || crop_bottom_;
    borders_on_ = pad_left_ || pad_right_ || pad_top_ || pad_bottom_;
    return SetupScaler(source_width, source_height);
  });
}

// Without a target layout the output keeps the source's.
AVPixelFormat EncoderUtilityImpl::OutputLayout() const {
  return target_layout_ == AV_PIX_FMT_NONE ? source_layout_ : target_layout_;
}

bool EncoderUtilityImpl::SetupScaler(int32_t source_width, int32_t source_height) {
  Release();
  const AVPixelFormat out_layout = OutputLayout();
  // Nothing to change: a plain copy. A target layout other than YUV420P is a change too, so that the
  // output picture is always what the encoder takes.
  if (GetOutputWidth() == source_width && GetOutputHeight() == source_height && !borders_on_ && !crops_on_ &&
      source_layout_ == AV_PIX_FMT_YUV420P && out_layout == AV_PIX_FMT_YUV420P && !scaler_forced_) {
    if (!AllocOutput(AV_PIX_FMT_YUV420P, source_width, source_height)) return false;
  } else {
    scaler_.reset(sws_getContext(source_width - crop_left_ - crop_right_, source_height - crop_top_ - crop_bottom_,
                                 source_layout_, scaled_width_, scaled_height_, out_layout, ScalerFlags::GetFlags(),
                                 nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    if (!AllocOutput(out_layout, GetOutputWidth(), GetOutputHeight())) {
      scaler_.reset();
      return false;
    }
    // Borders are painted after every scale; the area under them starts black too.
    if (borders_on_) PaintBorders();
  }
  source_width_ = source_width;
  source_height_ = source_height;
  return true;
}

bool EncoderUtilityImpl::AcceptsSource(const VFrameData& picture) const {
  const int planes = av_pix_fmt_count_planes(source_layout_);
  if (planes <= 0) return false;
  for (int p = 0; p < planes && p < 4; ++p) {
    const int row = av_image_get_linesize(source_layout_, source_width_, p);
    if (picture.data[p] == nullptr || row < 0 || std::abs(static_cast<int64_t>(picture.linesize[p])) < row) {
      return false;
    }
  }
  return true;
}

bool EncoderUtilityImpl::FitPicture(VFrameData* source) {
  return Guarded(false, [&] {
    if (source == nullptr || output_ == nullptr || !AcceptsSource(*source)) return false;
    // Code 4 keeps V before U; FFmpeg wants U first.
    if (source_exchange_) SwapChromaPlanes(source);
    bool ok = true;
    if (scaler_) {
      // Host RGB pictures are bottom-up; the scaler reads top-down. Turned in the host's memory.
      if (source_layout_ == AV_PIX_FMT_RGB32) FlipPlane(source, source_width_, source_height_, 4);
      if (source_layout_ == AV_PIX_FMT_BGR24) FlipPlane(source, source_width_, source_height_, 3);
      // Crop and border views copy nothing.
      VFrameData input = *source;
      VFrameData output = *output_;
      if (crops_on_ && !MakeView(*source, source_layout_, crop_top_, crop_left_, &input)) ok = false;
      if (ok && borders_on_ && !MakeView(*output_, OutputLayout(), pad_top_, pad_left_, &output)) ok = false;
      if (ok) {
        sws_scale(scaler_.get(), input.data, input.linesize, 0, source_height_ - crop_top_ - crop_bottom_, output.data,
                  output.linesize);
        if (borders_on_) PaintBorders();
      }
    } else {
      av_image_copy(output_->data, output_->linesize, const_cast<const uint8_t**>(source->data), source->linesize,
                    source_layout_, source_width_, source_height_);
    }
    if (source_exchange_) SwapChromaPlanes(source);
    return ok;
  });
}

// The four borders in the pad colour, at each plane's own resolution.
void EncoderUtilityImpl::PaintBorders() {
  const AVPixelFormat layout = OutputLayout();
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(layout);
  if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB)) return;
  const int32_t w = GetOutputWidth();
  const int32_t h = GetOutputHeight();
  if (desc->comp[0].depth > 8) {
    // Deeper layouts: FFmpeg's own black (the same colour, in limited range) on border views.
    struct Rect {
      int32_t x, y, w, h;
    };
    const Rect rects[4] = {{0, 0, w, pad_top_},
                           {0, h - pad_bottom_, w, pad_bottom_},
                           {0, pad_top_, pad_left_, scaled_height_},
                           {w - pad_right_, pad_top_, pad_right_, scaled_height_}};
    for (const Rect& r : rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      VFrameData view;
      if (!MakeView(*output_, layout, r.y, r.x, &view)) return;
      const ptrdiff_t ls[4] = {view.linesize[0], view.linesize[1], view.linesize[2], view.linesize[3]};
      av_image_fill_black(view.data, ls, layout, AVCOL_RANGE_MPEG, r.w, r.h);
    }
    return;
  }
  // One pixel of each plane in the pad colour: a semi-planar chroma plane holds Cb and Cr side by side.
  int steps[4] = {0, 0, 0, 0};
  av_image_fill_max_pixsteps(steps, nullptr, desc);
  uint8_t patterns[4][8] = {};
  for (int c = 0; c < desc->nb_components; ++c) {
    const AVComponentDescriptor& comp = desc->comp[c];
    if (comp.offset >= 8 || steps[comp.plane] > 8) return;
    patterns[comp.plane][comp.offset] = c < 3 ? static_cast<uint8_t>(pad_colour_[static_cast<size_t>(c)]) : 0xFF;
  }
  for (int p = 0; p < 4 && output_->data[p] != nullptr; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int sx = chroma ? desc->log2_chroma_w : 0;
    const int sy = chroma ? desc->log2_chroma_h : 0;
    const int32_t pw = AV_CEIL_RSHIFT(w, sx);
    const int32_t ph = AV_CEIL_RSHIFT(h, sy);
    const int32_t top = pad_top_ >> sy;
    const int32_t bottom_start = ph - (pad_bottom_ >> sy);
    const int32_t left = pad_left_ >> sx;
    const int32_t right_start = pw - (pad_right_ >> sx);
    const int step = steps[p];
    for (int32_t y = 0; y < ph; ++y) {
      uint8_t* row = output_->data[p] + static_cast<ptrdiff_t>(y) * output_->linesize[p];
      if (y < top || y >= bottom_start) {
        FillPixels(row, patterns[p], step, pw);
        continue;
      }
      FillPixels(row, patterns[p], step, left);
      FillPixels(row + static_cast<ptrdiff_t>(right_start) * step, patterns[p], step, pw - right_start);
    }
  }
}

bool EncoderUtilityImpl::FitBuffer(uint8_t* source) {
  return Guarded(false, [&] {
    if (source == nullptr || output_ == nullptr) return false;
    VFrameData picture{};
    if (av_image_fill_arrays(picture.data, picture.linesize, source, source_layout_, source_width_, source_height_, 1) <
        0) {
      return false;
    }
    return FitPicture(&picture);
  });
}

VFrameData* EncoderUtilityImpl::GetOutputPicture() { return output_; }
int32_t EncoderUtilityImpl::GetOutputWidth() { return scaled_width_ + pad_left_ + pad_right_; }
int32_t EncoderUtilityImpl::GetOutputHeight() { return scaled_height_ + pad_top_ + pad_bottom_; }
void EncoderUtilityImpl::ForceScaler() { scaler_forced_ = true; }

}  // namespace vexlo
