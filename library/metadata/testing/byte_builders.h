#pragma once

// Byte builders for the metadata readers' table tests: TIFF/Exif blocks, Apple maker notes,
// JPEG/PNG/HEIF wrappers and QuickTime boxes, laid out by hand so that each test can put exactly
// the fault it is about into a file (a box size of 0 or 1, a note in the other byte order, an
// Exif item in idat, ...).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrypic::metadata::testing {

inline std::string b16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string b32(uint32_t v) {
  return b16(static_cast<uint16_t>(v >> 16)) + b16(static_cast<uint16_t>(v));
}
inline std::string b64(uint64_t v) {
  return b32(static_cast<uint32_t>(v >> 32)) + b32(static_cast<uint32_t>(v));
}

// ISO/QuickTime boxes: 32-bit size, 64-bit size (size field 1), or "to the end" (size field 0).
inline std::string box(std::string_view type, std::string_view payload) {
  return b32(static_cast<uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}
inline std::string box64(std::string_view type, std::string_view payload) {
  return b32(1) + std::string(type) + b64(16 + payload.size()) + std::string(payload);
}
inline std::string boxToEnd(std::string_view type, std::string_view payload) {
  return b32(0) + std::string(type) + std::string(payload);
}
inline std::string fullBox(std::string_view type, uint8_t version, std::string_view payload) {
  return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') +
                       std::string(payload));
}

// TIFF structures in either byte order.
enum TiffType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12
};

struct TiffTag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::string value;  // in the byte order of the structure
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool little) : little_(little) {}

  std::string u16(uint16_t v) const {
    std::string s = b16(v);
    return little_ ? std::string(s.rbegin(), s.rend()) : s;
  }
  std::string u32(uint32_t v) const {
    std::string s = b32(v);
    return little_ ? std::string(s.rbegin(), s.rend()) : s;
  }

  TiffTag ascii(uint16_t tag, std::string_view text) const {
    return {tag, kAscii, static_cast<uint32_t>(text.size() + 1), std::string(text) + '\0'};
  }
  TiffTag shorts(uint16_t tag, std::vector<uint16_t> values, uint16_t type = kShort) const {
    std::string bytes;
    for (uint16_t v : values) bytes += u16(v);
    return {tag, type, static_cast<uint32_t>(values.size()), bytes};
  }
  TiffTag longs(uint16_t tag, std::vector<uint32_t> values, uint16_t type = kLong) const {
    std::string bytes;
    for (uint32_t v : values) bytes += u32(v);
    return {tag, type, static_cast<uint32_t>(values.size()), bytes};
  }
  TiffTag rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> values,
                    uint16_t type = kRational) const {
    std::string bytes;
    for (auto [n, d] : values)
      bytes += u32(static_cast<uint32_t>(n)) + u32(static_cast<uint32_t>(d));
    return {tag, type, static_cast<uint32_t>(values.size()), bytes};
  }
  TiffTag bytes(uint16_t tag, std::string_view data, uint16_t type = kUndefined) const {
    return {tag, type, static_cast<uint32_t>(data.size()), std::string(data)};
  }

  // An IFD that will sit at `at` (offsets count from the same origin), its values after it.
  std::string ifd(const std::vector<TiffTag>& tags, uint32_t at) const {
    std::string entries = u16(static_cast<uint16_t>(tags.size()));
    std::string data;
    const uint32_t dataStart = at + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    for (const TiffTag& t : tags) {
      entries += u16(t.tag) + u16(t.type) + u32(t.count);
      if (t.value.size() <= 4) {
        std::string inlineValue = t.value;
        inlineValue.resize(4, '\0');
        entries += inlineValue;
      } else {
        entries += u32(dataStart + static_cast<uint32_t>(data.size()));
        data += t.value;
        if (data.size() % 2) data.push_back('\0');
      }
    }
    return entries + u32(0) + data;
  }

  // A TIFF structure: IFD0 with `ifd0` and a pointer to an Exif IFD holding `exif`.
  std::string tiff(std::vector<TiffTag> ifd0, const std::vector<TiffTag>& exif) const {
    std::string header = (little_ ? "II" : "MM") + u16(42) + u32(8);
    ifd0.push_back(longs(0x8769, {0}));
    const auto exifAt = static_cast<uint32_t>(8 + ifd(ifd0, 8).size());
    ifd0.back() = longs(0x8769, {exifAt});
    return header + ifd(ifd0, 8) + ifd(exif, exifAt);
  }
  std::string tiff(const std::vector<TiffTag>& exif) const { return tiff({}, exif); }

  // An Apple maker note in this builder's byte order; its offsets count from its first byte.
  std::string appleNote(const std::vector<TiffTag>& tags) const {
    return std::string("Apple iOS\0", 10) + b16(1) + (little_ ? "II" : "MM") + ifd(tags, 14);
  }

 private:
  bool little_;
};

// Containers of an Exif block.
inline std::string jpegWithExif(std::string_view tiff) {
  std::string jfif = std::string("JFIF\0", 5) + std::string("\1\1\0\0\1\0\1\0\0", 9);
  std::string app1 = std::string("Exif\0\0", 6) + std::string(tiff);
  return "\xFF\xD8" + ("\xFF\xE0" + b16(static_cast<uint16_t>(jfif.size() + 2)) + jfif) +
         ("\xFF\xE1" + b16(static_cast<uint16_t>(app1.size() + 2)) + app1) +
         ("\xFF\xDA" + b16(8) + std::string(6, '\0')) + std::string(32, '\x55') + "\xFF\xD9";
}

inline std::string pngChunk(std::string_view type, std::string_view data) {
  return b32(static_cast<uint32_t>(data.size())) + std::string(type) + std::string(data) + b32(0);
}

inline std::string pngWithExif(std::string_view tiff, bool afterImageData = false) {
  std::string ihdr = b32(1) + b32(1) + std::string("\x08\x02\0\0\0", 5);
  std::string exif = pngChunk("eXIf", tiff);
  std::string idat = pngChunk("IDAT", std::string(16, '\x11'));
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) +
         (afterImageData ? idat + exif : exif + idat) + pngChunk("IEND", "");
}

// HEIF: items with their data in mdat (construction method 0) or idat (1), references, a
// primary item.
struct HeifItem {
  uint32_t id;
  std::string type;  // "hvc1", "grid", "Exif", ...
  std::string data;
  int method = 0;
  int extents = 1;  // the data split into this many pieces
};
struct HeifReference {
  std::string type;  // "cdsc", "dimg", "thmb"
  uint32_t from;
  std::vector<uint32_t> to;
};

inline std::string exifItemData(std::string_view tiff) {
  return b32(6) + std::string("Exif\0\0", 6) + std::string(tiff);
}

inline std::string heif(uint32_t primary, const std::vector<HeifItem>& items,
                        const std::vector<HeifReference>& references) {
  std::string ftyp = box("ftyp", std::string("heic") + b32(0) + "mif1heic");
  auto meta = [&](uint32_t mdatData) {
    std::string hdlr = fullBox("hdlr", 0, b32(0) + "pict" + std::string(12, '\0') + '\0');
    std::string pitm = fullBox("pitm", 0, b16(static_cast<uint16_t>(primary)));
    std::string infes;
    for (const HeifItem& item : items)
      infes += fullBox("infe", 2, b16(static_cast<uint16_t>(item.id)) + b16(0) + item.type + '\0');
    std::string iinf = fullBox("iinf", 0, b16(static_cast<uint16_t>(items.size())) + infes);
    std::string refs;
    for (const HeifReference& r : references) {
      std::string payload =
          b16(static_cast<uint16_t>(r.from)) + b16(static_cast<uint16_t>(r.to.size()));
      for (uint32_t to : r.to) payload += b16(static_cast<uint16_t>(to));
      refs += box(r.type, payload);
    }
    std::string iref = fullBox("iref", 0, refs);
    std::string ilocItems;
    std::string idatData;
    uint32_t mdatAt = mdatData;
    for (const HeifItem& item : items) {
      ilocItems += b16(static_cast<uint16_t>(item.id)) + b16(static_cast<uint16_t>(item.method)) +
                   b16(0) + b16(static_cast<uint16_t>(item.extents));
      const size_t piece = (item.data.size() + item.extents - 1) / item.extents;
      for (int e = 0; e < item.extents; ++e) {
        size_t begin = std::min(item.data.size(), piece * e);
        size_t length = std::min(item.data.size() - begin, piece);
        if (item.method == 1) {
          ilocItems +=
              b32(static_cast<uint32_t>(idatData.size())) + b32(static_cast<uint32_t>(length));
          idatData += item.data.substr(begin, length);
        } else {
          ilocItems += b32(mdatAt) + b32(static_cast<uint32_t>(length));
          mdatAt += static_cast<uint32_t>(length);
        }
      }
    }
    // iloc version 1: offset and length 4 bytes, no base offset, no index.
    std::string iloc =
        fullBox("iloc", 1, b16(0x4400) + b16(static_cast<uint16_t>(items.size())) + ilocItems);
    std::string idat = idatData.empty() ? "" : box("idat", idatData);
    return fullBox("meta", 0, hdlr + pitm + iinf + iref + iloc + idat);
  };
  std::string mdatPayload;
  for (const HeifItem& item : items)
    if (item.method == 0) mdatPayload += item.data;
  const auto metaSize = static_cast<uint32_t>(meta(0).size());
  const auto dataAt = static_cast<uint32_t>(ftyp.size() + metaSize + 8);
  return ftyp + meta(dataAt) + box("mdat", mdatPayload);
}

// QuickTime metadata: a meta box with an "mdta" handler, keys and ilst.
struct QtItem {
  uint32_t keyIndex;  // 1-based
  uint32_t dataType;  // 1 UTF-8, 2 UTF-16, 21 integer, ...
  std::string value;
};

inline std::string qtKeys(const std::vector<std::string>& keys, std::string_view ns = "mdta") {
  std::string payload = b32(static_cast<uint32_t>(keys.size()));
  for (const std::string& key : keys)
    payload += b32(static_cast<uint32_t>(8 + key.size())) + std::string(ns) + key;
  return fullBox("keys", 0, payload);
}

inline std::string qtIlst(const std::vector<QtItem>& items) {
  std::string payload;
  for (const QtItem& item : items)
    payload += box(b32(item.keyIndex), box("data", b32(item.dataType) + b32(0) + item.value));
  return box("ilst", payload);
}

inline std::string qtHandler(std::string_view handler) {
  return fullBox("hdlr", 0, b32(0) + std::string(handler) + std::string(12, '\0') + '\0');
}

// `isoFullBox`: meta with version and flags (as MP4 and ffmpeg write it) or a plain container.
inline std::string qtMeta(const std::string& children, bool isoFullBox) {
  return isoFullBox ? fullBox("meta", 0, children) : box("meta", children);
}

inline constexpr std::string_view kContentIdentifierKey = "com.apple.quicktime.content.identifier";

inline std::string qtIdentifierMeta(std::string_view identifier, bool isoFullBox = false) {
  return qtMeta(qtHandler("mdta") + qtKeys({std::string(kContentIdentifierKey)}) +
                    qtIlst({{1, 1, std::string(identifier)}}),
                isoFullBox);
}

inline std::string mvhd() {
  return fullBox("mvhd", 0, std::string(96, '\0'));
}

}  // namespace ferrypic::metadata::testing
