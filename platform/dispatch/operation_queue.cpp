/*
 * Operations wait in a deque guarded by one mutex, and `running` counts pool tasks (runners), each
 * working through that deque. Adding an operation or raising the limit starts runners while fewer
 * than the limit exist; a runner exits when the deque is empty or the limit has dropped below the
 * runner count. Runners hold the state by shared_ptr, so it outlives the OperationQueue.
 */
#include "platform/dispatch/operation_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace ferrypic {

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  explicit State(QualityOfService q) : qos(q) {}

  // REQUIRES: mutex held. Starts runners while there is room.
  void startRunners() {
    // With limit 3 and five adds, the first three adds start runners; the last two stay pending
    // until a runner finishes and takes them.
    while (running < maxConcurrent && !pending.empty()) {
      ++running;
      Task operation = std::move(pending.front());
      pending.pop_front();
      ThreadPool::shared().post(qos, [self = shared_from_this(), op = std::move(operation)]() mutable {
        self->run(std::move(op));
      });
    }
  }

  // A runner keeps taking operations until none is left, so that a queue of many short
  // operations costs one pool post per runner rather than one per operation.
  void run(Task operation) {
    for (;;) {
      operation();
      // Destroys the finished operation and its captures before taking the lock.
      operation = Task();
      std::lock_guard lock(mutex);
      // Lowering the limit from 4 to 2 makes the next two runners that finish exit (4 > 2, then 3
      // > 2), leaving two.
      if (pending.empty() || running > maxConcurrent) {
        --running;
        if (running == 0 && pending.empty()) finished.notify_all();
        return;
      }
      operation = std::move(pending.front());
      pending.pop_front();
    }
  }

  const QualityOfService qos;
  mutable std::mutex mutex;
  std::condition_variable finished;
  std::deque<Task> pending;
  std::size_t running = 0;
  std::size_t maxConcurrent = 64;
};

OperationQueue::OperationQueue(QualityOfService qos) : state_(std::make_shared<State>(qos)) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::setMaxConcurrentOperationCount(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->maxConcurrent = count == 0 ? 1 : count;
  state_->startRunners();
}

std::size_t OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxConcurrent;
}

void OperationQueue::addOperation(Task operation) {
  std::lock_guard lock(state_->mutex);
  state_->pending.push_back(std::move(operation));
  state_->startRunners();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  ScopedBlockingCall blocking;
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->running == 0 && state_->pending.empty(); });
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->running + state_->pending.size();
}

}  // namespace ferrypic
