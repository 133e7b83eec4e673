/*
 * Runs delayed work on a clock that moves only when fireNext is called, and gives tests a clock
 * that installs and drives it. Timers sit in a multimap keyed by deadline, under one mutex.
 * fireNext takes every timer that shares the earliest due deadline and posts them after releasing
 * the lock. TestClock::advance settles, then alternates fireNext with settle, so work posted by
 * one timer finishes before the next timer fires.
 */
#include "platform/dispatch/test_clock.h"

#include <vector>

namespace ferrypic {

TimePoint ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualScheduler::schedule(TimePoint deadline, std::shared_ptr<DispatchQueue> queue,
                               Task task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(deadline, Timer{std::move(queue), std::move(task)});
}

bool ManualScheduler::fireNext(TimePoint limit) {
  std::vector<Timer> due;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.begin()->first > limit) {
      // Time only moves forward: a limit before now_ leaves now_ unchanged.
      if (limit > now_) now_ = limit;
      return false;
    }
    TimePoint deadline = timers_.begin()->first;
    if (deadline > now_) now_ = deadline;
    while (!timers_.empty() && timers_.begin()->first == deadline) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  // Posting after the lock is released lets posted tasks call schedule() or now() without waiting
  // on mutex_.
  for (Timer& timer : due) timer.queue->async(std::move(timer.task));
  return true;
}

std::size_t ManualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

TestClock::TestClock()
    : scheduler_(std::make_shared<ManualScheduler>()), override_(scheduler_) {
  // Start far from the epoch so that "now - something" never underflows in code under test.
  scheduler_->fireNext(TimePoint{} + std::chrono::hours(24));
}

TestClock::~TestClock() = default;

void TestClock::advance(Duration duration) {
  // The limit is fixed before anything runs. A timer scheduled during the advance with a deadline
  // up to the limit still fires in this call. For example, with now at 100 s and an advance of 5
  // s, a timer set for 102 s by a task fired at 101 s runs.
  const TimePoint limit = scheduler_->now() + duration;
  settle();
  while (scheduler_->fireNext(limit)) settle();
}

void TestClock::settle() {
  for (;;) {
    ThreadPool::shared().waitUntilIdle();
    // runUntilIdle returns how many tasks it ran, and any that ran may have posted pool work, so
    // the loop waits again. When none ran, pool tasks finished in the wait may still have posted
    // to the main queue, hence the second wait and the pending check.
    if (mainQueue()->runUntilIdle() == 0) {
      ThreadPool::shared().waitUntilIdle();
      if (mainQueue()->pendingCount() == 0) return;
    }
  }
}

}  // namespace ferrypic
