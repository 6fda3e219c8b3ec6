// Mutexes on POSIX threads. Recursive, as the callers were written for mutexes that the owning thread
// may take again; timed waits measure against the monotonic clock, so a change of the wall clock cannot
// stretch or cut the bound.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct Mutex::Impl {
  pthread_mutex_t m;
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
}

bool Mutex::LockFor(uint32_t timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  do {
    rc = pthread_mutex_clocklock(&impl_->m, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
  return rc == 0;
}

void Mutex::Unlock() { pthread_mutex_unlock(&impl_->m); }

}  // namespace vexlo::platform
