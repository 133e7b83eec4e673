// Finding the Exif block in JPEG, PNG, HEIF and TIFF containers laid out by hand: segment and
// chunk order, HEIF item choice (primary, grid, tile, thumbnail), idat and split extents.

#include "library/metadata/image_reader.h"

#include <gtest/gtest.h>

#include "library/metadata/exif_reader.h"
#include "library/metadata/testing/byte_builders.h"

namespace ferrypic::metadata {
namespace {

using namespace testing;  // NOLINT: the builders read better unqualified

const std::string kId = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";

// A TIFF holding the short tag 0xA401 with value 3, and under tag 0x927C an Apple maker note whose
// entry 17 is the given text as ASCII.
std::string exifWith(const std::string& identifier, bool little = false) {
  TiffBuilder t(little);
  return t.tiff({t.shorts(0xA401, {3}), t.bytes(0x927C, t.appleNote({t.ascii(17, identifier)}))});
}

// Runs the full lookup on the bytes as an in-memory source, which also exercises the dictionary
// reader.
std::optional<std::string> identifierOf(const std::string& file) {
  ByteSource source(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  std::optional<ByteSource> holder;
  std::optional<ByteView> tiff = findExif(source, holder);
  if (!tiff) return std::nullopt;
  // The dictionary must come from the same block.
  std::optional<nlohmann::json> exif = readExifDictionary(*tiff);
  // dump passes the text through nlohmann's serializer, which throws on invalid UTF-8.
  if (exif) exif->dump();
  return readAppleContentIdentifier(*tiff);
}

// Builds a JPEG segment whose 16-bit length counts its own two bytes: a 6-byte body gives length
// 8.
std::string app(uint8_t marker, const std::string& body) {
  return std::string{'\xFF', static_cast<char>(marker)} +
         b16(static_cast<uint16_t>(body.size() + 2)) + body;
}

// In the fill-byte case, exifApp1.substr(1) drops its own leading FF, leaving three FF bytes
// before E1, the first two read as fill. In the thumbnail case, the primary's identifier is
// expected although the thumbnail's Exif item is listed first.
TEST(ImageReaderTest, FindsTheExifBlockOfEachContainer) {
  const std::string tiff = exifWith(kId);
  const std::string exifApp1 = app(0xE1, std::string("Exif\0\0", 6) + tiff);
  const std::string xmpApp1 = app(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
  // A start-of-scan segment with six zero bytes, followed by 20 bytes of scan data that
  // findJpegExif must never walk into.
  const std::string sos = app(0xDA, std::string(6, '\0')) + std::string(20, '\x33');
  const std::string hvc = std::string(40, '\x77');

  const struct {
    const char* description;
    std::string file;
    std::optional<std::string> expected;
  } kCases[] = {
      {"JPEG", jpegWithExif(tiff), kId},
      {"JPEG, little-endian Exif", jpegWithExif(exifWith(kId, true)), kId},
      {"JPEG, XMP APP1 before the Exif APP1", "\xFF\xD8" + xmpApp1 + exifApp1 + sos, kId},
      {"JPEG, fill bytes before a marker", "\xFF\xD8\xFF\xFF\xFF" + exifApp1.substr(1) + sos, kId},
      {"JPEG, Exif after the scan is not read", "\xFF\xD8" + sos + exifApp1, std::nullopt},
      {"JPEG without Exif", "\xFF\xD8" + xmpApp1 + sos + "\xFF\xD9", std::nullopt},
      {"PNG", pngWithExif(tiff), kId},
      {"PNG, eXIf after the image data is not read", pngWithExif(tiff, true), std::nullopt},
      {"TIFF", tiff, kId},
      {"HEIF, Exif describes the primary image",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff)}}, {{"cdsc", 2, {1}}}), kId},
      {"HEIF, primary grid, Exif describes the grid",
       heif(1,
            {{1, "grid", "\0\0\1\1", 0},
             {2, "hvc1", hvc},
             {3, "hvc1", hvc},
             {4, "Exif", exifItemData(tiff)}},
            {{"dimg", 1, {2, 3}}, {"cdsc", 4, {1}}}),
       kId},
      {"HEIF, primary grid, Exif describes a tile",
       heif(1,
            {{1, "grid", "\0\0\1\1"},
             {2, "hvc1", hvc},
             {3, "hvc1", hvc},
             {4, "Exif", exifItemData(tiff)}},
            {{"dimg", 1, {2, 3}}, {"cdsc", 4, {3}}}),
       kId},
      {"HEIF, the thumbnail's Exif comes first",
       heif(1,
            {{1, "hvc1", hvc},
             {9, "hvc1", hvc},
             {5, "Exif", exifItemData(exifWith("THUMBNAIL-ID"))},
             {4, "Exif", exifItemData(tiff)}},
            {{"thmb", 9, {1}}, {"cdsc", 5, {9}}, {"cdsc", 4, {1}}}),
       kId},
      {"HEIF, Exif without references",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff)}}, {}), kId},
      {"HEIF, Exif in idat",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff), 1}}, {{"cdsc", 2, {1}}}), kId},
      {"HEIF, Exif in three extents",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff), 0, 3}}, {{"cdsc", 2, {1}}}), kId},
      {"HEIF, Exif header offset left zero",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", b32(0) + std::string("Exif\0\0", 6) + tiff}},
            {{"cdsc", 2, {1}}}),
       kId},
      {"HEIF without Exif", heif(1, {{1, "hvc1", hvc}}, {}), std::nullopt},
      {"unknown format", "GIF89a" + tiff, std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(identifierOf(c.file), c.expected);
  }
}

// Every prefix and every single-byte change of each container: no crash, no identifier from a
// prefix that ends inside it.
TEST(ImageReaderTest, DamagedImagesNeverCrash) {
  const std::string tiff = exifWith(kId);
  const std::string hvc = std::string(40, '\x77');
  const struct {
    const char* description;
    std::string file;
  } kCases[] = {
      {"JPEG", jpegWithExif(tiff)},
      {"PNG", pngWithExif(tiff)},
      {"TIFF", tiff},
      {"HEIF grid",
       heif(1, {{1, "grid", "\0\0\1\1"}, {2, "hvc1", hvc}, {3, "Exif", exifItemData(tiff)}},
            {{"dimg", 1, {2}}, {"cdsc", 3, {1}}})},
      {"HEIF idat",
       heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff), 1, 2}}, {{"cdsc", 2, {1}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // The intact file must yield the identifier, so the damage below starts from a file that reads
    // correctly.
    ASSERT_EQ(identifierOf(c.file), kId);
    // Prefixes ending before the identifier's last byte cannot hold it whole, so none may yield
    // one; length 0 covers the empty file.
    const size_t identifierEnd = c.file.find(kId) + kId.size();
    for (size_t length = 0; length < identifierEnd; ++length)
      EXPECT_FALSE(identifierOf(c.file.substr(0, length)).has_value()) << length;
    for (size_t at = 0; at < c.file.size(); ++at) {
      // Each byte is set in turn to zero, one, a lone high bit and all ones. The result is
      // ignored; each run must only finish.
      for (uint8_t value : {0x00, 0x01, 0x80, 0xFF}) {
        std::string damaged = c.file;
        damaged[at] = static_cast<char>(value);
        identifierOf(damaged);
      }
    }
  }
}

}  // namespace
}  // namespace ferrypic::metadata
