#include "library/metadata/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace ferrypic::metadata {

std::optional<ByteSource> ByteSource::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO named like a photo cannot stall a scan; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ByteSource(fd, static_cast<uint64_t>(info.st_size));
}

ByteSource::ByteSource(int fd, uint64_t size)
    // Default-initialised: the block bytes are written by pread before they are read, and zeroing
    // 32 KiB for every file opened would cost a scan more than its metadata reads.
    : fd_(fd), size_(size), blocks_(new std::array<Block, 2>) {}

ByteSource::ByteSource(std::span<const uint8_t> memory)
    : size_(memory.size()), memory_(memory.data()) {}

ByteSource::ByteSource(std::vector<uint8_t> owned)
    : size_(owned.size()), owned_(std::move(owned)), memory_(owned_.data()) {}

ByteSource::ByteSource(ByteSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      owned_(std::move(other.owned_)),
      memory_(owned_.empty() ? other.memory_ : owned_.data()),
      blocks_(std::move(other.blocks_)),
      uses_(other.uses_) {}

ByteSource::~ByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool ByteSource::read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (out.empty()) return true;
  if (memory_ != nullptr) {
    std::memcpy(out.data(), memory_ + offset, out.size());
    return true;
  }
  if (fd_ < 0) return false;
  if (out.size() > kBlock / 2) return readFile(offset, out);

  ++uses_;
  for (Block& block : *blocks_) {
    if (block.size != 0 && offset >= block.offset && offset - block.offset <= block.size &&
        out.size() <= block.size - (offset - block.offset)) {
      std::memcpy(out.data(), block.bytes.data() + (offset - block.offset), out.size());
      block.lastUse = uses_;
      return true;
    }
  }
  Block& victim = (*blocks_)[0].lastUse <= (*blocks_)[1].lastUse ? (*blocks_)[0] : (*blocks_)[1];
  // Start the block a little before the read: IFD values often sit just behind their entries.
  const uint64_t start = offset >= 512 ? offset - 512 : 0;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - start));
  victim.size = 0;
  if (!readFile(start, std::span<uint8_t>(victim.bytes.data(), length))) return false;
  victim.offset = start;
  victim.size = length;
  victim.lastUse = uses_;
  std::memcpy(out.data(), victim.bytes.data() + (offset - start), out.size());
  return true;
}

bool ByteSource::readFile(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank since it was opened ends the read.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

ByteView::ByteView(ByteSource& source, uint64_t base, uint64_t size)
    : source_(&source), base_(base), size_(size) {}

bool ByteView::read(uint64_t offset, std::span<uint8_t> out) const {
  if (!contains(offset, out.size())) return false;
  return source_->read(base_ + offset, out);
}

std::optional<ByteView> ByteView::sub(uint64_t offset, uint64_t size) const {
  if (!contains(offset, size)) return std::nullopt;
  return ByteView(*source_, base_ + offset, size);
}

}  // namespace ferrypic::metadata
