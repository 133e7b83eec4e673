/*
 * Locates the Exif TIFF block of a JPEG, PNG, HEIF or TIFF file by walking only its headers, with
 * every loop capped by the constants below. findExif sniffs the format from the first bytes and
 * calls one finder. The JPEG, PNG and TIFF finders return a view into the file. The HEIF finder
 * copies the meta box into memory and collects items, references and locations into a HeifItems;
 * it then picks one Exif item and either views it in place or gathers its bytes into the caller's
 * holder. Cursor and forEachBox stop at the first failed read instead of reporting an error.
 */
#include "library/metadata/image_reader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "library/metadata/iso_box.h"

namespace ferrypic::metadata {
namespace {

// Bounds on work per file, far above what real files need, so that a damaged file ends quickly.
constexpr int kMaxSegments = 1024;
// One MiB each: the meta box copied into memory, and the bytes gathered from several extents.
constexpr uint64_t kMaxMetaBox = 1 << 20;
constexpr uint64_t kMaxGatheredExif = 1 << 20;
constexpr int kMaxBoxes = 4096;

// Matches "II" then 42 little-endian, or "MM" then 42 big-endian; `p` must point at four readable
// bytes.
bool isTiffHeader(const uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// Reads big-endian fields one after another; once a read fails, every later one fails too.
class Cursor {
 public:
  // Reads the range [pos, end) of `view`, which is held by reference and must outlive the cursor.
  Cursor(const ByteView& view, uint64_t pos, uint64_t end) : view_(view), pos_(pos), end_(end) {}
  // Returns the next `bytes` bytes (0 to 8) as a big-endian number, so 01 02 read by u(2) gives
  // 0x0102. Past end or past the view it returns 0 and clears ok. u(0) reads nothing and returns
  // 0, which lets callers pass a declared field width of zero.
  uint64_t u(int bytes) {
    uint8_t b[8];
    if (!ok_ || bytes < 0 || bytes > 8 || end_ - pos_ < static_cast<uint64_t>(bytes) ||
        pos_ > end_ || !view_.read(pos_, b, static_cast<size_t>(bytes))) {
      ok_ = false;
      return 0;
    }
    pos_ += static_cast<uint64_t>(bytes);
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | b[i];
    return value;
  }
  // The check against end keeps pos_ from passing end or wrapping around.
  void skip(uint64_t bytes) {
    if (!ok_ || pos_ > end_ || end_ - pos_ < bytes)
      ok_ = false;
    else
      pos_ += bytes;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= end_; }
  uint64_t pos() const { return pos_; }

 private:
  const ByteView& view_;
  uint64_t pos_;
  uint64_t end_;
  bool ok_ = true;
};

// The children of the box payload [begin, end) of `view`, in order.
template <typename Visit>
void forEachBox(const ByteView& view, uint64_t begin, uint64_t end, Visit visit) {
  auto inner = view.sub(begin, end - begin);
  if (!inner || begin > end) return;
  uint64_t at = 0;
  for (int n = 0; n < kMaxBoxes && at < inner->size(); ++n) {
    std::optional<Box> box = boxAt(*inner, at);
    if (!box) return;
    Box shifted = *box;
    // boxAt reports positions inside the sub-view; adding `begin` makes them positions in `view`,
    // which is what callers hand to Cursor.
    shifted.start += begin;
    shifted.payload += begin;
    if (!visit(shifted)) return;
    at = box->end();
  }
}

// Construction method 0 reads the file and 1 reads idat. The base offset is added to each kept
// extent's offset.
struct ItemLocation {
  uint64_t method = 0;
  uint64_t baseOffset = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length
};

// The location of `item` in an iloc box.
std::optional<ItemLocation> findLocation(const ByteView& meta, const Box& iloc, uint32_t item) {
  Cursor c(meta, iloc.payload, iloc.end());
  const uint64_t version = c.u(1);
  c.skip(3);
  // Four 4-bit widths in bytes: offset, length, base offset, and index (versions 1 and 2 only).
  // For example, 0x4400 gives 4-byte offsets and lengths and no base offset or index.
  const uint64_t sizes = c.u(2);
  const int offsetSize = static_cast<int>(sizes >> 12 & 0xF);
  const int lengthSize = static_cast<int>(sizes >> 8 & 0xF);
  const int baseOffsetSize = static_cast<int>(sizes >> 4 & 0xF);
  const int indexSize = version == 1 || version == 2 ? static_cast<int>(sizes & 0xF) : 0;
  if (version > 2) return std::nullopt;
  for (int size : {offsetSize, lengthSize, baseOffsetSize, indexSize})
    if (size != 0 && size != 4 && size != 8) return std::nullopt;
  // The item count and each item id are 16-bit before version 2 and 32-bit from it.
  const uint64_t count = c.u(version < 2 ? 2 : 4);
  // Each item takes at least two bytes, so a damaged count ends with the box.
  for (uint64_t i = 0; i < count && c.ok() && !c.atEnd(); ++i) {
    ItemLocation location;
    const uint64_t id = c.u(version < 2 ? 2 : 4);
    // The construction method is the low 4 bits of a 16-bit field.
    if (version == 1 || version == 2) location.method = c.u(2) & 0xF;
    c.skip(2);  // data reference index
    location.baseOffset = c.u(baseOffsetSize);
    const uint64_t extents = c.u(2);
    // Extents of other items are still read to move the cursor to the next entry; only those of
    // `item` are kept, up to 64.
    for (uint64_t e = 0; e < extents && c.ok(); ++e) {
      c.skip(static_cast<uint64_t>(indexSize));
      uint64_t offset = c.u(offsetSize);
      uint64_t length = c.u(lengthSize);
      if (id == item && location.extents.size() < 64) location.extents.emplace_back(offset, length);
    }
    if (!c.ok()) return std::nullopt;
    if (id == item) return location;
  }
  return std::nullopt;
}

// Filled by findHeifExif from the children of meta before an item is chosen. iloc and idat are
// kept as boxes positioned in the copied meta bytes.
struct HeifItems {
  uint32_t primary = 0;
  bool hasPrimary = false;
  std::vector<uint32_t> exifItems;
  std::vector<std::pair<uint32_t, uint32_t>> describes;  // cdsc: from, to
  std::vector<std::pair<uint32_t, uint32_t>> derives;    // dimg: from (grid), to (tile)
  std::optional<Box> iloc;
  std::optional<Box> idat;
};

void readItemInfo(const ByteView& meta, const Box& iinf, HeifItems& items) {
  Cursor c(meta, iinf.payload, iinf.end());
  const uint64_t version = c.u(1);
  c.skip(3);
  // The entry count is skipped; the infe boxes after it are walked to the end of the iinf payload.
  c.u(version == 0 ? 2 : 4);
  if (!c.ok()) return;
  forEachBox(meta, c.pos(), iinf.end(), [&](const Box& infe) {
    if (infe.type != fourCC("infe")) return true;
    Cursor e(meta, infe.payload, infe.end());
    const uint64_t infeVersion = e.u(1);
    e.skip(3);
    if (infeVersion < 2) return true;  // no item type before version 2
    // Item ids are 16-bit in infe version 2 and 32-bit in later versions.
    const auto id = static_cast<uint32_t>(e.u(infeVersion == 2 ? 2 : 4));
    e.skip(2);  // protection index
    const uint64_t type = e.u(4);
    if (e.ok() && type == fourCC("Exif") && items.exifItems.size() < 64)
      items.exifItems.push_back(id);
    return true;
  });
}

void readReferences(const ByteView& meta, const Box& iref, HeifItems& items) {
  Cursor c(meta, iref.payload, iref.end());
  const uint64_t version = c.u(1);
  c.skip(3);
  if (!c.ok()) return;
  const int idSize = version == 0 ? 2 : 4;
  // `kept` counts pairs across all reference boxes together, so at most 4096 are stored in total.
  size_t kept = 0;
  forEachBox(meta, c.pos(), iref.end(), [&](const Box& ref) {
    auto* list = ref.type == fourCC("cdsc")   ? &items.describes
                 : ref.type == fourCC("dimg") ? &items.derives
                                              : nullptr;
    if (list == nullptr) return true;
    Cursor r(meta, ref.payload, ref.end());
    // Each reference box holds one source id, a 16-bit count and that many target ids. A box with
    // `from` 1 and targets {2, 3} adds (1, 2) and (1, 3).
    const auto from = static_cast<uint32_t>(r.u(idSize));
    const uint64_t count = r.u(2);
    for (uint64_t i = 0; i < count && r.ok() && kept < 4096; ++i, ++kept) {
      const auto to = static_cast<uint32_t>(r.u(idSize));
      if (r.ok()) list->emplace_back(from, to);
    }
    return true;
  });
}

// The Exif item that describes the primary image: directly, or through one of the tiles of a
// grid; else the first Exif item of the file.
std::optional<uint32_t> chooseExifItem(const HeifItems& items) {
  if (items.exifItems.empty()) return std::nullopt;
  auto describes = [&](uint32_t exif, uint32_t target) {
    for (auto [from, to] : items.describes)
      if (from == exif && to == target) return true;
    return false;
  };
  // With Exif item 5 describing thumbnail 9 and item 4 describing primary 1, item 4 is returned
  // although 5 is listed first. Without a pitm box, neither reference search runs.
  if (items.hasPrimary) {
    for (uint32_t exif : items.exifItems)
      if (describes(exif, items.primary)) return exif;
    for (auto [grid, tile] : items.derives) {
      if (grid != items.primary) continue;
      for (uint32_t exif : items.exifItems)
        if (describes(exif, tile)) return exif;
    }
  }
  return items.exifItems.front();
}

// Points at the TIFF header inside an Exif item: its first four bytes give the offset of the
// header after them; some writers leave them zero and put "Exif\0\0" first.
std::optional<ByteView> tiffInsideItem(const ByteView& item) {
  uint8_t head[4];
  if (!item.read(0, head, 4)) return std::nullopt;
  // The declared offset is tried first: head 00 00 00 06 gives 10, just past "Exif\0\0". Then the
  // fixed starts 10, 4 and 0 are tried, and the first with a TIFF header wins.
  const uint64_t candidates[] = {4 + uint64_t{be32(head)}, 10, 4, 0};
  for (uint64_t start : candidates) {
    uint8_t magic[4];
    if (item.read(start, magic, 4) && isTiffHeader(magic))
      return item.sub(start, item.size() - start);
  }
  return std::nullopt;
}

}  // namespace

// Reads up to 12 bytes. A shorter file leaves the rest zero, and each test also requires the file
// to be long enough for the bytes it compares.
ImageFormat sniffImage(ByteSource& file) {
  uint8_t head[12] = {};
  if (!file.read(0, std::span<uint8_t>(head, std::min<uint64_t>(12, file.size())))) {
    return ImageFormat::unknown;
  }
  if (file.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ImageFormat::jpeg;
  if (file.size() >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::png;
  if (file.size() >= 4 && isTiffHeader(head)) return ImageFormat::tiff;
  if (file.size() >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return ImageFormat::heif;
  return ImageFormat::unknown;
}

std::optional<ByteView> findJpegExif(ByteSource& file) {
  ByteView view(file);
  uint8_t b[10];
  if (!view.read(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  uint64_t pos = 2;
  for (int n = 0; n < kMaxSegments; ++n) {
    if (!view.read(pos, b, 2) || b[0] != 0xFF) return std::nullopt;
    const uint8_t marker = b[1];
    if (marker == 0xFF) {  // fill byte before a marker
      pos += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      pos += 2;
      continue;
    }
    // Entropy-coded data follows a start of scan: no metadata segment can be found past it.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    if (!view.read(pos + 2, b, 2)) return std::nullopt;
    const uint16_t length = be16(b);
    if (length < 2) return std::nullopt;
    // The layout is FF E1, the length, "Exif\0\0", then the TIFF block, so the block starts at pos
    // + 10 and is length - 8 bytes long. Length 100 at pos 2 gives [12, 104). A length of 16
    // leaves 8 bytes for the block.
    if (marker == 0xE1 && length >= 8 + 8 && view.read(pos + 4, b, 10) &&
        std::memcmp(b, "Exif\0", 5) == 0 && isTiffHeader(b + 6)) {
      return view.sub(pos + 10, length - 8);
    }
    pos += 2 + uint64_t{length};
  }
  return std::nullopt;
}

std::optional<ByteView> findPngExif(ByteSource& file) {
  ByteView view(file);
  uint8_t b[8];
  if (!view.read(0, b, 8) || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  uint64_t pos = 8;
  for (int n = 0; n < kMaxSegments; ++n) {
    if (!view.read(pos, b, 8)) return std::nullopt;
    const uint32_t length = be32(b);
    const uint32_t type = be32(b + 4);
    // eXIf belongs before the image data; stopping there keeps pixel chunks unread.
    if (type == fourCC("IDAT") || type == fourCC("IEND")) return std::nullopt;
    if (type == fourCC("eXIf")) return view.sub(pos + 8, length);
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of
    // 12 + length.
    pos += 12 + uint64_t{length};
  }
  return std::nullopt;
}

std::optional<ByteView> findHeifExif(ByteSource& file, std::optional<ByteSource>& holder) {
  ByteView view(file);
  std::optional<Box> meta;
  forEachBox(view, 0, view.size(), [&](const Box& box) {
    if (box.type == fourCC("meta")) meta = box;
    // Only headers of the top-level boxes are read; mdat is skipped by its size.
    return !meta;
  });
  // meta is a full box whose first 4 payload bytes are version and flags, so children start at 4
  // and a smaller payload has none.
  if (!meta || meta->size < 4 || meta->size > kMaxMetaBox) return std::nullopt;

  // The meta payload is copied so that its children's many small reads stay in memory. Every Box
  // in `items` is positioned in this copy, not in the file.
  std::vector<uint8_t> metaBytes(meta->size);
  if (!view.read(meta->payload, metaBytes.data(), metaBytes.size())) return std::nullopt;
  ByteSource metaSource(std::span<const uint8_t>(metaBytes.data(), metaBytes.size()));
  ByteView metaView(metaSource);

  HeifItems items;
  forEachBox(metaView, 4, metaView.size(), [&](const Box& box) {
    if (box.type == fourCC("pitm")) {
      Cursor c(metaView, box.payload, box.end());
      const uint64_t version = c.u(1);
      c.skip(3);
      items.primary = static_cast<uint32_t>(c.u(version == 0 ? 2 : 4));
      items.hasPrimary = c.ok();
    } else if (box.type == fourCC("iinf")) {
      readItemInfo(metaView, box, items);
    } else if (box.type == fourCC("iref")) {
      readReferences(metaView, box, items);
    } else if (box.type == fourCC("iloc")) {
      items.iloc = box;
    } else if (box.type == fourCC("idat")) {
      items.idat = box;
    }
    return true;
  });

  std::optional<uint32_t> exif = chooseExifItem(items);
  if (!exif || !items.iloc) return std::nullopt;
  std::optional<ItemLocation> location = findLocation(metaView, *items.iloc, *exif);
  if (!location || location->extents.empty()) return std::nullopt;

  // The item in the file, or in idat (construction method 1); other methods are not read.
  ByteView space = view;
  // Method 1 offsets are relative to the idat payload inside the copied meta bytes.
  if (location->method == 1) {
    if (!items.idat) return std::nullopt;
    space = *metaView.sub(items.idat->payload, items.idat->size);
  } else if (location->method != 0) {
    return std::nullopt;
  }
  auto extentView = [&](std::pair<uint64_t, uint64_t> extent) -> std::optional<ByteView> {
    uint64_t offset = location->baseOffset + extent.first;
    if (offset < extent.first) return std::nullopt;
    uint64_t length = extent.second;
    // A zero extent length means the rest of the space: offset 100 in a 1000-byte space gives 900
    // bytes.
    if (length == 0 && offset <= space.size()) length = space.size() - offset;  // to the end
    return space.sub(offset, length);
  };

  // Only a single extent in the file is returned in place. An idat item is copied even with one
  // extent, because `space` then reads metaBytes, which is freed when this function returns.
  // Several extents are joined in order.
  if (location->extents.size() == 1 && location->method == 0) {
    std::optional<ByteView> item = extentView(location->extents[0]);
    if (!item) return std::nullopt;
    return tiffInsideItem(*item);
  }
  std::vector<uint8_t> gathered;
  for (auto extent : location->extents) {
    std::optional<ByteView> piece = extentView(extent);
    // Comparing against the remaining room keeps the total within kMaxGatheredExif without
    // overflow.
    if (!piece || piece->size() > kMaxGatheredExif - gathered.size()) return std::nullopt;
    size_t at = gathered.size();
    gathered.resize(at + piece->size());
    if (!piece->read(0, gathered.data() + at, piece->size())) return std::nullopt;
  }
  holder.emplace(std::move(gathered));
  return tiffInsideItem(ByteView(*holder));
}

std::optional<ByteView> findTiffExif(ByteSource& file) {
  uint8_t head[4];
  if (!file.read(0, head) || !isTiffHeader(head)) return std::nullopt;
  // A TIFF or DNG file is its own Exif block, so the view covers the whole file.
  return ByteView(file);
}

std::optional<ByteView> findExif(ByteSource& file, std::optional<ByteSource>& holder) {
  switch (sniffImage(file)) {
    case ImageFormat::jpeg:
      return findJpegExif(file);
    case ImageFormat::png:
      return findPngExif(file);
    case ImageFormat::heif:
      return findHeifExif(file, holder);
    case ImageFormat::tiff:
      return findTiffExif(file);
    case ImageFormat::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ferrypic::metadata
