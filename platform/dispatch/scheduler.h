#pragma once

// Delayed work. Every delay in the program goes through the current Scheduler, so that tests can
// replace the clock (see test_clock.h) and advance time instead of sleeping.

#include <chrono>
#include <memory>

#include "platform/core/unique_function.h"

namespace ferrypic {

class DispatchQueue;

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual TimePoint now() const = 0;
  // Posts `task` to `queue` once now() has reached `deadline`. Timers with the same deadline post
  // in the order they were scheduled. The scheduler keeps `queue` alive until then.
  // Thread-safe.
  virtual void schedule(TimePoint deadline, std::shared_ptr<DispatchQueue> queue, Task task) = 0;
};

// The scheduler in use: the real one (a single timer thread that sleeps until the earliest
// deadline and not at all while no timer is pending), unless a test has installed another.
Scheduler& currentScheduler();

// Installs `scheduler` as the current scheduler for the life of this object. Not nestable across
// threads: install it before starting the work under test.
class ScopedSchedulerOverride {
 public:
  explicit ScopedSchedulerOverride(std::shared_ptr<Scheduler> scheduler);
  ~ScopedSchedulerOverride();
  ScopedSchedulerOverride(const ScopedSchedulerOverride&) = delete;
  ScopedSchedulerOverride& operator=(const ScopedSchedulerOverride&) = delete;

 private:
  std::shared_ptr<Scheduler> previous_;
};

}  // namespace ferrypic
