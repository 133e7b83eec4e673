// The photo library on real files, a real index and, for the full disk, a real tiny tmpfs.

#include "platform/photos/photo_library.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <set>

#include "platform/photos/testing/media_fixtures.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using testing::makeImage;
using testing::makeMovie;
using testing::readAll;
using testing::ScopedHome;
using testing::TempDir;
using testing::writeFile;

// The names in the library folder itself, the index's private folder aside.
std::set<std::string> folderNames(const fs::path& library) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(library)) {
    // Compares only the final name, so entries inside subfolders never appear, and the set ignores
    // directory order.
    if (entry.path().filename() != ".ferrypic") names.insert(entry.path().filename().string());
  }
  return names;
}

// std::filesystem::is_empty throws when the path is missing, so every caller also requires the
// library to have created its staging folder.
bool stagingEmpty(const fs::path& library) {
  return fs::is_empty(library / ".ferrypic" / "staging");
}

// home_ is declared first, so it is constructed before both temporary folders and destroyed after
// them.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, so a test that changes access cannot affect the next one.
    ASSERT_TRUE(PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::authorized));
  }

  std::shared_ptr<PhotoLibrary> openLibrary(const fs::path& folder) {
    auto library = PhotoLibrary::open(folder);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; the streamed error text is evaluated only when ok() is false.
    EXPECT_TRUE(library.ok()) << library.error().localizedDescription;
    // On failure this returns nullptr; the full-disk test checks for that before using the result.
    return library.ok() ? *library : nullptr;
  }

  std::vector<LibraryItem> itemsOf(PhotoLibrary& library) {
    auto items = library.items();
    EXPECT_TRUE(items.ok());
    // An empty list on failure lets size assertions fail plainly, and the failed read has already
    // been recorded.
    return items.ok() ? *items : std::vector<LibraryItem>{};
  }

  // A change holding a single image request, run to completion; the Status reports whether the
  // whole change was accepted.
  Status saveImage(PhotoLibrary& library, const fs::path& file) {
    return library.performChangesAndWait(
        [&](PhotoLibraryChange& change) { change.creationRequestForAssetFromImageAtFileURL(file); });
  }

  ScopedHome home_;
  TempDir source_;
  TempDir libraryDir_;
  // This works only because libraryDir_ is declared above it: members initialise in declaration
  // order.
  fs::path folder_ = libraryDir_ / "Camera Roll";
};

TEST_F(PhotoLibraryTest, LivePhotoIsOneItemOfTwoFilesUnderOneFreeBaseName) {
  auto library = openLibrary(folder_);
  // Someone else's movie already holds the plain name: both halves move on to " (1)".
  writeFile(folder_ / "IMG_0001.MOV", "not ours");
  makeImage(source_ / "IMG_0001.JPG", "still");
  makeMovie(source_ / "IMG_0001.MOV", "movie");

  // Both resources go into one creation request, which is what makes them a single Live Photo
  // item.
  Status saved = library->performChangesAndWait([&](PhotoLibraryChange& change) {
    AssetCreationRequest& request = change.creationRequestForAsset();
    request.addResourceWithType(AssetResourceType::photo, source_ / "IMG_0001.JPG");
    request.addResourceWithType(AssetResourceType::pairedVideo, source_ / "IMG_0001.MOV");
  });
  ASSERT_TRUE(saved.ok()) << saved.error().localizedDescription;

  auto items = itemsOf(*library);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, AssetKind::livePhoto);
  // The still also takes " (1)", even though IMG_0001.JPG was free, because both halves share one
  // base name; the still is listed first.
  EXPECT_EQ(items[0].files, (std::vector<std::string>{"IMG_0001 (1).JPG", "IMG_0001 (1).MOV"}));
  EXPECT_EQ(readAll(folder_ / "IMG_0001 (1).JPG"), readAll(source_ / "IMG_0001.JPG"));
  EXPECT_EQ(readAll(folder_ / "IMG_0001 (1).MOV"), readAll(source_ / "IMG_0001.MOV"));
  // The foreign movie is neither replaced nor listed as an item.
  EXPECT_EQ(readAll(folder_ / "IMG_0001.MOV"), "not ours");
  EXPECT_TRUE(stagingEmpty(folder_));
}

TEST_F(PhotoLibraryTest, SameNamesGetNumbersAndNeverReplaceAFile) {
  auto library = openLibrary(folder_);
  // Each copy lives in its own subfolder because one folder cannot hold three files named a.jpg.
  for (int i = 0; i < 3; ++i) {
    fs::path file = source_ / std::to_string(i) / "a.jpg";
    makeImage(file, "copy " + std::to_string(i));
    Status saved = saveImage(*library, file);
    ASSERT_TRUE(saved.ok()) << saved.error().localizedDescription;
  }
  // Saves 0, 1 and 2 land on a.jpg, a (1).jpg and a (2).jpg.
  EXPECT_EQ(folderNames(folder_), (std::set<std::string>{"a.jpg", "a (1).jpg", "a (2).jpg"}));
  // Checking the first and last contents shows that no later save overwrote an earlier file.
  EXPECT_EQ(readAll(folder_ / "a.jpg"), readAll(source_ / "0/a.jpg"));
  EXPECT_EQ(readAll(folder_ / "a (2).jpg"), readAll(source_ / "2/a.jpg"));
}

TEST_F(PhotoLibraryTest, SameFileSystemLinksAndOtherFileSystemCopies) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  // The process id keeps concurrent runs apart; makeImage creates the folder through writeBytes.
  fs::path shm = fs::path("/dev/shm") / ("ferrypic-test-" + std::to_string(::getpid()));
  const struct {
    const char* description;
    fs::path source;
    bool sameInode;
  } kCases[] = {{"same file system", source_ / "same.jpg", true},
                {"across file systems", shm / "other.jpg", false}};
  auto library = openLibrary(folder_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    makeImage(c.source, c.description, 300000);
    ASSERT_TRUE(saveImage(*library, c.source).ok());
    fs::path placed = folder_ / c.source.filename();
    struct stat from {}, to {};
    ASSERT_EQ(::stat(c.source.c_str(), &from), 0);
    ASSERT_EQ(::stat(placed.c_str(), &to), 0);
    // Inode numbers are unique only within one device, so a hard link is recognised by matching
    // both; a copy across file systems differs at least in st_dev.
    EXPECT_EQ(from.st_ino == to.st_ino && from.st_dev == to.st_dev, c.sameInode);
    EXPECT_EQ(readAll(placed), readAll(c.source));
  }
  fs::remove_all(shm);
}

TEST_F(PhotoLibraryTest, RefusedChangesLeaveFolderIndexAndSourcesAsTheyWere) {
  makeImage(source_ / "good.jpg", "good");
  makeMovie(source_ / "good.mov", "good");
  writeFile(source_ / "garbage.jpg", "this is no image at all");
  // Twenty bytes of a real JPEG: it starts like an image but ends inside its header.
  writeFile(source_ / "cut.jpg", readAll(source_ / "good.jpg").substr(0, 20));
  testing::makeSoundOnlyMovie(source_ / "sound.mov");
  writeFile(source_ / "text.mov", "this is no movie");
  // JPEG bytes under a .mov name, for a Live Photo whose movie half is really a still.
  fs::copy_file(source_ / "good.jpg", source_ / "still.mov");

  using Build = std::function<void(PhotoLibraryChange&, const fs::path&)>;
  // Each helper captures only file names and receives the source folder later, so each table entry
  // stays a short expression.
  auto image = [](const char* name) -> Build {
    return [name](PhotoLibraryChange& c, const fs::path& s) {
      c.creationRequestForAssetFromImageAtFileURL(s / name);
    };
  };
  auto video = [](const char* name) -> Build {
    return [name](PhotoLibraryChange& c, const fs::path& s) {
      c.creationRequestForAssetFromVideoAtFileURL(s / name);
    };
  };
  auto live = [](const char* still, const char* movie) -> Build {
    return [still, movie](PhotoLibraryChange& c, const fs::path& s) {
      AssetCreationRequest& request = c.creationRequestForAsset();
      request.addResourceWithType(AssetResourceType::photo, s / still);
      request.addResourceWithType(AssetResourceType::pairedVideo, s / movie);
    };
  };
  // Two photo resources in one request make neither an image, a video nor a still-and-movie pair.
  Build twoPhotos = [](PhotoLibraryChange& c, const fs::path& s) {
    AssetCreationRequest& request = c.creationRequestForAsset();
    request.addResourceWithType(AssetResourceType::photo, s / "good.jpg");
    request.addResourceWithType(AssetResourceType::photo, s / "good.jpg");
  };
  const struct {
    const char* description;
    std::vector<Build> requests;
    const char* errorText;
    // Defaults to authorized, so only the last two cases name an access level.
    AuthorizationStatus access = AuthorizationStatus::authorized;
  } kCases[] = {
      {"image that is no image", {image("garbage.jpg")}, "\"garbage.jpg\" is not an image"},
      {"image cut inside its header", {image("cut.jpg")}, "\"cut.jpg\" is not an image"},
      {"movie with sound only", {video("sound.mov")}, "\"sound.mov\" has no video stream"},
      {"movie that is text", {video("text.mov")}, "\"text.mov\" is not a movie"},
      {"missing file", {image("gone.jpg")}, "\"gone.jpg\" does not exist"},
      {"Live Photo with a bad movie", {live("good.jpg", "sound.mov")}, "no video stream"},
      {"good item beside a bad one", {image("good.jpg"), image("garbage.jpg")}, "garbage.jpg"},
      {"Live Photo whose movie is a still", {live("good.jpg", "still.mov")}, "it is an image"},
      {"Live Photo halves of one extension", {live("good.jpg", "good.jpg")}, "different extensions"},
      {"two photos in one item", {twoPhotos}, "must be an image, a video"},
      {"denied", {image("good.jpg")}, "not allowed", AuthorizationStatus::denied},
      {"not yet asked", {image("good.jpg")}, "not allowed", AuthorizationStatus::notDetermined},
  };
  auto library = openLibrary(folder_);
  // Every source file created above; gone.jpg is never created, for the missing-file case.
  std::set<std::string> sources = {"good.jpg", "good.mov", "garbage.jpg", "cut.jpg", "sound.mov",
                                    "text.mov", "still.mov"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    PhotoLibraryAuthorization().setAuthorizationStatus(c.access);
    Status status = library->performChangesAndWait([&](PhotoLibraryChange& change) {
      // All requests of a case go into one change, so the case with a good item beside a bad one
      // checks that the good image is refused along with its neighbour.
      for (const Build& build : c.requests) build(change, source_.path());
    });
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().localizedDescription.find(c.errorText), std::string::npos)
        << status.error().localizedDescription;
    // These checks run after every case, so a file left by any refusal would also fail each later
    // case.
    EXPECT_TRUE(folderNames(folder_).empty());
    EXPECT_TRUE(stagingEmpty(folder_));
    EXPECT_TRUE(itemsOf(*library).empty());
    EXPECT_EQ(folderNames(source_.path()), sources);
  }
  // After the twelve refusals, limited access is granted to show that the same library object
  // still saves.
  PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::limited);
  EXPECT_TRUE(saveImage(*library, source_ / "good.jpg").ok()) << "the library still works";
}

TEST_F(PhotoLibraryTest, OpeningClearsLeftoversAndForgetsFilesRemovedBehindItsBack) {
  makeImage(source_ / "kept.jpg", "kept");
  makeImage(source_ / "removed.jpg", "removed");
  {
    // Scoped so the first library object is released before the folder is changed behind its back.
    auto library = openLibrary(folder_);
    ASSERT_TRUE(saveImage(*library, source_ / "kept.jpg").ok());
    ASSERT_TRUE(saveImage(*library, source_ / "removed.jpg").ok());
  }
  fs::remove(folder_ / "removed.jpg");
  writeFile(folder_ / ".ferrypic/staging/123.4", "half a copy");
  writeFile(folder_ / "users-own.jpg", "a file the library never placed");

  auto library = openLibrary(folder_);
  auto items = itemsOf(*library);
  ASSERT_EQ(items.size(), 1u);
  // The entry whose file was deleted is dropped, and users-own.jpg is not adopted as an item.
  EXPECT_EQ(items[0].files, std::vector<std::string>{"kept.jpg"});
  EXPECT_TRUE(stagingEmpty(folder_));
  // Opening leaves the folder itself alone: the user's file stays, and only staging is emptied.
  EXPECT_EQ(folderNames(folder_), (std::set<std::string>{"kept.jpg", "users-own.jpg"}));
}

TEST_F(PhotoLibraryTest, ContentIdentifierComesFromTheReaderGivenAtOpening) {
  PhotoLibrary::Options options;
  // Returns an id only for Live Photos, built from the size of the file it is given.
  options.contentIdentifier = [](const fs::path& file, AssetKind kind) -> std::optional<std::string> {
    if (kind != AssetKind::livePhoto) return std::nullopt;
    return "id-of-" + std::to_string(fs::file_size(file));
  };
  auto library = PhotoLibrary::open(folder_, options);
  ASSERT_TRUE(library.ok());
  makeImage(source_ / "L.jpg", "still", 1000);
  makeMovie(source_ / "L.mov", "movie");
  makeImage(source_ / "P.jpg", "plain");
  ASSERT_TRUE((*library)
                  ->performChangesAndWait([&](PhotoLibraryChange& change) {
                    AssetCreationRequest& request = change.creationRequestForAsset();
                    request.addResourceWithType(AssetResourceType::photo, source_ / "L.jpg");
                    request.addResourceWithType(AssetResourceType::pairedVideo, source_ / "L.mov");
                    change.creationRequestForAssetFromImageAtFileURL(source_ / "P.jpg");
                  })
                  .ok());
  auto items = itemsOf(**library);
  // Items come back in request order: the Live Photo first, then the plain image.
  ASSERT_EQ(items.size(), 2u);
  // The id is derived from the still's size, so the reader is given the still, or a copy of it,
  // and not the movie.
  EXPECT_EQ(items[0].contentIdentifier, "id-of-" + std::to_string(fs::file_size(source_ / "L.jpg")));
  // An item for which the reader returns nothing has an empty identifier.
  EXPECT_EQ(items[1].contentIdentifier, "");
}

// A library on a 1 MB tmpfs: a 3 MB file cannot fit.
TEST_F(PhotoLibraryTest, FullDiskIsRefusedWithAClearTextAndLeavesNothingBehind) {
  TempDir mountPoint;
  // Mounting needs privileges; without them the test is skipped rather than failed.
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  fs::path folder = mountPoint / "Camera Roll";
  {
    // Scoped so the library is released before the tmpfs is detached.
    auto library = openLibrary(folder);
    ASSERT_TRUE(library);
    // 3 << 20 is 3145728 bytes, three times the size of the 1 MiB mount.
    makeImage(source_ / "big.jpg", "big", 3 << 20);
    makeImage(source_ / "small.jpg", "small");
    Status status = saveImage(*library, source_ / "big.jpg");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().localizedDescription,
              "There is not enough space in the photo library to save \"big.jpg\".");
    EXPECT_TRUE(folderNames(folder).empty());
    EXPECT_TRUE(stagingEmpty(folder));
    EXPECT_TRUE(fs::exists(source_ / "big.jpg"));
    // This save fits only if the blocks of the failed copy were freed.
    EXPECT_TRUE(saveImage(*library, source_ / "small.jpg").ok()) << "space was given back";
    EXPECT_EQ(folderNames(folder), std::set<std::string>{"small.jpg"});
  }
  ::umount2(mountPoint.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace ferrypic
