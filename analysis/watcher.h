#pragma once

// Watcher: notices that the transfer folder's entries change, shows the sync screen at once, and
// runs a callback on the main thread once the folder has settled, judged by the names and sizes
// of its entries compared every 0.4 seconds. Nothing runs while the folder is quiet.
//
// Threads and ownership:
// - A Watcher lives in a std::shared_ptr (make it with create() or watch()). Creating,
//   starting, stopping and releasing it happen on one thread, normally the main thread.
// - `retriesLeft`, `directoryChanging` and the running check chain belong to `queue`, a serial
//   queue: every event and every check runs there, one at a time.
// - `isPresented` and `callback` belong to the main queue.
// - Events and delayed checks hold the watcher weakly: once it is released, nothing pending
//   reaches it, no callback follows, and its event source is stopped and closed.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/files/folder_events.h"

namespace ferrypic {

class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  // Time between a snapshot and the comparison that follows it.
  static constexpr Duration kCheckDelay = std::chrono::milliseconds(400);
  // Equal comparisons needed after a change.
  static constexpr int kRetries = 5;

  // A watcher on `watchedPath`, not yet watching.
  static std::shared_ptr<Watcher> create(std::string watchedPath);
  // Makes a watcher with `callback` and starts it; nothing when watching could not start.
  static std::shared_ptr<Watcher> watch(const std::filesystem::path& url,
                                        std::function<void()> callback);
  static std::shared_ptr<Watcher> watch(const std::string& path, std::function<void()> callback);
  static std::shared_ptr<Watcher> watch(const char* path, std::function<void()> callback) {
    return watch(std::string(path), std::move(callback));
  }

  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // True when watching has started; false when already watching or the folder cannot be
  // watched (one console line says why).
  bool startWatching();
  // True when a running source was stopped. Returns once no event handler runs any more.
  bool stopWatching();

  // Run on the main queue each time the folder has settled. Main thread only.
  void setCallback(std::function<void()> callback);

  const std::string& watchedPath() const { return watchedPath_; }

  // A folder snapshot: for each entry whose size can be read, its name followed by its size in
  // decimal ("a.jpg1024"), in listing order. Nothing when the folder cannot be listed.
  static std::optional<std::vector<std::string>> directorySnapshot(const std::string& path);

  // For tests: how many events have been handled on `queue` so far, and a wait for that count
  // to reach `count` (real time, bounded by `timeout`; true when reached).
  std::uint64_t handledEvents() const;
  bool waitForHandledEvents(std::uint64_t count, Duration timeout) const;

 private:
  explicit Watcher(std::string watchedPath);

  void directoryDidChange();                                     // on queue
  void scheduleCheck(Duration delay);                            // on queue
  void compareWithSnapshot(std::vector<std::string> snapshot);  // on queue
  void endChain();                                               // on queue
  void presentSyncScreen();                                      // main thread

  const std::string watchedPath_;
  bool isPresented_ = false;
  std::unique_ptr<FolderEvents> source_;
  // Made by the first startWatching() and never replaced, so that checks of an earlier watch
  // period and a later one share their owner.
  std::shared_ptr<DispatchQueue> queue_;
  std::optional<int> retriesLeft_;
  bool directoryChanging_ = false;
  std::function<void()> callback_;

  // Whether a check is scheduled or running (on queue). A chain runs from the first event after
  // a quiet period until the folder settles or can no longer be listed.
  bool chainRunning_ = false;

  struct EventCount;
  std::shared_ptr<EventCount> eventCount_;
};

}  // namespace ferrypic
