#pragma once

// The one shared pool behind the global concurrent queues. Sized to the machine; work is taken
// highest quality of service first. A task that blocks never starves the pool: a blocking wait
// announced with ScopedBlockingCall lets another thread start at once, and when queued work has
// made no progress for a short while because every thread is busy, the pool adds a thread.
// Threads beyond the machine's size end after a spell of idleness.

#include <cstddef>

#include "platform/core/unique_function.h"

namespace ferrypic {

enum class QualityOfService { userInteractive, userInitiated, defaultQos, utility, background };

class ThreadPool {
 public:
  static ThreadPool& shared();

  // Thread-safe.
  void post(QualityOfService qos, Task task);

  // Blocks until no task is queued or running. For tests and for orderly shutdown of a
  // command-line run; delayed work that has not yet been posted is not waited for.
  void waitUntilIdle();

  std::size_t threadCount() const;

  struct State;

 private:
  ThreadPool();
  State* state_;
};

// Declares that the current thread is about to block (waiting for other tasks, a lock held by
// them, or slow I/O). On a pool thread this lets the pool run another thread in its place; on
// any other thread it does nothing.
class ScopedBlockingCall {
 public:
  ScopedBlockingCall();
  ~ScopedBlockingCall();
  ScopedBlockingCall(const ScopedBlockingCall&) = delete;
  ScopedBlockingCall& operator=(const ScopedBlockingCall&) = delete;

 private:
  bool active_;
};

}  // namespace ferrypic
