#pragma once

// The sync screen: covers the application while the transfer folder is changing. Its look
// belongs to the screens (layout "Main", identifier "syncView"); here is its logic and the hook
// through which the watcher shows it.

#include <functional>

#include "platform/dispatch/notification_center.h"

namespace ferrypic {

// Makes the "syncView" screen and presents it, animated, over the topmost screen. The screens
// install it; without one, showing the sync screen does nothing. Main thread only.
void setSyncScreenPresenter(std::function<void()> presenter);
// Runs the installed presenter, if any. Main thread only.
void presentSyncScreenThroughHook();

class SyncController {
 public:
  // Closes the screen, animated, and then calls its argument. Supplied by the screen's view.
  using Dismisser = std::function<void(std::function<void()> completion)>;

  explicit SyncController(Dismisser dismiss = {});

  // Raises syncInterrupted, so that a running scan stops, and starts observing "closeSync".
  // Main thread only.
  void viewDidLoad();
  // The "closeSync" handler: closes the screen, then posts "syncClosed". Main thread only.
  void dismissController();

 private:
  Dismisser dismiss_;
  // Removed with this object, so that a "closeSync" after the screen is gone reaches nothing.
  NotificationCenter::Observation closeSyncObservation_;
};

}  // namespace ferrypic
