// The time a playback runs on: the millisecond tick counter that paces pictures without sound, the
// pacing thread's sleeps and the sound renderer's 30 ms tick. Playback normally runs on the system
// clock (the platform's tick counter, sleeps and periodic timer); tests hand the engine a clock they
// move by hand, so that a whole playback runs deterministically and as fast as the machine allows.
#pragma once

#include <cstdint>
#include <memory>

namespace vexlo {

// A periodic tick started by a PlaybackClock.
class PlaybackTimer {
 public:
  virtual ~PlaybackTimer() = default;  // stops the timer
  // After Stop returns no tick starts and none is running, unless Stop was called from inside a tick:
  // that tick then finishes and no other follows.
  virtual void Stop() = 0;
};

class PlaybackClock {
 public:
  using Tick = void (*)(void* arg);

  virtual ~PlaybackClock() = default;
  // Milliseconds in 32 unsigned bits; wraps, only differences are used.
  virtual uint32_t NowMs() = 0;
  // Suspends the calling thread for ms on this clock. On a playback's cooperative thread it wakes early
  // when a stop is asked and answers false then.
  virtual bool Sleep(uint32_t ms) = 0;
  // Calls tick(arg) every period_ms until the timer is stopped; null when no timer can be had.
  virtual std::unique_ptr<PlaybackTimer> StartTimer(uint32_t period_ms, Tick tick, void* arg) = 0;
};

// The platform's tick counter, cooperative sleeps and periodic timer; shared by every playback.
std::shared_ptr<PlaybackClock> SystemClock();

}  // namespace vexlo
