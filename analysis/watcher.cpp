/*
 * Watches one folder and runs a callback on the main queue once the folder stops changing. Each
 * kernel event from FolderEvents hops to the watcher's serial queue, where directoryDidChange asks
 * the main queue to show the sync screen and starts or restarts a chain of checks. Each check
 * snapshots entry names and sizes, compares a later snapshot after kCheckDelay, and schedules the
 * next check until kRetries is used up with no change. Every queued closure holds the watcher
 * weakly. EventCount is the one piece of state read from other threads.
 */
#include "analysis/watcher.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "analysis/sync_controller.h"
#include "platform/core/console.h"
#include "platform/files/file_manager.h"

namespace ferrypic {

// Held by shared_ptr and locked from const methods, hence the mutable members.
struct Watcher::EventCount {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t count = 0;
};

Watcher::Watcher(std::string watchedPath)
    : watchedPath_(std::move(watchedPath)), eventCount_(std::make_shared<EventCount>()) {}

Watcher::~Watcher() = default;  // source_ stops its thread and closes its descriptors

// A plain new, because make_shared cannot reach the private constructor.
std::shared_ptr<Watcher> Watcher::create(std::string watchedPath) {
  return std::shared_ptr<Watcher>(new Watcher(std::move(watchedPath)));
}

std::shared_ptr<Watcher> Watcher::watch(const std::filesystem::path& url,
                                        std::function<void()> callback) {
  return watch(url.string(), std::move(callback));
}

std::shared_ptr<Watcher> Watcher::watch(const std::string& path, std::function<void()> callback) {
  auto watcher = create(path);
  watcher->callback_ = std::move(callback);
  // On failure the only reference is dropped here, so the half-made watcher is destroyed.
  if (!watcher->startWatching()) return nullptr;
  return watcher;
}

bool Watcher::startWatching() {
  // Refuses rather than replacing a live source, which would leave two handlers posting events.
  if (source_) return false;
  if (!queue_) queue_ = makeSerialQueue("Watcher " + watchedPath_);
  std::weak_ptr<Watcher> weak = weak_from_this();
  std::shared_ptr<DispatchQueue> queue = queue_;
  // The handler runs on the source's thread and only forwards to the queue; it holds the queue
  // strongly and the watcher weakly, so it never keeps a released watcher alive.
  auto source = FolderEvents::watch(watchedPath_, [weak, queue] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->directoryDidChange();
    });
  });
  if (!source) {
    consoleLog(source.error().localizedDescription);
    return false;
  }
  source_ = std::move(source.value());
  return true;
}

bool Watcher::stopWatching() {
  if (!source_) return false;
  source_.reset();
  return true;
}

void Watcher::setCallback(std::function<void()> callback) { callback_ = std::move(callback); }

void Watcher::directoryDidChange() {
  std::weak_ptr<Watcher> weak = weak_from_this();
  mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->presentSyncScreen();
  });
  // A chain runs at most once: the first event starts it, and later events only refill its count.
  if (!chainRunning_) {
    chainRunning_ = true;
    directoryChanging_ = true;
    retriesLeft_ = kRetries;
    scheduleCheck(kCheckDelay);
  } else if (!directoryChanging_) {
    // An event during the count-down restarts it within the running chain: a second chain
    // would post a second callback for the same settling.
    directoryChanging_ = true;
    retriesLeft_ = kRetries;
  }
  // Counted after the chain state is updated, so a test that sees the new count also finds the
  // check already scheduled.
  std::lock_guard lock(eventCount_->mutex);
  ++eventCount_->count;
  eventCount_->changed.notify_all();
}

void Watcher::scheduleCheck(Duration delay) {
  // The snapshot is taken now and compared only after the delay, so each check spans one full
  // period.
  auto snapshot = directorySnapshot(watchedPath_);
  if (!snapshot) {
    endChain();
    return;
  }
  std::weak_ptr<Watcher> weak = weak_from_this();
  queue_->asyncAfter(delay, [weak, snapshot = std::move(*snapshot)]() mutable {
    if (auto self = weak.lock()) self->compareWithSnapshot(std::move(snapshot));
  });
}

void Watcher::compareWithSnapshot(std::vector<std::string> snapshot) {
  auto current = directorySnapshot(watchedPath_);
  if (!current) {
    endChain();
    return;
  }
  // A change refills the count, and each comparison then takes one off. After the first event,
  // retriesLeft is 5 and five equal comparisons bring it to 0. After a detected change it becomes
  // 5 and then 4, so four equal comparisons follow.
  directoryChanging_ = *current != snapshot;
  if (directoryChanging_) retriesLeft_ = kRetries;
  retriesLeft_ = retriesLeft_.value_or(kRetries) - 1;
  if (*retriesLeft_ > 0 || directoryChanging_) {
    scheduleCheck(kCheckDelay);
    return;
  }
  chainRunning_ = false;
  std::weak_ptr<Watcher> weak = weak_from_this();
  mainQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // A copy, so that a callback that replaces the callback does not destroy itself mid-call.
    if (auto callback = self->callback_) callback();
    // Cleared after the callback, so the next event in a later settling shows the sync screen
    // again.
    self->isPresented_ = false;
  });
}

void Watcher::endChain() {
  // The folder vanished or became unreadable. Clearing directoryChanging lets a later event
  // start a new chain instead of being taken for part of this dead one.
  consoleLog("The folder " + watchedPath_ + " can no longer be listed.");
  chainRunning_ = false;
  directoryChanging_ = false;
}

void Watcher::presentSyncScreen() {
  if (isPresented_) return;
  presentSyncScreenThroughHook();
  isPresented_ = true;
}

std::optional<std::vector<std::string>> Watcher::directorySnapshot(const std::string& path) {
  auto entries = FileManager::defaultManager().contentsOfDirectoryAtURL(path);
  if (!entries) return std::nullopt;
  std::vector<std::string> snapshot;
  snapshot.reserve(entries->size());
  for (const auto& entry : *entries) {
    struct stat attributes {};
    // lstat sizes a symbolic link itself, so a dangling link still appears.
    if (::lstat(entry.c_str(), &attributes) != 0) continue;  // vanished since the listing
    snapshot.push_back(entry.filename().string() + std::to_string(attributes.st_size));
  }
  return snapshot;
}

std::uint64_t Watcher::handledEvents() const {
  std::lock_guard lock(eventCount_->mutex);
  return eventCount_->count;
}

bool Watcher::waitForHandledEvents(std::uint64_t count, Duration timeout) const {
  std::unique_lock lock(eventCount_->mutex);
  // With a predicate, wait_for returns whether the count was reached, even on timeout.
  return eventCount_->changed.wait_for(lock, timeout, [&] { return eventCount_->count >= count; });
}

}  // namespace ferrypic
