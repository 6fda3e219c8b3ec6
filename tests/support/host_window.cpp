/*
 * Gives the tests a window handle whose messages reach a plain callback, built in one of two ways
 * by platform. On Windows the constructor starts a thread that makes a hidden window and pumps its
 * messages, and blocks until that thread signals the outcome; the destructor closes the window and
 * joins the thread. Elsewhere there is no thread: the handle is the address of a record whose
 * procedure forwards to the callback on the calling thread.
 */
#include "support/host_window.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

namespace vexlo::test {

#if defined(_WIN32)

struct TestWindow::Impl {
  WindowMessageFn on_message = nullptr;
  HWND window = nullptr;
  DWORD thread_id = 0;
  // Manual-reset event, set once window and thread_id are written, so the constructor's thread
  // reads both only after that.
  HANDLE ready = nullptr;
  std::thread thread;
};

namespace {

constexpr const char* kClassName = "VexloTestWindow";

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<TestWindow::Impl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages sent while CreateWindowExA is still running find no Impl in the user data yet, hence
  // the null check.
  if (message >= WM_USER && impl != nullptr && impl->on_message != nullptr) {
    return impl->on_message(reinterpret_cast<HostWindowHandle>(window), message, wparam, lparam);
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wparam, lparam);
}

void Run(TestWindow::Impl* impl) {
  // Static, so the class is registered once per process; registering the same name again for a
  // second TestWindow would fail.
  static const ATOM kClass = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = &Procedure;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = kClassName;
    return RegisterClassA(&c);
  }();
  impl->thread_id = GetCurrentThreadId();
  impl->window = kClass ? CreateWindowExA(0, kClassName, "vexlo test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                          nullptr, GetModuleHandleA(nullptr), nullptr)
                        : nullptr;
  if (impl->window != nullptr) SetWindowLongPtrA(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  // Signalled on failure too, or the constructor would wait forever.
  SetEvent(impl->ready);
  if (impl->window == nullptr) return;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

TestWindow::TestWindow(WindowMessageFn on_message) : impl_(new Impl) {
  impl_->on_message = on_message;
  impl_->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  impl_->thread = std::thread(&Run, impl_.get());
  WaitForSingleObject(impl_->ready, INFINITE);
  if (impl_->window == nullptr) {
    // Windows need a display (under wine, an X server): without one every playback test would fail.
    std::fprintf(stderr, "TestWindow: no window could be made (is there a display?)\n");
    std::abort();
  }
}

TestWindow::~TestWindow() {
  // Only the thread that made a window may destroy it, so the close is posted: DefWindowProcA then
  // destroys the window, WM_DESTROY posts the quit message, and GetMessageA returns 0, which ends
  // the loop and lets join return.
  if (impl_->window != nullptr) PostMessageA(impl_->window, WM_CLOSE, 0, 0);
  impl_->thread.join();
  CloseHandle(impl_->ready);
}

HostWindowHandle TestWindow::Handle() const { return reinterpret_cast<HostWindowHandle>(impl_->window); }

namespace {
struct BoxSearch {
  HWND found = nullptr;
};
BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16] = {0};
  GetClassNameA(window, cls, sizeof cls);
  if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(window)) {
    reinterpret_cast<BoxSearch*>(param)->found = window;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

std::string AnswerMessageBox(uint32_t timeout_ms) {
  const DWORD start = GetTickCount();
  BoxSearch search;
  // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 it gives 32
  // ms.
  while (search.found == nullptr && GetTickCount() - start < timeout_ms) {
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(10);
  }
  if (search.found == nullptr) return {};
  char text[512] = {0};
  GetDlgItemTextA(search.found, 0xFFFF, text, sizeof text);  // the box's static text
  PostMessageA(search.found, WM_COMMAND, IDOK, 0);
  return text;
}

uint32_t TestWindow::MessageThreadId() const { return impl_->thread_id; }

#else

struct TestWindow::Impl {
  HostWindow record;  // first: the library hands this address back to the procedure
  WindowMessageFn on_message;
};

namespace {
intptr_t Trampoline(HostWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* impl = reinterpret_cast<TestWindow::Impl*>(window);
  // The same floor as WM_USER on Windows: 1023 is answered with 0, 1026 reaches the callback.
  if (message < 1024 || impl->on_message == nullptr) return 0;
  return impl->on_message(window, message, wparam, lparam);
}
}  // namespace

TestWindow::TestWindow(WindowMessageFn on_message) : impl_(new Impl{HostWindow{&Trampoline}, on_message}) {}
TestWindow::~TestWindow() = default;
HostWindowHandle TestWindow::Handle() const { return &impl_->record; }
uint32_t TestWindow::MessageThreadId() const { return 0; }

std::string AnswerMessageBox(uint32_t) { return {}; }

#endif

}  // namespace vexlo::test
