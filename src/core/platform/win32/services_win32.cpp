// Ticks, sleeping, atomic exchange, the host window's message, the message pump and the message box on
// Windows.

// First: the other Windows headers build on its types.
#include <windows.h>

#include <mmsystem.h>

#include "core/platform/platform.h"
#include "core/platform/win32/host_call.h"

namespace vexlo::platform {

// The multimedia timer's counter: millisecond resolution (GetTickCount steps by 10 to 16 ms), 32 bits,
// wrapping after 49.7 days like the counter the pacing code was written for.
uint32_t GetTickCount() { return timeGetTime(); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

static_assert(sizeof(std::atomic<int32_t>) == sizeof(LONG) && alignof(std::atomic<int32_t>) >= alignof(LONG),
              "the flag is a plain 32-bit word");
static_assert(std::atomic<int32_t>::is_always_lock_free, "the flag is a plain 32-bit word");

int32_t AtomicExchange(std::atomic<int32_t>& flag, int32_t value) {
  return InterlockedExchange(reinterpret_cast<volatile LONG*>(&flag), value);
}

// The window procedure runs on the window's own thread, which must be dispatching messages (or waiting
// in a call that delivers sent messages) for this to return.
intptr_t SendHostMessage(HostWindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == nullptr) return 0;
  win32::HostCallScope waiting_for_the_host;
  return SendMessageA(reinterpret_cast<HWND>(window), message, wparam, lparam);
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT belongs to the host's own loop: put it back and stop dispatching.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ShowMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK);
}

}  // namespace vexlo::platform
