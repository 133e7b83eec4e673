/*
 * Checks name matching, main-thread delivery, and that delivery follows the set of observers
 * present at post time.
 */
#include "platform/dispatch/notification_center.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

TEST(NotificationCenterTest, DeliversByNameOnTheMainQueue) {
  auto& center = NotificationCenter::defaultCenter();
  int closes = 0;
  int others = 0;
  auto closeObserver = center.addObserver("closeSync", [&] {
    EXPECT_TRUE(isMainThread());
    ++closes;
  });
  auto otherObserver = center.addObserver("syncClosed", [&] { ++others; });

  // Posts from another thread and from this one both land on the main queue, so nothing runs until
  // it is drained; the unmatched name reaches no one.
  std::thread([&] { center.post("closeSync"); }).join();
  center.post("closeSync");
  center.post("nobodyListens");
  EXPECT_EQ(closes, 0) << "delivery waits for the main queue";
  mainQueue()->runUntilIdle();
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(others, 0);
}

TEST(NotificationCenterTest, RemovedObserverMissesQueuedDeliveries) {
  auto& center = NotificationCenter::defaultCenter();
  int calls = 0;
  auto observer = center.addObserver("closeSync", [&] { ++calls; });
  center.post("closeSync");
  // Reset after the first post but before the drain: the queued delivery finds its entry gone, and
  // the second post matches no one.
  observer.reset();
  center.post("closeSync");
  mainQueue()->runUntilIdle();
  EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, ObserverAddedAfterAPostDoesNotReceiveIt) {
  auto& center = NotificationCenter::defaultCenter();
  center.post("closeSync");
  int calls = 0;
  auto observer = center.addObserver("closeSync", [&] { ++calls; });
  mainQueue()->runUntilIdle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ferrypic
