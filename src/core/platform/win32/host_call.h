// Inside the win32 backend: a cooperative thread that waits in a synchronous call into the host's window
// (SendMessage) says so for that call. The window procedure runs on the window's thread, and a host may
// well stop the playback from there, in its handler of the end message: a Stop that waited for this
// thread would then wait for a thread that waits for it. Such a Stop only asks; the thread ends on its
// own once the host's handler has returned.
#pragma once

namespace vexlo::platform::win32 {

class HostCallScope {
 public:
  HostCallScope();
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

}  // namespace vexlo::platform::win32
