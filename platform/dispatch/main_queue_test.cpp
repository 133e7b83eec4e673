/*
 * Drives the main queue by hand to check FIFO order across re-posts and threads, the wake hook and
 * the blocking runners, then checks that a serial queue never overlaps its tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueTest, RunsTasksInPostingOrderIncludingTasksPostedWhileDraining) {
  std::vector<int> order;
  auto main = mainQueue();
  main->async([&] {
    order.push_back(1);
    main->async([&] { order.push_back(4); });
  });
  main->async([&] { order.push_back(2); });
  main->async([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty()) << "nothing runs until the queue is drained";
  // async only enqueues; this call runs the three queued tasks and then the fourth, which task 1
  // appends behind 2 and 3, so it comes last and is counted.
  EXPECT_EQ(main->runUntilIdle(), 4u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(main->runUntilIdle(), 0u);
}

TEST(MainQueueTest, KeepsEachPostingThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The tasks run later on the draining thread, so seen[t] needs no lock; order is checked
      // only within each thread because interleaving across threads is unspecified.
      for (int i = 0; i < kPerThread; ++i) mainQueue()->async([&, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& thread : threads) thread.join();
  mainQueue()->runUntilIdle();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(MainQueueTest, WakeHookFiresOnEveryPostFromAnyThread) {
  std::atomic<int> wakes{0};
  mainQueue()->setWakeHook([&] { ++wakes; });
  std::thread([&] { mainQueue()->async([] {}); }).join();
  mainQueue()->async([] {});
  mainQueue()->setWakeHook(nullptr);
  // One post came from another thread, hence the atomic counter; the hook only signals, so both
  // tasks are still queued.
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(mainQueue()->runUntilIdle(), 2u);
}

TEST(MainQueueTest, RunUntilReturnsWhenWorkFromThePoolArrives) {
  bool delivered = false;
  globalQueue()->async([&] { mainQueue()->async([&] { delivered = true; }); });
  // runUntil sleeps on the queue's condition variable, so the task posted from a pool thread wakes
  // it well before the timeout.
  EXPECT_TRUE(mainQueue()->runUntil([&] { return delivered; }, 10s));
  EXPECT_TRUE(isMainThread());
}

TEST(MainQueueTest, RunForRunsWorkArrivingDuringTheInterval) {
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(10ms);
    mainQueue()->async([&] { ran = true; });
  });
  // runFor keeps waiting until its deadline, so a task posted 10ms in still runs before it
  // returns.
  mainQueue()->runFor(500ms);
  poster.join();
  EXPECT_TRUE(ran.load());
}

TEST(SerialQueueTest, RunsOneTaskAtATimeInOrder) {
  auto queue = makeSerialQueue("test.serial");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;
  for (int i = 0; i < 500; ++i) {
    queue->async([&, i] {
      if (++inside > 1) overlapped = true;
      order.push_back(i);
      --inside;
    });
  }
  // The serial queue drains on the shared pool, so waiting for the pool to go idle waits for all
  // 500 tasks.
  ThreadPool::shared().waitUntilIdle();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace ferrypic
