#pragma once

// Dispatch queues: the main queue, the global concurrent queues (one per quality of service, all
// served by the shared ThreadPool) and serial queues. Work is posted as a Task and holds what it
// needs by value.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/unique_function.h"
#include "platform/dispatch/scheduler.h"
#include "platform/dispatch/thread_pool.h"

namespace ferrypic {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  virtual ~DispatchQueue() = default;

  // Thread-safe.
  virtual void async(Task task) = 0;
  // Posts `task` after `delay` through currentScheduler(). Thread-safe.
  void asyncAfter(Duration delay, Task task);

  virtual const std::string& label() const = 0;
};

// The main queue: a FIFO drained by whoever owns the program's main loop. The Qt front end drains
// it from its event loop, woken by the wake hook; the command-line program and tests drain it
// themselves. The thread that drains it is the main thread.
class MainQueue final : public DispatchQueue {
 public:
  MainQueue();

  void async(Task task) override;
  const std::string& label() const override;

  // Runs queued tasks, including those that they post, until none is left. Returns how many ran.
  // REQUIRES: called on the main thread (the first thread to drain becomes it).
  std::size_t runUntilIdle();
  // Runs tasks as they arrive for `duration` of real time, then returns how many ran.
  std::size_t runFor(Duration duration);
  // Runs tasks as they arrive until `done()` holds (checked after each task) or `timeout` of real
  // time has passed. Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done, Duration timeout);

  // Called, on the posting thread, each time a task is posted. The hook must not block.
  void setWakeHook(std::function<void()> hook);

  // Drops every queued task without running it (test teardown).
  void discardAll();
  std::size_t pendingCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<MainQueue> mainQueue();
// True on the thread that drains the main queue.
bool isMainThread();

// The global concurrent queue of `qos`.
std::shared_ptr<DispatchQueue> globalQueue(QualityOfService qos = QualityOfService::defaultQos);

// A new serial queue: tasks run one at a time, in order, on the pool at `qos`.
std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label,
                                               QualityOfService qos = QualityOfService::defaultQos);

}  // namespace ferrypic
