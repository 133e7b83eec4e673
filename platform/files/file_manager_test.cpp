/*
 * Tests FileManager against real files in a TempDir: listing, removal, folder creation and
 * creation dates. The tests check the error codes and the message text that failures carry, as
 * well as the success paths.
 */
#include "platform/files/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::TempDir;
using testing::writeFile;

// Sorts the bare file names, because contentsOfDirectoryAtURL returns entries in readdir order,
// which is not fixed.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileManagerTest, ListsTopLevelEntriesIncludingHiddenAndFolders) {
  TempDir dir;
  writeFile(dir / "IMG_0001.JPG", "x");
  writeFile(dir / ".hidden", "x");
  writeFile(dir / "sub" / "inner.jpg", "x");
  auto entries = FileManager::defaultManager().contentsOfDirectoryAtURL(dir.path());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(names(*entries), (std::vector<std::string>{".hidden", "IMG_0001.JPG", "sub"}));
  // Each entry must be a full path inside the listed folder, not a bare name.
  for (const auto& entry : *entries) EXPECT_EQ(entry.parent_path(), dir.path());
}

TEST(FileManagerTest, EmptyFolderListsAsEmptyAndMissingFolderAsAnError) {
  TempDir dir;
  auto empty = FileManager::defaultManager().contentsOfDirectoryAtURL(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto missing = FileManager::defaultManager().contentsOfDirectoryAtURL(dir / "gone");
  ASSERT_FALSE(missing.ok());
  // The code is opendir's errno, and the message must end in the system's text for it.
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().localizedDescription.find("No such file or directory"),
            std::string::npos)
      << missing.error().localizedDescription;
}

TEST(FileManagerTest, UnreadableFolderIsAnError) {
  // Permission bits do not stop root, so the expected failure could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  auto entries = FileManager::defaultManager().contentsOfDirectoryAtURL(dir / "locked");
  EXPECT_FALSE(entries.ok());
}

TEST(FileManagerTest, RemovesFilesAndFoldersAndReportsMissingOnes) {
  TempDir dir;
  writeFile(dir / "a.jpg", "x");
  writeFile(dir / "folder" / "b.jpg", "x");
  auto& files = FileManager::defaultManager();
  EXPECT_TRUE(files.removeItemAtURL(dir / "a.jpg").ok());
  EXPECT_TRUE(files.removeItemAtURL(dir / "folder").ok());
  EXPECT_FALSE(files.fileExistsAtPath(dir / "a.jpg"));
  EXPECT_FALSE(files.fileExistsAtPath(dir / "folder"));

  // The second removal fails in lstat, so the code is ENOENT and the message names the file.
  Status again = files.removeItemAtURL(dir / "a.jpg");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().localizedDescription.find("a.jpg"), std::string::npos);
  EXPECT_EQ(again.error().code, ENOENT);
}

TEST(FileManagerTest, RemovingALinkLeavesItsTarget) {
  TempDir dir;
  writeFile(dir / "target" / "keep.jpg", "x");
  // The link points to a folder, but lstat reports a link, so only the link is removed and
  // remove_all never walks into the target.
  fs::create_directory_symlink(dir / "target", dir / "link");
  EXPECT_TRUE(FileManager::defaultManager().removeItemAtURL(dir / "link").ok());
  EXPECT_TRUE(fs::exists(dir / "target" / "keep.jpg"));
}

TEST(FileManagerTest, CreationDateIsNearNowForANewFileAndMissingForAGoneOne) {
  TempDir dir;
  // Five seconds of slack on each side allow for coarse file system timestamps.
  const Date before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  writeFile(dir / "new.jpg", "x");
  auto created = FileManager::defaultManager().creationDateOfItem(dir / "new.jpg");
  ASSERT_TRUE(created.ok());
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, std::chrono::system_clock::now() + std::chrono::seconds(5));
  // A missing file fails in statx itself, before any timestamp field is examined.
  EXPECT_FALSE(FileManager::defaultManager().creationDateOfItem(dir / "gone.jpg").ok());
}

TEST(FileManagerTest, CreateDirectoryWithoutIntermediatesNeedsTheParent) {
  TempDir dir;
  auto& files = FileManager::defaultManager();
  // Without intermediates the parent a must already exist, so this fails; the call with true then
  // creates both a and b.
  EXPECT_FALSE(files.createDirectoryAtPath(dir / "a" / "b", false).ok());
  EXPECT_TRUE(files.createDirectoryAtPath(dir / "a" / "b", true).ok());
  EXPECT_TRUE(files.createDirectoryAtPath(dir / "c", false).ok());
  EXPECT_FALSE(files.createDirectoryAtPath(dir / "c", false).ok()) << "already exists";
}

}  // namespace
}  // namespace ferrypic
