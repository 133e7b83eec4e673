#include "analysis/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/sync_controller.h"
#include "platform/core/console.h"
#include "platform/dispatch/test_clock.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

void appendTo(const fs::path& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
}

// A real folder watched under the test clock. Events come from the kernel on the watcher's own
// thread; each test waits for them to be handled, then moves time by whole check periods.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSyncScreenPresenter([this] { ++presented; });
    watcher = Watcher::watch(folder.path(), [this] { ++settled; });
    ASSERT_NE(watcher, nullptr);
  }
  void TearDown() override { setSyncScreenPresenter({}); }

  // Waits until the watcher has handled `count` events in all, then lets their work finish.
  void expectEvents(std::uint64_t count) {
    ASSERT_TRUE(watcher->waitForHandledEvents(count, 10s))
        << "handled " << watcher->handledEvents() << " of " << count << " events";
    TestClock::settle();
  }

  // Advances one check period at a time until the callback has run; returns how many periods.
  int periodsUntilSettled(int limit = 20) {
    const int before = settled;
    for (int periods = 1; periods <= limit; ++periods) {
      clock.advance(Watcher::kCheckDelay);
      if (settled != before) return periods;
    }
    return -1;
  }

  TempDir folder;
  TestClock clock;
  int presented = 0;
  int settled = 0;
  std::shared_ptr<Watcher> watcher;
};

TEST_F(WatcherTest, FileGrowingForThirtySecondsSettlesAboutOnePointSixSecondsAfterItStops) {
  const fs::path movie = folder / "a.mov";
  writeFile(movie, "x");
  expectEvents(1);
  EXPECT_EQ(presented, 1) << "the sync screen shows at the first event";

  // The copy grows between every two checks for 30 seconds; growth alone sends no event.
  for (int period = 0; period < 75; ++period) {
    appendTo(movie, 1000);
    clock.advance(Watcher::kCheckDelay);
    ASSERT_EQ(settled, 0) << "settled while still growing, at period " << period;
  }
  EXPECT_EQ(periodsUntilSettled(), 4) << "four equal comparisons after the last change";
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u) << "a settled, quiet folder has no timer";
}

TEST_F(WatcherTest, RemovalSettlesAfterFiveEqualComparisons) {
  writeFile(folder / "a.jpg", "abc");
  expectEvents(1);
  EXPECT_EQ(periodsUntilSettled(), 5);
  settled = 0;
  presented = 0;

  fs::remove(folder / "a.jpg");
  expectEvents(2);
  EXPECT_EQ(presented, 1) << "shown again in a new settling period";
  EXPECT_EQ(periodsUntilSettled(), 5);
  EXPECT_EQ(settled, 1);
}

TEST_F(WatcherTest, BurstOfFilesPresentsOnceAndSettlesOnceAfterTheLast) {
  // Each file arrives 1.2 s after the one before, during the count-down that it restarts.
  for (int i = 0; i < 5; ++i) {
    writeFile(folder / ("burst" + std::to_string(i) + ".jpg"), std::string(100 + i, 'x'));
    expectEvents(static_cast<std::uint64_t>(i) + 1);
    if (i < 4) {
      clock.advance(3 * Watcher::kCheckDelay);
      ASSERT_EQ(settled, 0) << "settled between files " << i << " and " << i + 1;
    }
  }
  // One comparison sees the last file, four more find the folder unchanged.
  EXPECT_EQ(periodsUntilSettled(), 5);
  clock.advance(10s);
  EXPECT_EQ(settled, 1) << "a restarted count-down must not leave a second chain behind";
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WatcherTest, SameSizeRewriteIsNotSeenButASizeChangeIs) {
  const struct {
    const char* description;
    std::string rewrite;
    int periodsAfterRewrite;
  } kCases[] = {
      {"same name, same size: unseen", "WXYZ", 4},
      {"same name, new size: seen, four equal comparisons more", "WXYZ!", 5},
  };
  int events = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const fs::path photo = folder / (std::to_string(events) + ".jpg");
    writeFile(photo, "abcd");
    expectEvents(static_cast<std::uint64_t>(++events));
    clock.advance(Watcher::kCheckDelay);
    // Rewritten in place: no entry event, only what the comparisons see.
    writeFile(photo, c.rewrite);
    settled = 0;
    EXPECT_EQ(periodsUntilSettled(), c.periodsAfterRewrite);
  }
}

TEST_F(WatcherTest, ReleaseDuringAChainStopsEverything) {
  writeFile(folder / "a.jpg", "abc");
  expectEvents(1);
  clock.advance(Watcher::kCheckDelay);
  std::weak_ptr<Watcher> weak = watcher;
  watcher.reset();
  EXPECT_TRUE(weak.expired()) << "nothing pending keeps the watcher alive";
  writeFile(folder / "b.jpg", "abc");
  clock.advance(10s);
  EXPECT_EQ(settled, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WatcherTest, ChainEndedByAnUnlistableFolderLetsTheNextEventStartAnother) {
  std::vector<std::string> console;
  ScopedConsoleSink sink([&](const std::string& line) { console.push_back(line); });
  // Away from the fixture's watched folder, whose own events would count as settlings.
  TempDir outside;
  const fs::path watched = outside / "inbox";
  fs::create_directory(watched);
  auto inbox = Watcher::watch(watched, [this] { ++settled; });
  ASSERT_NE(inbox, nullptr);

  writeFile(watched / "a.jpg", "abc");
  ASSERT_TRUE(inbox->waitForHandledEvents(1, 10s));
  TestClock::settle();
  // The kernel watch follows the folder; its path no longer lists.
  fs::rename(watched, outside / "moved");
  clock.advance(Watcher::kCheckDelay);
  EXPECT_EQ(console.size(), 1u) << "one line says the chain ended";
  fs::rename(outside / "moved", watched);
  clock.advance(10s);
  EXPECT_EQ(settled, 0) << "a chain that lost its folder never calls back";

  writeFile(watched / "b.jpg", "abc");
  ASSERT_TRUE(inbox->waitForHandledEvents(2, 10s));
  TestClock::settle();
  EXPECT_EQ(periodsUntilSettled(), 5) << "the next event started a fresh chain";
}

TEST_F(WatcherTest, StartAndStopReportWhetherTheyChangedAnything) {
  EXPECT_FALSE(watcher->startWatching()) << "already watching";
  EXPECT_TRUE(watcher->stopWatching());
  EXPECT_FALSE(watcher->stopWatching());
  writeFile(folder / "unseen.jpg", "abc");
  EXPECT_TRUE(watcher->startWatching());
  writeFile(folder / "seen.jpg", "abc");
  expectEvents(1);
  EXPECT_EQ(watcher->handledEvents(), 1u) << "no event while stopped";

  std::vector<std::string> console;
  ScopedConsoleSink sink([&](const std::string& line) { console.push_back(line); });
  EXPECT_EQ(Watcher::watch(folder / "missing", [] {}), nullptr);
  EXPECT_EQ(Watcher::watch(folder / "seen.jpg", [] {}), nullptr) << "not a folder";
  EXPECT_EQ(console.size(), 2u);
}

TEST(WatcherSnapshotTest, NamesFollowedByDecimalSizesInListingOrder) {
  TempDir folder;
  writeFile(folder / "a.jpg", std::string(1024, 'x'));
  writeFile(folder / "empty", "");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  auto snapshot = Watcher::directorySnapshot(folder.path().string());
  ASSERT_TRUE(snapshot.has_value());
  std::vector<std::string> sorted = *snapshot;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0], "a.jpg1024");
  EXPECT_EQ(sorted[1].rfind("dangling", 0), 0u) << "the link itself is sized, not its target";
  EXPECT_EQ(sorted[2], "empty0");
  EXPECT_FALSE(Watcher::directorySnapshot((folder / "missing").string()).has_value());
}

// Real threads and the real timer: the whole road from a dropped file to the callback.
TEST(WatcherRealTimeTest, DroppedFileSettlesWithinSeconds) {
  TempDir folder;
  int presented = 0;
  int settled = 0;
  setSyncScreenPresenter([&] { ++presented; });
  auto watcher = Watcher::watch(folder.path(), [&] { ++settled; });
  ASSERT_NE(watcher, nullptr);
  const auto start = Clock::now();
  writeFile(folder / "a.jpg", "abc");
  EXPECT_TRUE(mainQueue()->runUntil([&] { return settled == 1; }, 20s));
  EXPECT_GE(Clock::now() - start, 1900ms) << "five comparisons, 0.4 s apart";
  EXPECT_EQ(presented, 1);
  watcher.reset();
  setSyncScreenPresenter({});
}

}  // namespace
}  // namespace ferrypic
