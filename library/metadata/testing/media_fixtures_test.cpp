// The fixture maker writes what it promises, as exiftool reads it, also in the patched copies.

#include "library/metadata/testing/media_fixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic::testing {
namespace {

// Returns the requested tags of one file as exiftool's JSON. -n keeps numbers numeric, so
// CustomRendered compares as 6 and not as text. -j gives an array with one object per file, hence
// at(0). A nonzero exit is recorded as a test failure, but parsing still goes on.
nlohmann::json exiftoolRead(const std::filesystem::path& file) {
  ProcessResult result = runProcess({"exiftool", "-j", "-n", "-validate", "-ContentIdentifier",
                                     "-MediaGroupUUID", "-CustomRendered", "-LensModel",
                                     "-UserComment", "-Warning", "-Error", file.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(result.out).at(0);
}

// Every image format must carry the identifier and the three Exif fields. This includes DNG, which
// makeTiff picks from the extension.
TEST(MediaFixturesTest, ImagesCarryIdentifierAndExifFields) {
  TempDir dir;
  using Maker = Status (*)(const std::filesystem::path&, const ImageFixture&);
  const struct {
    const char* name;
    Maker make;
  } kCases[] = {{"a.jpg", makeJpeg},
                {"a.heic", makeHeic},
                {"a.png", makePng},
                {"a.tif", makeTiff},
                {"a.dng", makeTiff}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageFixture image;
    image.customRendered = 6;
    image.lensModel = "iPhone front camera";
    image.userComment = "Screenshot";
    // Two identifiers of one length: the second file is a patched copy of the first.
    for (const char* identifier :
         {"0D9A4A64-53A4-4E46-A9C7-3B8E1F0B7C11", "11111111-2222-3333-4444-555555555555"}) {
      image.contentIdentifier = identifier;
      // The identifier is part of the file name, so both passes write separate files in one
      // folder.
      std::filesystem::path file = dir / (std::string(identifier) + c.name);
      ASSERT_TRUE(c.make(file, image).ok());
      nlohmann::json tags = exiftoolRead(file);
      // The maker note's identifier (entry 17) is what exiftool reports as MediaGroupUUID.
      EXPECT_EQ(tags.value("MediaGroupUUID", ""), identifier);
      EXPECT_EQ(tags.value("CustomRendered", 0), 6);
      EXPECT_EQ(tags.value("LensModel", ""), "iPhone front camera");
      EXPECT_EQ(tags.value("UserComment", ""), "Screenshot");
      // -validate may add Warning entries, and those are allowed; only an Error key fails the
      // case.
      EXPECT_FALSE(tags.contains("Error")) << tags.dump();
    }
  }
}

// A 3-byte identifier, shorter than the 8 bytes the header calls fastest, must still come back
// whole. A plain JPEG with no identifier and makerNote false must carry no MediaGroupUUID at all.
TEST(MediaFixturesTest, ShortIdentifierAndNoMakerNote) {
  TempDir dir;
  ASSERT_TRUE(makeJpeg(dir / "short.jpg", {.contentIdentifier = "abc"}).ok());
  EXPECT_EQ(exiftoolRead(dir / "short.jpg").value("MediaGroupUUID", ""), "abc");
  ASSERT_TRUE(makeJpeg(dir / "plain.jpg").ok());
  EXPECT_FALSE(exiftoolRead(dir / "plain.jpg").contains("MediaGroupUUID"));
}

// Movies carry the identifier in QuickTime metadata, which exiftool reports as ContentIdentifier.
// Case c checks the faststart layout with moov before mdat, and d checks a movie made without an
// identifier.
TEST(MediaFixturesTest, MoviesCarryIdentifier) {
  TempDir dir;
  const struct {
    const char* name;
    MovieFixture movie;
    const char* expected;
  } kCases[] = {
      {"a.mov",
       {.contentIdentifier = "0D9A4A64-53A4-4E46-A9C7-3B8E1F0B7C11"},
       "0D9A4A64-53A4-4E46-A9C7-3B8E1F0B7C11"},
      {"b.mov",
       {.contentIdentifier = "11111111-2222-3333-4444-555555555555"},
       "11111111-2222-3333-4444-555555555555"},
      {"c.mp4",
       {.contentIdentifier = "22222222-2222-3333-4444-555555555555", .faststart = true},
       "22222222-2222-3333-4444-555555555555"},
      {"d.mov", {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(makeMovie(dir / c.name, c.movie).ok());
    EXPECT_EQ(exiftoolRead(dir / c.name).value("ContentIdentifier", ""), c.expected);
  }
}

}  // namespace
}  // namespace ferrypic::testing
