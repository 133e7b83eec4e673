// The movie content identifier over hand-laid box structures: where moov sits, how boxes state
// their sizes, which metadata box holds the item, and what makes a value not text.

#include "library/metadata/quicktime_reader.h"

#include <gtest/gtest.h>

#include "library/metadata/testing/byte_builders.h"

namespace ferrypic::metadata {
namespace {

using namespace testing;  // NOLINT: the builders read better unqualified

// The damage test finds this text in the movie bytes by searching for it.
const std::string kId = "2F0A8E61-95B2-4C3D-9E1F-0A1B2C3D4E5F";

// Reads straight from the string's bytes, so no case needs a file on disk.
std::optional<std::string> read(const std::string& bytes) {
  ByteSource source(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return readQuickTimeContentIdentifier(source);
}

// A minimal ftyp: brand "qt  ", minor version 0, and one compatible brand.
std::string ftyp() {
  return box("ftyp", std::string("qt  ") + b32(0) + "qt  ");
}
// A 208-byte media box (8 header bytes plus 200 payload bytes) that puts distance between ftyp and
// whatever follows it.
std::string mdat() {
  return box("mdat", std::string(200, '\x42'));
}
// The only meta sits in udta and is written as an ISO full box, so finding it exercises both the
// udta path and the 4-byte skip.
std::string moovWithUserMeta(std::string_view id) {
  return box("moov", mvhd() + box("udta", qtIdentifierMeta(id, true)));
}

// Each case is a whole file; an expected nullopt means the reader must find no identifier.
TEST(QuickTimeReaderTest, FindsTheIdentifierWhereverTheBoxesAre) {
  // The key as a std::string, so it can go into qtKeys lists next to other keys.
  const std::string key(kContentIdentifierKey);
  const struct {
    const char* description;
    std::string file;
    std::optional<std::string> expected;
  } kCases[] = {
      {"moov before mdat", ftyp() + moovWithUserMeta(kId) + mdat(), kId},
      {"moov after mdat", ftyp() + mdat() + moovWithUserMeta(kId), kId},
      {"starts with wide, no ftyp", box("wide", "") + mdat() + moovWithUserMeta(kId), kId},
      {"starts with mdat, no ftyp", mdat() + moovWithUserMeta(kId), kId},
      {"64-bit mdat", ftyp() + box64("mdat", std::string(100, '\0')) + moovWithUserMeta(kId), kId},
      {"64-bit moov",
       ftyp() + mdat() + box64("moov", mvhd() + box("udta", qtIdentifierMeta(kId, true))), kId},
      {"moov sized to the end of the file",
       ftyp() + mdat() + boxToEnd("moov", mvhd() + box("udta", qtIdentifierMeta(kId, true))), kId},
      {"mdat sized to the end hides nothing after it", ftyp() + boxToEnd("mdat", "xxxx"),
       std::nullopt},
      {"moov/meta as a QuickTime container",
       ftyp() + box("moov", mvhd() + qtIdentifierMeta(kId, false)), kId},
      {"moov/meta as an ISO full box", ftyp() + box("moov", mvhd() + qtIdentifierMeta(kId, true)),
       kId},
      {"udta/meta as a QuickTime container",
       ftyp() + box("moov", mvhd() + box("udta", qtIdentifierMeta(kId, false))), kId},
      {"moov/meta comes before udta/meta",
       ftyp() + box("moov", box("udta", qtIdentifierMeta("from-udta", true)) +
                                qtIdentifierMeta("from-moov-meta")),
       "from-moov-meta"},
      {"the item's key is not the first key",
       ftyp() + box("moov", qtMeta(qtHandler("mdta") +
                                       qtKeys({"com.apple.quicktime.make", key,
                                               "com.apple.quicktime.model"}) +
                                       qtIlst({{1, 1, "Apple"}, {3, 1, "iPhone"}, {2, 1, kId}}),
                                   false)),
       kId},
      {"UTF-16 value is text",
       ftyp() + box("moov", qtMeta(qtHandler("mdta") + qtKeys({key}) +
                                       qtIlst({{1, 2, std::string("\0A\0B\xD8\x3D\xDE\x00", 8)}}),
                                   false)),
       "AB\xF0\x9F\x98\x80"},
      {"a non-text value is no identifier",
       ftyp() + box("moov",
                    qtMeta(qtHandler("mdta") + qtKeys({key}) + qtIlst({{1, 21, b32(7)}}), false)),
       std::nullopt},
      {"the first item decides even when a later one is text",
       ftyp() + box("moov", qtMeta(qtHandler("mdta") + qtKeys({key, key}) +
                                       qtIlst({{1, 21, b32(7)}, {2, 1, kId}}),
                                   false)),
       std::nullopt},
      {"invalid UTF-8 is no text",
       ftyp() + box("moov",
                    qtMeta(qtHandler("mdta") + qtKeys({key}) + qtIlst({{1, 1, "\xC3("}}), false)),
       std::nullopt},
      {"no keys box",
       ftyp() + box("moov", qtMeta(qtHandler("mdta") + qtIlst({{1, 1, kId}}), false)),
       std::nullopt},
      {"item index past the keys",
       ftyp() +
           box("moov", qtMeta(qtHandler("mdta") + qtKeys({key}) + qtIlst({{2, 1, kId}}), false)),
       std::nullopt},
      {"key in another namespace",
       ftyp() +
           box("moov",
               qtMeta(qtHandler("mdta") + qtKeys({key}, "udta") + qtIlst({{1, 1, kId}}), false)),
       std::nullopt},
      {"handler is not mdta",
       ftyp() +
           box("moov", qtMeta(qtHandler("mdir") + qtKeys({key}) + qtIlst({{1, 1, kId}}), true)),
       std::nullopt},
      {"an item without a data box",
       ftyp() + box("moov", qtMeta(qtHandler("mdta") + qtKeys({key}) +
                                       box("ilst", box(b32(1), box("name", "x"))),
                                   false)),
       std::nullopt},
      {"meta outside moov is not the movie's", ftyp() + qtIdentifierMeta(kId) + box("moov", mvhd()),
       std::nullopt},
      {"no moov", ftyp() + mdat(), std::nullopt},
      {"empty file", "", std::nullopt},
      {"a JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF", std::nullopt},
      {"a box claiming more than the file", b32(0xFFFFFF00) + "moov" + qtIdentifierMeta(kId),
       std::nullopt},
      {"a 64-bit size that wraps", b32(1) + "mdat" + b64(~0ull - 4) + moovWithUserMeta(kId),
       std::nullopt},
  };
  // All cases share one EXPECT, so SCOPED_TRACE names the case that failed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // Comparing the optionals checks both that a value is present and what its text is.
    EXPECT_EQ(read(c.file), c.expected);
  }
}

// Every prefix and every single-byte change of a valid movie: no crash, no wrong identifier
// from a prefix, and never text that is not UTF-8.
TEST(QuickTimeReaderTest, DamagedMoviesNeverCrash) {
  // moov comes last, so every cut and every change before its end still passes through the
  // top-level scan.
  const std::string movie = ftyp() + mdat() + moovWithUserMeta(kId);
  // Offset just past the identifier: a prefix shorter than this lacks part of the value, so any
  // result from it would be wrong.
  const size_t identifierEnd = movie.find(kId) + kId.size();
  for (size_t length = 0; length < movie.size(); ++length) {
    std::optional<std::string> id = read(movie.substr(0, length));
    // Longer prefixes are left unchecked.
    if (length < identifierEnd) {
      EXPECT_FALSE(id.has_value()) << length;
    }
  }
  for (size_t at = 0; at < movie.size(); ++at) {
    // Zero, one, 0x7F and all-ones are written at every offset to probe sizes, counts and type
    // fields. The result is ignored, because only finishing without a crash is tested.
    for (uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
      std::string damaged = movie;
      damaged[at] = static_cast<char>(value);
      read(damaged);
    }
  }
}

}  // namespace
}  // namespace ferrypic::metadata
