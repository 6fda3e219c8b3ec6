// Ticks, sleeping, atomic exchange and the host-window services on POSIX.
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "core/platform/platform.h"

namespace vexlo::platform {

uint32_t GetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Truncated to 32 bits: the pacing code takes differences of ticks modulo 2^32, so it stays right
  // across the wrap every 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int32_t AtomicExchange(std::atomic<int32_t>& flag, int32_t value) { return flag.exchange(value); }

intptr_t SendHostMessage(HostWindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == nullptr || window->windowProc == nullptr) return 0;
  return window->windowProc(window, message, wparam, lparam);
}

// There is no per-thread message queue here: a host that runs an event loop on the thread that calls a
// long operation controls it from callbacks or from another thread instead.
void PumpMessages() {}

void ShowMessageBox(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "vexlo", text ? text : "");
}

}  // namespace vexlo::platform
