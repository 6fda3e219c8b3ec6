// Cooperative threads on POSIX. There is no way to suspend or kill a pthread from outside, so both
// are requests that the routine honours at its next step: the gate is a flag it parks on, the stop a
// flag that makes Step answer false. The running thread keeps its own reference to the shared state,
// so whoever owns the handle may drop it at any time, from any thread.
#include <chrono>
#include <condition_variable>

#include "core/platform/platform.h"

namespace vexlo::platform {

struct Thread::State {
  std::mutex lock;
  std::condition_variable changed;
  // --- guarded by lock
  bool suspended = false;
  bool stop = false;
  bool parked = false;
  bool ended = false;
  bool gave_up = false;  // a Stop waited its bound in vain
  // --- immutable once the thread runs
  std::thread::id id;
};

namespace {
thread_local Thread::State* current_thread_state = nullptr;
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::Start(Routine routine, void* arg, std::shared_ptr<void> keep_alive) {
  auto state = std::make_shared<State>();
  std::unique_ptr<Thread> handle(new (std::nothrow) Thread(state));
  if (!handle) return nullptr;
  // The id is set under the lock before the routine can look at it.
  std::unique_lock<std::mutex> hold(state->lock);
  try {
    handle->thread_ = std::thread([state, routine, arg, keep_alive = std::move(keep_alive)]() mutable {
      { std::lock_guard<std::mutex> wait_for_start(state->lock); }
      current_thread_state = state.get();
      routine(arg);
      // Released before the end is reported, so that a Stop that saw the end also sees the owner gone
      // from this thread; if this was the last reference the owner is destroyed here.
      keep_alive.reset();
      current_thread_state = nullptr;
      std::lock_guard<std::mutex> guard(state->lock);
      state->ended = true;
      state->changed.notify_all();
    });
  } catch (...) {
    return nullptr;
  }
  state->id = handle->thread_.get_id();
  return handle;
}

Thread::~Thread() { Stop(); }

void Thread::Suspend() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->suspended = true;
}

void Thread::Resume() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->suspended = false;
  state_->changed.notify_all();
}

bool Thread::IsCurrent() const { return std::this_thread::get_id() == state_->id; }

bool Thread::IsParked() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->parked;
}

bool Thread::HasEnded() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->ended;
}

void Thread::RequestStop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->stop = true;
  state_->changed.notify_all();
}

bool Thread::Stop(uint32_t wait_ms) {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->stop = true;
  state_->changed.notify_all();
  if (IsCurrent()) {
    // The routine returns after this call unwinds; nobody can wait for it, so it ends detached.
    hold.unlock();
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (thread_.joinable()) thread_.detach();
    return false;
  }
  // Once a wait has run out the routine is known to be stuck; later stops do not wait for it again.
  const bool ended = state_->changed.wait_for(hold, std::chrono::milliseconds(state_->gave_up ? 0 : wait_ms),
                                              [&] { return state_->ended; });
  if (!ended) state_->gave_up = true;
  hold.unlock();
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (thread_.joinable()) {
    // Past the bound the routine is stuck outside our control (a host callback, say); it holds what it
    // uses and ends at its next step.
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  return ended;
}

bool Thread::Step() {
  State* state = current_thread_state;
  if (state == nullptr) return true;
  std::unique_lock<std::mutex> hold(state->lock);
  if (state->suspended && !state->stop) {
    state->parked = true;
    state->changed.notify_all();
    state->changed.wait(hold, [&] { return !state->suspended || state->stop; });
    state->parked = false;
  }
  return !state->stop;
}

bool Thread::Sleep(uint32_t ms) {
  State* state = current_thread_state;
  if (state == nullptr) {
    SleepMs(ms);
    return true;
  }
  std::unique_lock<std::mutex> hold(state->lock);
  state->changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return state->stop; });
  return !state->stop;
}

bool Thread::StopRequested() {
  State* state = current_thread_state;
  if (state == nullptr) return false;
  std::lock_guard<std::mutex> guard(state->lock);
  return state->stop;
}

}  // namespace vexlo::platform
