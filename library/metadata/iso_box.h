#pragma once

// Box headers of ISO base media files (HEIF, MP4) and QuickTime movies: a 32-bit size and a
// four-character type, a 64-bit size when the 32-bit one is 1, and "to the end of the enclosing
// space" when it is 0.

#include <cstdint>
#include <optional>

#include "library/metadata/byte_source.h"

namespace ferrypic::metadata {

constexpr uint32_t fourCC(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[2])} << 8 | uint32_t{static_cast<uint8_t>(s[3])};
}

struct Box {
  uint32_t type = 0;
  uint64_t start = 0;    // where the header starts, in the enclosing view
  uint64_t payload = 0;  // where the contents start
  uint64_t size = 0;     // of the contents
  uint64_t end() const { return payload + size; }
};

// The box whose header starts at `at` in `view`; nothing when it does not fit inside `view`.
inline std::optional<Box> boxAt(const ByteView& view, uint64_t at) {
  uint8_t header[16];
  if (!view.read(at, header, 8)) return std::nullopt;
  Box box;
  box.type = be32(header + 4);
  box.start = at;
  uint64_t size = be32(header);
  uint64_t headerSize = 8;
  if (size == 1) {
    if (!view.read(at + 8, header + 8, 8)) return std::nullopt;
    size = be64(header + 8);
    headerSize = 16;
  } else if (size == 0) {
    size = view.size() - at;
  }
  if (size < headerSize || !view.contains(at, size)) return std::nullopt;
  box.payload = at + headerSize;
  box.size = size - headerSize;
  return box;
}

}  // namespace ferrypic::metadata
