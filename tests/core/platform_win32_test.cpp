// What the Windows backend adds to the platform layer: the message pump, and a Decode run that
// dispatches its thread's window messages, so a host may pause, resume and stop it from its own window
// procedure.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "core/platform/platform.h"
#include "support/fixture.h"
#include "vexlo.h"

namespace {

constexpr UINT kCount = WM_USER + 1;
constexpr UINT kStop = WM_USER + 2;
constexpr UINT kResume = WM_USER + 3;

struct WindowState {
  int counted = 0;
  vexlo::Decoder* decoder = nullptr;
};
WindowState g_state;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kCount: ++g_state.counted; return 0;
    case kStop: g_state.decoder->Stop(); return 0;
    case kResume: g_state.decoder->Resume(); return 0;
    default: return DefWindowProcA(window, message, wparam, lparam);
  }
}

// A window of the calling thread, as a host's main window is.
class ThreadWindow {
 public:
  ThreadWindow() {
    static const ATOM kClass = [] {
      WNDCLASSA c{};
      c.lpfnWndProc = &Procedure;
      c.hInstance = GetModuleHandleA(nullptr);
      c.lpszClassName = "VexloPumpTest";
      return RegisterClassA(&c);
    }();
    window_ = CreateWindowExA(0, "VexloPumpTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 32, 32, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    g_state = WindowState{};
    (void)kClass;
  }
  ~ThreadWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

TEST(MessagePump, DispatchesThisThreadsMessagesAndLeavesTheQuitToTheHost) {
  ThreadWindow w;
  ASSERT_NE(w.get(), nullptr);
  for (int i = 0; i < 3; ++i) PostMessageA(w.get(), kCount, 0, 0);
  PostQuitMessage(7);
  vexlo::platform::PumpMessages();
  EXPECT_EQ(g_state.counted, 3);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  vexlo::platform::PumpMessages();  // nothing waits: returns at once
  EXPECT_EQ(g_state.counted, 3);
}

// The host's window procedure acts on the run while Decode still runs on the same thread.
struct Run {
  static std::atomic<int> pictures;
  static HWND window;
  static int act_at;
  static UINT act;
  static bool pause_first;
  static bool OnPicture(double, double, vexlo::VFrameData*) {
    if (++pictures == act_at) {
      if (pause_first) g_state.decoder->Pause();
      PostMessageA(window, act, 0, 0);
    }
    return true;
  }
};
std::atomic<int> Run::pictures{0};
HWND Run::window = nullptr;
int Run::act_at = 0;
UINT Run::act = 0;
bool Run::pause_first = false;

vexlo::ResultCode DecodeWith(HWND window, UINT act, bool pause_first) {
  const std::string clip = vexlo::test::Fixture("pump_20.avi",
                                                "-f lavfi -i testsrc2=size=64x48:rate=10:duration=2 -c:v mjpeg");
  vexlo::Decoder* d = vexlo::CreateDecoder(clip.c_str());
  EXPECT_NE(d, nullptr);
  g_state.decoder = d;
  Run::pictures = 0;
  Run::window = window;
  Run::act_at = 3;
  Run::act = act;
  Run::pause_first = pause_first;
  vexlo::DecodeParams p{};
  p.decodeVideo = 1;
  p.pixelType = vexlo::PixelI420;
  p.videoCallback = &Run::OnPicture;
  d->SetDecodeParams(&p);
  // A run the pump failed to serve would wait paused for ever: stopped from outside after a bound.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !done; ++i) Sleep(10);
    if (!done) d->Stop();
  });
  const vexlo::ResultCode rc = d->Decode();
  done = true;
  watchdog.join();
  vexlo::FreeDecoder(d);
  return rc;
}

TEST(MessagePump, AStopFromTheWindowProcedureEndsTheRun) {
  ThreadWindow w;
  ASSERT_NE(w.get(), nullptr);
  DecodeWith(w.get(), kStop, false);
  EXPECT_GE(Run::pictures, 3);
  EXPECT_LT(Run::pictures, 20);
}

TEST(MessagePump, APausedRunIsResumedFromTheWindowProcedure) {
  ThreadWindow w;
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(DecodeWith(w.get(), kResume, true), vexlo::VideoEndReached);
  EXPECT_EQ(Run::pictures, 20);
}

}  // namespace
