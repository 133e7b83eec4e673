/*
 * Checks the concurrency limit, order under a limit of one, that blocking operations and waits on
 * pool threads do not starve the pool, and that operations outlive their queue.
 */
#include "platform/dispatch/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

using namespace std::chrono_literals;

TEST(OperationQueueTest, NeverRunsMoreThanTheLimitAtOnce) {
  const struct {
    std::size_t limit;
    int operations;
  } kCases[] = {{1, 200}, {3, 500}, {100, 2000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    OperationQueue queue(QualityOfService::userInteractive);
    queue.setMaxConcurrentOperationCount(c.limit);
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> peak{0};
    std::atomic<int> done{0};
    for (int i = 0; i < c.operations; ++i) {
      queue.addOperation([&] {
        std::size_t now = ++running;
        std::size_t seen = peak.load();
        // Raises peak to the highest running count seen, retrying when another operation updates
        // it first.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // The short sleep makes overlap likely, so the peak has a chance to reach the limit.
        std::this_thread::sleep_for(50us);
        --running;
        ++done;
      });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), c.operations);
    EXPECT_LE(peak.load(), c.limit);
    EXPECT_GE(peak.load(), 1u);
    // The wait returns only once no runner is left and nothing is pending, checked under the same
    // mutex, so the count is already zero.
    EXPECT_EQ(queue.operationCount(), 0u);
  }
}

TEST(OperationQueueTest, SerialQueueKeepsOrder) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  std::vector<int> order;
  for (int i = 0; i < 300; ++i) queue.addOperation([&, i] { order.push_back(i); });
  queue.waitUntilAllOperationsAreFinished();
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], i);
}

// Operations that block until all of them have started need as many threads as there are
// operations: more than the machine has cores. The pool must supply them, not deadlock.
TEST(OperationQueueTest, BlockingOperationsDoNotDeadlockThePool) {
  constexpr int kOperations = 24;
  OperationQueue queue(QualityOfService::userInteractive);
  queue.setMaxConcurrentOperationCount(100);
  std::mutex mutex;
  std::condition_variable allStarted;
  int started = 0;
  for (int i = 0; i < kOperations; ++i) {
    queue.addOperation([&] {
      std::unique_lock lock(mutex);
      if (++started == kOperations) allStarted.notify_all();
      // Each operation blocks until all 24 have started, so all 24 must run at once; the limit of
      // 100 lets the queue start that many runners.
      allStarted.wait(lock, [&] { return started == kOperations; });
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(started, kOperations);
}

// The scan waits for its pairing queue from a pool thread; several scans at once must not take
// every pool thread and leave the pairing operations without one.
TEST(OperationQueueTest, WaitingOnAPoolThreadLeavesRoomForTheOperations) {
  constexpr int kWaiters = 16;
  std::atomic<int> finished{0};
  for (int w = 0; w < kWaiters; ++w) {
    globalQueue()->async([&] {
      OperationQueue queue(QualityOfService::userInteractive);
      std::atomic<int> ran{0};
      for (int i = 0; i < 10; ++i) queue.addOperation([&] { ++ran; });
      // Each waiter occupies a pool thread while its own ten operations need pool threads too.
      queue.waitUntilAllOperationsAreFinished();
      if (ran == 10) ++finished;
    });
  }
  ThreadPool::shared().waitUntilIdle();
  EXPECT_EQ(finished.load(), kWaiters);
}

TEST(OperationQueueTest, QueueMayDieWhileOperationsRun) {
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  {
    OperationQueue queue;
    queue.addOperation([&] {
      while (!release) std::this_thread::yield();
      ran = true;
    });
  }
  // Released only after the queue is gone; the runner's shared reference keeps the state alive so
  // the operation can finish.
  release = true;
  ThreadPool::shared().waitUntilIdle();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace ferrypic
