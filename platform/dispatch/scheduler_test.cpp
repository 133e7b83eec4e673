/*
 * Checks that delayed work under TestClock runs exactly when advanced time reaches its deadline,
 * in posting order for equal deadlines and on pool queues too, and that the real scheduler
 * delivers after the delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/test_clock.h"

namespace ferrypic {
namespace {

using namespace std::chrono_literals;

TEST(TestClockTest, DelayedWorkRunsOnlyOnceItsTimeHasCome) {
  TestClock clock;
  std::vector<std::string> ran;
  mainQueue()->asyncAfter(400ms, [&] { ran.push_back("a"); });
  mainQueue()->asyncAfter(100ms, [&] { ran.push_back("b"); });
  mainQueue()->asyncAfter(400ms, [&] { ran.push_back("c"); });
  clock.advance(99ms);
  EXPECT_TRUE(ran.empty());
  clock.advance(1ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"b"}));
  // Time is now 399ms, one short of the 400ms deadlines of a and c.
  clock.advance(299ms);
  EXPECT_EQ(ran.size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"b", "a", "c"})) << "equal deadlines keep posting order";
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A chain of checks that re-arms itself, as the folder watcher does: advancing two seconds must
// play out every step, each at its own time, even when the steps run on the pool.
TEST(TestClockTest, SelfReArmingChainPlaysOutStepByStep) {
  TestClock clock;
  auto queue = makeSerialQueue("test.chain");
  std::vector<Duration> times;
  const TimePoint start = clock.now();
  std::function<void()> check;
  check = [&] {
    times.push_back(currentScheduler().now() - start);
    if (times.size() < 5) queue->asyncAfter(400ms, [&] { check(); });
  };
  queue->asyncAfter(400ms, [&] { check(); });
  // The chain fires at 400, 800, 1200, 1600 and 2000ms, all within 2100ms; the fifth check does
  // not re-arm.
  clock.advance(2s + 100ms);
  ASSERT_EQ(times.size(), 5u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 400ms * (i + 1));
}

TEST(TestClockTest, GlobalQueueWorkRunsWhenAdvanced) {
  TestClock clock;
  std::atomic<int> runs{0};
  globalQueue(QualityOfService::utility)->asyncAfter(1s, [&] { ++runs; });
  clock.advance(999ms);
  EXPECT_EQ(runs.load(), 0);
  clock.advance(1ms);
  // The test expects advance to return only after the pool has run the due task.
  EXPECT_EQ(runs.load(), 1);
}

TEST(RealSchedulerTest, DelayedWorkArrivesOnTheMainQueue) {
  bool ran = false;
  const TimePoint start = Clock::now();
  mainQueue()->asyncAfter(30ms, [&] { ran = true; });
  ASSERT_TRUE(mainQueue()->runUntil([&] { return ran; }, 10s));
  // Uses the real timer thread; runUntil sleeps until that thread posts.
  EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
}  // namespace ferrypic
