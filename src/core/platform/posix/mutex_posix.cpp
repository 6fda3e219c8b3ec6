// Mutexes on POSIX threads. Recursive, as the callers were written for mutexes that the owning thread
// may take again; timed waits measure against the monotonic clock, so a change of the wall clock cannot
// stretch or cut the bound.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct Mutex::Impl {
  pthread_mutex_t m;
  // The owner is kept beside the mutex so that an Unlock by a thread that does not hold it is refused
  // here, as a Windows mutex refuses it, instead of reaching pthread (where it is undefined for
  // some mutex types and a sanitizer error for all).
  std::atomic<pthread_t> owner{0};
  int depth = 0;  // touched only by the owner
};

Mutex::Mutex() : impl_(new Impl) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl_->m, &attr);
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&impl_->m); }

void Mutex::Lock() {
  if (pthread_mutex_lock(&impl_->m) != 0) std::abort();
  impl_->owner.store(pthread_self(), std::memory_order_relaxed);
  ++impl_->depth;
}

// ThreadSanitizer (GCC 12) does not intercept pthread_mutex_clocklock and would take a lock won that
// way for no lock at all; under it the wait is measured on the wall clock instead, which it does know.
#if defined(__SANITIZE_THREAD__)
constexpr clockid_t kLockClock = CLOCK_REALTIME;
#else
constexpr clockid_t kLockClock = CLOCK_MONOTONIC;
#endif

bool Mutex::LockFor(uint32_t timeout_ms) {
  timespec deadline;
  clock_gettime(kLockClock, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  do {
#if defined(__SANITIZE_THREAD__)
    rc = pthread_mutex_timedlock(&impl_->m, &deadline);
#else
    rc = pthread_mutex_clocklock(&impl_->m, kLockClock, &deadline);
#endif
  } while (rc == EINTR);
  if (rc != 0) return false;
  impl_->owner.store(pthread_self(), std::memory_order_relaxed);
  ++impl_->depth;
  return true;
}

bool Mutex::HeldByCurrentThread() const {
  return pthread_equal(impl_->owner.load(std::memory_order_relaxed), pthread_self()) && impl_->depth > 0;
}

void Mutex::Unlock() {
  if (!pthread_equal(impl_->owner.load(std::memory_order_relaxed), pthread_self()) || impl_->depth == 0) return;
  if (--impl_->depth == 0) impl_->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&impl_->m);
}

}  // namespace vexlo::platform
