// The periodic timer: one thread per timer that waits for absolute deadlines on the steady clock, so a
// slow tick shortens the wait that follows it instead of shifting every later tick.
#include <chrono>
#include <condition_variable>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct PeriodicTimer::State {
  std::mutex lock;
  std::condition_variable changed;
  bool stop = false;  // guarded by lock
  std::thread::id id;
};

PeriodicTimer::PeriodicTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PeriodicTimer> PeriodicTimer::Start(uint32_t period_ms, Tick tick, void* arg) {
  auto state = std::make_shared<State>();
  std::unique_ptr<PeriodicTimer> handle(new (std::nothrow) PeriodicTimer(state));
  if (!handle) return nullptr;
  std::unique_lock<std::mutex> hold(state->lock);
  try {
    handle->thread_ = std::thread([state, period_ms, tick, arg] {
      using Clock = std::chrono::steady_clock;
      const auto period = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
      auto next = Clock::now() + period;
      std::unique_lock<std::mutex> hold(state->lock);
      for (;;) {
        if (state->changed.wait_until(hold, next, [&] { return state->stop; })) return;
        hold.unlock();
        tick(arg);
        hold.lock();
        next += period;
        // A tick that came more than a period late is not made up for with a burst of ticks.
        const auto now = Clock::now();
        if (next < now) next = now + period;
      }
    });
  } catch (...) {
    return nullptr;
  }
  state->id = handle->thread_.get_id();
  return handle;
}

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::Stop() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stop = true;
    state_->changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == state_->id) {
    // Inside a tick: the thread sees the stop when the tick returns; its state outlives this handle.
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace vexlo::platform
