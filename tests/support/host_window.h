// A host window for the tests, which receives the library's end-of-playback message (1026).
// On Linux it is the host-window record of vexlo.h, whose procedure the library calls on its playback
// thread. On Windows it is a real window on a thread of its own that dispatches its messages, as a host's
// user-interface thread does: the library's SendMessage blocks until the procedure has run there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vexlo.h"

namespace vexlo::test {

using WindowMessageFn = intptr_t (*)(HostWindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

class TestWindow {
 public:
  // on_message gets every message from WM_USER (1024) on; the window's own housekeeping is not shown.
  explicit TestWindow(WindowMessageFn on_message);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HostWindowHandle Handle() const;
  // The thread the procedure runs on: the window's thread on Windows; 0 on Linux, where it is the caller's.
  uint32_t MessageThreadId() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Windows only: waits up to timeout_ms for a message box of this process to appear, answers it with OK
// and returns its text (empty when none appeared). A test that makes the library show one calls it on
// another thread, as a user would click it away.
std::string AnswerMessageBox(uint32_t timeout_ms);

}  // namespace vexlo::test
