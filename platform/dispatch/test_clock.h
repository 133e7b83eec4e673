#pragma once

// A clock that only moves when a test says so. While a TestClock lives it is the current
// scheduler: asyncAfter() posts nothing until advance() passes the deadline. advance() fires
// due timers in deadline order and, after each, lets the posted work run to completion (main
// queue drained on the calling thread, pool idle), so chains of delayed checks play out exactly
// as they would in real time, without sleeping.

#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/scheduler.h"

namespace ferrypic {

class ManualScheduler final : public Scheduler {
 public:
  TimePoint now() const override;
  void schedule(TimePoint deadline, std::shared_ptr<DispatchQueue> queue, Task task) override;

  // Moves time to the earliest pending deadline not after `limit`, and posts the timers due then.
  // Returns false (and moves time to `limit`) when none is pending up to `limit`.
  bool fireNext(TimePoint limit);
  std::size_t pendingCount() const;

 private:
  struct Timer {
    std::shared_ptr<DispatchQueue> queue;
    Task task;
  };
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::multimap<TimePoint, Timer> timers_;
};

class TestClock {
 public:
  TestClock();
  ~TestClock();

  TimePoint now() const { return scheduler_->now(); }
  // Advances by `duration`, firing due timers in order and settling after each.
  void advance(Duration duration);
  // Lets all posted work finish: drains the main queue and waits for the pool, until both rest.
  static void settle();
  std::size_t pendingTimers() const { return scheduler_->pendingCount(); }

 private:
  std::shared_ptr<ManualScheduler> scheduler_;
  ScopedSchedulerOverride override_;
};

}  // namespace ferrypic
