// Saving records into a real photo library folder, and deleting them from the transfer folder.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "browser/progress_bar.h"
#include "library/media_manager.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/core/console.h"
#include "platform/dispatch/queue.h"
#include "platform/files/home.h"
#include "platform/photos/authorization.h"
#include "platform/photos/photo_library.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ScopedHome;
using testing::writeFile;

// Each test points the photo library at a Camera Roll folder inside a scoped home and grants
// access before anything is saved. The key window gives the save's progress card somewhere to
// appear.
class CameraRollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setPhotoLibraryOverride(home.path() / "Camera Roll");
    ASSERT_TRUE(PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::authorized));
    window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
    window->makeKeyAndVisible();
    // Drains anything the set-up posted before the test body starts.
    mainQueue()->runUntilIdle();
  }
  void TearDown() override { ui::Window::clearKeyWindow(); }

  // Media for a test are written into Documents under the scoped home, the folder that saving
  // removes them from.
  fs::path transfer(const std::string& name) const { return home.path() / "Documents" / name; }

  MediaPtr photo(const std::string& name) {
    EXPECT_TRUE(testing::makeJpeg(transfer(name)).ok());
    return std::make_shared<Photo>(std::nullopt, transfer(name), Date{}, false, false);
  }
  // Image and movie carry one random content identifier, the link between the two files of a live
  // record.
  MediaPtr live(const std::string& base) {
    testing::ImageFixture image;
    image.contentIdentifier = Uuid::random().uuidString();
    testing::MovieFixture movie;
    movie.contentIdentifier = image.contentIdentifier;
    EXPECT_TRUE(testing::makeHeic(transfer(base + ".HEIC"), image).ok());
    EXPECT_TRUE(testing::makeMovie(transfer(base + ".MOV"), movie).ok());
    return std::make_shared<Live>(Uuid::random(), base, Date{}, std::nullopt,
                                  transfer(base + ".HEIC"), transfer(base + ".MOV"), false);
  }

  struct SaveRun {
    int completions = 0;
    std::vector<SaveResult> results;
    std::shared_ptr<ProgressBar> card;
  };
  SaveRun save(std::vector<MediaPtr> records) {
    SaveRun run;
    std::mutex mutex;
    // The completion is counted and stored under a mutex, since it may run on another thread than
    // the test.
    manager.saveToCameraRoll(std::move(records), [&](std::vector<SaveResult> results) {
      std::lock_guard lock(mutex);
      ++run.completions;
      run.results = std::move(results);
    });
    // The card must already be in the window when the call returns, before any queue is drained.
    auto cards = ui::findViews<ProgressBar>(window);
    EXPECT_EQ(cards.size(), 1u);
    run.card = cards.at(0);
    EXPECT_EQ(run.card->firstTitle->text, "Saving to Camera Roll");
    // Draining the main queue until the card leaves the window, for at most 60 seconds, and then
    // waiting for the thread pool lets the save and its completion finish before the results are
    // read.
    EXPECT_TRUE(mainQueue()->runUntil([&] { return run.card->superview() == nullptr; },
                                      std::chrono::seconds(60)));
    ThreadPool::shared().waitUntilIdle();
    std::lock_guard lock(mutex);
    return run;
  }

  std::vector<LibraryItem> libraryItems() {
    auto library = PhotoLibrary::sharedPhotoLibrary();
    EXPECT_TRUE(library.ok());
    auto items = (*library)->items();
    EXPECT_TRUE(items.ok());
    return items.ok() ? *items : std::vector<LibraryItem>{};
  }

  ScopedHome home;
  std::shared_ptr<ui::Window> window;
  MediaManager manager;
};

// A live record saves as one library item holding both files, and both copies leave the transfer
// folder.
TEST_F(CameraRollTest, LiveRecordBecomesOneItemOfTwoFilesAndLeavesNothingBehind) {
  MediaPtr record = live("IMG_0001");
  SaveRun run = save({record});
  EXPECT_EQ(run.completions, 1);
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_TRUE(run.results[0].saved) << run.results[0].error;
  EXPECT_FALSE(fs::exists(transfer("IMG_0001.HEIC")));
  EXPECT_FALSE(fs::exists(transfer("IMG_0001.MOV")));
  auto items = libraryItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, AssetKind::livePhoto);
  EXPECT_EQ(items[0].files, (std::vector<std::string>{"IMG_0001.HEIC", "IMG_0001.MOV"}));
  EXPECT_EQ(run.card->percentLabel->text, "100 %");
}

// Three records: one whose file is not a JPEG, one good, and one whose file was never written.
// Each failure prints a console line, only the refused file stays on disk, and the results keep
// the input order.
TEST_F(CameraRollTest, RefusedFileStaysAndTheLoopGoesOn) {
  MediaPtr bad = std::make_shared<Photo>(std::nullopt, transfer("broken.jpg"), Date{}, false, false);
  writeFile(transfer("broken.jpg"), "this is not a JPEG");
  MediaPtr good = photo("good.jpg");
  MediaPtr missing =
      std::make_shared<Photo>(std::nullopt, transfer("gone.jpg"), Date{}, false, false);
  std::vector<std::string> lines;
  SaveRun run;
  {
    ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
    run = save({bad, good, missing});
  }
  EXPECT_EQ(run.completions, 1);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_FALSE(run.results[0].saved);
  EXPECT_FALSE(run.results[0].error.empty());
  EXPECT_TRUE(run.results[1].saved) << run.results[1].error;
  EXPECT_FALSE(run.results[2].saved);
  EXPECT_EQ(run.results[1].record, good);
  EXPECT_TRUE(fs::exists(transfer("broken.jpg")));
  EXPECT_FALSE(fs::exists(transfer("good.jpg")));
  EXPECT_EQ(lines.size(), 2u) << "one console line per refusal";
  EXPECT_EQ(run.card->percentLabel->text, "100 %");
  EXPECT_EQ(libraryItems().size(), 1u);
}

TEST_F(CameraRollTest, WithoutAuthorisationNothingIsSavedOrRemoved) {
  // Denial overrides the grant from SetUp, and the quiet sink swallows whatever is printed.
  ASSERT_TRUE(PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::denied));
  MediaPtr record = photo("a.jpg");
  ScopedConsoleSink quiet([](const std::string&) {});
  SaveRun run = save({record});
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_FALSE(run.results[0].saved);
  EXPECT_TRUE(fs::exists(transfer("a.jpg")));
}

// Even with nothing to save, the card appears and is removed, and the completion runs once with no
// results.
TEST_F(CameraRollTest, EmptyListStillCompletesOnceAndRemovesTheCard) {
  SaveRun run = save({});
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.results.empty());
  EXPECT_EQ(run.card->countWhat(), 0);
  EXPECT_TRUE(libraryItems().empty());
}

// Stands in for the list screen: it hands out the list and selection, and counts how often the
// list is replaced.
class ListScreen : public MediaListScreen {
 public:
  std::vector<MediaPtr> mediaArray() const override { return list; }
  void setMediaArray(std::vector<MediaPtr> records) override {
    list = std::move(records);
    ++assignments;
  }
  std::vector<Uuid> selectedMediaIds() const override { return selected; }
  std::vector<MediaPtr> list;
  std::vector<Uuid> selected;
  int assignments = 0;
};

TEST_F(CameraRollTest, DeleteRemovesBothFilesOfALiveRecordAndKeepsTheOthersInOrder) {
  auto a = std::make_shared<Photo>(std::nullopt, transfer("a.jpg"), Date{}, false, false);
  auto b = std::make_shared<Live>(Uuid::random(), "b", Date{}, std::nullopt, transfer("b.JPG"),
                                  transfer("b.MOV"), false);
  auto c = std::make_shared<Video>(std::nullopt, transfer("c.mov"), Date{}, std::nullopt, false,
                                   false);
  auto d = std::make_shared<Photo>(std::nullopt, transfer("d.png"), Date{}, false, false);
  for (const char* name : {"a.jpg", "b.JPG", "b.MOV", "c.mov"}) writeFile(transfer(name), "x");
  // d.png is already gone: its record is still dropped.
  ListScreen screen;
  screen.list = {a, b, c, d};
  screen.selected = {b->mediaId(), d->mediaId()};
  std::vector<std::string> lines;
  {
    ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
    // Deletes b and d. Both of b's files go, d's missing file prints one line naming it, and the
    // list is set once to the remaining records in their old order.
    manager.deleteMedia({b, d}, manager, screen);
  }
  EXPECT_FALSE(fs::exists(transfer("b.JPG")));
  EXPECT_FALSE(fs::exists(transfer("b.MOV")));
  EXPECT_TRUE(fs::exists(transfer("a.jpg")));
  EXPECT_EQ(screen.list, (std::vector<MediaPtr>{a, c}));
  EXPECT_EQ(screen.assignments, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("d.png"), std::string::npos);
}

}  // namespace
}  // namespace ferrypic
