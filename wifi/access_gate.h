#pragma once

// The access code that guards the upload server: a random code made at each start, the sessions
// of browsers that proved it, a lockout after repeated wrong codes and a new code after more.
// Codes and session tokens compare in constant time. Thread-safe.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/scheduler.h"

namespace ferrypic {

class AccessGate {
 public:
  static constexpr int kCodeDigits = 6;
  // Consecutive wrong codes before attempts are refused for kLockout.
  static constexpr int kFailuresBeforeLockout = 5;
  static constexpr Duration kLockout = std::chrono::seconds(30);
  // Wrong codes (since the code was made) after which a new code replaces it.
  static constexpr int kFailuresBeforeRotation = 10;

  enum class Verdict { granted, denied, lockedOut };

  // `onRotate` is called (under no lock, on the calling thread) with each code that replaces one
  // after repeated failures.
  explicit AccessGate(std::function<void(const std::string&)> onRotate = {});

  // A fresh random code; forgets every session and failure. Returns the code.
  std::string renew();
  // Uses `code` as given (a code chosen by the user); forgets sessions and failures.
  void setCode(std::string code);
  std::string code() const;

  // Checks one attempt, counting wrong ones. Uses the current scheduler's clock.
  Verdict check(std::string_view attempt);
  // A new session token for a browser that proved the code.
  std::string openSession();
  bool hasSession(std::string_view token) const;

  // Compares without an early exit, so the time taken says nothing about where they differ.
  static bool constantTimeEquals(std::string_view a, std::string_view b);
  // `count` random bytes as hex.
  static std::string randomHex(std::size_t count);
  static std::string randomDigits(int count);

 private:
  std::function<void(const std::string&)> onRotate_;
  mutable std::mutex mutex_;
  std::string code_;
  std::vector<std::string> sessions_;
  int consecutiveFailures_ = 0;
  int failures_ = 0;
  TimePoint lockedUntil_{};
};

}  // namespace ferrypic
