#pragma once

// Change events for the entries of one folder: an entry created, deleted, or moved in or out.
// Changes inside an entry (a file growing) are not reported; only the folder's list of names is
// watched. Costs nothing while the folder is quiet: one thread sleeps in the kernel until an
// event or the stop signal arrives; no timer runs.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/core/result.h"

namespace ferrypic {

class FolderEvents {
 public:
  // Starts watching `folder`. `handler` runs on the events thread, once per event, and must not
  // block for long (post the work elsewhere). Fails when the folder cannot be watched (missing,
  // not a folder, no inotify instance left).
  static Result<std::unique_ptr<FolderEvents>> watch(const std::filesystem::path& folder,
                                                     std::function<void()> handler);

  // Stops the events thread and closes the descriptors. Once it returns the handler is not
  // running and never runs again. Must not be called from inside the handler.
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  struct State;

 private:
  explicit FolderEvents(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrypic
