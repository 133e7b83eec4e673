/*
 * Keeps the upload server's access code, sessions and failure counts under one mutex. check counts
 * each wrong code twice: in a run that triggers a timed lockout, and in a total that triggers a
 * new code. That new code is passed to the callback once the lock is released. setCode and renew
 * reset the counts, the lockout and the sessions.
 */
#include "wifi/access_gate.h"

#include <sys/random.h>

#include <cstdint>

namespace ferrypic {

namespace {

void fillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or fail, so the loop asks again until the buffer is
  // full.
  while (filled < size) {
    const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

AccessGate::AccessGate(std::function<void(const std::string&)> onRotate)
    : onRotate_(std::move(onRotate)) {}

bool AccessGate::constantTimeEquals(std::string_view a, std::string_view b) {
  // The length is not secret (every code has the same); the content is.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string AccessGate::randomHex(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes(count, '\0');
  fillRandom(bytes.data(), count);
  std::string text;
  for (const char c : bytes) {
    // Each byte becomes two characters, high nibble first: 0xa7 gives "a7", so 16 bytes give 32
    // characters.
    text += kHex[static_cast<std::uint8_t>(c) >> 4];
    text += kHex[static_cast<std::uint8_t>(c) & 0xf];
  }
  return text;
}

std::string AccessGate::randomDigits(int count) {
  std::string digits;
  while (static_cast<int>(digits.size()) < count) {
    std::uint8_t byte = 0;
    fillRandom(&byte, 1);
    // The 250 accepted values split into 25 per digit; a byte of 137 gives '7', and bytes from 250
    // to 255 are drawn again.
    if (byte < 250) digits += static_cast<char>('0' + byte % 10);  // no modulo bias
  }
  return digits;
}

std::string AccessGate::renew() {
  const std::string code = randomDigits(kCodeDigits);
  setCode(code);
  return code;
}

void AccessGate::setCode(std::string code) {
  std::lock_guard lock(mutex_);
  code_ = std::move(code);
  sessions_.clear();
  consecutiveFailures_ = 0;
  failures_ = 0;
  lockedUntil_ = {};
}

std::string AccessGate::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

AccessGate::Verdict AccessGate::check(std::string_view attempt) {
  std::string rotated;
  Verdict verdict = Verdict::denied;
  {
    std::lock_guard lock(mutex_);
    const TimePoint now = currentScheduler().now();
    // During a lockout an attempt is refused before any comparison and is not counted.
    if (now < lockedUntil_) return Verdict::lockedOut;
    if (constantTimeEquals(attempt, code_)) {
      // A right code clears the run of failures but not the total, so rotation still follows ten
      // wrong codes overall.
      consecutiveFailures_ = 0;
      return Verdict::granted;
    }
    ++failures_;
    if (++consecutiveFailures_ >= kFailuresBeforeLockout) {
      consecutiveFailures_ = 0;
      lockedUntil_ = now + kLockout;
    }
    if (failures_ >= kFailuresBeforeRotation) {
      // Sessions stay: their browsers proved the old code before the guessing began.
      code_ = randomDigits(kCodeDigits);
      failures_ = 0;
      rotated = code_;
    }
  }
  // The callback runs after the lock is released, so it may call code() on this gate without
  // deadlocking.
  if (!rotated.empty() && onRotate_) onRotate_(rotated);
  return verdict;
}

std::string AccessGate::openSession() {
  std::string token = randomHex(16);
  std::lock_guard lock(mutex_);
  sessions_.push_back(token);
  return token;
}

bool AccessGate::hasSession(std::string_view token) const {
  std::lock_guard lock(mutex_);
  bool found = false;
  // Every session is compared, with no early exit, so the time taken does not reveal which one
  // matched.
  for (const auto& session : sessions_) found |= constantTimeEquals(token, session);
  return found;
}

}  // namespace ferrypic
