/*
 * Checks Directories inside a scoped home, capturing every console line in `lines` so each test
 * can assert what was printed. The cases cover where the folders are, resetting the thumbnails
 * folder, listing the transfer folder and removing files, with and without failures.
 */
#include "library/directories.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/console.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ScopedHome;
using testing::writeFile;

class DirectoriesTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  ScopedHome home;
  // Declared after lines, so the sink is destroyed first and never writes into a destroyed vector.
  ScopedConsoleSink sink{[this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(DirectoriesTest, FoldersLiveInTheApplicationHome) {
  Directories directories;
  EXPECT_EQ(directories.transferFolderURL(), home.path() / "Documents");
  EXPECT_EQ(directories.thumbnailsFolderURL(),
            home.path() / "Library" / "Caches" / "thumbnailsFolder");
}

// The first reset prints a line although nothing failed, because removal finds no folder. The
// second reset, with a file inside, prints nothing and empties the folder.
TEST_F(DirectoriesTest, FirstResetSaysTheFolderDidNotExistThenMakesItEmpty) {
  Directories directories;
  directories.resetThumbnailsFolder();
  EXPECT_EQ(lines, std::vector<std::string>{"Folder not exist yet"});
  EXPECT_TRUE(fs::is_directory(directories.thumbnailsFolderURL()));
  EXPECT_TRUE(fs::is_empty(directories.thumbnailsFolderURL()));

  writeFile(directories.thumbnailsFolderURL() / "A.jpg", "x");
  lines.clear();
  Directories().resetThumbnailsFolder();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_empty(directories.thumbnailsFolderURL()));
}

TEST_F(DirectoriesTest, ThumbnailsFolderInTheWayOfAFileIsReplaced) {
  Directories directories;
  // A plain file at the thumbnails path is removed the same way as a folder before the directory
  // is made.
  writeFile(directories.thumbnailsFolderURL(), "not a folder");
  directories.resetThumbnailsFolder();
  EXPECT_TRUE(fs::is_directory(directories.thumbnailsFolderURL()));
}

TEST_F(DirectoriesTest, ListsEveryTopLevelEntry) {
  Directories directories;
  auto empty = directories.listTransferFolder();
  ASSERT_TRUE(empty.has_value()) << "an empty folder is an empty list, not nothing";
  EXPECT_TRUE(empty->empty());

  // A hidden file and a subfolder both count as entries, and the file inside Trip is not listed.
  writeFile(directories.transferFolderURL() / ".DS_Store", "x");
  writeFile(directories.transferFolderURL() / "Trip" / "IMG_1.JPG", "x");
  writeFile(directories.transferFolderURL() / "IMG_2.JPG", "x");
  auto entries = directories.listTransferFolder();
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".DS_Store", "IMG_2.JPG", "Trip"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(DirectoriesTest, UnreadableTransferFolderIsNothingWithOneLine) {
  Directories directories;
  const fs::path transfer = home.path() / "Documents";
  // Replacing Documents with a file makes the listing fail with a Not a directory error, printed
  // as one line.
  fs::remove_all(transfer);
  writeFile(transfer, "a file where the folder should be");
  EXPECT_FALSE(directories.listTransferFolder().has_value());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Not a directory"), std::string::npos) << lines[0];
}

TEST_F(DirectoriesTest, RemovingAMissingFilePrintsTheErrorAndChangesNothing) {
  Directories directories;
  writeFile(directories.transferFolderURL() / "keep.jpg", "x");
  // A failed removal prints the system error and leaves other files alone, and a successful one
  // prints nothing.
  directories.removeFile(directories.transferFolderURL() / "gone.jpg");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(directories.transferFolderURL() / "keep.jpg"));

  directories.removeFile(directories.transferFolderURL() / "keep.jpg");
  EXPECT_FALSE(fs::exists(directories.transferFolderURL() / "keep.jpg"));
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace ferrypic
