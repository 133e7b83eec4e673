/*
 * Tests how the stored sort order is read and that both settings keys persist to the standard
 * settings file.
 */
#include "library/medias_defaults.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ScopedHome;
using testing::writeFile;

TEST(MediasDefaultsTest, SavedSortOrderReadsOnlyIntegers) {
  const struct {
    const char* description;
    const char* file;  // nullptr: no settings file
    std::int64_t expected;
  } kCases[] = {
      {"absent", nullptr, 1},
      {"no key", "{}", 1},
      {"name order", R"({"SortMedias": 0})", 0},
      {"date order", R"({"SortMedias": 1})", 1},
      {"other integer", R"({"SortMedias": 5})", 5},
      {"negative", R"({"SortMedias": -3})", -3},
      {"text", R"({"SortMedias": "0"})", 1},
      {"flag", R"({"SortMedias": false})", 1},
      {"real number", R"({"SortMedias": 0.0})", 1},
      {"null", R"({"SortMedias": null})", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // Each case gets its own home folder, so one case's settings file cannot affect the next.
    ScopedHome home;
    if (c.file) writeFile(UserDefaults::standardFile(), c.file);
    EXPECT_EQ(MediasDefaults().savedSortOrder(), c.expected);
  }
}

TEST(MediasDefaultsTest, KeyNamesAndStoredValuesSurviveANewInstance) {
  ScopedHome home;
  MediasDefaults defaults;
  EXPECT_EQ(defaults.sortMedias, "SortMedias");
  EXPECT_EQ(defaults.firstLunch, "FirstLunch");
  EXPECT_FALSE(defaults.boolForKey(defaults.firstLunch));
  ASSERT_TRUE(defaults.setInteger(0, defaults.sortMedias));
  ASSERT_TRUE(defaults.setBool(true, defaults.firstLunch));
  // A second instance reads the file written by the first, which proves the values were stored on
  // disk.
  MediasDefaults later;
  EXPECT_EQ(later.savedSortOrder(), 0);
  EXPECT_TRUE(later.boolForKey(later.firstLunch));
  EXPECT_EQ(later.file(), home.path() / "Library" / "Preferences" / "ferrypic.settings.json");
}

}  // namespace
}  // namespace ferrypic
