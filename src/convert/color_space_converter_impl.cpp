// Converts pictures of one size between two layouts with an FFmpeg scaler, keeping the boundary's rules:
// code 4 pictures are read and written with their chroma planes exchanged, and packed RGB destinations
// end bottom-up. Used by hosts directly and by the Decoder for its output pictures. Runs on whatever
// thread its owner calls it from, one at a time.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The samples across and the rows of plane p (0 luma, 1 and 2 chroma) of a planar YUV picture.
struct PlaneSize {
  int width;
  int height;
};
PlaneSize PlaneOf(const AVPixFmtDescriptor& desc, int p, int width, int height) {
  if (p == 0) return {width, height};
  return {AV_CEIL_RSHIFT(width, desc.log2_chroma_w), AV_CEIL_RSHIFT(height, desc.log2_chroma_h)};
}

// out = (in * multiplier + offset) >> shift, the form in which the scaler's own range conversion
// rounds; found for a table when one fits all 256 values, and then worked out sixteen samples at a time.
struct SampleLine {
  int32_t multiplier = 0;
  int32_t offset = 0;
  int shift = 0;
  bool fits = false;
};

SampleLine FitSampleLine(const uint8_t table[256]) {
  SampleLine line;
  for (int shift = 0; shift <= 16 && !line.fits; ++shift) {
    const double slope = (static_cast<double>(table[255]) - table[0]) / 255.0 * static_cast<double>(1 << shift);
    for (int64_t m = static_cast<int64_t>(slope) - 2; m <= static_cast<int64_t>(slope) + 2; ++m) {
      // The multiplier is a signed 16-bit operand of the vector multiply.
      if (m < -32768 || m > 32767) continue;
      int64_t low = INT64_MIN, high = INT64_MAX;
      for (int64_t v = 0; v < 256; ++v) {
        low = std::max(low, (static_cast<int64_t>(table[v]) << shift) - v * m);
        high = std::min(high, ((static_cast<int64_t>(table[v]) + 1) << shift) - 1 - v * m);
      }
      if (low <= high && low > INT32_MIN / 2 && low < INT32_MAX / 2) {
        line = {static_cast<int32_t>(m), static_cast<int32_t>(low), shift, true};
        break;
      }
    }
  }
  return line;
}

void MapRow(const uint8_t* from, uint8_t* to, int count, const uint8_t table[256], const SampleLine& line) {
  int x = 0;
#if defined(__SSE2__)
  if (line.fits) {
    // Each sample is paired with 1, so one multiply-add gives sample * multiplier + part of the offset;
    // the offset's 16-bit share rides in the second lane, the rest is added after.
    const int32_t share = std::clamp(line.offset, -32768, 32767);
    const __m128i factors = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(share) << 16) |
                                                                (static_cast<uint32_t>(line.multiplier) & 0xffffu)));
    const __m128i rest = _mm_set1_epi32(line.offset - share);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(line.shift);
    auto quarter = [&](__m128i pairs) {
      return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, factors), rest), shift);
    };
    for (; x + 16 <= count; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
      const __m128i low = _mm_unpacklo_epi8(v, zero);
      const __m128i high = _mm_unpackhi_epi8(v, zero);
      const __m128i a = _mm_packs_epi32(quarter(_mm_unpacklo_epi16(low, ones)), quarter(_mm_unpackhi_epi16(low, ones)));
      const __m128i b = _mm_packs_epi32(quarter(_mm_unpacklo_epi16(high, ones)),
                                        quarter(_mm_unpackhi_epi16(high, ones)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_packus_epi16(a, b));
    }
  }
#else
  (void)line;
#endif
  for (; x < count; ++x) to[x] = table[from[x]];
}

}  // namespace

struct ColorSpaceConverterImpl::SampleTables {
  uint8_t plane[3][256] = {};
  SampleLine line[3];
};

ColorSpaceConverterImpl::ColorSpaceConverterImpl() = default;
ColorSpaceConverterImpl::~ColorSpaceConverterImpl() = default;

void ColorSpaceConverterImpl::Release() {
  ready_ = false;
  decoded_source_ = false;
  scaler_.reset();
  sample_tables_.reset();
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
ff::SwsPtr ColorSpaceConverterImpl::NewDecodedPictureScaler(int height, int colorspace, int range, int threads) const {
  ff::SwsPtr sws(sws_alloc_context());
  if (!sws) return nullptr;
  av_opt_set_int(sws.get(), "srcw", width_, 0);
  av_opt_set_int(sws.get(), "srch", height, 0);
  // The full-range layouts of JPEG decoders are given to the scaler as what they are, their planar
  // layout at full range: the same conversion it would make of them itself, without the warning it
  // prints about them on the host's standard error.
  av_opt_set_int(sws.get(), "src_format", ScalerSourceLayout(), 0);
  if (FullRangeEquivalent(source_layout_) != AV_PIX_FMT_NONE) av_opt_set_int(sws.get(), "src_range", 1, 0);
  av_opt_set_int(sws.get(), "dstw", width_, 0);
  av_opt_set_int(sws.get(), "dsth", height, 0);
  av_opt_set_int(sws.get(), "dst_format", destination_layout_, 0);
  av_opt_set_int(sws.get(), "sws_flags", ScalerFlags::GetFlags(), 0);
  av_opt_set_int(sws.get(), "threads", threads > 1 ? threads : 1, 0);
  if (source_layout_ == AV_PIX_FMT_YUV420P) av_opt_set_int(sws.get(), "src_v_chr_pos", 128, 0);
  if (destination_layout_ == AV_PIX_FMT_YUV420P) av_opt_set_int(sws.get(), "dst_v_chr_pos", 128, 0);
  if (sws_init_context(sws.get(), nullptr, nullptr) < 0) return nullptr;
  if (colorspace != AVCOL_SPC_UNSPECIFIED || range != AVCOL_RANGE_UNSPECIFIED) {
    int *inv_table = nullptr, *table = nullptr;
    int src_full = 0, dst_full = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws.get(), &inv_table, &src_full, &table, &dst_full, &brightness, &contrast,
                                 &saturation) >= 0) {
      const int* coefficients = sws_getCoefficients(colorspace);
      if (range != AVCOL_RANGE_UNSPECIFIED) src_full = range == AVCOL_RANGE_JPEG ? 1 : 0;
      sws_setColorspaceDetails(sws.get(), coefficients, src_full, coefficients, dst_full, brightness, contrast,
                               saturation);
    }
  }
  return sws;
}

AVPixelFormat ColorSpaceConverterImpl::ScalerSourceLayout() const {
  const AVPixelFormat full_range = FullRangeEquivalent(source_layout_);
  return full_range != AV_PIX_FMT_NONE ? full_range : source_layout_;
}

bool ColorSpaceConverterImpl::MakeDecodedPictureScaler(int colorspace, int range, int threads) {
  // Tables leave the scaler idle: no threads of its own for it then.
  MakeSampleTables(colorspace, range);
  scaler_ = NewDecodedPictureScaler(height_, colorspace, range, sample_tables_ ? 1 : threads);
  if (!scaler_) return false;
  working_ = MakeStagingPicture(destination_layout_, width_, height_);
  return working_ != nullptr;
}

// Full-range pictures (motion JPEG above all) going out in their own planar layout at limited range:
// the scaler's whole pipeline, run at one size, maps each 8-bit sample to another on its own, and costs
// several passes over the picture where a table lookup costs one. The tables are read off a scaler set
// up exactly as the real one, converting a few rows of this width in which every sample value occurs
// many times beside varied neighbours; a single value that comes out two ways (dithering, a filter that
// mixes neighbours) leaves the scaler in charge. So the pictures are the scaler's, byte for byte.
void ColorSpaceConverterImpl::MakeSampleTables(int colorspace, int range) {
  sample_tables_.reset();
  const AVPixelFormat layout = ScalerSourceLayout();
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(layout);
  if (layout != destination_layout_ || desc == nullptr || desc->nb_components != 3 ||
      (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0 ||
      (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) {
    return;
  }
  for (int c = 0; c < 3; ++c) {
    if (desc->comp[c].depth != 8 || desc->comp[c].plane != c || desc->comp[c].step != 1) return;
  }
  // Enough rows for every value to occur in the smallest plane, and a few more.
  auto chroma_samples = [&](int rows) {
    const PlaneSize chroma = PlaneOf(*desc, 1, width_, rows);
    return chroma.width * chroma.height;
  };
  int rows = 8 << desc->log2_chroma_h;
  while (chroma_samples(rows) < 4 * 256 && rows < height_) rows *= 2;
  rows = std::min(rows, height_);
  ff::SwsPtr probe = NewDecodedPictureScaler(rows, colorspace, range, 1);
  ff::FramePtr in = MakeStagingPicture(layout, width_, rows);
  ff::FramePtr out = MakeStagingPicture(layout, width_, rows);
  if (!probe || !in || !out) return;
  uint32_t seed = 0x9e3779b9u;
  for (int p = 0; p < 3; ++p) {
    const PlaneSize plane = PlaneOf(*desc, p, width_, rows);
    // Each run of 256 samples holds every value once, in an order that changes from run to run.
    uint8_t run[256];
    int used = 256;
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) {
        if (used == 256) {
          for (int v = 0; v < 256; ++v) run[v] = static_cast<uint8_t>(v);
          for (int v = 255; v > 0; --v) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            std::swap(run[v], run[seed % static_cast<uint32_t>(v + 1)]);
          }
          used = 0;
        }
        in->data[p][static_cast<ptrdiff_t>(y) * in->linesize[p] + x] = run[used++];
      }
    }
  }
  if (sws_scale_frame(probe.get(), out.get(), in.get()) < 0) return;
  auto tables = std::make_unique<SampleTables>();
  for (int p = 0; p < 3; ++p) {
    const PlaneSize plane = PlaneOf(*desc, p, width_, rows);
    bool seen[256] = {};
    for (int y = 0; y < plane.height; ++y) {
      const uint8_t* from = in->data[p] + static_cast<ptrdiff_t>(y) * in->linesize[p];
      const uint8_t* to = out->data[p] + static_cast<ptrdiff_t>(y) * out->linesize[p];
      for (int x = 0; x < plane.width; ++x) {
        uint8_t& entry = tables->plane[p][from[x]];
        if (seen[from[x]] && entry != to[x]) return;
        entry = to[x];
        seen[from[x]] = true;
      }
    }
    for (const bool s : seen)
      if (!s) return;
    tables->line[p] = FitSampleLine(tables->plane[p]);
  }
  sample_tables_ = std::move(tables);
}

void ColorSpaceConverterImpl::MapSamples(const AVFrame& frame, const VFrameData& destination) const {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(destination_layout_);
  for (int p = 0; p < 3; ++p) {
    const PlaneSize plane = PlaneOf(*desc, p, width_, height_);
    const uint8_t* table = sample_tables_->plane[p];
    const SampleLine& line = sample_tables_->line[p];
    for (int y = 0; y < plane.height; ++y) {
      MapRow(frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p],
             destination.data[p] + static_cast<ptrdiff_t>(y) * destination.linesize[p], plane.width, table, line);
    }
  }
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
    if (sample_tables_) {
      MapSamples(*frame, *destination);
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
