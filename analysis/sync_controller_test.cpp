/*
 * Checks that loading the sync controller raises syncInterrupted and that "closeSync" calls the
 * dismisser. It also checks that "syncClosed" follows only when the dismisser's completion runs,
 * and that a destroyed controller ignores "closeSync".
 */
#include "analysis/sync_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/notification_center.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_interrupted.h"

namespace ferrypic {
namespace {

TEST(SyncControllerTest, LoadRaisesTheFlagAndCloseSyncDismissesThenPostsSyncClosed) {
  // Cleared first, so the later check proves that viewDidLoad raised it; cleared again at the end
  // for the tests that follow.
  syncInterrupted.store(false);
  std::vector<std::string> events;
  std::function<void()> pendingCompletion;
  auto controller = std::make_unique<SyncController>([&](std::function<void()> completion) {
    events.push_back("dismiss");
    // Holds the completion instead of running it, to show that the post waits for it.
    pendingCompletion = std::move(completion);
  });
  auto closed = NotificationCenter::defaultCenter().addObserver(
      "syncClosed", [&] { events.push_back("syncClosed"); });

  controller->viewDidLoad();
  EXPECT_TRUE(syncInterrupted.load());

  NotificationCenter::defaultCenter().post("closeSync");
  mainQueue()->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"dismiss"})) << "posted only once closed";
  ASSERT_TRUE(pendingCompletion);
  // Plays the end of the dismissal by hand.
  pendingCompletion();
  mainQueue()->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"dismiss", "syncClosed"}));
  EXPECT_TRUE(syncInterrupted.load()) << "only the next scan clears it";

  // Destroying the controller removes its observation.
  controller.reset();
  NotificationCenter::defaultCenter().post("closeSync");
  mainQueue()->runUntilIdle();
  EXPECT_EQ(events.size(), 2u) << "closeSync with no sync screen does nothing";
  syncInterrupted.store(false);
}

}  // namespace
}  // namespace ferrypic
