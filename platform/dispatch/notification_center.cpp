/*
 * The centre holds only weak references to observer entries, each owned by its Observation. post
 * snapshots the matching entries under the mutex, then queues one main-queue task per entry that
 * re-locks the weak reference at delivery, so removing an observer in between drops the call. Each
 * entry's weak link back to the state lets reset() run after the centre's state is gone.
 */
#include "platform/dispatch/notification_center.h"

#include <mutex>
#include <vector>

#include "platform/dispatch/queue.h"

namespace ferrypic {

struct NotificationCenter::Observation::Entry {
  std::string name;
  std::function<void()> block;
  std::weak_ptr<NotificationCenter::State> center;
};

struct NotificationCenter::State {
  std::mutex mutex;
  std::vector<std::weak_ptr<Observation::Entry>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name,
                                                                std::function<void()> block) {
  Observation observation;
  observation.entry_ = std::make_shared<Observation::Entry>(
      Observation::Entry{std::move(name), std::move(block), state_});
  std::lock_guard lock(state_->mutex);
  // Drops entries whose Observation released them without reset(), such as one that was
  // move-assigned over, so the list does not grow.
  std::erase_if(state_->observers, [](const auto& weak) { return weak.expired(); });
  state_->observers.push_back(observation.entry_);
  return observation;
}

void NotificationCenter::Observation::reset() {
  if (!entry_) return;
  if (auto center = entry_->center.lock()) {
    std::lock_guard lock(center->mutex);
    std::erase_if(center->observers, [&](const auto& weak) {
      auto entry = weak.lock();
      return !entry || entry == entry_;
    });
  }
  entry_.reset();
}

void NotificationCenter::post(std::string_view name) {
  std::vector<std::weak_ptr<Observation::Entry>> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& weak : state_->observers) {
      auto entry = weak.lock();
      if (entry && entry->name == name) targets.push_back(weak);
    }
  }
  for (auto& weak : targets) {
    // Captures the weak reference, not the entry, so a queued task never keeps an observer alive.
    mainQueue()->async([weak = std::move(weak)] {
      if (auto entry = weak.lock()) entry->block();
    });
  }
}

}  // namespace ferrypic
