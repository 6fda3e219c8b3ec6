// A playback clock for deterministic tests: its time moves only when the test advances it. Timers run
// on the advancing thread, at their due moments; a thread sleeping on the clock wakes when the time it
// waits for is reached. Between two moments Advance waits until the playback under test has settled
// (its pacing thread sleeps on this clock, is parked by a pause or has ended, as the test's predicate
// says), so what a playback does depends only on the moments the test chooses, never on how fast the
// machine is.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/platform/platform.h"
#include "playback/playback_clock.h"

namespace vexlo::test {

class ManualClock final : public vexlo::PlaybackClock {
 public:
  // How long Advance waits, in real time, for a playback to settle before it reports a hang.
  static constexpr int kSettleLimitMs = 30000;

  uint32_t NowMs() override {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<uint32_t>(now_);
  }
  uint64_t Now() {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
  }

  bool Sleep(uint32_t ms) override {
    std::unique_lock<std::mutex> hold(lock_);
    const uint64_t deadline = now_ + ms;
    auto entry = sleepers_.insert(deadline);
    bool stop = false;
    while (now_ < deadline) {
      if (vexlo::platform::Thread::StopRequested()) {
        stop = true;
        break;
      }
      changed_.wait_for(hold, std::chrono::milliseconds(1));  // a stop request does not notify this clock
    }
    sleepers_.erase(entry);
    return !stop && !vexlo::platform::Thread::StopRequested();
  }

  std::unique_ptr<vexlo::PlaybackTimer> StartTimer(uint32_t period_ms, Tick tick, void* arg) override {
    auto entry = std::make_shared<TimerEntry>();
    std::lock_guard<std::mutex> guard(lock_);
    entry->period = period_ms == 0 ? 1 : period_ms;
    entry->next = now_ + entry->period;
    entry->tick = tick;
    entry->arg = arg;
    timers_.push_back(entry);
    return std::make_unique<Timer>(this, entry);
  }

  // Threads sleeping on the clock whose time has not come.
  int Sleepers() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::distance(sleepers_.upper_bound(now_), sleepers_.end()));
  }

  // When the playback under test has settled; called without the clock's lock.
  void SetSettled(std::function<bool()> settled) { settled_ = std::move(settled); }
  // A lock of the test's that Advance holds from the moment it finds the playback settled until the
  // time has moved: a test thread that acts on the playback under it never lands while time moves.
  void SetMoveLock(std::mutex* lock) { move_lock_ = lock; }

  // Waits until the playback has settled.
  void Settle() { MoveWhenSettled(); }

  // Moves the time on by ms, moment by moment: at each moment a timer or a sleeper is due, the due
  // timers run on this thread first, then the time becomes visible, and the playback settles before
  // the next moment. `first` runs once the playback has settled, before any time moves.
  void Advance(uint64_t ms, const std::function<void()>& first = nullptr) {
    uint64_t target;
    {
      auto move = MoveWhenSettled();
      if (first) first();
      std::lock_guard<std::mutex> guard(lock_);
      target = now_ + ms;
    }
    for (;;) {
      auto move = MoveWhenSettled();
      std::unique_lock<std::mutex> hold(lock_);
      if (now_ >= target) break;
      uint64_t next = target;
      for (const auto& t : timers_) next = std::min(next, t->next);
      auto sleeper = sleepers_.upper_bound(now_);
      if (sleeper != sleepers_.end()) next = std::min(next, *sleeper);
      std::vector<std::shared_ptr<TimerEntry>> due;
      for (const auto& t : timers_) {
        if (t->next <= next) due.push_back(t);
      }
      for (const auto& t : due) {
        if (t->stopped) continue;
        t->running = true;
        hold.unlock();
        t->tick(t->arg);
        hold.lock();
        t->running = false;
        t->next += t->period;
        changed_.notify_all();
      }
      now_ = next;
      changed_.notify_all();
    }
  }

 private:
  struct TimerEntry {
    uint64_t next = 0;
    uint32_t period = 0;
    Tick tick = nullptr;
    void* arg = nullptr;
    bool stopped = false;  // guarded by the clock's lock, as are next and running
    bool running = false;
  };

  class Timer final : public vexlo::PlaybackTimer {
   public:
    Timer(ManualClock* clock, std::shared_ptr<TimerEntry> entry) : clock_(clock), entry_(std::move(entry)) {}
    ~Timer() override { Stop(); }
    void Stop() override {
      std::unique_lock<std::mutex> hold(clock_->lock_);
      entry_->stopped = true;
      clock_->timers_.remove(entry_);
      // The tick runs on the advancing thread; a Stop from inside it does not wait for itself.
      if (std::this_thread::get_id() != clock_->advancer_) {
        clock_->changed_.wait(hold, [&] { return !entry_->running; });
      }
    }

   private:
    ManualClock* clock_;
    std::shared_ptr<TimerEntry> entry_;
  };

  std::mutex lock_;
  std::condition_variable changed_;
  // --- guarded by lock_
  uint64_t now_ = 1000;  // not 0, so that a difference from a tick count of 0 is not mistaken for none
  std::multiset<uint64_t> sleepers_;
  std::list<std::shared_ptr<TimerEntry>> timers_;
  // ---
  std::thread::id advancer_ = std::this_thread::get_id();  // the test's thread, which made the clock
  std::function<bool()> settled_;
  std::mutex* move_lock_ = nullptr;

  // The move lock (when there is one), held with the playback settled.
  std::unique_lock<std::mutex> MoveWhenSettled() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleLimitMs);
    for (;;) {
      std::unique_lock<std::mutex> move;
      if (move_lock_ != nullptr) move = std::unique_lock<std::mutex>(*move_lock_);
      if (!settled_ || settled_()) return move;
      if (move) move.unlock();
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the playback did not settle";
        return std::unique_lock<std::mutex>();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

}  // namespace vexlo::test
