/*
 * Finds a movie's content identifier by walking ISO/QuickTime boxes: first the top level up to the
 * first moov, then the meta boxes directly in moov, ahead of those in moov/udta. lookInMeta marks
 * which keys entries name the identifier and takes the first ilst item indexed to one of them.
 * itemText decodes that item's first data box. The first meta with a matching item ends the
 * search, even when its value is not text.
 */
#include "library/metadata/quicktime_reader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "library/metadata/iso_box.h"
#include "library/metadata/utf8.h"

namespace ferrypic::metadata {
namespace {

// A keys entry matches only if its size is exactly 8 plus this length, so a longer key that shares
// this prefix does not match.
constexpr std::string_view kContentIdentifierKey = "com.apple.quicktime.content.identifier";
// Bounds on work per file, far above what real movies need.
constexpr int kMaxBoxes = 4096;
// Largest data value read, in bytes; a larger value gives its item no text.
constexpr uint64_t kMaxValue = 64 * 1024;
constexpr uint32_t kMaxKeys = 4096;

// Data box types that are read as text; any other type gives no text.
constexpr uint32_t kUtf8 = 1;
constexpr uint32_t kUtf16 = 2;

// Calls `visit(box)` for each box in [begin, end) of `view` until it returns false.
template <typename Visit>
void forEachBox(const ByteView& view, uint64_t begin, uint64_t end, Visit visit) {
  // Guards the unsigned subtraction below, so a reversed range visits nothing.
  if (begin > end) return;
  auto inner = view.sub(begin, end - begin);
  if (!inner) return;
  uint64_t at = 0;
  // Fewer than 8 remaining bytes cannot hold a box header.
  for (int n = 0; n < kMaxBoxes && inner->size() - at >= 8; ++n) {
    std::optional<Box> box = boxAt(*inner, at);
    if (!box) return;
    // Advance first: end() is still relative to inner until the next two lines rebase the box onto
    // view.
    at = box->end();
    box->start += begin;
    box->payload += begin;
    if (!visit(*box)) return;
  }
}

// Converts big-endian UTF-16 to UTF-8. A surrogate pair such as D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600. An unpaired surrogate fails the whole value, and an odd last byte is
// dropped.
std::optional<std::string> utf16Text(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = be16(bytes.data() + i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = be16(bytes.data() + i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
    appendUtf8(out, c);
  }
  return out;
}

// The outcome of one metadata box: no matching item, or the first one's value (text or not).
struct Lookup {
  // found with no text means the first matching item was not text; the search still stops there.
  bool found = false;
  std::optional<std::string> text;
};

// The value of the first data box of an ilst item.
std::optional<std::string> itemText(const ByteView& view, const Box& item) {
  std::optional<std::string> text;
  // Only the first data box is read, because every path past the type check returns false.
  forEachBox(view, item.payload, item.end(), [&](const Box& data) {
    if (data.type != fourCC("data")) return true;
    uint8_t head[8];
    if (data.size < 8 || data.size - 8 > kMaxValue || !view.read(data.payload, head, 8))
      return false;
    const uint32_t type = be32(head);
    std::vector<uint8_t> value(data.size - 8);
    if (!view.read(data.payload + 8, value.data(), value.size())) return false;
    if (type == kUtf8) {
      std::string_view s(reinterpret_cast<const char*>(value.data()), value.size());
      if (validUtf8(s)) text = std::string(s);
    } else if (type == kUtf16) {
      text = utf16Text(value);
    }
    return false;
  });
  return text;
}

// Reads one metadata box: its handler must be "mdta"; keys name the items of ilst by index.
Lookup lookInMeta(const ByteView& view, const Box& meta) {
  // QuickTime writes meta as a plain container, ISO files as a full box with 4 more bytes.
  uint64_t first = meta.payload;
  uint8_t peek[8];
  // In the container form the first child is hdlr, so its type sits at bytes 4..8. Anything else
  // there is taken as 4 bytes of version and flags and skipped.
  if (meta.size >= 8 && view.read(meta.payload, peek, 8) && std::memcmp(peek + 4, "hdlr", 4) != 0)
    first += 4;

  bool metadataHandler = false;
  std::vector<bool> matches;  // by key index - 1
  std::optional<Box> ilst;
  forEachBox(view, first, meta.end(), [&](const Box& box) {
    if (box.type == fourCC("hdlr")) {
      uint8_t h[12];
      // The handler type follows 4 bytes of version and flags and 4 more bytes; a later hdlr
      // overrides an earlier one.
      metadataHandler =
          box.size >= 12 && view.read(box.payload, h, 12) && be32(h + 8) == fourCC("mdta");
    } else if (box.type == fourCC("keys")) {
      uint8_t h[8];
      if (box.size < 8 || !view.read(box.payload, h, 8)) return true;
      const uint32_t count = std::min(be32(h + 4), kMaxKeys);
      uint64_t at = box.payload + 8;
      // A later keys box replaces the indices of an earlier one.
      matches.clear();
      for (uint32_t i = 0; i < count && box.end() - at >= 8; ++i) {
        uint8_t k[8 + kContentIdentifierKey.size()];
        if (!view.read(at, k, 8)) break;
        const uint32_t keySize = be32(k);
        // A size under 8 would stall the walk, and one past the box would overrun it, so the
        // remaining keys are dropped.
        if (keySize < 8 || keySize > box.end() - at) break;
        bool match =
            keySize == sizeof k && be32(k + 4) == fourCC("mdta") &&
            view.read(at + 8, k + 8, kContentIdentifierKey.size()) &&
            std::memcmp(k + 8, kContentIdentifierKey.data(), kContentIdentifierKey.size()) == 0;
        matches.push_back(match);
        at += keySize;
      }
    } else if (box.type == fourCC("ilst")) {
      ilst = box;
    }
    return true;
  });
  // keys may come after ilst, so items are matched only once the whole meta has been read.
  if (!metadataHandler || !ilst) return {};

  Lookup lookup;
  forEachBox(view, ilst->payload, ilst->end(), [&](const Box& item) {
    // Items are keyed by their 1-based index into keys.
    const uint32_t index = item.type;
    // Example: with keys make, identifier, model, an item of type 2 checks matches[1].
    if (index == 0 || index > matches.size() || !matches[index - 1]) return true;
    lookup.found = true;
    lookup.text = itemText(view, item);
    return false;
  });
  return lookup;
}

}  // namespace

std::optional<std::string> readQuickTimeContentIdentifier(ByteSource& file) {
  ByteView view(file);
  std::optional<Box> moov;
  forEachBox(view, 0, view.size(), [&](const Box& box) {
    if (box.type == fourCC("moov")) moov = box;
    // Stops at the first moov; any later moov is ignored.
    return !moov;
  });
  if (!moov) return std::nullopt;

  std::vector<Box> metas;
  std::vector<Box> userMetas;
  forEachBox(view, moov->payload, moov->end(), [&](const Box& box) {
    // At most 16 metas at each level keep the work per file bounded.
    if (box.type == fourCC("meta") && metas.size() < 16) {
      metas.push_back(box);
    } else if (box.type == fourCC("udta")) {
      forEachBox(view, box.payload, box.end(), [&](const Box& inner) {
        if (inner.type == fourCC("meta") && userMetas.size() < 16) userMetas.push_back(inner);
        return true;
      });
    }
    return true;
  });
  metas.insert(metas.end(), userMetas.begin(), userMetas.end());
  for (const Box& meta : metas) {
    Lookup lookup = lookInMeta(view, meta);
    if (lookup.found) return lookup.text;
  }
  return std::nullopt;
}

}  // namespace ferrypic::metadata
