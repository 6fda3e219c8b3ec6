// Picture records and the layout rules of the five PixelTypeCodes.
#include "core/picture.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vexlo {

AVPixelFormat PixelFormatForCode(PixelTypeCode code) {
  switch (code) {
    case PixelYUY2: return AV_PIX_FMT_YUYV422;
    case PixelBGR24: return AV_PIX_FMT_BGR24;
    case PixelRGB32: return AV_PIX_FMT_RGB32;
    case PixelYV12:
    case PixelI420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
  }
}

// A record the library makes is the boundary's four-and-four view with the address of its pixel block
// kept behind it: two allocations in all, and FreePicture finds the block whatever a caller did to the
// plane pointers.
namespace {
struct PictureRecord {
  VFrameData view;  // first: the address handed out is the record's
  uint8_t* block;
};
}  // namespace

bool IsPictureSize(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const int64_t stride = (static_cast<int64_t>(width) + 128) * 8;
  if (stride >= INT_MAX || stride * (static_cast<int64_t>(height) + 128) >= INT_MAX) return false;
  return av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) >= 0;
}

bool RecordFitsWidth(const VFrameData& picture, AVPixelFormat layout, int width) {
  const int planes = av_pix_fmt_count_planes(layout);
  if (planes <= 0 || planes > 4) return false;
  for (int p = 0; p < planes; ++p) {
    const int row = av_image_get_linesize(layout, width, p);
    if (row <= 0 || picture.data[p] == nullptr) return false;
    // The most negative line size has no length FFmpeg can take (its absolute value overflows).
    const int32_t line = picture.linesize[p];
    if (line == INT32_MIN || (line < 0 ? -line : line) < row) return false;
  }
  return true;
}

VFrameData* AllocPicture(AVPixelFormat layout, int width, int height) {
  // FFmpeg refuses impossible sizes and unknown layouts with a negative size.
  if (!IsPictureSize(width, height)) return nullptr;
  const int size = av_image_get_buffer_size(layout, width, height, 1);
  if (size <= 0) return nullptr;
  auto* record = new (std::nothrow) PictureRecord{};
  if (record == nullptr) return nullptr;
  record->block = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
  if (record->block == nullptr) {
    delete record;
    return nullptr;
  }
  av_image_fill_arrays(record->view.data, record->view.linesize, record->block, layout, width, height, 1);
  return &record->view;
}

void FreePicture(VFrameData* picture) {
  if (picture == nullptr) return;
  auto* record = reinterpret_cast<PictureRecord*>(picture);
  av_free(record->block);
  delete record;
}

void FlipRows(int width, int height, uint8_t* block, int bytes_per_pixel) {
  FlipRows(width, height, block, bytes_per_pixel,
           static_cast<ptrdiff_t>(width) * static_cast<ptrdiff_t>(bytes_per_pixel));
}

void FlipRows(int width, int height, uint8_t* block, int bytes_per_pixel, ptrdiff_t stride) {
  if (block == nullptr || width <= 0 || height <= 1 || bytes_per_pixel <= 0) return;
  // Rows are exchanged from both ends towards the middle (an odd middle row stays). This runs for every
  // packed picture, so it allocates nothing: rows go through a stack buffer in pieces, by memcpy, which
  // stays fast whatever the optimisation level (a byte-wise swap is 25 times slower at -O2).
  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel);
  uint8_t temp[4096];
  for (int i = 0, j = height - 1; i < j; ++i, --j) {
    uint8_t* a = block + stride * i;
    uint8_t* b = block + stride * j;
    for (size_t at = 0; at < row; at += sizeof temp) {
      const size_t n = std::min(sizeof temp, row - at);
      std::memcpy(temp, a + at, n);
      std::memcpy(a + at, b + at, n);
      std::memcpy(b + at, temp, n);
    }
  }
}

void SwapChromaPlanes(VFrameData* picture) {
  uint8_t* t = picture->data[1];
  picture->data[1] = picture->data[2];
  picture->data[2] = t;
}

}  // namespace vexlo
