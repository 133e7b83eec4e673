// Our readers against exiftool on real files made by the tools: every Exif IFD tag we know and
// exiftool reports must carry the same value, and so must the Apple maker note and the movie's
// content identifier. Truncated copies of the same files never crash and never yield a wrong
// identifier.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "library/media_metadata.h"
#include "library/metadata/exif_reader.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using nlohmann::json;
using testing::ImageFixture;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kIdentifier = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";

// exiftool's value of a tag, keyed by its numeric tag id, from `exiftool -j -n -D`.
std::map<int, json> exiftoolById(const fs::path& file, const std::string& group) {
  // -j prints JSON, -n turns off print conversion, and -D adds tag ids, which makes each tag an
  // object with "id" and "val".
  testing::ProcessResult result =
      testing::runProcess({"exiftool", "-j", "-n", "-D", "-" + group + ":all", file.string()});
  // On failure the status is reported here, and json::parse then throws on empty output.
  EXPECT_EQ(result.status, 0) << result.err;
  std::map<int, json> tags;
  const json parsed = json::parse(result.out);
  // The single file's object is element 0. Entries without an integer id, such as SourceFile, are
  // skipped, and a repeated id keeps the last value.
  for (const auto& [name, tag] : parsed.at(0).items()) {
    if (tag.is_object() && tag.contains("id") && tag["id"].is_number_integer())
      tags[tag["id"].get<int>()] = tag["val"];
  }
  return tags;
}

// exiftool prints several numbers as one text, "4.2 4.2 1.8 1.8".
json numbersOrText(const json& value) {
  // The whole text must parse as numbers and hold at least two. "4.2 4.2 1.8 1.8" becomes an array
  // of four, while "123" stays text, and "1/60 s" stays text because parsing stops before the end.
  if (!value.is_string()) return value;
  std::istringstream in(value.get<std::string>());
  json numbers = json::array();
  double number;
  while (in >> number) numbers.push_back(number);
  if (!in.eof() || numbers.size() < 2) return value;
  return numbers;
}

bool sameValue(const json& ours, const json& theirs) {
  // exiftool's JSON prints text that looks like a number ("123") as a number.
  if (ours.is_string() && theirs.is_number()) return ours.get<std::string>() == theirs.dump();
  // Numbers match within a relative 1e-6, but never tighter than 1e-6 absolute: for 0.0166667 the
  // bound is 1e-6, for 200 it is 0.0002.
  if (ours.is_number() && theirs.is_number()) {
    double a = ours.get<double>(), b = theirs.get<double>();
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
  }
  // Arrays match element by element, so their numbers get the same tolerance.
  if (ours.is_array() && theirs.is_array()) {
    if (ours.size() != theirs.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i)
      if (!sameValue(ours[i], theirs[i])) return false;
    return true;
  }
  // Anything else, text against text included, must be exactly equal.
  return ours == theirs;
}

// Shared by the comparison and truncation tests. The identifier and a few fields are set directly;
// the rest are exiftool tag assignments, where a trailing # writes the numeric value.
ImageFixture richImage() {
  ImageFixture image;
  image.contentIdentifier = kIdentifier;
  image.customRendered = 3;
  image.lensModel = "iPhone 15 Pro front camera 2.69mm f/1.9";
  image.userComment = "Screenshot";
  image.dateTimeOriginal = "2024:06:01 12:34:56";
  image.exiftoolArgs = {"ExposureTime=1/60",
                        "FNumber=1.8",
                        "ISO=200",
                        "ExposureCompensation=-0.7",
                        "LensInfo=4.2 6.8 1.8 2.8",
                        "SubjectArea=10 20 30 40",
                        "FocalLength=4.2",
                        "ExifImageWidth=64",
                        "ExifImageHeight=48",
                        "LensMake=Apple",
                        "SubSecTimeOriginal=123",
                        "OffsetTimeOriginal=+01:00",
                        "Flash#=16",
                        "MeteringMode#=5",
                        "FocalLengthIn35mmFormat=26",
                        "SceneCaptureType#=0"};
  return image;
}

using Maker = Status (*)(const fs::path&, const ImageFixture&);
// The DNG is written by the same TIFF maker; only its name differs.
const struct {
  const char* name;
  Maker make;
} kImages[] = {{"rich.jpg", testing::makeJpeg},
               {"rich.heic", testing::makeHeic},
               {"rich.png", testing::makePng},
               {"rich.tif", testing::makeTiff},
               {"rich.dng", testing::makeTiff}};

TEST(MediaMetaDataExiftoolTest, ExifAndMakerNoteAgreeWithExiftool) {
  TempDir dir;
  MediaMetaData reader;
  // exiftool converts these APEX values to seconds and f-numbers, even with -n.
  const std::set<int> converted = {0x9201, 0x9202, 0x9205, 0x9000, 0xA000};
  for (const auto& c : kImages) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / c.name;
    ASSERT_TRUE(c.make(file, richImage()).ok());
    std::optional<json> exif = reader.exifDictionary(file);
    ASSERT_TRUE(exif.has_value());
    int compared = 0;
    // Each ExifIFD tag that exiftool reports and our tag table names must be present and equal;
    // unnamed ids and the converted ones are skipped.
    for (auto& [id, theirs] : exiftoolById(file, "ExifIFD")) {
      const char* name = metadata::exifTagName(static_cast<uint16_t>(id));
      if (name == nullptr || converted.count(id)) continue;
      ASSERT_TRUE(exif->contains(name)) << name;
      EXPECT_TRUE(sameValue((*exif)[name], numbersOrText(theirs)))
          << name << ": ours " << (*exif)[name].dump() << ", exiftool " << theirs.dump();
      ++compared;
    }
    // Requiring 20 compared tags keeps the loop from passing when few tags match by name.
    EXPECT_GE(compared, 20);
    EXPECT_EQ(exif->value("CustomRendered", json()), 3);
    EXPECT_EQ(exif->value("UserComment", json()), "Screenshot");
    EXPECT_EQ((*exif)["ExifVersion"], json::array({2, 3, 2}));

    // The identifier comes from imageContentIdentifier, a separate call from the dictionary.
    std::optional<std::string> identifier = reader.imageContentIdentifier(file);
    // value_or("") makes a missing identifier fail as an empty string instead of throwing.
    EXPECT_EQ(identifier.value_or(""), kIdentifier);
    for (auto& [id, theirs] : exiftoolById(file, "MakerNotes")) {
      // MediaGroupUUID is entry 17; the dictionary reader is what pairing relies on.
      if (id == 17) {
        EXPECT_EQ(theirs, json(kIdentifier));
      }
    }
  }
}

TEST(MediaMetaDataExiftoolTest, UnicodeUserCommentInBothByteOrders) {
  TempDir dir;
  MediaMetaData reader;
  // The text mixes a two-byte, a three-byte and a four-byte UTF-8 character.
  const std::string comment = "Caf\u00e9 \u2615 \U0001F600";
  for (const char* name : {"u.jpg", "u.tif"}) {  // big-endian and little-endian Exif
    SCOPED_TRACE(name);
    ImageFixture image;
    image.exiftoolArgs = {"UserComment=" + comment};
    fs::path file = dir / name;
    ASSERT_TRUE((std::string(name).ends_with("jpg") ? testing::makeJpeg(file, image)
                                                    : testing::makeTiff(file, image))
                    .ok());
    std::map<int, json> theirs = exiftoolById(file, "ExifIFD");
    // exiftool's reading of 0x9286 is checked first, so a failure below points at our reader, not
    // at the written file.
    EXPECT_EQ(theirs[0x9286], comment);
    EXPECT_EQ(reader.exifDictionary(file).value_or(json())["UserComment"], comment);
  }
}

TEST(MediaMetaDataExiftoolTest, MovieIdentifierAgreesWithExiftool) {
  TempDir dir;
  MediaMetaData reader;
  const struct {
    const char* name;
    testing::MovieFixture movie;
  } kCases[] = {
      {"late.mov", {.contentIdentifier = kIdentifier}},
      {"fast.mov", {.contentIdentifier = kIdentifier, .faststart = true}},
      {"late.mp4", {.contentIdentifier = kIdentifier}},
      {"none.mov", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / c.name;
    ASSERT_TRUE(testing::makeMovie(file, c.movie).ok());
    testing::ProcessResult result =
        testing::runProcess({"exiftool", "-j", "-ContentIdentifier", file.string()});
    json theirs = json::parse(result.out).at(0);
    std::optional<std::string> ours = reader.videoContentIdentifier(file);
    // Ours must find an identifier exactly when exiftool does, so none.mov checks that both report
    // none; when found, the values must be equal.
    EXPECT_EQ(ours.has_value(), theirs.contains("ContentIdentifier"));
    if (ours) {
      EXPECT_EQ(json(*ours), theirs["ContentIdentifier"]);
    }
    // A movie is not an image, and an image is not a movie.
    EXPECT_FALSE(reader.imageContentIdentifier(file).has_value());
  }
  // The reverse case: a JPEG that holds an identifier is not a movie.
  ASSERT_TRUE(testing::makeJpeg(dir / "x.jpg", {.contentIdentifier = kIdentifier}).ok());
  EXPECT_FALSE(reader.videoContentIdentifier(dir / "x.jpg").has_value());
}

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every prefix of a real file: no crash, and either no identifier or the true one. Prefixes that
// end before the identifier's last byte have none.
TEST(MediaMetaDataExiftoolTest, TruncatedFilesNeverYieldWrongIdentifiers) {
  TempDir dir;
  MediaMetaData reader;
  const struct {
    const char* name;
    bool movie;
    std::function<Status(const fs::path&)> make;
  } kCases[] = {
      {"t.jpg", false, [](const fs::path& f) { return testing::makeJpeg(f, richImage()); }},
      {"t.heic", false, [](const fs::path& f) { return testing::makeHeic(f, richImage()); }},
      {"t.png", false, [](const fs::path& f) { return testing::makePng(f, richImage()); }},
      {"t.tif", false, [](const fs::path& f) { return testing::makeTiff(f, richImage()); }},
      {"t.mov", true,
       [](const fs::path& f) {
         return testing::makeMovie(f, {.contentIdentifier = kIdentifier, .faststart = true});
       }},
      {"t.mp4", true,
       [](const fs::path& f) { return testing::makeMovie(f, {.contentIdentifier = kIdentifier}); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / c.name;
    Status made = c.make(file);
    ASSERT_TRUE(made.ok());
    const std::string bytes = readBytes(file);
    const size_t identifierEnd = bytes.find(kIdentifier) + std::strlen(kIdentifier);
    ASSERT_NE(bytes.find(kIdentifier), std::string::npos);
    fs::path cut = dir / (std::string("cut-") + c.name);
    // About 400 cut points per file: a 100000-byte file is cut every 250 bytes, and a file under
    // 400 bytes at every length.
    const size_t step = std::max<size_t>(1, bytes.size() / 400);
    for (size_t length = 0; length < bytes.size(); length += step) {
      {
        std::ofstream out(cut, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(length));
      }
      std::optional<std::string> identifier =
          c.movie ? reader.videoContentIdentifier(cut) : reader.imageContentIdentifier(cut);
      // Called only to run the dictionary reader on the cut file; its result is not checked.
      if (!c.movie) reader.exifDictionary(cut);
      if (identifier) {
        EXPECT_EQ(*identifier, kIdentifier) << "cut at " << length;
      }
      if (length < identifierEnd) {
        EXPECT_FALSE(identifier.has_value()) << "cut at " << length;
      }
    }
  }
}

}  // namespace
}  // namespace ferrypic
