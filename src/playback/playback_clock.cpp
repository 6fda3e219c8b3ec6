/*
 * Forwards time, sleeps and timers to the platform layer; the clock object has no fields, so one
 * instance serves all callers, while each started timer belongs to its caller.
 */
#include "playback/playback_clock.h"

#include "core/platform/platform.h"

namespace vexlo {
namespace {

class SystemTimer final : public PlaybackTimer {
 public:
  explicit SystemTimer(std::unique_ptr<platform::PeriodicTimer> timer) : timer_(std::move(timer)) {}
  void Stop() override { timer_->Stop(); }

 private:
  std::unique_ptr<platform::PeriodicTimer> timer_;
};

class SystemPlaybackClock final : public PlaybackClock {
 public:
  uint32_t NowMs() override { return platform::GetTickCount(); }
  bool Sleep(uint32_t ms) override { return platform::Thread::Sleep(ms); }
  std::unique_ptr<PlaybackTimer> StartTimer(uint32_t period_ms, Tick tick, void* arg) override {
    auto timer = platform::PeriodicTimer::Start(period_ms, tick, arg);
    // SystemTimer::Stop dereferences its timer unchecked, so a failed start must not be wrapped.
    if (!timer) return nullptr;
    return std::make_unique<SystemTimer>(std::move(timer));
  }
};

}  // namespace

std::shared_ptr<PlaybackClock> SystemClock() {
  // Built on the first call; C++ runs this initialiser once even when threads race here.
  static const std::shared_ptr<PlaybackClock> clock = std::make_shared<SystemPlaybackClock>();
  return clock;
}

}  // namespace vexlo
