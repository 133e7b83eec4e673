/*
 * Makes random version-4 UUIDs from a per-thread pool of getrandom bytes. It parses and prints the
 * 36-character hyphenated form, and hashes a UUID by its leading bytes.
 */
#include "platform/core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ferrypic {
namespace {

// getrandom(2) is called once per 256 UUIDs: a scan of 100,000 files makes as many UUIDs.
void fillRandom(std::uint8_t* out, std::size_t size) {
  // Each thread keeps its own 4096-byte pool, so no lock is taken. At 16 bytes per UUID, one
  // refill serves 256 UUIDs.
  thread_local std::array<std::uint8_t, 4096> pool;
  thread_local std::size_t available = 0;
  while (size > 0) {
    if (available == 0) {
      std::size_t filled = 0;
      while (filled < pool.size()) {
        // getrandom may return fewer bytes than asked for or be interrupted; in both cases it is
        // called again for the rest.
        ssize_t n = getrandom(pool.data() + filled, pool.size() - filled, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<std::size_t>(n);
      }
      available = pool.size();
    }
    std::size_t take = std::min(size, available);
    // The unused bytes are the tail of the pool. With 4096 available the copy starts at offset 0;
    // with 16 left it starts at 4080.
    std::memcpy(out, pool.data() + (pool.size() - available), take);
    // Never hand out the same random bytes twice.
    std::memset(pool.data() + (pool.size() - available), 0, take);
    available -= take;
    out += take;
    size -= take;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  Uuid id;
  fillRandom(id.bytes_.data(), id.bytes_.size());
  id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
  id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t byte = 0;
  // Hyphens at 8, 13, 18 and 23 leave 32 hex digits, which fill exactly 16 bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    id.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return id;
}

std::string Uuid::uuidString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, with upper-case digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes_[i] >> 4];
    text += kHex[bytes_[i] & 0x0F];
  }
  return text;
}

}  // namespace ferrypic

// The hash is the first sizeof(size_t) bytes, which are random for UUIDs made by random().
std::size_t std::hash<ferrypic::Uuid>::operator()(const ferrypic::Uuid& id) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, id.bytes().data(), sizeof h);
  return h;
}
