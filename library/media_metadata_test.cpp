// MediaMetaData on files on disk: the same hand-laid structures as the reader tests, placed so
// that the metadata lies beyond the first cached block, and paths that are not readable files.

#include "library/media_metadata.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "library/metadata/testing/byte_builders.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using namespace metadata::testing;  // NOLINT: the builders read better unqualified
using ferrypic::testing::TempDir;
using ferrypic::testing::writeFile;

const std::string kId = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";

std::string exifBlock(size_t padding) {
  TiffBuilder t(false);
  // A long value before the note pushes the note and its text past the first 16 KiB block.
  return t.tiff({t.shorts(0xA401, {8}), t.ascii(0xA434, std::string(padding, 'x')),
                 t.bytes(0x927C, t.appleNote({t.ascii(17, kId)}))});
}

TEST(MediaMetaDataTest, ReadsFilesWhoseMetadataIsFarFromTheStart) {
  TempDir dir;
  MediaMetaData reader;
  const std::string jpegPadding =
      "\xFF\xD8\xFF\xE2" + b16(60000) + std::string(59998, '\0');  // a large APP2 first
  const struct {
    const char* name;
    std::string bytes;
    bool movie;
  } kCases[] = {
      {"near.jpg", jpegWithExif(exifBlock(10)), false},
      {"far.jpg", jpegPadding + jpegWithExif(exifBlock(30000)).substr(2), false},
      {"far.tif", exifBlock(40000), false},
      {"far.png", pngWithExif(exifBlock(20000)), false},
      {"far.heic",
       heif(1,
            {{1, "hvc1", std::string(100000, '\x77')}, {2, "Exif", exifItemData(exifBlock(100))}},
            {{"cdsc", 2, {1}}}),
       false},
      {"far.mov",
       box("ftyp", "qt  " + b32(0) + "qt  ") + box("mdat", std::string(200000, '\x42')) +
           box("moov", mvhd() + box("trak", std::string(50000, '\0')) +
                           box("udta", qtIdentifierMeta(kId, true))),
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.bytes);
    if (c.movie) {
      EXPECT_EQ(reader.videoContentIdentifier(dir / c.name), kId);
      EXPECT_FALSE(reader.exifDictionary(dir / c.name).has_value());
    } else {
      EXPECT_EQ(reader.imageContentIdentifier(dir / c.name), kId);
      std::optional<nlohmann::json> exif = reader.exifDictionary(dir / c.name);
      ASSERT_TRUE(exif.has_value());
      EXPECT_EQ((*exif)["CustomRendered"], 8);
      EXPECT_FALSE(reader.videoContentIdentifier(dir / c.name).has_value());
    }
  }
}

TEST(MediaMetaDataTest, PathsThatAreNotReadableFilesHaveNothing) {
  TempDir dir;
  MediaMetaData reader;
  std::filesystem::create_directories(dir / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "fifo.mov").c_str(), 0600), 0);
  writeFile(dir / "empty.heic", "");
  for (const char* name : {"missing.jpg", "folder.jpg", "fifo.mov", "empty.heic"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(reader.imageContentIdentifier(dir / name).has_value());
    EXPECT_FALSE(reader.exifDictionary(dir / name).has_value());
    EXPECT_FALSE(reader.videoContentIdentifier(dir / name).has_value());
  }
}

}  // namespace
}  // namespace ferrypic
