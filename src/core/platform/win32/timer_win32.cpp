// The periodic timer on the multimedia timers: timeSetEvent calls the tick on the system's timer thread
// with millisecond accuracy, once the timer resolution is raised to 1 ms (timeBeginPeriod) for the
// timer's life. The system runs one timer's callbacks one after another, never two at once.

// First: the other Windows headers build on its types.
#include <windows.h>

#include <mmsystem.h>

#include <new>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct PeriodicTimer::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  // --- guarded by lock
  bool stop = false;
  bool in_tick = false;
  DWORD tick_thread = 0;  // the thread of the running tick
  // --- immutable once the timer runs
  Tick tick = nullptr;
  void* arg = nullptr;
  UINT id = 0;
  std::weak_ptr<State> self;
};

namespace {

constexpr UINT kResolutionMs = 1;

void CALLBACK OnTimer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  // The tick keeps the state alive while it runs: a Stop from inside the tick may drop the last handle.
  std::shared_ptr<PeriodicTimer::State> state = reinterpret_cast<PeriodicTimer::State*>(user)->self.lock();
  if (!state) return;
  AcquireSRWLockExclusive(&state->lock);
  if (state->stop) {
    ReleaseSRWLockExclusive(&state->lock);
    return;
  }
  state->in_tick = true;
  state->tick_thread = GetCurrentThreadId();
  ReleaseSRWLockExclusive(&state->lock);
  state->tick(state->arg);
  AcquireSRWLockExclusive(&state->lock);
  state->in_tick = false;
  WakeAllConditionVariable(&state->changed);
  ReleaseSRWLockExclusive(&state->lock);
}

}  // namespace

PeriodicTimer::PeriodicTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PeriodicTimer> PeriodicTimer::Start(uint32_t period_ms, Tick tick, void* arg) {
  std::shared_ptr<State> state(new (std::nothrow) State);
  if (!state) return nullptr;
  std::unique_ptr<PeriodicTimer> handle(new (std::nothrow) PeriodicTimer(state));
  if (!handle) return nullptr;
  state->tick = tick;
  state->arg = arg;
  state->self = state;
  if (timeBeginPeriod(kResolutionMs) != TIMERR_NOERROR) return nullptr;
  // TIME_KILL_SYNCHRONOUS: once timeKillEvent returns, no further tick of this timer begins.
  state->id = timeSetEvent(period_ms == 0 ? 1 : period_ms, kResolutionMs, &OnTimer,
                           reinterpret_cast<DWORD_PTR>(state.get()), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  if (state->id == 0) {
    timeEndPeriod(kResolutionMs);
    return nullptr;
  }
  return handle;
}

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::Stop() {
  State& s = *state_;
  AcquireSRWLockExclusive(&s.lock);
  const bool first = !s.stop;
  s.stop = true;
  const bool inside_tick = s.in_tick && s.tick_thread == GetCurrentThreadId();
  ReleaseSRWLockExclusive(&s.lock);
  // The stop flag already keeps any later tick from running the routine. From inside a tick the kill
  // cannot wait for that tick; the tick holds the state until it returns.
  if (first) {
    timeKillEvent(s.id);
    timeEndPeriod(kResolutionMs);
  }
  if (inside_tick) return;
  AcquireSRWLockExclusive(&s.lock);
  while (s.in_tick) SleepConditionVariableSRW(&s.changed, &s.lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&s.lock);
}

}  // namespace vexlo::platform
