#pragma once

// A queue of operations run on the pool with at most `maxConcurrentOperationCount` at once, in
// the order they were added. Operations hold what they need by value; an operation queue may be
// destroyed while its operations still run (they finish, nobody waits for them).

#include <cstddef>
#include <memory>

#include "platform/core/unique_function.h"
#include "platform/dispatch/thread_pool.h"

namespace ferrypic {

class OperationQueue {
 public:
  explicit OperationQueue(QualityOfService qos = QualityOfService::defaultQos);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // REQUIRES: count >= 1. Takes effect for operations started afterwards. Thread-safe.
  void setMaxConcurrentOperationCount(std::size_t count);
  std::size_t maxConcurrentOperationCount() const;

  // Thread-safe.
  void addOperation(Task operation);

  // Blocks until every operation added so far, and any they add, has finished. Tells the pool
  // that this thread blocks, so waiting on a pool thread cannot starve the operations.
  void waitUntilAllOperationsAreFinished();

  // Operations queued or running.
  std::size_t operationCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ferrypic
