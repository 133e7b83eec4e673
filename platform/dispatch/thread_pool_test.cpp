#include "platform/dispatch/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

// Tasks that block without announcing it (a plain condition variable) still all get a thread:
// the pool sees that work waits while no thread computes, and adds threads.
TEST(ThreadPoolTest, UnannouncedBlockingTasksStillAllRun) {
  constexpr int kTasks = 12;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  for (int i = 0; i < kTasks; ++i) {
    globalQueue(QualityOfService::utility)->async([&] {
      std::unique_lock lock(mutex);
      if (++arrived == kTasks) cv.notify_all();
      cv.wait(lock, [&] { return arrived == kTasks; });
    });
  }
  ThreadPool::shared().waitUntilIdle();
  EXPECT_EQ(arrived, kTasks);
}

TEST(ThreadPoolTest, ComputingTasksKeepThePoolAtTheMachinesSize) {
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  ThreadPool::shared().waitUntilIdle();
  const std::size_t before = ThreadPool::shared().threadCount();
  std::atomic<std::uint64_t> sink{0};
  for (int i = 0; i < 64; ++i) {
    globalQueue()->async([&] {
      std::uint64_t x = 0;
      for (int j = 0; j < 2'000'000; ++j) x += static_cast<std::uint64_t>(j) * j;
      sink += x;
    });
  }
  ThreadPool::shared().waitUntilIdle();
  // Earlier tests may have left surplus threads that have not yet retired; computing work must
  // not add to them beyond a thread or two on a loaded machine.
  EXPECT_LE(ThreadPool::shared().threadCount(), std::max(before, cores) + 2);
}

}  // namespace
}  // namespace ferrypic
