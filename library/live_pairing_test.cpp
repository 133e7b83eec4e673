// Live Photo pairing on real files carrying (or lacking) content identifiers.

#include "library/live_pairing.h"

#include <gtest/gtest.h>

#include "library/media_type.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_interrupted.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ImageFixture;
using testing::MovieFixture;
using testing::TempDir;

// Two distinct identifiers: cases use one for both halves to agree, or both to disagree.
const std::string kIdX = "1C0E5A56-2C2F-4B0B-8E61-2E8B2C4A9F01";
const std::string kIdY = "7D7A3F10-0B7C-4C38-9C9B-6A1F5E2D3B42";

// One file to create. An empty `id` writes no identifier, so such a file pairs only with a partner
// that has none either.
struct FileSpec {
  std::string name;
  std::optional<std::string> id;  // content identifier, if any
  bool makerNote = false;         // an Apple maker note even without identifier
};

// Picks the fixture from the lowercased extension: `mov` and `mp4` become movies; `heic` and `png`
// get their own writer; any other extension becomes a JPEG. `makerNote` reaches images only.
Status make(const fs::path& path, const FileSpec& wanted) {
  const std::string ext = lowercasedExtension(path);
  if (ext == "mov" || ext == "mp4") {
    MovieFixture movie;
    movie.contentIdentifier = wanted.id;
    return testing::makeMovie(path, movie);
  }
  ImageFixture image;
  image.contentIdentifier = wanted.id;
  image.makerNote = wanted.makerNote;
  if (ext == "heic") return testing::makeHeic(path, image);
  if (ext == "png") return testing::makePng(path, image);
  return testing::makeJpeg(path, image);
}

class LivePairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // syncInterrupted is a global that pairLivePhoto reads and one test sets to true, so it is
    // cleared before and after each test.
    syncInterrupted = false;
    mainQueue()->runUntilIdle();
  }
  void TearDown() override {
    syncInterrupted = false;
    mainQueue()->discardAll();
  }

  // Makes the files, then pairs every video against the photos as one scan does.
  std::shared_ptr<PairingScan> pair(const std::vector<FileSpec>& files) {
    auto scan = std::make_shared<PairingScan>();
    scan->overlay = std::make_shared<ProgressBar>(ui::Rect{});
    videos.clear();
    for (const auto& wanted : files) {
      const fs::path path = dir / wanted.name;
      EXPECT_TRUE(make(path, wanted).ok()) << wanted.name;
      // Anything not classified as a photo is taken as a video, so `mp4` files land in `videos`
      // and are turned away by the extension test inside pairLivePhoto.
      if (MediaType(path).classify() == MediaClass::photo) {
        // The constructor with a known date is used, so no creation date is read from the file.
        scan->photos.push_back(std::make_shared<Photo>(std::nullopt, path, Date{}, false, false));
      } else {
        videos.push_back(std::make_shared<Video>(std::nullopt, path, Date{}, std::nullopt, false,
                                                 false));
      }
    }
    scan->indexPhotos();
    // The second ring's total is the number of videos, as in scanPass; `counter()` then counts
    // joins.
    scan->overlay->setCountWhat(static_cast<double>(videos.size()));
    // Pairing runs one video after another on this thread, so results are in a fixed order.
    for (const auto& video : videos) pairLivePhoto(video, *scan);
    return scan;
  }

  TempDir dir;
  std::vector<std::shared_ptr<Video>> videos;
};

TEST_F(LivePairingTest, JoinsWhenIdentifiersAgree) {
  const struct {
    const char* description;
    std::vector<FileSpec> files;
    std::size_t lives;
  } kCases[] = {
      {"HEIC and MOV with one identifier", {{"IMG_0001.HEIC", kIdX}, {"IMG_0001.MOV", kIdX}}, 1},
      {"JPEG and MOV with one identifier", {{"IMG_0001.JPG", kIdX}, {"IMG_0001.MOV", kIdX}}, 1},
      {"PNG and MOV with one identifier", {{"IMG_0001.PNG", kIdX}, {"IMG_0001.MOV", kIdX}}, 1},
      {"different identifiers", {{"IMG_0001.HEIC", kIdX}, {"IMG_0001.MOV", kIdY}}, 0},
      {"neither has an identifier", {{"IMG_0002.JPG"}, {"IMG_0002.MOV"}}, 1},
      {"maker note without identifier", {{"IMG_0002.JPG", {}, true}, {"IMG_0002.MOV"}}, 1},
      {"only the photo has one", {{"IMG_0003.JPG", kIdX}, {"IMG_0003.MOV"}}, 0},
      {"only the movie has one", {{"IMG_0003.JPG"}, {"IMG_0003.MOV", kIdX}}, 0},
      {"an MP4 never joins", {{"IMG_0004.HEIC", kIdX}, {"IMG_0004.MP4", kIdX}}, 0},
      {"names differ in case", {{"IMG_0001.HEIC", kIdX}, {"img_0001.mov", kIdX}}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    auto scan = pair(c.files);
    // Every case has exactly one photo and one video, so `photos[0]` and `videos[0]` exist and the
    // ring counts 0 or 1.
    ASSERT_EQ(scan->lives.size(), c.lives);
    EXPECT_EQ(scan->overlay->counter(), static_cast<double>(c.lives));
    const bool joined = c.lives == 1;
    EXPECT_EQ(scan->photos[0]->remove(), joined);
    EXPECT_EQ(videos[0]->remove(), joined);
    if (joined) {
      const auto& live = scan->lives[0];
      // The Live record reuses the photo's mediaId and path and takes the movie's path as vidPath.
      EXPECT_EQ(live->mediaId(), scan->photos[0]->mediaId());
      EXPECT_EQ(live->path(), scan->photos[0]->path());
      EXPECT_EQ(live->vidPath(), videos[0]->path());
      EXPECT_EQ(live->tagFetched(), false);
    }
    // Cases reuse names such as IMG_0001, so the folder is emptied between them.
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
  }
}

TEST_F(LivePairingTest, OneMovieJoinsEveryPhotoOfItsName) {
  // No file has an identifier, so the movie agrees with both the JPEG and the HEIC. The loop does
  // not stop at a join, which gives two records, and the counter reaches 2 against a total of 1.
  auto scan = pair({{"IMG_0005.JPG"}, {"IMG_0005.HEIC"}, {"IMG_0005.MOV"}});
  ASSERT_EQ(scan->lives.size(), 2u);
  EXPECT_EQ(scan->lives[0]->vidPath(), scan->lives[1]->vidPath());
  EXPECT_EQ(scan->overlay->counter(), 2);
  EXPECT_EQ(scan->overlay->countWhat(), 1) << "the ring may pass its total";
}

TEST_F(LivePairingTest, InterruptedJoinIsKeptButNotCounted) {
  syncInterrupted = true;
  // The flag is set before pairing. After its first join, the single operation returns: JPEG at
  // index 0 joins, HEIC at index 1 stays unmarked, and no step is made.
  auto scan = pair({{"IMG_0006.JPG", kIdX}, {"IMG_0006.HEIC", kIdX}, {"IMG_0006.MOV", kIdX}});
  ASSERT_EQ(scan->lives.size(), 1u) << "the operation ends after its first join";
  EXPECT_EQ(scan->photos[0]->remove(), true);
  EXPECT_EQ(scan->photos[1]->remove(), false);
  EXPECT_EQ(videos[0]->remove(), true);
  EXPECT_EQ(scan->overlay->counter(), 0);
}

// A damaged half has no identifier: it pairs only with a partner that has none either, and the
// pass always goes on.
TEST_F(LivePairingTest, TruncatedFilesSimplyHaveNoIdentifier) {
  // The first pass joins both pairs, as each half carries kIdX; marks and `lives` are reset below
  // before the second pass.
  auto scan = pair({{"IMG_0007.HEIC", kIdX}, {"IMG_0007.MOV", kIdX}, {"IMG_0008.JPG", kIdX},
                    {"IMG_0008.MOV", kIdX}});
  for (const char* name : {"IMG_0007.MOV", "IMG_0008.JPG"}) {
    const fs::path path = dir / name;
    fs::resize_file(path, 60);  // inside the header that holds the identifier
  }
  for (const auto& photo : scan->photos) photo->setRemove(false);
  for (const auto& video : videos) video->setRemove(false);
  scan->lives.clear();
  // Identifiers are read again on each call, so the shortened files now yield none. IMG_0007 has a
  // photo id against no movie id, IMG_0008 no photo id against a movie id: neither joins.
  for (const auto& video : videos) pairLivePhoto(video, *scan);
  EXPECT_TRUE(scan->lives.empty());
}

}  // namespace
}  // namespace ferrypic
