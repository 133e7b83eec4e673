/*
 * Keeps one process-wide presenter hook for the sync screen and wires SyncController to the
 * "closeSync" notification. It answers with "syncClosed" once the dismissal completes.
 */
#include "analysis/sync_controller.h"

#include <utility>

#include "platform/dispatch/sync_interrupted.h"

namespace ferrypic {

namespace {
std::function<void()>& presenter() {
  // Allocated and never deleted, so the hook stays valid even during static destruction.
  static auto* hook = new std::function<void()>();
  return *hook;
}
}  // namespace

void setSyncScreenPresenter(std::function<void()> hook) { presenter() = std::move(hook); }

void presentSyncScreenThroughHook() {
  if (auto& hook = presenter()) hook();
}

SyncController::SyncController(Dismisser dismiss) : dismiss_(std::move(dismiss)) {}

void SyncController::viewDidLoad() {
  syncInterrupted.store(true);
  closeSyncObservation_ = NotificationCenter::defaultCenter().addObserver(
      "closeSync", [this] { dismissController(); });
}

void SyncController::dismissController() {
  auto posted = [] { NotificationCenter::defaultCenter().post("syncClosed"); };
  // Without a dismisser, the notification goes out at once.
  if (dismiss_) {
    dismiss_(posted);
  } else {
    posted();
  }
}

}  // namespace ferrypic
