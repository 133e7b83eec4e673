/*
 * Parses a TIFF structure through a bounded ByteView and turns chosen entries into JSON.
 * tiffHeader yields the byte order and the IFD0 offset, readIfd copies each 12-byte record into an
 * Entry, and exifIfd follows IFD0's 0x8769 pointer to the Exif IFD. decodeValue then fetches each
 * value's bytes through valueBytes and converts them by type. appleNote goes one level further,
 * into the maker note's own IFD, whose offsets count from the note's first byte. Each public
 * function re-parses from the header; nothing is kept between calls apart from the cache of the
 * view's source.
 */
#include "library/metadata/exif_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "library/metadata/utf8.h"

namespace ferrypic::metadata {
namespace {

using nlohmann::json;

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kMakerNote = 0x927C;
constexpr uint16_t kUserComment = 0x9286;
constexpr uint16_t kExifVersion = 0x9000;
constexpr uint16_t kFlashPixVersion = 0xA000;
// A tag of the Apple maker note's IFD, not of the Exif IFD like the tags above.
constexpr uint16_t kContentIdentifierTag = 17;

// IFDs of real files hold a few dozen entries; the rest of a larger count is not read.
constexpr uint32_t kMaxEntries = 512;
// Largest value valueBytes will read, in bytes. It is tested as count > kMaxValueBytes / size so
// that count * size is never formed on a huge count: a SHORT with count 0x80000001 exceeds 65536 /
// 2 = 32768 and is rejected.
constexpr uint64_t kMaxValueBytes = 64 * 1024;

// Only kByte is given a value; the rest count up, so these are the TIFF type codes 1 through 13,
// with kIfd = 13.
enum Type : uint16_t {
  kByte = 1,
  kAscii,
  kShort,
  kLong,
  kRational,
  kSByte,
  kUndefined,
  kSShort,
  kSLong,
  kSRational,
  kFloat,
  kDouble,
  kIfd
};

// Bytes per element. Zero marks a type this reader cannot size, and valueBytes treats that as
// unreadable.
uint32_t typeSize(uint16_t type) {
  switch (type) {
    case kByte:
    case kAscii:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
    case kIfd:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

struct ExifTag {
  uint16_t tag;
  const char* name;
};

// Sorted by tag.
constexpr ExifTag kExifTags[] = {
    {0x829A, "ExposureTime"},
    {0x829D, "FNumber"},
    {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x8830, "SensitivityType"},
    {0x8831, "StandardOutputSensitivity"},
    {0x8832, "RecommendedExposureIndex"},
    {0x8833, "ISOSpeed"},
    {0x8834, "ISOSpeedLatitudeyyy"},
    {0x8835, "ISOSpeedLatitudezzz"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {0x9010, "OffsetTime"},
    {0x9011, "OffsetTimeOriginal"},
    {0x9012, "OffsetTimeDigitized"},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"},
    {0x9208, "LightSource"},
    {0x9209, "Flash"},
    {0x920A, "FocalLength"},
    {0x9214, "SubjectArea"},
    {0x9286, "UserComment"},
    {0x9290, "SubsecTime"},
    {0x9291, "SubsecTimeOriginal"},
    {0x9292, "SubsecTimeDigitized"},
    {0xA000, "FlashPixVersion"},
    {0xA001, "ColorSpace"},
    {0xA002, "PixelXDimension"},
    {0xA003, "PixelYDimension"},
    {0xA004, "RelatedSoundFile"},
    {0xA20B, "FlashEnergy"},
    {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"},
    {0xA210, "FocalPlaneResolutionUnit"},
    {0xA214, "SubjectLocation"},
    {0xA215, "ExposureIndex"},
    {0xA217, "SensingMethod"},
    {0xA300, "FileSource"},
    {0xA301, "SceneType"},
    {0xA302, "CFAPattern"},
    {0xA401, "CustomRendered"},
    {0xA402, "ExposureMode"},
    {0xA403, "WhiteBalance"},
    {0xA404, "DigitalZoomRatio"},
    {0xA405, "FocalLenIn35mmFilm"},
    {0xA406, "SceneCaptureType"},
    {0xA407, "GainControl"},
    {0xA408, "Contrast"},
    {0xA409, "Saturation"},
    {0xA40A, "Sharpness"},
    {0xA40B, "DeviceSettingDescription"},
    {0xA40C, "SubjectDistRange"},
    {0xA420, "ImageUniqueID"},
    {0xA430, "CameraOwnerName"},
    {0xA431, "BodySerialNumber"},
    {0xA432, "LensSpecification"},
    {0xA433, "LensMake"},
    {0xA434, "LensModel"},
    {0xA435, "LensSerialNumber"},
    {0xA460, "CompositeImage"},
    {0xA461, "SourceImageNumberOfCompositeImage"},
    {0xA462, "SourceExposureTimesOfCompositeImage"},
    {0xA500, "Gamma"},
};

// One 12-byte IFD record in host byte order. value is kept raw because only typeSize(type) * count
// tells whether it is the data or an offset.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::array<uint8_t, 4> value;  // the value itself when it fits, else its offset
};

// Integers in the byte order of one TIFF structure.
struct Order {
  // False reads big-endian ("MM"); tiffHeader and appleNote set it to true on "II".
  bool little = false;
  uint16_t u16(const uint8_t* p) const {
    return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : be16(p);
  }
  uint32_t u32(const uint8_t* p) const {
    return little
               ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
               : be32(p);
  }
  // Two 32-bit halves, with the low half first when little.
  uint64_t u64(const uint8_t* p) const {
    return little ? uint64_t{u32(p)} | uint64_t{u32(p + 4)} << 32
                  : uint64_t{u32(p)} << 32 | u32(p + 4);
  }
};

// Reads the entries of the IFD at `offset`; false when its header is not inside `view`.
bool readIfd(const ByteView& view, Order order, uint64_t offset, std::vector<Entry>& entries) {
  uint8_t countBytes[2];
  if (!view.read(offset, countBytes, 2)) return false;
  // The count is capped, so raw is at most 512 * 12 = 6144 bytes, whatever the file claims.
  uint32_t count = std::min<uint32_t>(order.u16(countBytes), kMaxEntries);
  std::vector<uint8_t> raw(size_t{count} * 12);
  // A truncated IFD keeps the entries that are there.
  while (count > 0 && !view.read(offset + 2, raw.data(), size_t{count} * 12)) {
    // The number of whole records that fit after the count field. For example, a view of 100 bytes
    // with the IFD at 8 gives (100 - 10) / 12 = 7, and the loop then retries with 7.
    uint64_t available = view.size() > offset + 2 ? (view.size() - offset - 2) / 12 : 0;
    // If every claimed record would fit, the failure is not truncation. Returning false keeps the
    // loop from repeating the same read forever.
    if (available >= count) return false;
    count = static_cast<uint32_t>(available);
  }
  // The caller's vector is cleared only after both reads succeed, so a failed call leaves it
  // untouched. exifIfd relies on this when it reuses one vector for two IFDs.
  entries.clear();
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + size_t{i} * 12;
    Entry entry{order.u16(p), order.u16(p + 2), order.u32(p + 4), {}};
    std::memcpy(entry.value.data(), p + 8, 4);
    entries.push_back(entry);
  }
  return true;
}

// The bytes of an entry's value; nothing when unknown type, too large or outside `view`.
std::optional<std::vector<uint8_t>> valueBytes(const ByteView& view, Order order,
                                               const Entry& entry) {
  uint32_t size = typeSize(entry.type);
  // Rejects unknown types and zero counts, and rejects oversized values without multiplying first.
  if (size == 0 || entry.count == 0 || entry.count > kMaxValueBytes / size) return std::nullopt;
  size_t total = size_t{entry.count} * size;
  // Four bytes or fewer sit in the entry itself: two SHORTs, or ASCII with a count of 4.
  if (total <= 4) return std::vector<uint8_t>(entry.value.begin(), entry.value.begin() + total);
  std::vector<uint8_t> bytes(total);
  // The offset is read in the structure's byte order and is counted from the view's base. For a
  // maker note, that base is the note's start.
  if (!view.read(order.u32(entry.value.data()), bytes.data(), total)) return std::nullopt;
  return bytes;
}

// Text from bytes that are meant to be UTF-8 but may be Latin-1 in older files.
std::string textFrom(std::string_view bytes) {
  // Valid UTF-8 passes through unchanged. Otherwise each byte is taken as a Latin-1 code point, so
  // 0xE9 becomes U+00E9.
  if (validUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (char c : bytes) appendUtf8(out, static_cast<uint8_t>(c));
  return out;
}

std::string asciiText(const std::vector<uint8_t>& bytes) {
  // Text ends at the first NUL, or at the end of the value when there is none.
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return textFrom(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<size_t>(end - bytes.begin())));
}

void trimTrailing(std::string& text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
}

// UserComment: an 8-byte character code, then the comment in that code.
std::optional<json> userComment(const std::vector<uint8_t>& bytes, Order order) {
  // With no room for the 8-byte code, the whole entry is left out of the dictionary.
  if (bytes.size() < 8) return std::nullopt;
  std::string_view code(reinterpret_cast<const char*>(bytes.data()), 8);
  std::string_view body(reinterpret_cast<const char*>(bytes.data()) + 8, bytes.size() - 8);
  std::string text;
  // The comparison includes the trailing NUL. Any other code, JIS included, goes to the else
  // branch, which cuts the body at its first NUL (npos is clamped by min) and decodes it as UTF-8
  // or Latin-1.
  if (code == std::string_view("UNICODE\0", 8)) {
    // UCS-2 in the byte order of the Exif block, surrogate pairs allowed.
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    // Steps one 16-bit unit at a time; an odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
      uint32_t unit = order.u16(p + i);
      // i + 3 < size ensures a second unit exists. For example, D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < body.size()) {
        uint32_t low = order.u16(p + i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      // A surrogate that is not part of a pair, including a high surrogate at the very end,
      // becomes U+FFFD.
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
      appendUtf8(text, unit);
    }
  } else {
    // ASCII, and the undefined code that writers use for plain text; JIS is left as bytes.
    text = textFrom(body.substr(0, std::min(body.size(), body.find('\0'))));
  }
  // Applies to both branches: "Hi  \0\0" becomes "Hi".
  trimTrailing(text);
  return text;
}

// Exif version fields hold four ASCII digits, "0232"; they read as their version numbers.
std::optional<json> versionDigits(const std::vector<uint8_t>& bytes) {
  // Anything but exactly four ASCII digits returns nothing, and decodeValue then falls back to a
  // byte array.
  if (bytes.size() != 4 ||
      !std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= '0' && b <= '9'; }))
    return std::nullopt;
  // The first two digits form the major number. "0232" gives [2, 3, 2]; "0100" gives [1, 0],
  // because a final '0' is dropped.
  json digits = json::array({(bytes[0] - '0') * 10 + (bytes[1] - '0'), bytes[2] - '0'});
  if (bytes[3] != '0') digits.push_back(bytes[3] - '0');
  return digits;
}

std::optional<json> decodeValue(const ByteView& view, Order order, const Entry& entry) {
  std::optional<std::vector<uint8_t>> bytes = valueBytes(view, order, entry);
  if (!bytes) return std::nullopt;
  const uint8_t* p = bytes->data();
  switch (entry.type) {
    case kAscii:
      return json(asciiText(*bytes));
    case kUndefined:
      // UserComment is returned as is, even when empty. It never falls back to a byte array.
      if (entry.tag == kUserComment) return userComment(*bytes, order);
      if (entry.tag == kExifVersion || entry.tag == kFlashPixVersion) {
        if (auto digits = versionDigits(*bytes)) return digits;
      }
      // Other undefined values, and version fields that are not four digits, fall through to the
      // per-byte loop below.
      break;
    default:
      break;
  }
  json values = json::array();
  const uint32_t size = typeSize(entry.type);
  for (uint32_t i = 0; i < entry.count; ++i) {
    const uint8_t* v = p + size_t{i} * size;
    switch (entry.type) {
      case kByte:
      case kUndefined:
        values.push_back(v[0]);
        break;
      case kSByte:
        values.push_back(static_cast<int8_t>(v[0]));
        break;
      case kShort:
        values.push_back(order.u16(v));
        break;
      case kSShort:
        values.push_back(static_cast<int16_t>(order.u16(v)));
        break;
      case kLong:
      case kIfd:
        values.push_back(order.u32(v));
        break;
      case kSLong:
        values.push_back(static_cast<int32_t>(order.u32(v)));
        break;
      case kRational: {
        uint32_t den = order.u32(v + 4);
        // A zero denominator gives 0.0 instead of inf or NaN, so 1/0 reads as 0.0.
        values.push_back(den == 0 ? 0.0 : static_cast<double>(order.u32(v)) / den);
        break;
      }
      case kSRational: {
        // Both halves are signed, so -7/10 gives -0.7.
        auto den = static_cast<int32_t>(order.u32(v + 4));
        values.push_back(den == 0 ? 0.0
                                  : static_cast<double>(static_cast<int32_t>(order.u32(v))) / den);
        break;
      }
      case kFloat: {
        uint32_t bits = order.u32(v);
        float f;
        // Copies the bits into a float; no numeric conversion takes place.
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(static_cast<double>(f));
        break;
      }
      case kDouble: {
        uint64_t bits = order.u64(v);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        break;
      }
      default:
        // valueBytes has already rejected types without a size, and ASCII returned above, so the
        // known types cover every case that reaches here.
        return std::nullopt;
    }
  }
  // A single element becomes a scalar: one SHORT 200 reads as 200, while four SHORTs stay an
  // array.
  if (values.size() == 1) return values[0];
  return values;
}

// Header of a TIFF structure: its byte order and the offset of IFD0.
std::optional<std::pair<Order, uint32_t>> tiffHeader(const ByteView& tiff) {
  // Eight bytes: the byte-order mark, the number 42, and the IFD0 offset.
  uint8_t header[8];
  if (!tiff.read(0, header, 8)) return std::nullopt;
  Order order;
  if (header[0] == 'I' && header[1] == 'I') {
    order.little = true;
  } else if (header[0] != 'M' || header[1] != 'M') {
    return std::nullopt;
  }
  // 42 is read in the chosen order, so "MM" must be followed by 00 2A and "II" by 2A 00.
  if (order.u16(header + 2) != 42) return std::nullopt;
  // The IFD0 offset is not checked here; readIfd fails if it lies outside the view.
  return std::pair{order, order.u32(header + 4)};
}

// A linear scan that returns the first match, so later duplicates of a tag are never seen.
const Entry* findEntry(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& entry : entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// The entries of the Exif IFD of `tiff`.
std::optional<std::pair<Order, std::vector<Entry>>> exifIfd(const ByteView& tiff) {
  auto header = tiffHeader(tiff);
  if (!header) return std::nullopt;
  auto [order, ifd0] = *header;
  std::vector<Entry> entries;
  if (!readIfd(tiff, order, ifd0, entries)) return std::nullopt;
  // The pointer must be a single LONG or IFD value, which means its four value bytes hold the
  // offset.
  const Entry* pointer = findEntry(entries, kExifIfdPointer);
  if (pointer == nullptr || (pointer->type != kLong && pointer->type != kIfd) ||
      pointer->count != 1)
    return std::nullopt;
  // Overwrites IFD0's entries with the Exif IFD's. The offset counts from the start of tiff.
  if (!readIfd(tiff, order, order.u32(pointer->value.data()), entries)) return std::nullopt;
  return std::pair{order, std::move(entries)};
}

// The Apple maker note of `tiff`: its own byte order and IFD; offsets count from the note.
struct AppleNote {
  ByteView view;
  Order order;
  std::vector<Entry> entries;
};

// Parses the same Exif IFD that readExifDictionary does, and then parses the note inside it.
std::optional<AppleNote> appleNote(const ByteView& tiff) {
  auto exif = exifIfd(tiff);
  if (!exif) return std::nullopt;
  const Entry* note = findEntry(exif->second, kMakerNote);
  // A count above 4 means value holds an offset rather than inline bytes, and it also guarantees
  // room for the signature.
  if (note == nullptr || (note->type != kUndefined && note->type != kByte) || note->count <= 4)
    return std::nullopt;
  // sub refuses a window that does not fit in tiff. A count of 0xFFFFFFFF, or an offset near 2^32
  // in a small block, returns nothing.
  auto view = tiff.sub(exif->first.u32(note->value.data()), note->count);
  if (!view) return std::nullopt;
  static constexpr std::string_view kSignature("Apple iOS\0", 10);
  // The 10-byte signature, two bytes this code does not examine, and the note's own byte-order
  // mark at bytes 12 and 13.
  uint8_t header[14];
  if (!view->read(0, header, sizeof header) ||
      std::string_view(reinterpret_cast<const char*>(header), 10) != kSignature)
    return std::nullopt;
  Order order;
  if (header[12] == 'I' && header[13] == 'I') {
    order.little = true;
  } else if (header[12] != 'M' || header[13] != 'M') {
    return std::nullopt;
  }
  AppleNote result{*view, order, {}};
  // The note's IFD starts straight after the 14-byte header. It is read in the note's order, which
  // can differ from the block's.
  if (!readIfd(*view, order, 14, result.entries)) return std::nullopt;
  return result;
}

}  // namespace

const char* exifTagName(uint16_t tag) {
  // lower_bound needs kExifTags sorted by tag. Its result is the first entry not below tag, so the
  // equality check rejects near misses.
  auto found = std::lower_bound(std::begin(kExifTags), std::end(kExifTags), tag,
                                [](const ExifTag& t, uint16_t v) { return t.tag < v; });
  return found != std::end(kExifTags) && found->tag == tag ? found->name : nullptr;
}

std::optional<json> readExifDictionary(const ByteView& tiff) {
  auto exif = exifIfd(tiff);
  if (!exif) return std::nullopt;
  json dictionary = json::object();
  for (const Entry& entry : exif->second) {
    const char* name = exifTagName(entry.tag);
    // Unknown tags are skipped, and only the first entry for a tag is kept. 0x8769 and 0x927C are
    // not in the table, so the Exif pointer and the maker note never appear.
    if (name == nullptr || dictionary.contains(name)) continue;
    // Values that cannot be decoded are left out silently; the dictionary is still returned.
    if (auto value = decodeValue(tiff, exif->first, entry)) dictionary[name] = std::move(*value);
  }
  return dictionary;
}

std::optional<json> readAppleMakerNote(const ByteView& tiff) {
  auto note = appleNote(tiff);
  if (!note) return std::nullopt;
  json dictionary = json::object();
  for (const Entry& entry : note->entries) {
    // Every tag is kept under its decimal number, with no name table: tag 17 becomes "17".
    std::string key = std::to_string(entry.tag);
    if (dictionary.contains(key)) continue;
    if (auto value = decodeValue(note->view, note->order, entry))
      dictionary[key] = std::move(*value);
  }
  return dictionary;
}

std::optional<std::string> readAppleContentIdentifier(const ByteView& tiff) {
  auto note = appleNote(tiff);
  if (!note) return std::nullopt;
  const Entry* entry = findEntry(note->entries, kContentIdentifierTag);
  // The identifier must be stored as ASCII. A numeric entry 17 gives nothing.
  if (entry == nullptr || entry->type != kAscii) return std::nullopt;
  auto value = decodeValue(note->view, note->order, *entry);
  // decodeValue can return nothing when the value lies outside the note.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace ferrypic::metadata
