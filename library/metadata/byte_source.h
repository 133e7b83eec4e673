#pragma once

// Bounded reads of a file, or of bytes in memory, for the metadata readers. A reader asks for the
// few bytes it needs at an offset; reads past the end fail instead of returning short data.
// Small reads are served from two cached blocks, so walking a header costs a few preads.
//
// A ByteSource is used by one thread at a time (its cache is not locked). ByteView is a window
// onto a source and must not outlive it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ferrypic::metadata {

inline uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t be64(const uint8_t* p) {
  return uint64_t{be32(p)} << 32 | be32(p + 4);
}

class ByteSource {
 public:
  // Opens `path` read-only; nothing when it cannot be opened or is not a regular file.
  static std::optional<ByteSource> open(const std::filesystem::path& path);
  // Reads `memory`, which must outlive the source.
  explicit ByteSource(std::span<const uint8_t> memory);
  // Reads bytes the source owns.
  explicit ByteSource(std::vector<uint8_t> owned);
  ~ByteSource();
  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&&) = delete;
  ByteSource(const ByteSource&) = delete;

  uint64_t size() const { return size_; }
  // Fills `out` with the bytes at `offset`; false when they are not all inside the source.
  bool read(uint64_t offset, std::span<uint8_t> out);

 private:
  static constexpr size_t kBlock = 16 * 1024;
  struct Block {
    uint64_t offset = 0;
    size_t size = 0;
    uint64_t lastUse = 0;
    std::array<uint8_t, kBlock> bytes;
  };
  ByteSource(int fd, uint64_t size);
  bool readFile(uint64_t offset, std::span<uint8_t> out);

  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> owned_;
  const uint8_t* memory_ = nullptr;
  std::unique_ptr<std::array<Block, 2>> blocks_;
  uint64_t uses_ = 0;
};

// The bytes [base, base + size) of a source; offsets given to it count from base.
class ByteView {
 public:
  ByteView(ByteSource& source, uint64_t base, uint64_t size);
  explicit ByteView(ByteSource& source) : ByteView(source, 0, source.size()) {}

  uint64_t size() const { return size_; }
  bool read(uint64_t offset, std::span<uint8_t> out) const;
  bool read(uint64_t offset, void* out, size_t size) const {
    return read(offset, std::span<uint8_t>(static_cast<uint8_t*>(out), size));
  }
  // A window inside this one; nothing when [offset, offset + size) is not inside.
  std::optional<ByteView> sub(uint64_t offset, uint64_t size) const;
  // Whether [offset, offset + size) lies inside, without overflow.
  bool contains(uint64_t offset, uint64_t size) const {
    return offset <= size_ && size <= size_ - offset;
  }
  ByteSource& source() const { return *source_; }
  uint64_t base() const { return base_; }

 private:
  ByteSource* source_;
  uint64_t base_;
  uint64_t size_;
};

}  // namespace ferrypic::metadata
