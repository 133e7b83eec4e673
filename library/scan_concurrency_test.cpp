// A whole scan on real threads: many pairing operations at once append, mark and count under one
// lock, and none of it is lost. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "browser/progress_bar.h"
#include "library/media_manager.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/dispatch/queue.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

// Each of the 300 indices gets a JPEG and a MOV under one base name that share a random
// identifier. It also gets a CLIP_ movie with the same identifier but another name. Only the
// same-name movie may join the photo as a live record; the clip must stay a video.
TEST(ScanConcurrencyTest, EveryPairIsJoinedOnceAndCounted) {
  constexpr int kPairs = 300;
  testing::ScopedHome home;
  const fs::path transfer = home.path() / "Documents";
  // 32 bytes easily hold "CLIP_0299.MOV" and its terminator, since i stays below 10000.
  char name[32];
  for (int i = 0; i < kPairs; ++i) {
    std::snprintf(name, sizeof name, "IMG_%04d", i);
    testing::ImageFixture image;
    image.contentIdentifier = Uuid::random().uuidString();
    testing::MovieFixture movie;
    movie.contentIdentifier = image.contentIdentifier;
    ASSERT_TRUE(testing::makeJpeg(transfer / (std::string(name) + ".JPG"), image).ok());
    ASSERT_TRUE(testing::makeMovie(transfer / (std::string(name) + ".MOV"), movie).ok());
    std::snprintf(name, sizeof name, "CLIP_%04d.MOV", i);
    ASSERT_TRUE(testing::makeMovie(transfer / name, movie).ok());  // same identifier, other name
  }

  auto window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
  window->makeKeyAndVisible();
  MediaManager manager;
  // The flag is atomic because the callback that sets it and the runUntil predicate that reads it
  // need not run on the same thread.
  std::atomic<bool> delivered{false};
  std::vector<MediaPtr> result;
  ASSERT_TRUE(manager.fetchMedia([&](std::vector<MediaPtr> records) {
    result = std::move(records);
    delivered = true;
  }));
  auto overlay = ui::findViews<ProgressBar>(window).at(0);
  // Pumps the main queue until the records have arrived and the overlay has left its superview,
  // failing after five minutes.
  ASSERT_TRUE(mainQueue()->runUntil(
      [&] { return delivered.load() && overlay->superview() == nullptr; },
      std::chrono::minutes(5)));
  ui::Window::clearKeyWindow();

  int lives = 0;
  int videos = 0;
  for (const auto& record : result) {
    if (record->kind() == MediaKind::live) ++lives;
    if (record->kind() == MediaKind::video) ++videos;
  }
  EXPECT_EQ(lives, kPairs);
  EXPECT_EQ(videos, kPairs) << "the look-alike movies stay alone";
  // 300 live records plus 300 lone videos make 600. The overlay counts 300 joined pairs out of 600
  // items, so its label reads 300/600 = "50 %".
  EXPECT_EQ(result.size(), 2u * kPairs);
  EXPECT_EQ(overlay->counter(), kPairs);
  EXPECT_EQ(overlay->countWhat(), 2 * kPairs);
  EXPECT_EQ(overlay->percentLabel->text, "50 %");
}

}  // namespace
}  // namespace ferrypic
