/*
 * Tests the path rules: normalization that cannot climb out of the upload folder, hidden-name and
 * extension filtering, numbered free names, concurrent moves and folder creations that never share
 * a name, and the natural sort order.
 */
#include "wifi/path_rules.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

// Each ".." beyond the start is dropped, not kept: "/../../x" becomes "/x" and "../.." becomes "".
TEST(NormalizePath, KeepsEveryPathInsideTheFolder) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"", ""},           {"/", "/"},          {"a/b", "a/b"},         {"/a//b/", "/a/b"},
      {"/./a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../../x", "/x"},     {"../..", ""},
      {"/a/b/../../..", "/"}, {"a/./../../b/c/..", "b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(normalizePath(c.in), c.out) << c.in;
  // The client's leading "/" is relative to the folder, and escaping ".." pieces vanish, so the
  // result stays below "/up".
  EXPECT_EQ(absoluteUploadPath("/up", "/../../etc/passwd"), fs::path("/up/etc/passwd"));
  EXPECT_EQ(absoluteUploadPath("/up", "/"), fs::path("/up"));
}

TEST(IsNameAllowed, HiddenNamesAndExtensions) {
  NameRules rules;
  EXPECT_TRUE(isNameAllowed(rules, "a.jpg", false));
  EXPECT_FALSE(isNameAllowed(rules, ".a.jpg", false));
  EXPECT_FALSE(isNameAllowed(rules, ".git", true));
  // Extensions compare case-insensitively: "A.JPG" passes with "jpg" in the set.
  rules.allowedFileExtensions = std::set<std::string>{"jpg", "heic"};
  EXPECT_TRUE(isNameAllowed(rules, "A.JPG", false));
  EXPECT_FALSE(isNameAllowed(rules, "a.png", false));
  // A file without any extension fails once a set is given.
  EXPECT_FALSE(isNameAllowed(rules, "noext", false));
  // Folders are exempt from the extension rule.
  EXPECT_TRUE(isNameAllowed(rules, "folder.png", true));
  rules.allowHiddenItems = true;
  EXPECT_TRUE(isNameAllowed(rules, ".a.jpg", false));
}

TEST(UniquePath, NumbersTheNameBeforeTheExtension) {
  testing::TempDir dir;
  EXPECT_EQ(uniquePath(dir / "a.jpg"), dir / "a.jpg");
  testing::writeFile(dir / "a.jpg", "");
  testing::writeFile(dir / "a (1).jpg", "");
  testing::writeFile(dir / "notes", "");
  EXPECT_EQ(uniquePath(dir / "a.jpg"), dir / "a (2).jpg");
  EXPECT_EQ(uniquePath(dir / "notes"), dir / "notes (1)");
  // Only the last extension is split off, so the number goes before ".gz".
  EXPECT_EQ(numberedPath(dir / "x.tar.gz", 3), dir / "x.tar (3).gz");
}

TEST(MoveWithoutReplacing, ConcurrentMovesClaimDistinctNames) {
  testing::TempDir dir;
  constexpr int kCount = 32;
  for (int i = 0; i < kCount; ++i) testing::writeFile(dir / ("src" + std::to_string(i)), std::to_string(i));
  std::vector<std::thread> threads;
  std::vector<fs::path> landed(kCount);
  for (int i = 0; i < kCount; ++i) {
    // All threads race to move their own file onto the same target name.
    threads.emplace_back([&, i] {
      auto moved = moveWithoutReplacing(dir / ("src" + std::to_string(i)), dir / "same.jpg");
      if (moved) landed[i] = *moved;
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(landed.begin(), landed.end());
  // After sorting, no two threads may report the same landing path.
  EXPECT_EQ(std::unique(landed.begin(), landed.end()), landed.end());
  // All 32 sources moved and none replaced another: exactly 32 entries remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), kCount);

  std::vector<fs::path> folders(kCount);
  threads.clear();
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] { folders[i] = createDirectoryWithoutReplacing(dir / "New").value(); });
  }
  for (auto& thread : threads) thread.join();
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
}

// Prefixes sort first, digit runs compare by value (leading zeros ignored), and letter case does
// not matter.
TEST(LocalizedStandardLess, CaseInsensitiveWithNumbersByValue) {
  std::vector<std::string> names = {"b", "A 10", "a 9", "IMG_0002", "img_10", "B2", "b10", "a"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return localizedStandardLess(x, y); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a 9", "A 10", "b", "B2", "b10", "IMG_0002", "img_10"}));
}

}  // namespace
}  // namespace ferrypic
