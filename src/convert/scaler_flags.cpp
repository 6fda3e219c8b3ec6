// The process-wide scaler flags. The carrier is a scaler made only to hold FFmpeg's "sws_flags" option,
// so that the option's own parser (names such as "bicubic", numbers, "+flag" relative to the current
// value) decides what a host's text means. Made when the library loads, released when it unloads.
#include "convert/convert.h"

#include <atomic>

#include "core/platform/platform.h"

namespace vexlo {
namespace {

// An Encoder's "sws_flags" may be set on one thread while a Decoder or another Encoder makes a scaler
// on another: the carrier is written only under its lock, and readers take the atomic copy.
struct Carrier {
  Carrier()
      : scaler(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                              nullptr)) {}
  platform::Mutex lock;
  ff::SwsPtr scaler;  // guarded by lock
  std::atomic<int32_t> flags{SWS_BILINEAR};
};

Carrier& TheCarrier() {
  static Carrier carrier;
  return carrier;
}
// Made at load, before any object exists, rather than at the first scaler.
const Carrier& kLoaded = TheCarrier();

}  // namespace

int32_t ScalerFlags::GetFlags() { return TheCarrier().flags; }

bool ScalerFlags::SetFlags(const char* text) {
  Carrier& c = TheCarrier();
  if (!c.scaler || text == nullptr) return false;
  platform::MutexLock hold(c.lock);
  const bool accepted = av_opt_set(c.scaler.get(), "sws_flags", text, 0) >= 0;
  int64_t value = 0;
  if (av_opt_get_int(c.scaler.get(), "sws_flags", 0, &value) >= 0) c.flags = static_cast<int32_t>(value);
  return accepted;
}

}  // namespace vexlo
