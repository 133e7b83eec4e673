#pragma once

// Hands a fuzzer's input to a reader. One input in four goes through a real file, so that the
// preads and the block cache are exercised as in a scan (an anonymous memory file opened by its
// /proc path); the others are read from memory, which is much faster per run.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "library/metadata/byte_source.h"

namespace ferrypic::metadata::fuzz {

inline std::optional<ByteSource> asSource(const uint8_t* data, size_t size) {
  if (size % 4 != 0) return ByteSource(std::span<const uint8_t>(data, size));
  static int fd = [] {
    int made = ::memfd_create("ferrypic-fuzz", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  if (::ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  return ByteSource::open("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace ferrypic::metadata::fuzz
