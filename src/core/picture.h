// Pictures at the boundary: the layout of each PixelTypeCode and the operations the Decoder, the
// converters and the fitter share.
#pragma once

#include <cstddef>
#include <memory>

#include "core/core.h"
#include "core/ffmpeg_ptr.h"

namespace vexlo {

// The FFmpeg layout a code stands for (codes 4 and 5 are both YUV420P; code 4 only swaps the chroma
// planes). AV_PIX_FMT_NONE for a code outside 1 to 5.
AVPixelFormat PixelFormatForCode(PixelTypeCode code);

// Whether FFmpeg can lay out a picture of this size (its own rule, checked here first so that a refused
// size does not make FFmpeg print an error on the host's standard error).
bool IsPictureSize(int width, int height);

// Whether a record can give or take a picture of this layout and width: every plane the layout uses has
// a pointer, and a line size whose length is at least one row of that plane (a negative line size walks
// the rows upwards and counts by its length). FFmpeg's picture copy aborts the process on a shorter
// line, so every copy through a record that a caller made asks this first.
bool RecordFitsWidth(const VFrameData& picture, AVPixelFormat layout, int width);

// A record and one pixel block that plane 0 points at; the other planes point into the same block,
// laid out with no padding. Null when either allocation fails or FFmpeg refuses the size.
VFrameData* AllocPicture(AVPixelFormat layout, int width, int height);
// Releases what AllocPicture made; null is accepted.
void FreePicture(VFrameData* picture);
struct PictureFree {
  void operator()(VFrameData* picture) const noexcept { FreePicture(picture); }
};
// A picture the library made for itself and owns.
using PicturePtr = std::unique_ptr<VFrameData, PictureFree>;
// Reverses the rows of a contiguous packed picture in place.
void FlipRows(int width, int height, uint8_t* block, int bytes_per_pixel);
// The same for rows that lie `stride` bytes apart, as in a record whose line size is longer than its
// picture's rows; bytes between the rows stay where they are.
void FlipRows(int width, int height, uint8_t* block, int bytes_per_pixel, ptrdiff_t stride);
// Exchanges the plane 1 and plane 2 pointers (the code 4 rule); line sizes are equal and stay.
void SwapChromaPlanes(VFrameData* picture);

}  // namespace vexlo
