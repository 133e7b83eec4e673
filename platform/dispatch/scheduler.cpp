/*
 * Timers wait in a multimap keyed by deadline; schedule inserts under a mutex and wakes the timer
 * thread only when the new deadline is the earliest. The thread sleeps until the first deadline,
 * then posts due timers one at a time with the mutex released. currentScheduler returns an
 * override installed by ScopedSchedulerOverride, or else the real one.
 */
#include "platform/dispatch/scheduler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

// One thread that sleeps until the earliest deadline, then posts what is due.
class RealScheduler final : public Scheduler {
 public:
  RealScheduler() {
    // The detached thread uses this, which stays valid because the real scheduler is never
    // deleted.
    std::thread([this] { loop(); }).detach();
  }

  TimePoint now() const override { return Clock::now(); }

  void schedule(TimePoint deadline, std::shared_ptr<DispatchQueue> queue, Task task) override {
    std::lock_guard lock(mutex_);
    // A later deadline needs no wake-up: the thread is already waiting for an earlier one.
    bool earliest = timers_.empty() || deadline < timers_.begin()->first;
    timers_.emplace(deadline, Timer{std::move(queue), std::move(task)});
    if (earliest) changed_.notify_one();
  }

 private:
  struct Timer {
    std::shared_ptr<DispatchQueue> queue;
    Task task;
  };

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        changed_.wait(lock, [&] { return !timers_.empty(); });
        continue;
      }
      auto deadline = timers_.begin()->first;
      if (Clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      Timer timer = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      lock.unlock();
      timer.queue->async(std::move(timer.task));
      // Drops the queue reference before re-locking, so a queue released here is destroyed outside
      // the mutex.
      timer.queue.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<TimePoint, Timer> timers_;  // equal deadlines keep insertion order
};

std::mutex gSchedulerMutex;
std::shared_ptr<Scheduler>& installedScheduler() {
  static auto* scheduler = new std::shared_ptr<Scheduler>();
  return *scheduler;
}

Scheduler& realScheduler() {
  static auto* scheduler = new RealScheduler();
  return *scheduler;
}

}  // namespace

Scheduler& currentScheduler() {
  std::lock_guard lock(gSchedulerMutex);
  if (auto& installed = installedScheduler()) return *installed;
  return realScheduler();
}

ScopedSchedulerOverride::ScopedSchedulerOverride(std::shared_ptr<Scheduler> scheduler) {
  std::lock_guard lock(gSchedulerMutex);
  // Keeps the scheduler it replaces and restores it on destruction, so nested overrides unwind in
  // order.
  previous_ = std::exchange(installedScheduler(), std::move(scheduler));
}

ScopedSchedulerOverride::~ScopedSchedulerOverride() {
  std::lock_guard lock(gSchedulerMutex);
  installedScheduler() = std::move(previous_);
}

}  // namespace ferrypic
