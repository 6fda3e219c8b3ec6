// The operating-system services the library relies on, behind one interface. Subsystems include only
// this header (and sound_device.h for sound output); the build picks the backend's .cpp files, so callers
// carry no #ifdefs. Only this layer starts threads or calls the system's thread API.
//
//   Mutex             recursive, like Windows mutexes; Lock waits without limit,
//                     LockFor gives up after a bound (playback waits at most kBoundedWaitMs).
//   GetTickCount      milliseconds in 32 unsigned bits from a monotonic clock; wraps, use differences.
//   SleepMs           suspends the calling thread.
//   AtomicExchange    swaps a 32-bit flag and returns the old value.
//   SendHostMessage   delivers a message to the host window synchronously (see HostWindow in vexlo.h).
//   PumpMessages      handles the calling thread's waiting window messages; nothing to do on POSIX.
//   ShowMessageBox    a modal notice; on POSIX the text goes to standard error.
//   Thread            a cooperative thread: it starts at once and runs one routine. POSIX cannot suspend
//                     or kill a thread from outside, so the routine calls Thread::Step() at each step:
//                     Step parks while the thread is suspended and answers false once a stop was asked.
//                     Stop joins (bounded), or only asks when it runs on the thread itself.
//   PeriodicTimer     calls a routine every N ms on a thread of its own until stopped.
//   ClassicNumbers    for a scope, the calling thread reads and writes numbers with '.' as the decimal
//                     mark whatever locale the host set (FFmpeg's option parser uses the C library's).
//   FindFfmpegFunction  loads one of FFmpeg's libraries by its name and major version, for the rest of
//                     the process, and finds a function in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "vexlo.h"

namespace vexlo::platform {

constexpr uint32_t kBoundedWaitMs = 300;

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  // False when the mutex was not taken within timeout_ms; the caller then goes on without it and
  // must not Unlock.
  bool LockFor(uint32_t timeout_ms);
  // Releases one level of the calling thread's hold. A thread that does not hold the mutex releases
  // nothing (as a Windows mutex refuses such a release).
  void Unlock();
  bool HeldByCurrentThread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a Mutex for a scope, waiting without limit.
class MutexLock {
 public:
  explicit MutexLock(Mutex& m) : m_(m) { m_.Lock(); }
  ~MutexLock() { m_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// Holds a Mutex for a scope if it can be had within the bound; Owns() tells whether it was.
class BoundedLock {
 public:
  explicit BoundedLock(Mutex& m, uint32_t timeout_ms = kBoundedWaitMs) : m_(m), owns_(m.LockFor(timeout_ms)) {}
  ~BoundedLock() {
    if (owns_) m_.Unlock();
  }
  BoundedLock(const BoundedLock&) = delete;
  BoundedLock& operator=(const BoundedLock&) = delete;
  bool Owns() const { return owns_; }

 private:
  Mutex& m_;
  bool owns_;
};

// How long Thread::Stop and the Thread destructor wait for the routine to return before they let it
// finish on its own (detached). Long enough for any one step; a routine blocked for longer (in a host
// callback, say) must not hang whoever stops it.
constexpr uint32_t kThreadStopWaitMs = 1000;

// A cooperative thread. Suspension and stopping take effect at the routine's next call of Step() (or
// inside Sleep()), never in the middle of a step.
//
// Ownership: the thread holds `keep_alive` until its routine has returned, so an owner that is released
// while the routine still runs (for instance from inside the routine itself) is freed only after it. The
// handle and the running thread share their state, so a handle destroyed from its own thread touches no
// freed memory.
class Thread {
 public:
  using Routine = void (*)(void* arg);

  // Starts a thread at once on routine(arg). Null when the system refuses a thread.
  static std::unique_ptr<Thread> Start(Routine routine, void* arg, std::shared_ptr<void> keep_alive = nullptr);

  // Stops the thread as Stop() does (on its own thread: only asks, then lets it end detached).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Closes the gate: the routine parks at its next Step() and takes no step until Resume().
  void Suspend();
  void Resume();

  // Asks the routine to stop (Step answers false from now on; a parked or sleeping routine wakes). From
  // another thread it then waits up to wait_ms for the routine to return and joins it; if the time runs
  // out the thread is left to end on its own. On the thread itself it only asks, and so it does for a
  // thread that waits in SendHostMessage, whose window procedure (on Windows, on the window's thread) may
  // be the caller. True when the routine has returned. Safe to call from several threads at once, and more than once;
  // after one wait has run out, later calls do not wait again.
  bool Stop(uint32_t wait_ms = kThreadStopWaitMs);
  // Only asks: Step answers false from now on and a parked or sleeping routine wakes. Stop still joins.
  void RequestStop();

  bool IsCurrent() const;  // true on the thread itself
  bool IsParked() const;   // the routine waits at the closed gate
  bool HasEnded() const;   // the routine has returned

  // For the routine, about the calling thread's own cooperative thread. Called off such a thread, Step
  // answers true and Sleep is a plain sleep.
  //
  // Parks while the thread is suspended; false once a stop was asked (the routine should return).
  static bool Step();
  // Sleeps ms, waking early when a stop is asked; false when a stop was asked.
  static bool Sleep(uint32_t ms);
  static bool StopRequested();

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::mutex handle_lock_;  // guards thread_: join and detach may be reached from two threads at once
  std::thread thread_;
};

// Calls tick(arg) every period_ms on a thread of its own, measured from the timer's start so the
// cadence does not drift; a tick that runs late delays the next one rather than causing a burst.
class PeriodicTimer {
 public:
  using Tick = void (*)(void* arg);

  // Null when the system refuses a thread.
  static std::unique_ptr<PeriodicTimer> Start(uint32_t period_ms, Tick tick, void* arg);

  ~PeriodicTimer();  // Stop()
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // After Stop returns no tick starts and none is running, unless Stop was called from inside a tick:
  // then that tick finishes and the thread ends right after it, with nothing waiting for it.
  void Stop();

  struct State;

 private:
  explicit PeriodicTimer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::mutex handle_lock_;
  std::thread thread_;
};

// Option texts and frame rates are written with '.' by hosts everywhere; a host that runs under a locale
// with a decimal comma would otherwise have "0.44" read as 0 by the C library's parsers, which FFmpeg's
// option parser uses. Affects only the calling thread, and nests. (On a Windows C runtime without thread
// locales, msvcrt.dll under wine for one, the process's numeric locale, one scope at a time.)
class ClassicNumbers {
 public:
  ClassicNumbers();
  ~ClassicNumbers();
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  void* previous_;  // the thread's locale before, restored at the end
};

uint32_t GetTickCount();
void SleepMs(uint32_t ms);
int32_t AtomicExchange(std::atomic<int32_t>& flag, int32_t value);
intptr_t SendHostMessage(HostWindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void PumpMessages();
void ShowMessageBox(const char* text, const char* caption);
// `library` is FFmpeg's name without prefix or suffix ("avdevice"); the file is the one this system's
// FFmpeg installs for that major version (libavdevice.so.59, avdevice-59.dll). The library stays loaded
// until the process ends. Null when the library or the function cannot be found.
void* FindFfmpegFunction(const char* library, int major_version, const char* function);

}  // namespace vexlo::platform
