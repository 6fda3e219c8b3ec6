// Mutexes on Windows mutex objects: recursive by nature, and a release by a thread that does not hold one
// is refused by the system itself. The owner and depth kept beside the handle answer
// HeldByCurrentThread, which the system does not.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct Mutex::Impl {
  HANDLE handle = nullptr;
  std::atomic<DWORD> owner{0};  // thread id; 0 is no thread's
  int depth = 0;                // touched only by the owner
};

Mutex::Mutex() : impl_(new Impl) {
  impl_->handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (impl_->handle == nullptr) std::abort();
}

Mutex::~Mutex() { CloseHandle(impl_->handle); }

namespace {
// WAIT_ABANDONED: the previous owner ended while holding it; the mutex is ours all the same.
bool Taken(DWORD rc) { return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED; }
}  // namespace

void Mutex::Lock() {
  if (!Taken(WaitForSingleObject(impl_->handle, INFINITE))) std::abort();
  impl_->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++impl_->depth;
}

bool Mutex::LockFor(uint32_t timeout_ms) {
  // INFINITE is 0xFFFFFFFF: a bound that large would wait without limit, which is what it asks for.
  if (!Taken(WaitForSingleObject(impl_->handle, timeout_ms))) return false;
  impl_->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++impl_->depth;
  return true;
}

bool Mutex::HeldByCurrentThread() const {
  return impl_->owner.load(std::memory_order_relaxed) == GetCurrentThreadId() && impl_->depth > 0;
}

void Mutex::Unlock() {
  if (!HeldByCurrentThread()) return;
  if (--impl_->depth == 0) impl_->owner.store(0, std::memory_order_relaxed);
  ReleaseMutex(impl_->handle);
}

}  // namespace vexlo::platform
