#pragma once

// The default notification centre: observers register a block under a name; a post by name, from
// any thread, delivers to every observer registered at that moment, each on the main queue. No
// object or user information travels with a notification.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ferrypic {

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  // Keeps an observer registered while it lives; destroying or reset()ting it removes the
  // observer, and a delivery still queued for it is then dropped.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept = default;
    ~Observation() { reset(); }
    void reset();
    explicit operator bool() const { return entry_ != nullptr; }

   private:
    friend class NotificationCenter;
    struct Entry;
    std::shared_ptr<Entry> entry_;
  };

  // Thread-safe. `block` runs on the main thread.
  [[nodiscard]] Observation addObserver(std::string name, std::function<void()> block);
  // Thread-safe.
  void post(std::string_view name);

  struct State;

 private:
  NotificationCenter();
  std::shared_ptr<State> state_;
};

}  // namespace ferrypic
