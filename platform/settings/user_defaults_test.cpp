/*
 * Checks UserDefaults against a JSON settings file. Typed values written by one instance are read
 * back by another opened on the same path. A damaged file reads as empty and is overwritten by the
 * next write. Writes leave only the file and its lock behind, and a failed write keeps the
 * previous value. Each test works in its own TempDir, and console lines are captured or silenced
 * through ScopedConsoleSink.
 */
#include "platform/settings/user_defaults.h"

#include <gtest/gtest.h>

#include "platform/core/console.h"
#include "platform/testing/temp_dir.h"

#include <algorithm>
#include <unistd.h>

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::writeFile;

TEST(UserDefaultsTest, ValuesKeepTheirTypeAcrossInstances) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  UserDefaults writer(file);
  ASSERT_TRUE(writer.setInteger(0, "SortMedias"));
  ASSERT_TRUE(writer.setBool(true, "FirstLunch"));
  ASSERT_TRUE(writer.setString("5", "Text"));

  UserDefaults reader(file);
  // The reader was opened after the writes, and each value comes back with the type it was set
  // with, so the integer 0, the bool and the string "5" stay distinct.
  EXPECT_EQ(reader.valueForKey("SortMedias"), DefaultsValue{std::int64_t{0}});
  EXPECT_EQ(reader.valueForKey("FirstLunch"), DefaultsValue{true});
  EXPECT_EQ(reader.valueForKey("Text"), DefaultsValue{std::string("5")});
  EXPECT_EQ(reader.integerForKey("Text"), 0) << "text is not an integer";
  EXPECT_FALSE(reader.boolForKey("Missing"));
  EXPECT_FALSE(reader.valueForKey("Missing").has_value());

  ASSERT_TRUE(writer.removeObjectForKey("Text"));
  // The reader sees a removal made through the other instance, so its reads go to the file and not
  // to a copy taken when the reader was made.
  EXPECT_FALSE(reader.valueForKey("Text").has_value());
}

TEST(UserDefaultsTest, DamagedFileReadsAsEmptyWithOneLineAndIsReplacedByTheNextWrite) {
  const struct {
    const char* description;
    std::string contents;
  } kCases[] = {
      {"cut short", "{\n  \"SortMedias\": 0,\n  \"First"},
      {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)},
      {"empty", ""},
      {"not an object", "[0, 1]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const fs::path file = dir / "settings.json";
    writeFile(file, c.contents);
    std::vector<std::string> lines;
    {
      ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
      UserDefaults defaults(file);
      EXPECT_FALSE(defaults.valueForKey("SortMedias").has_value());
      EXPECT_TRUE(defaults.setInteger(0, "SortMedias"));
      EXPECT_EQ(defaults.integerForKey("SortMedias"), 0);
    }
    // As the message counts it, the damaged file is read twice in the scope, by valueForKey and by
    // setInteger; integerForKey then reads the rewritten file and logs nothing.
    EXPECT_EQ(lines.size(), 2u)
        << "one line per read of the damaged file, none once it is rewritten";
  }
}

TEST(UserDefaultsTest, WritesLeaveNoTemporaryFilesBehind) {
  TempDir dir;
  UserDefaults defaults(dir / "settings.json");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(defaults.setInteger(i, "SortMedias"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // After twenty writes, only the settings file and its lock file remain in the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(UserDefaultsTest, UnwritableFolderFailsWithoutLosingTheOldValue) {
  // Root ignores permission bits, so the write expected to fail below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  TempDir dir;
  const fs::path file = dir / "prefs" / "settings.json";
  fs::create_directory(dir / "prefs");
  UserDefaults defaults(file);
  ASSERT_TRUE(defaults.setInteger(0, "SortMedias"));
  // The folder becomes read and search only: the existing file can still be read, but no entry in
  // the folder can be created, renamed or removed.
  fs::permissions(dir / "prefs", fs::perms::owner_read | fs::perms::owner_exec);
  // Swallows the console lines that the failed write reports.
  ScopedConsoleSink quiet([](const std::string&) {});
  EXPECT_FALSE(defaults.setInteger(1, "SortMedias"));
  EXPECT_EQ(defaults.integerForKey("SortMedias"), 0);
}

}  // namespace
}  // namespace ferrypic
