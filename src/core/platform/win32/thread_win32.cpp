// Cooperative threads on Windows threads. Suspension and stopping are requests that the routine honours
// at its next step, never SuspendThread or TerminateThread: a thread stopped or suspended from outside in
// the middle of a step may hold the heap's lock, a mutex or half a picture, and everything else in the
// process would then wait for it. The gate is a flag the routine parks on, the stop a flag that makes
// Step answer false. The running thread keeps its own reference to the shared state, so whoever owns the
// handle may drop it at any time, from any thread.

// First: the other Windows headers build on its types.
#include <windows.h>

#include <mmsystem.h>

#include <new>

#include "core/platform/platform.h"
#include "core/platform/win32/host_call.h"

namespace vexlo::platform {

struct Thread::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  // --- guarded by lock
  bool suspended = false;
  bool stop = false;
  bool parked = false;
  bool ended = false;
  bool gave_up = false;       // a Stop waited its bound in vain
  bool in_host_call = false;  // waiting in SendMessage to the host's window (host_call.h)
  HANDLE handle = nullptr;    // closed by the last of Stop's waits, or left to the thread when it detached
  // --- immutable once the thread runs
  DWORD id = 0;
  Routine routine = nullptr;
  void* arg = nullptr;
  std::shared_ptr<void> keep_alive;
  std::shared_ptr<State> self;  // the running thread's reference, dropped as it ends
};

namespace {

thread_local Thread::State* current_thread_state = nullptr;

class Hold {
 public:
  explicit Hold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Hold() { ReleaseSRWLockExclusive(&lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRWLOCK& lock_;
};

// Waits on the state's condition until done() or until ms have passed (INFINITE: no limit); the lock is
// held on entry and on return. True when done() holds.
template <class Done>
bool WaitFor(Thread::State& s, DWORD ms, Done done) {
  const DWORD start = timeGetTime();
  while (!done()) {
    DWORD left = INFINITE;
    if (ms != INFINITE) {
      const DWORD spent = timeGetTime() - start;
      if (spent >= ms) return false;
      left = ms - spent;
    }
    SleepConditionVariableSRW(&s.changed, &s.lock, left, 0);
  }
  return true;
}

DWORD WINAPI ThreadMain(void* param) {
  std::shared_ptr<Thread::State> state;
  {
    auto* s = static_cast<Thread::State*>(param);
    Hold hold(s->lock);  // waits until Start has filled in the handle and the id
    state = std::move(s->self);
  }
  current_thread_state = state.get();
  state->routine(state->arg);
  // Released before the end is reported, so that a Stop that saw the end also sees the owner gone from
  // this thread; if this was the last reference the owner is destroyed here.
  state->keep_alive.reset();
  current_thread_state = nullptr;
  Hold hold(state->lock);
  state->ended = true;
  WakeAllConditionVariable(&state->changed);
  return 0;
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::Start(Routine routine, void* arg, std::shared_ptr<void> keep_alive) {
  std::shared_ptr<State> state(new (std::nothrow) State);
  if (!state) return nullptr;
  std::unique_ptr<Thread> handle(new (std::nothrow) Thread(state));
  if (!handle) return nullptr;
  state->routine = routine;
  state->arg = arg;
  state->keep_alive = std::move(keep_alive);
  Hold hold(state->lock);
  state->self = state;
  DWORD id = 0;
  state->handle = CreateThread(nullptr, 0, &ThreadMain, state.get(), 0, &id);
  if (state->handle == nullptr) {
    state->self.reset();
    state->keep_alive.reset();
    return nullptr;
  }
  state->id = id;
  return handle;
}

Thread::~Thread() { Stop(); }

void Thread::Suspend() {
  Hold hold(state_->lock);
  state_->suspended = true;
}

void Thread::Resume() {
  Hold hold(state_->lock);
  state_->suspended = false;
  WakeAllConditionVariable(&state_->changed);
}

bool Thread::IsCurrent() const { return GetCurrentThreadId() == state_->id; }

bool Thread::IsParked() const {
  Hold hold(state_->lock);
  return state_->parked;
}

bool Thread::HasEnded() const {
  Hold hold(state_->lock);
  return state_->ended;
}

void Thread::RequestStop() {
  Hold hold(state_->lock);
  state_->stop = true;
  WakeAllConditionVariable(&state_->changed);
}

bool Thread::Stop(uint32_t wait_ms) {
  HANDLE to_close = nullptr;
  bool ended;
  {
    Hold hold(state_->lock);
    state_->stop = true;
    WakeAllConditionVariable(&state_->changed);
    if (IsCurrent()) {
      // The routine returns after this call unwinds; nobody can wait for it, so it ends on its own.
      std::swap(to_close, state_->handle);
      ended = false;
    } else {
      // Once a wait has run out the routine is known to be stuck (in a host callback, say); later stops
      // do not wait for it again, and it ends at its next step. A routine waiting for the host's window
      // may be waiting for this very caller: not waited for either.
      ended = WaitFor(*state_, state_->gave_up ? 0 : wait_ms, [&] { return state_->ended || state_->in_host_call; });
      ended = state_->ended;
      if (!ended && !state_->in_host_call) state_->gave_up = true;
      std::swap(to_close, state_->handle);
    }
  }
  if (to_close != nullptr) {
    // The routine has returned; wait for the thread itself to finish its last instructions.
    if (ended) WaitForSingleObject(to_close, INFINITE);
    CloseHandle(to_close);
  }
  return ended;
}

bool Thread::Step() {
  State* state = current_thread_state;
  if (state == nullptr) return true;
  Hold hold(state->lock);
  if (state->suspended && !state->stop) {
    state->parked = true;
    WakeAllConditionVariable(&state->changed);
    WaitFor(*state, INFINITE, [&] { return !state->suspended || state->stop; });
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
  Hold hold(state->lock);
  WaitFor(*state, ms, [&] { return state->stop; });
  return !state->stop;
}

namespace win32 {

HostCallScope::HostCallScope() {
  Thread::State* state = current_thread_state;
  if (state == nullptr) return;
  Hold hold(state->lock);
  state->in_host_call = true;
  WakeAllConditionVariable(&state->changed);
}

HostCallScope::~HostCallScope() {
  Thread::State* state = current_thread_state;
  if (state == nullptr) return;
  Hold hold(state->lock);
  state->in_host_call = false;
}

}  // namespace win32

bool Thread::StopRequested() {
  State* state = current_thread_state;
  if (state == nullptr) return false;
  Hold hold(state->lock);
  return state->stop;
}

}  // namespace vexlo::platform
