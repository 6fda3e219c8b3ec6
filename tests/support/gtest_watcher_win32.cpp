// Built into every Windows test program. GoogleTest on Windows starts a watcher thread for a thread the
// first time that thread records a test result part (a failure, a skip), which in a short test program is
// a moment before the program exits. Wine cannot end a process while one of its threads is still being
// started: the whole process dies of a segmentation fault after its report has been printed. So the main
// thread's watcher is started here, before main, and waited for until it runs; the failure or skip at the
// end then finds it started.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>

namespace {

HANDLE g_thread_attached = nullptr;

// Runs in each new thread of the program once the thread is up and its loader start-up is done.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && g_thread_attached != nullptr) SetEvent(g_thread_attached);
}

struct MainThreadWatcher {
  MainThreadWatcher() {
    g_thread_attached = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (g_thread_attached == nullptr) return;
    {
      testing::TestPartResultArray ignored;
      const testing::ScopedFakeTestPartResultReporter start_watcher(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
    }
    // Bounded: a program whose watcher never starts still runs its tests.
    if (WaitForSingleObject(g_thread_attached, 10000) != WAIT_OBJECT_0) {
      OutputDebugStringA("gtest watcher thread did not start within 10 s\n");
    }
  }
};

const MainThreadWatcher g_main_thread_watcher;

}  // namespace

// The loader calls the image's TLS callbacks for every thread it starts.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK vexlo_test_thread_event = OnThreadEvent;
