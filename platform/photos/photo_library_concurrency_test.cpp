// Two threads, each with its own PhotoLibrary on one folder, saving files of the same names.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "platform/photos/photo_library.h"
#include "platform/photos/testing/media_fixtures.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using testing::readAll;

// Each thread opens its own PhotoLibrary on one folder, so only the exclusive flock on
// .ferrypic/lock, not a per-object mutex, keeps their renames from racing for the same free name.
TEST(PhotoLibraryConcurrencyTest, ConcurrentChangesNeverReplaceAFile) {
  testing::ScopedHome home;
  ASSERT_TRUE(PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::authorized));
  testing::TempDir source;
  testing::TempDir libraryDir;
  const fs::path folder = libraryDir / "Camera Roll";
  testing::writeFile(folder / "IMG.jpg", "a file that was there before");

  constexpr int kThreads = 2;
  constexpr int kSaves = 12;
  // Keyed by bytes, so every source must differ: the tag, such as "1/7 still", makes each file
  // unique.
  std::map<std::string, std::string> expected;  // contents -> what it is
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSaves; ++i) {
      fs::path dir = source / std::to_string(t) / std::to_string(i);
      std::string tag = std::to_string(t) + "/" + std::to_string(i);
      testing::makeImage(dir / "IMG.jpg", tag + " plain");
      testing::makeImage(dir / "LIVE.jpg", tag + " still");
      testing::makeMovie(dir / "LIVE.mov", tag + " movie");
      for (const char* name : {"IMG.jpg", "LIVE.jpg", "LIVE.mov"}) {
        // 2 threads × 12 saves × 3 files gives 72 entries.
        expected[readAll(dir / name)] = tag + "/" + name;
      }
    }
  }

  std::vector<std::thread> threads;
  // Each thread touches only its own slot, so the counters need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto library = PhotoLibrary::open(folder);
      if (!library) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kSaves; ++i) {
        fs::path dir = source / std::to_string(t) / std::to_string(i);
        // A change of two requests, a plain image and a Live Photo, commits both or neither.
        Status status = (*library)->performChangesAndWait([&](PhotoLibraryChange& change) {
          change.creationRequestForAssetFromImageAtFileURL(dir / "IMG.jpg");
          AssetCreationRequest& live = change.creationRequestForAsset();
          live.addResourceWithType(AssetResourceType::photo, dir / "LIVE.jpg");
          live.addResourceWithType(AssetResourceType::pairedVideo, dir / "LIVE.mov");
        });
        if (!status) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

  // A fresh open runs recovery first; it must find nothing of these changes to remove.
  auto library = PhotoLibrary::open(folder);
  ASSERT_TRUE(library.ok());
  auto items = (*library)->items();
  ASSERT_TRUE(items.ok());
  // Two items per save: 2 × 2 × 12 = 48.
  EXPECT_EQ(items->size(), static_cast<std::size_t>(2 * kThreads * kSaves));
  std::set<std::string> seen;
  for (const LibraryItem& item : *items) {
    if (item.kind == AssetKind::livePhoto) {
      ASSERT_EQ(item.files.size(), 2u);
      // The halves of a Live Photo keep one stem even when numbered, such as "LIVE (3).jpg" and
      // "LIVE (3).mov".
      EXPECT_EQ(fs::path(item.files[0]).stem(), fs::path(item.files[1]).stem());
    }
    for (const std::string& name : item.files) {
      std::string contents = readAll(folder / name);
      ASSERT_TRUE(expected.count(contents)) << name << " holds bytes of no source";
      EXPECT_TRUE(seen.insert(contents).second) << expected[contents] << " placed twice";
    }
  }
  // Equal sizes mean no source file was left out.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(readAll(folder / "IMG.jpg"), "a file that was there before");
}

}  // namespace
}  // namespace ferrypic
