// The bound on codec threads that a host may ask for by the "threads" option.
#pragma once

#include <cstdint>

#include "core/ffmpeg_ptr.h"

namespace vexlo {

// FFmpeg's own automatic maximum (libavcodec's MAX_AUTO_THREADS): what "threads" 0 can reach. FFmpeg
// makes a codec context per thread, and with frame threads a set of pictures per thread too, so a count
// beyond it (100,000, say) only takes memory without limit.
constexpr int64_t kMaxCodecThreads = 16;

// Brings the "threads" value that an option holder keeps down to kMaxCodecThreads; 0 (automatic) and
// smaller counts stay.
inline void ClampCodecThreads(void* holder) {
  int64_t threads = 0;
  if (av_opt_get_int(holder, "threads", 0, &threads) >= 0 && threads > kMaxCodecThreads) {
    av_opt_set_int(holder, "threads", kMaxCodecThreads, 0);
  }
}

}  // namespace vexlo
