// The platform layer as its callers rely on it: bounded lock waits, recursive locking, the cooperative
// thread's gate and stop (also from the thread itself), and the periodic timer's cadence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/platform/platform.h"

namespace {

using vexlo::platform::Mutex;
using vexlo::platform::PeriodicTimer;
using vexlo::platform::Thread;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls cond every ms until it holds or timeout_ms passes.
template <class F>
bool WaitFor(F cond, int timeout_ms = 2000) {
  const int64_t end = NowMs() + timeout_ms;
  while (!cond()) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds a mutex on a thread of its own from construction until Release.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(Mutex& m)
      : holder_([this, &m] {
          m.Lock();
          held_ = true;
          while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          m.Unlock();
        }) {}
  ~HeldElsewhere() { Release(); }
  bool WaitUntilHeld() {
    return WaitFor([this] { return held_.load(); });
  }
  void Release() {
    release_ = true;
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;  // last: it starts at once and uses the flags
};

TEST(PlatformMutex, BoundedWaitGivesUpAfterTheBoundWhileAnotherThreadHoldsIt) {
  Mutex m;
  HeldElsewhere holder(m);
  ASSERT_TRUE(holder.WaitUntilHeld());
  const int64_t start = NowMs();
  EXPECT_FALSE(m.LockFor(vexlo::platform::kBoundedWaitMs));
  const int64_t waited = NowMs() - start;
  EXPECT_GE(waited, 295);
  EXPECT_LT(waited, 600);
  holder.Release();
  // Once free it is taken at once.
  EXPECT_TRUE(m.LockFor(vexlo::platform::kBoundedWaitMs));
  m.Unlock();
}

TEST(PlatformMutex, IsRecursiveAndOnlyTheOwnerReleasesIt) {
  Mutex m;
  m.Lock();
  EXPECT_TRUE(m.LockFor(10));  // the owner takes it again
  m.Lock();
  std::atomic<int> other_got{-1};
  // A thread that does not own it can neither take it nor release it.
  std::thread([&] {
    m.Unlock();
    other_got = m.LockFor(20) ? 1 : 0;
  }).join();
  EXPECT_EQ(other_got, 0);
  m.Unlock();
  m.Unlock();
  std::thread([&] { other_got = m.LockFor(20) ? 1 : 0; }).join();
  EXPECT_EQ(other_got, 0);  // still held once
  m.Unlock();
  std::thread([&] {
    other_got = m.LockFor(20) ? 1 : 0;
    if (other_got) m.Unlock();
  }).join();
  EXPECT_EQ(other_got, 1);
}

TEST(PlatformMutex, BoundedLockReleasesOnlyWhatItTook) {
  Mutex m;
  HeldElsewhere holder(m);
  ASSERT_TRUE(holder.WaitUntilHeld());
  {
    vexlo::platform::BoundedLock lock(m, 20);
    EXPECT_FALSE(lock.Owns());
  }  // must not unlock the holder's lock
  holder.Release();
  vexlo::platform::BoundedLock lock(m, 20);
  EXPECT_TRUE(lock.Owns());
}

struct Counter {
  std::atomic<int> steps{0};
  std::atomic<bool> returned{false};
};

void CountingRoutine(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  while (Thread::Step()) {
    c->steps++;
    Thread::Sleep(1);
  }
  c->returned = true;
}

TEST(PlatformThread, ASuspendedThreadTakesNoStepUntilResumed) {
  Counter c;
  auto t = Thread::Start(&CountingRoutine, &c);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(WaitFor([&] { return c.steps > 3; }));
  t->Suspend();
  ASSERT_TRUE(WaitFor([&] { return t->IsParked(); }));
  const int at_park = c.steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.steps, at_park);
  t->Resume();
  EXPECT_TRUE(WaitFor([&] { return c.steps > at_park + 3; }));
  EXPECT_TRUE(t->Stop());
  EXPECT_TRUE(c.returned);
  EXPECT_TRUE(t->HasEnded());
}

TEST(PlatformThread, StopWakesAParkedOrSleepingRoutine) {
  Counter c;
  auto t = Thread::Start(&CountingRoutine, &c);
  ASSERT_TRUE(WaitFor([&] { return c.steps > 0; }));
  t->Suspend();
  ASSERT_TRUE(WaitFor([&] { return t->IsParked(); }));
  EXPECT_TRUE(t->Stop());  // from the gate: returns without another step
  EXPECT_TRUE(c.returned);

  struct Sleeper {
    std::atomic<bool> woke_early{false};
  } s;
  auto sleeper = Thread::Start([](void* arg) { static_cast<Sleeper*>(arg)->woke_early = !Thread::Sleep(10000); }, &s);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t start = NowMs();
  EXPECT_TRUE(sleeper->Stop());
  EXPECT_LT(NowMs() - start, 500);
  EXPECT_TRUE(s.woke_early);
}

// The owner of a thread that stops it from inside the routine and then lets go of everything, as the
// playback engine does at the end of the pictures: the routine must finish on memory that still lives.
struct SelfStopper {
  std::unique_ptr<Thread> thread;
  std::atomic<bool> go{false};
  std::atomic<int>* steps_after_stop = nullptr;
  std::atomic<bool>* destroyed = nullptr;
  ~SelfStopper() { *destroyed = true; }
};

void SelfStoppingRoutine(void* arg) {
  auto* owner = static_cast<SelfStopper*>(arg);
  while (!owner->go) Thread::Sleep(1);
  owner->thread->Stop();
  owner->thread.reset();  // the handle destroyed on its own thread
  while (Thread::Step()) ++*owner->steps_after_stop;
}

TEST(PlatformThread, AStopFromTheThreadItselfEndsItAndKeepsItsOwnerAliveUntilThen) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> steps_after_stop{0};
  auto owner = std::make_shared<SelfStopper>();
  owner->destroyed = &destroyed;
  owner->steps_after_stop = &steps_after_stop;
  SelfStopper* raw = owner.get();
  owner->thread = Thread::Start(&SelfStoppingRoutine, raw, owner);
  ASSERT_NE(raw->thread, nullptr);
  owner.reset();  // only the thread holds the owner now
  EXPECT_FALSE(destroyed);
  raw->go = true;
  EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
  EXPECT_EQ(steps_after_stop, 0);
}

TEST(PlatformThread, StopGivesUpOnARoutineBlockedOutsideItsStepsAndItEndsLater) {
  struct Blocked {
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
  };
  auto b = std::make_shared<Blocked>();
  auto t = Thread::Start(
      [](void* arg) {
        auto* blocked = static_cast<Blocked*>(arg);
        while (!blocked->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Thread::Step()) return;  // a stop was asked meanwhile: no further step
        blocked->returned = true;
      },
      b.get(), b);
  const int64_t start = NowMs();
  EXPECT_FALSE(t->Stop(100));
  const int64_t waited = NowMs() - start;
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 500);
  t.reset();  // destroying the detached handle must not wait either
  std::weak_ptr<Blocked> weak = b;
  Blocked* raw = b.get();
  b.reset();
  EXPECT_FALSE(weak.expired());  // the thread still holds it
  raw->release = true;
  EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
}

TEST(PlatformThread, ConcurrentStopsFromTheThreadAndFromOutsideAgree) {
  for (int round = 0; round < 20; ++round) {
    struct Shared {
      std::mutex handle_lock;  // the routine may run before Start's result is stored
      std::unique_ptr<Thread> thread;
      std::atomic<bool> started{false};
    } s;
    std::unique_lock<std::mutex> storing(s.handle_lock);
    s.thread = Thread::Start(
        [](void* arg) {
          auto* sh = static_cast<Shared*>(arg);
          sh->started = true;
          std::lock_guard<std::mutex> stored(sh->handle_lock);
          sh->thread->Stop();
          while (Thread::Step()) {
          }
        },
        &s);
    storing.unlock();
    ASSERT_TRUE(WaitFor([&] { return s.started.load(); }));
    s.thread->Stop();
    EXPECT_TRUE(WaitFor([&] { return s.thread->HasEnded(); }));
  }
}

TEST(PlatformTimer, TicksAtItsPeriodUntilStopped) {
  std::atomic<int> ticks{0};
  const int64_t start = NowMs();
  auto timer = PeriodicTimer::Start(
      30, [](void* arg) { ++*static_cast<std::atomic<int>*>(arg); }, &ticks);
  ASSERT_NE(timer, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(315));
  timer->Stop();
  const int64_t elapsed = NowMs() - start;
  const int at_stop = ticks;
  EXPECT_GE(at_stop, static_cast<int>(elapsed / 30) - 2);
  EXPECT_LE(at_stop, static_cast<int>(elapsed / 30) + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(ticks, at_stop);  // none after Stop
}

TEST(PlatformTimer, AStopFromInsideATickDoesNotDeadlock) {
  struct Ctx {
    std::mutex handle_lock;
    std::unique_ptr<PeriodicTimer> timer;
    std::atomic<int> ticks{0};
  };
  auto ctx = std::make_unique<Ctx>();
  {
    std::lock_guard<std::mutex> storing(ctx->handle_lock);
    ctx->timer = PeriodicTimer::Start(
        5,
        [](void* arg) {
          auto* c = static_cast<Ctx*>(arg);
          std::lock_guard<std::mutex> stored(c->handle_lock);
          if (++c->ticks == 3) c->timer->Stop();
        },
        ctx.get());
  }
  ASSERT_TRUE(WaitFor([&] { return ctx->ticks >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(ctx->ticks, 3);
  std::lock_guard<std::mutex> stored(ctx->handle_lock);
  ctx->timer.reset();
}

TEST(PlatformTicks, CountMillisecondsAndSleepWaitsAtLeastTheTime) {
  const uint32_t t0 = vexlo::platform::GetTickCount();
  vexlo::platform::SleepMs(50);
  const uint32_t d = vexlo::platform::GetTickCount() - t0;
  EXPECT_GE(d, 49u);
  EXPECT_LT(d, 300u);
  std::atomic<int32_t> flag{0};
  EXPECT_EQ(vexlo::platform::AtomicExchange(flag, 1), 0);
  EXPECT_EQ(vexlo::platform::AtomicExchange(flag, 0), 1);
}

}  // namespace
