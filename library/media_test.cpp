/*
 * Tests for extension classification, file-name splitting, the Tags table, and the Photo, Video
 * and Live records, including records shared between holders.
 */
#include "library/media.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "library/media_type.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::TempDir;
using testing::writeFile;

// Only the text after the last dot is the extension, and it is lower-cased. A leading dot (".jpg")
// or a trailing dot leaves no extension, so the file is not media. "IMG_0001.jpg.txt" is
// classified by "txt".
TEST(MediaTypeTest, ClassifiesByExtensionAlone) {
  const struct {
    const char* fileName;
    MediaClass expected;
    const char* name;
    const char* extension;
  } kCases[] = {
      {"IMG_0001.HEIC", MediaClass::photo, "IMG_0001", "heic"},
      {"clip.MOV", MediaClass::video, "clip", "mov"},
      {"notes.txt", MediaClass::notMedia, "notes", "txt"},
      {"README", MediaClass::notMedia, "README", ""},
      {"archive.tar.gz", MediaClass::notMedia, "archive.tar", "gz"},
      {"image.JPEG", MediaClass::photo, "image", "jpeg"},
      {"image.jpeg", MediaClass::photo, "image", "jpeg"},
      {"movie.avi", MediaClass::notMedia, "movie", "avi"},
      {"movie.mkv", MediaClass::notMedia, "movie", "mkv"},
      {"a.b.jpg", MediaClass::photo, "a.b", "jpg"},
      {"x.Mp4", MediaClass::video, "x", "mp4"},
      {"clip.3GP", MediaClass::video, "clip", "3gp"},
      {"icon.icns", MediaClass::photo, "icon", "icns"},
      {"raw.DNG", MediaClass::photo, "raw", "dng"},
      {".jpg", MediaClass::notMedia, ".jpg", ""},
      {"trailing.", MediaClass::notMedia, "trailing.", ""},
      {"IMG_0001.jpg.txt", MediaClass::notMedia, "IMG_0001.jpg", "txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fileName);
    const fs::path path = fs::path("/transfer") / c.fileName;
    EXPECT_EQ(MediaType(path).classify(), c.expected);
    EXPECT_EQ(splitFileName(path).name, c.name);
    EXPECT_EQ(lowercasedExtension(path), c.extension);
  }
}

// The name alone decides, so a directory called x.jpg counts as a photo.
TEST(MediaTypeTest, FolderNamedLikeAPhotoIsClassifiedAsAPhoto) {
  TempDir dir;
  fs::create_directory(dir / "x.jpg");
  EXPECT_EQ(MediaType(dir / "x.jpg").classify(), MediaClass::photo);
}

// Each tag's raw value and display title. kAllTags lists the tags in declaration order.
TEST(TagsTest, RawValuesTitlesAndConstruction) {
  const struct {
    Tags tag;
    const char* raw;
    const char* title;
  } kCases[] = {
      {Tags::all, "all", "All Media"},
      {Tags::video, "video", "Videos"},
      {Tags::hdr, "hdr", "HDR"},
      {Tags::live, "live", "Live Photos"},
      {Tags::selfie, "selfie", "Selfies"},
      {Tags::animated, "animated", "Animated"},
      {Tags::panorama, "panorama", "Panoramas"},
      {Tags::portrait, "portrait", "Portrait"},
      {Tags::screenShot, "screenShot", "Screenshots"},
  };
  ASSERT_EQ(std::size(kCases), kAllTags.size());
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(kAllTags[i], c.tag) << "declaration order";
    EXPECT_EQ(rawValue(c.tag), c.raw);
    EXPECT_EQ(displayTitle(c.tag), c.title);
    EXPECT_EQ(tagsFromRawValue(c.raw), c.tag);
  }
  // Raw values match exactly, with case and spaces significant, and display titles are not
  // accepted as raw values.
  for (const char* bad : {"screenshot", "Video", "HDR", "", "all ", "Live Photos"}) {
    EXPECT_FALSE(tagsFromRawValue(bad).has_value()) << bad;
  }
}

// A new photo starts with no thumbnail, an empty tag list, tagFetched false and remove false.
TEST(MediaTest, NewPhotoStartsAsTheScannerLeavesIt) {
  TempDir dir;
  writeFile(dir / "IMG_0001.HEIC", "x");
  auto photo = Photo::make(std::nullopt, dir / "IMG_0001.HEIC", false, false);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->kind(), MediaKind::photo);
  EXPECT_EQ(photo->name(), "IMG_0001");
  EXPECT_EQ(photo->mediaExtension(), "heic");
  EXPECT_EQ(photo->path(), dir / "IMG_0001.HEIC");
  EXPECT_EQ(photo->thumbnailStatus(), ThumbnailStatus::notRequested);
  EXPECT_FALSE(photo->thumbnailPath().has_value());
  ASSERT_TRUE(photo->mediaTags().has_value());
  EXPECT_TRUE(photo->mediaTags()->empty());
  EXPECT_EQ(photo->tagFetched(), false);
  EXPECT_EQ(photo->remove(), false);
  // A UUID string is 36 characters: 32 hex digits and four hyphens.
  EXPECT_EQ(photo->mediaId().uuidString().size(), 36u);

  // A nullopt third argument leaves remove() absent, and a true fourth argument marks the tags as
  // fetched.
  auto fetched = Photo::make(std::nullopt, dir / "IMG_0001.HEIC", std::nullopt, true);
  EXPECT_EQ(fetched->tagFetched(), true);
  EXPECT_FALSE(fetched->remove().has_value());
  EXPECT_NE(fetched->mediaId(), photo->mediaId()) << "every record gets a new identity";
}

TEST(MediaTest, RecordForAVanishedFileIsNotMade) {
  TempDir dir;
  // make returns null when the file does not exist.
  EXPECT_EQ(Photo::make(std::nullopt, dir / "gone.jpg", false, false), nullptr);
  EXPECT_EQ(Video::make(std::nullopt, dir / "gone.mov", std::nullopt, false, false), nullptr);
}

TEST(MediaTest, VideoAndLiveRecords) {
  TempDir dir;
  writeFile(dir / "IMG_0002.JPG", "x");
  writeFile(dir / "IMG_0002.MOV", "x");
  auto photo = Photo::make(std::nullopt, dir / "IMG_0002.JPG", false, false);
  auto video = Video::make(std::nullopt, dir / "IMG_0002.MOV", std::nullopt, false, false);
  ASSERT_TRUE(photo && video);
  EXPECT_EQ(video->mediaExtension(), "mov");
  EXPECT_FALSE(video->duration().has_value());

  // The Live record is built from the photo's identity, name and date plus the movie's path, which
  // is how a scan joins the two halves.
  auto live = std::make_shared<Live>(photo->mediaId(), photo->name(), photo->creationDate(),
                                     std::nullopt, photo->path(), video->path(), false);
  EXPECT_EQ(live->kind(), MediaKind::live);
  EXPECT_EQ(live->mediaExtension(), "live");
  EXPECT_EQ(live->mediaId(), photo->mediaId());
  EXPECT_EQ(live->name(), "IMG_0002");
  EXPECT_EQ(live->path(), dir / "IMG_0002.JPG");
  EXPECT_EQ(live->vidPath(), dir / "IMG_0002.MOV");
  EXPECT_TRUE(live->mediaTags().has_value() && live->mediaTags()->empty());
}

// Both vectors hold the same shared record, so the thumbnail and tags set through selection are
// read back through grid.
TEST(MediaTest, SharedRecordShowsChangesToEveryHolder) {
  TempDir dir;
  writeFile(dir / "a.png", "x");
  MediaPtr record = Photo::make(std::nullopt, dir / "a.png", false, false);
  std::vector<MediaPtr> grid{record};
  std::vector<MediaPtr> selection{record};
  selection[0]->publishThumbnail(dir / "thumb.jpg");
  selection[0]->setMediaTags(std::vector<Tags>{Tags::hdr});
  auto snapshot = grid[0]->thumbnailSnapshot();
  EXPECT_EQ(snapshot.status, ThumbnailStatus::ready);
  EXPECT_EQ(snapshot.path, dir / "thumb.jpg");
  EXPECT_EQ(grid[0]->mediaTags(), std::vector<Tags>{Tags::hdr});
}

}  // namespace
}  // namespace ferrypic
