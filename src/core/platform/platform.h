// The operating-system services the library relies on, behind one interface. Subsystems include only
// this header (and sound_device.h for sound output); the build picks the backend's .cpp files, so callers
// carry no #ifdefs. Only this layer starts threads or calls the system's thread API.
//
//   Mutex             recursive, like the mutexes of the original platform; Lock waits without limit,
//                     LockFor gives up after a bound (playback waits at most kBoundedWaitMs).
//   GetTickCount      milliseconds in 32 unsigned bits from a monotonic clock; wraps, use differences.
//   SleepMs           suspends the calling thread.
//   AtomicExchange    swaps a 32-bit flag and returns the old value.
//   SendHostMessage   delivers a message to the host window synchronously (see HostWindow in vexlo.h).
//   PumpMessages      handles the calling thread's waiting window messages; nothing to do on POSIX.
//   ShowMessageBox    a modal notice; on POSIX the text goes to standard error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
  void Unlock();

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

uint32_t GetTickCount();
void SleepMs(uint32_t ms);
int32_t AtomicExchange(std::atomic<int32_t>& flag, int32_t value);
intptr_t SendHostMessage(HostWindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void PumpMessages();
void ShowMessageBox(const char* text, const char* caption);

}  // namespace vexlo::platform
