/*
 * Tests for MediaManager's folder scan and its sort. The fixture gives each test a fresh home
 * folder, a visible key window and a MediaManager. Its scan() helper starts fetchMedia and finds
 * the single ProgressBar the scan shows. It then runs the main queue until that bar is detached,
 * waits for the shared thread pool to go idle, and returns what was delivered along with how many
 * times the main queue was woken. The tests check the result order, how photos and .mov files are
 * joined into Live records, the overlay counters, and the failure paths.
 */
#include "library/media_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "browser/progress_bar.h"
#include "library/medias_defaults.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_interrupted.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ScopedHome;
using testing::writeFile;

// What one scan left behind. result stays empty when the completion callback never ran, and
// overlay is only set when the scan started.
struct ScanRun {
  bool started = false;
  std::optional<std::vector<MediaPtr>> result;
  bool completedOffMain = false;
  std::shared_ptr<ProgressBar> overlay;
  // Everything the scan posts to the main queue: one step per entry, the second ring's set-up,
  // one step per join, and the removal.
  int mainQueuePosts = 0;
};

class MediaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // syncInterrupted is global state, so it is reset on both sides of every test; a test that
    // sets it cannot leak into the next one.
    syncInterrupted = false;
    window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
    window->makeKeyAndVisible();
    // Drains whatever the window set-up posted, so the scans that follow start with an idle main
    // queue.
    mainQueue()->runUntilIdle();  // this thread is the main thread
  }
  void TearDown() override {
    syncInterrupted = false;
    ui::Window::clearKeyWindow();
  }

  fs::path transfer() const { return home.path() / "Documents"; }
  void touch(const std::string& name) { writeFile(transfer() / name, "not really media"); }

  // The steps must run in this order: install the hook, start the scan, find the overlay, run the
  // main queue until the overlay is removed, wait for the pool, then read the results under the
  // lock.
  ScanRun scan() {
    ScanRun run;
    std::mutex mutex;
    std::atomic<bool> delivered{false};
    std::atomic<int> posts{0};
    // Each wake of the main queue counts as one post. The counter is atomic because posts can come
    // from pool threads.
    mainQueue()->setWakeHook([&] { ++posts; });
    // The callback runs off the main thread, so every write it makes is guarded by the mutex that
    // scan() takes again before returning.
    run.started = manager.fetchMedia([&](std::vector<MediaPtr> records) {
      std::lock_guard lock(mutex);
      run.completedOffMain = !isMainThread();
      run.result = std::move(records);
      delivered = true;
    });
    // When fetchMedia refuses, there is no overlay to wait for. The hook is cleared at once
    // because it captures the local counter by reference.
    if (!run.started) {
      mainQueue()->setWakeHook(nullptr);
      return run;
    }
    // Exactly one progress bar must be in the window while a scan runs.
    auto overlays = ui::findViews<ProgressBar>(window);
    EXPECT_EQ(overlays.size(), 1u);
    run.overlay = overlays.at(0);
    EXPECT_TRUE(mainQueue()->runUntil(
        [&] { return run.overlay->superview() == nullptr; }, std::chrono::seconds(60)))
        << "the overlay is removed at the end of every scan";
    // The overlay can be removed before the pool thread delivering the result has finished, so the
    // helper waits for the pool before it reads the result.
    ThreadPool::shared().waitUntilIdle();
    mainQueue()->setWakeHook(nullptr);
    run.mainQueuePosts = posts;
    // Taking the lock orders this read after the callback's writes.
    std::lock_guard lock(mutex);
    return run;
  }

  // The listing order of the transfer folder, which the scan keeps.
  std::vector<std::string> listingOrder() {
    std::vector<std::string> names;
    const auto entries = Directories().listTransferFolder();
    for (const auto& entry : *entries) {
      names.push_back(entry.filename().string());
    }
    return names;
  }

  // Takes only the last path component of each record, so results compare by file name alone.
  static std::vector<std::string> fileNames(const std::vector<MediaPtr>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r->path().filename().string());
    return names;
  }

  ScopedHome home;
  std::shared_ptr<ui::Window> window;
  MediaManager manager;
};

TEST_F(MediaManagerTest, EmptyFolderDeliversAnEmptyList) {
  ScanRun run = scan();
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(run.result->empty());
  EXPECT_TRUE(run.completedOffMain);
  // Even with no entries, the scan posts twice.
  EXPECT_EQ(run.mainQueuePosts, 2) << "the second ring's set-up and the removal, no step";
  EXPECT_EQ(run.overlay->secondTitle->text, "Detecting Live Photos");
  EXPECT_EQ(run.overlay->countWhat(), 0);
}

TEST_F(MediaManagerTest, ResultIsPhotosThenVideosReversed) {
  for (auto name : {"a.jpg", "b.png", "c.heic", "d.mp4", "e.m4v", "notes.txt", ".hidden.jpg"}) {
    touch(name);
  }
  fs::create_directory(transfer() / "folder");
  const std::vector<std::string> listed = listingOrder();
  std::vector<std::string> photos, videos;
  for (const auto& n : listed) {
    // A hidden file is classified by its extension like any other.
    if (n == "a.jpg" || n == "b.png" || n == "c.heic" || n == ".hidden.jpg") photos.push_back(n);
    if (n == "d.mp4" || n == "e.m4v") videos.push_back(n);
  }
  // Reversed videos followed by reversed photos is the reverse of photos-then-videos. If the
  // listing is a.jpg, b.png, d.mp4, the expected result is d.mp4, b.png, a.jpg.
  std::vector<std::string> expected(videos.rbegin(), videos.rend());
  expected.insert(expected.end(), photos.rbegin(), photos.rend());

  ScanRun run = scan();
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(fileNames(*run.result), expected);
  // Eight entries (seven files plus the folder) give one post each, and two more posts complete
  // the count. That makes ten in all.
  EXPECT_EQ(run.mainQueuePosts, 8 + 2) << "every entry is counted, media or not";
  EXPECT_DOUBLE_EQ(run.overlay->percentOne->strokeEnd, 1);
  // The two videos are d.mp4 and e.m4v.
  EXPECT_EQ(run.overlay->countWhat(), 2) << "the second ring counts the videos";
  EXPECT_EQ(run.overlay->counter(), 0) << "no pair was found";
  for (const auto& record : *run.result) {
    EXPECT_EQ(record->thumbnailStatus(), ThumbnailStatus::notRequested);
    EXPECT_EQ(record->tagFetched(), false);
  }
}

// Pairs whose halves both lack a content identifier: the name rule alone decides.
TEST_F(MediaManagerTest, PairsByExactNameAndMovExtension) {
  // lives counts Live records, and steps is the expected second-ring counter. Each case resets the
  // folder, so the cases cannot see each other's files.
  const struct {
    std::vector<std::string> files;
    int lives;
    int steps;  // second-ring steps
    std::vector<std::string> unpaired;
  } kCases[] = {
      {{"IMG_2.JPG", "IMG_2.MOV", "notes.txt"}, 1, 1, {}},
      {{"IMG_4.HEIC", "IMG_4.MP4"}, 0, 0, {"IMG_4.HEIC", "IMG_4.MP4"}},
      {{"IMG_6.JPG", "img_6.mov"}, 0, 0, {"IMG_6.JPG", "img_6.mov"}},
      {{"IMG_5.JPG", "IMG_5.HEIC", "IMG_5.MOV"}, 2, 2, {}},
      {{"Caf\u00e9.JPG", "Cafe\u0301.MOV"}, 1, 1, {}},  // NFC and NFD spellings of one name
      {{"IMG_7.JPG", "IMG_7.mov", "IMG_8.MOV"}, 1, 1, {"IMG_8.MOV"}},
  };
  // The cases show the pairing rules. The base name must match exactly, with case kept (IMG_6 and
  // img_6 do not pair). The extension match is case-insensitive but only "mov" qualifies. Two
  // photos can each pair with the same movie (IMG_5). NFC and NFD spellings count as one name.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.files.front());
    fs::remove_all(transfer());
    fs::create_directories(transfer());
    for (const auto& f : c.files) touch(f);
    ScanRun run = scan();
    ASSERT_TRUE(run.result.has_value());
    int lives = 0;
    std::vector<std::string> unpaired;
    for (const auto& record : *run.result) {
      if (auto live = std::dynamic_pointer_cast<Live>(record)) {
        ++lives;
        EXPECT_EQ(live->mediaExtension(), "live");
        EXPECT_EQ(lowercasedExtension(live->vidPath()), "mov");
        EXPECT_EQ(live->thumbnailPath(), std::nullopt);
      } else {
        unpaired.push_back(record->path().filename().string());
      }
    }
    // Both lists are sorted so that the check ignores result order.
    std::sort(unpaired.begin(), unpaired.end());
    auto expectedUnpaired = c.unpaired;
    std::sort(expectedUnpaired.begin(), expectedUnpaired.end());
    EXPECT_EQ(lives, c.lives);
    EXPECT_EQ(unpaired, expectedUnpaired);
    EXPECT_EQ(run.overlay->counter(), c.steps);
    // The expected count is one post per file, two fixed posts, and one per join. For IMG_2 that
    // is 3 + 2 + 1 = 6.
    EXPECT_EQ(run.mainQueuePosts, static_cast<int>(c.files.size()) + 2 + c.steps);
  }
}

// The joined record keeps the photo's name, path and creation date and holds the movie as vidPath.
// Neither half stays in the result as a separate record.
TEST_F(MediaManagerTest, LiveRecordTakesThePhotosIdentityAndTheJoinedHalvesGo) {
  touch("IMG_1.HEIC");
  touch("IMG_1.MOV");
  ScanRun run = scan();
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.result->size(), 1u);
  auto live = std::dynamic_pointer_cast<Live>(run.result->front());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->name(), "IMG_1");
  EXPECT_EQ(live->path(), transfer() / "IMG_1.HEIC");
  EXPECT_EQ(live->vidPath(), transfer() / "IMG_1.MOV");
  EXPECT_EQ(live->creationDate(), *Directories().fileCreationDate(transfer() / "IMG_1.HEIC"));
  EXPECT_DOUBLE_EQ(run.overlay->percentTwo->strokeEnd, 1);
}

TEST_F(MediaManagerTest, SyncInterruptedBeforeTheFirstEntryDeliversNothing) {
  touch("a.jpg");
  touch("b.mov");
  // Setting the flag before the scan starts means fetchMedia still starts and the overlay is still
  // removed, but the callback never runs.
  syncInterrupted = true;
  ScanRun run = scan();
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.result.has_value());
  EXPECT_EQ(run.overlay->percentOne->strokeEnd, 0) << "no entry was examined";
}

// A regular file stands where the transfer folder should be, so listing fails. fetchMedia returns
// false, shows no overlay, and never calls back, even after the pool drains.
TEST_F(MediaManagerTest, UnlistableFolderShowsNothingAndNeverCompletes) {
  fs::remove_all(transfer());
  writeFile(transfer(), "a file where the folder should be");
  bool called = false;
  EXPECT_FALSE(manager.fetchMedia([&](std::vector<MediaPtr>) { called = true; }));
  EXPECT_TRUE(ui::findViews<ProgressBar>(window).empty());
  ThreadPool::shared().waitUntilIdle();
  EXPECT_FALSE(called);
}

class SortMediaTest : public MediaManagerTest {
 protected:
  // Builds records directly under a fake folder, with a date a chosen number of seconds after
  // Date{}, so that only name and date drive the sort.
  MediaPtr photo(const std::string& name, int secondsAfterEpoch) {
    return std::make_shared<Photo>(std::nullopt, fs::path("/t") / (name + ".jpg"),
                                   Date{} + std::chrono::seconds(secondsAfterEpoch), false, false);
  }
  static std::vector<std::string> names(const std::vector<MediaPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->name());
    return out;
  }
};

TEST_F(SortMediaTest, NameOrderIsLowerCasedScalarOrderAndStable) {
  // A stored 0 selects name order.
  MediasDefaults().setInteger(0, "SortMedias");
  const struct {
    std::vector<std::string> input;
    std::vector<std::string> expected;
  } kCases[] = {
      {{"b", "A", "c"}, {"A", "b", "c"}},
      {{"IMG_9", "IMG_10"}, {"IMG_10", "IMG_9"}},  // no numeric awareness
      {{"x", "X", "x"}, {"x", "X", "x"}},          // equal keys keep their order
      {{"\u00c9t\u00e9", "Ete", "e\u0301t\u00e9"}, {"Ete", "\u00c9t\u00e9", "e\u0301t\u00e9"}},
      {{"\u03a3\u0391", "\u03b1"}, {"\u03b1", "\u03a3\u0391"}},  // Greek lower-cases fully
  };
  for (const auto& c : kCases) {
    std::vector<MediaPtr> records;
    for (std::size_t i = 0; i < c.input.size(); ++i) records.push_back(photo(c.input[i], 0));
    std::vector<MediaPtr> original = records;
    std::vector<MediaPtr> sorted = manager.sortMedia(records);
    EXPECT_EQ(names(sorted), c.expected);
    // For the duplicate-key case, pointer identity proves that equal keys kept their places, not
    // just their names.
    if (c.input[0] == "x") {
      EXPECT_EQ(sorted[0], original[0]);
      EXPECT_EQ(sorted[1], original[1]);
      EXPECT_EQ(sorted[2], original[2]);
    }
  }
}

// No stored value, 1 and 7 all give ascending date order. same1 and same2 share a date and keep
// their input order.
TEST_F(SortMediaTest, EveryOtherStoredValueIsTheDateOrder) {
  for (std::optional<std::int64_t> stored : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1),
                                             std::optional<std::int64_t>(7)}) {
    // The absent case runs first because values written in later iterations persist in the same
    // home folder.
    if (stored) MediasDefaults().setInteger(*stored, "SortMedias");
    std::vector<MediaPtr> records = {photo("b", 30), photo("a", 10), photo("same1", 20),
                                     photo("same2", 20)};
    EXPECT_EQ(names(manager.sortMedia(records)),
              (std::vector<std::string>{"a", "same1", "same2", "b"}));
  }
}

}  // namespace
}  // namespace ferrypic
