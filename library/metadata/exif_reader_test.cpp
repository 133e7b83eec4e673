// The Exif dictionary and the Apple maker note over hand-laid TIFF structures in both byte
// orders: value types, UserComment character codes, the note's own origin and byte order, and
// offsets that point outside the block.

#include "library/metadata/exif_reader.h"

#include <gtest/gtest.h>

#include "library/metadata/testing/byte_builders.h"

namespace ferrypic::metadata {
namespace {

using nlohmann::json;
using namespace testing;  // NOLINT: the builders read better unqualified

// The results of the three public readers over the same bytes.
struct Parsed {
  std::optional<json> exif;
  std::optional<json> note;
  std::optional<std::string> identifier;
};

Parsed parse(const std::string& tiff) {
  // The source reads tiff's buffer directly, so tiff must outlive it. Everything returned is an
  // owned json or string value.
  ByteSource source(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size()));
  ByteView view(source);
  return {readExifDictionary(view), readAppleMakerNote(view), readAppleContentIdentifier(view)};
}

TEST(ExifReaderTest, ValuesAreTypedInBothByteOrders) {
  for (bool little : {false, true}) {
    SCOPED_TRACE(little ? "II" : "MM");
    TiffBuilder t(little);
    // Eighteen entries, two of which are meant to be dropped: tag 0xBEEF has no name, and 0xA405
    // has type 99, which typeSize gives zero bytes. That leaves 16.
    Parsed p = parse(t.tiff({
        t.rationals(0x829A, {{1, 60}}),                                 // ExposureTime
        t.rationals(0x829D, {{18, 10}}),                                // FNumber
        t.shorts(0x8827, {200}),                                        // ISOSpeedRatings
        t.bytes(0x9000, "0232"),                                        // ExifVersion
        t.ascii(0x9003, "2024:06:01 12:34:56"),                         // DateTimeOriginal
        t.rationals(0x9204, {{-7, 10}}, kSRational),                    // ExposureBiasValue
        t.shorts(0x9214, {10, 20, 30, 40}),                             // SubjectArea
        t.bytes(0xA000, "0100"),                                        // FlashPixVersion
        t.longs(0xA002, {4032}),                                        // PixelXDimension
        t.bytes(0xA300, "\x03"),                                        // FileSource
        t.shorts(0xA401, {6}),                                          // CustomRendered
        t.rationals(0xA432, {{42, 10}, {68, 10}, {18, 10}, {28, 10}}),  // LensSpecification
        t.ascii(0xA434, "iPhone 15 Pro front camera"),                  // LensModel
        t.longs(0xA462, {static_cast<uint32_t>(-5)}, kSLong),           // (signed, known)
        t.shorts(0xBEEF, {1}),                                          // unknown: left out
        t.rationals(0xA404, {{1, 0}}),                                  // DigitalZoomRatio /0
        t.shorts(0xA403, {7}, kSShort),                                 // WhiteBalance
        {0xA405, 99, 1, std::string(4, '\1')},                          // unknown type
    }));
    ASSERT_TRUE(p.exif.has_value());
    const json& e = *p.exif;
    // A RATIONAL of 1/60 must come back as a real, not as an integer or a pair.
    EXPECT_DOUBLE_EQ(e["ExposureTime"].get<double>(), 1.0 / 60);
    EXPECT_TRUE(e["ExposureTime"].is_number_float());
    EXPECT_DOUBLE_EQ(e["FNumber"].get<double>(), 1.8);
    EXPECT_EQ(e["ISOSpeedRatings"], 200);
    EXPECT_TRUE(e["ISOSpeedRatings"].is_number_integer());
    // Four version digits become version numbers: "0232" becomes [2, 3, 2].
    EXPECT_EQ(e["ExifVersion"], json::array({2, 3, 2}));
    EXPECT_EQ(e["DateTimeOriginal"], "2024:06:01 12:34:56");
    EXPECT_DOUBLE_EQ(e["ExposureBiasValue"].get<double>(), -0.7);
    EXPECT_EQ(e["SubjectArea"], json::array({10, 20, 30, 40}));
    // A final '0' digit is dropped: "0100" becomes [1, 0].
    EXPECT_EQ(e["FlashPixVersion"], json::array({1, 0}));
    EXPECT_EQ(e["PixelXDimension"], 4032);
    // A single undefined byte that is not a version field reads as the integer 3.
    EXPECT_EQ(e["FileSource"], 3);
    EXPECT_EQ(e["CustomRendered"], 6);
    EXPECT_EQ(e["LensSpecification"], json::array({4.2, 6.8, 1.8, 2.8}));
    EXPECT_EQ(e["LensModel"], "iPhone 15 Pro front camera");
    // SLONG bits for -5 must be read as signed, not as 4294967291.
    EXPECT_EQ(e["SourceExposureTimesOfCompositeImage"], -5);
    // A zero denominator reads as 0.0.
    EXPECT_EQ(e["DigitalZoomRatio"], 0.0);
    EXPECT_EQ(e["WhiteBalance"], 7);
    // The entry of unknown type 99 is absent.
    EXPECT_FALSE(e.contains("FocalLenIn35mmFilm"));
    EXPECT_EQ(e.size(), 16u) << e.dump();
  }
}

TEST(ExifReaderTest, UserCommentIsDecodedFromItsCharacterCode) {
  // Splits each UTF-16 unit into two bytes, high byte first unless little, to match the block's
  // order.
  auto ucs2 = [](std::u16string_view text, bool little) {
    std::string bytes;
    for (char16_t c : text) {
      char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
  };
  const struct {
    const char* description;
    bool little;
    std::string comment;  // the undefined bytes, character code first
    std::optional<std::string> expected;
  } kCases[] = {
      {"ASCII", false, std::string("ASCII\0\0\0", 8) + "Screenshot", "Screenshot"},
      {"ASCII, trailing NULs and spaces", true, std::string("ASCII\0\0\0", 8) + "Hi  \0\0", "Hi"},
      {"UNICODE, big-endian block", false,
       std::string("UNICODE\0", 8) + ucs2(u"Caf\u00e9 \u2615", false), "Caf\u00e9 \u2615"},
      {"UNICODE, little-endian block", true,
       std::string("UNICODE\0", 8) + ucs2(u"Caf\u00e9 \u2615", true), "Caf\u00e9 \u2615"},
      {"UNICODE, surrogate pair", true, std::string("UNICODE\0", 8) + ucs2(u"\U0001F600", true),
       "\U0001F600"},
      {"UNICODE, lone surrogate", false, std::string("UNICODE\0", 8) + ucs2(u"a\xD800", false),
       "a\uFFFD"},
      {"undefined code", false, std::string(8, '\0') + "Screenshot", "Screenshot"},
      {"undefined code, Latin-1 bytes", false, std::string(8, '\0') + "Caf\xE9", "Caf\u00e9"},
      {"empty comment", false, std::string("ASCII\0\0\0", 8), ""},
      {"shorter than its code", false, "ASCII", std::nullopt},
  };
  // Each case puts only a UserComment in the Exif IFD. A case with no expected text requires the
  // key to be absent.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    TiffBuilder t(c.little);
    // 0x9286 is UserComment, stored as undefined bytes.
    Parsed p = parse(t.tiff({t.bytes(0x9286, c.comment)}));
    ASSERT_TRUE(p.exif.has_value());
    if (c.expected) {
      EXPECT_EQ(p.exif->value("UserComment", json()), *c.expected);
    } else {
      EXPECT_FALSE(p.exif->contains("UserComment"));
    }
  }
}

TEST(ExifReaderTest, AppleMakerNoteHasItsOwnOriginAndByteOrder) {
  const std::string kId = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";
  for (bool tiffLittle : {false, true}) {
    for (bool noteLittle : {false, true}) {
      SCOPED_TRACE(std::string(tiffLittle ? "II" : "MM") + " block, " + (noteLittle ? "II" : "MM") +
                   " note");
      TiffBuilder t(tiffLittle);
      TiffBuilder n(noteLittle);
      // The note is built by its own builder, so its byte order and its offsets are independent of
      // the block's.
      std::string note = n.appleNote({n.longs(1, {14}, kSLong), n.ascii(17, kId),
                                      n.rationals(8, {{1, 2}, {-3, 4}, {5, 8}}, kSRational)});
      // Values in front of the note move it away from the block's origin.
      Parsed p = parse(t.tiff({t.ascii(0xA434, std::string(100, 'x')), t.bytes(0x927C, note)}));
      // The identifier is found in all four order combinations, which shows that note offsets
      // count from the note and not from the block.
      EXPECT_EQ(p.identifier, kId);
      ASSERT_TRUE(p.note.has_value());
      EXPECT_EQ((*p.note)["1"], 14);
      EXPECT_EQ((*p.note)["17"], kId);
      // Signed rationals inside the note: 1/2, -3/4 and 5/8.
      EXPECT_EQ((*p.note)["8"], json::array({0.5, -0.75, 0.625}));
      // The maker note is not an entry of the Exif dictionary.
      EXPECT_FALSE(p.exif->contains("MakerNote"));
    }
  }
}

// Every way the path to entry 17 can break must give no identifier, and must not crash or yield
// partial text.
TEST(ExifReaderTest, DamagedOrForeignMakerNotesHaveNoIdentifier) {
  TiffBuilder t(false);
  const std::string kId = "ABCDEFGH-1234";
  // good and shortInline are built with the block's own builder, so block and note share
  // big-endian order here.
  const std::string good = t.appleNote({t.ascii(17, kId)});
  std::string shortInline = t.appleNote({t.ascii(17, "abc")});
  const struct {
    const char* description;
    std::string tiff;
    std::optional<std::string> expected;
  } kCases[] = {
      {"a good note", t.tiff({t.bytes(0x927C, good)}), kId},
      {"text of three letters sits in the entry", t.tiff({t.bytes(0x927C, shortInline)}), "abc"},
      {"entry 17 is a number", t.tiff({t.bytes(0x927C, t.appleNote({t.longs(17, {5})}))}),
       std::nullopt},
      {"no entry 17", t.tiff({t.bytes(0x927C, t.appleNote({t.longs(1, {14})}))}), std::nullopt},
      {"another maker's note",
       t.tiff({t.bytes(0x927C, "Nikon\0\2\0\0\0" + t.ifd({t.ascii(17, kId)}, 10))}), std::nullopt},
      {"note cut before its value", t.tiff({t.bytes(0x927C, good.substr(0, good.size() - 8))}),
       std::nullopt},
      {"note's byte order mark is damaged",
       t.tiff({t.bytes(0x927C, std::string(good).replace(12, 2, "XX"))}), std::nullopt},
      {"note pointer past the block", t.tiff({TiffTag{0x927C, kUndefined, 500, t.u32(0x7FFFFFF0)}}),
       std::nullopt},
      {"note length wraps", t.tiff({TiffTag{0x927C, kUndefined, 0xFFFFFFFF, t.u32(8)}}),
       std::nullopt},
      {"no Exif IFD pointer", "MM" + t.u16(42) + t.u32(8) + t.ifd({}, 8), std::nullopt},
      {"Exif IFD pointer past the end",
       "MM" + t.u16(42) + t.u32(8) + t.ifd({t.longs(0x8769, {0xFFFFFFF0})}, 8), std::nullopt},
      {"not a TIFF header", "MX" + t.u16(42) + t.u32(8), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // Only the identifier is compared, because these cases target appleNote and the steps in front
    // of it.
    EXPECT_EQ(parse(c.tiff).identifier, c.expected);
  }
}

// Four entries, of which only CustomRendered can be read. LensModel points far past the block,
// DateTimeOriginal's count exceeds the 64 KiB cap, and SubjectArea's count of 0x80000001 SHORTs
// would wrap a 32-bit multiply.
TEST(ExifReaderTest, ValuesOutsideTheBlockAreLeftOut) {
  TiffBuilder t(true);
  Parsed p = parse(
      t.tiff({t.shorts(0xA401, {3}), TiffTag{0xA434, kAscii, 40, t.u32(0x10000000)},  // LensModel
              TiffTag{0x9003, kAscii, 0x40000000, t.u32(8)},                          // huge count
              TiffTag{0x9214, kShort, 0x80000001, t.u32(8)}}));  // count * 2 wraps
  ASSERT_TRUE(p.exif.has_value());
  // The whole dictionary is compared, so any extra key fails the test.
  EXPECT_EQ(*p.exif, json({{"CustomRendered", 3}}));
}

TEST(ExifReaderTest, TruncatedAndDamagedBlocksNeverCrash) {
  TiffBuilder t(false);
  const std::string kId = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";
  const std::string tiff =
      t.tiff({t.shorts(0xA401, {3}), t.ascii(0xA434, "front"),
              t.bytes(0x9286, std::string("UNICODE\0", 8) + std::string("\0a\0b", 4)),
              t.bytes(0x927C, t.appleNote({t.longs(1, {14}, kSLong), t.ascii(17, kId)}))});
  // The offset just past the identifier's text in the full block. Any prefix shorter than this
  // lacks part of the text and must yield no identifier.
  const size_t identifierEnd = tiff.find(kId) + kId.size();
  // Longer prefixes short of the full size are only required not to crash; the full block must
  // yield the identifier.
  for (size_t length = 0; length <= tiff.size(); ++length) {
    Parsed p = parse(tiff.substr(0, length));
    if (length < identifierEnd) {
      EXPECT_FALSE(p.identifier.has_value()) << length;
    } else if (length == tiff.size()) {
      EXPECT_EQ(p.identifier, kId);
    }
  }
  // Each byte in turn is set to four values covering NUL, a low byte, and high bytes that break
  // UTF-8.
  for (size_t at = 0; at < tiff.size(); ++at) {
    for (uint8_t value : {0x00, 0x01, 0x80, 0xFF}) {
      std::string damaged = tiff;
      damaged[at] = static_cast<char>(value);
      Parsed p = parse(damaged);
      // Whatever was read must still print as JSON (valid UTF-8 everywhere).
      if (p.exif) p.exif->dump();
      if (p.note) p.note->dump();
    }
  }
}

}  // namespace
}  // namespace ferrypic::metadata
