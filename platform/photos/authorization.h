#pragma once

// Whether Ferrypic may add to the photo library. The status is kept with the application's
// settings (UserDefaults key "PhotoLibraryAuthorization", an integer) and asked of the user once,
// through a prompt that the front end installs: the GUI shows a dialog, ferrypic-cli asks on the
// terminal or takes --yes.
//
// Thread-safe: the status is read from the settings file on every call.

#include <functional>
#include <memory>

#include "platform/settings/user_defaults.h"

namespace ferrypic {

// Values as the platform numbers them.
enum class AuthorizationStatus {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
  limited = 4,
};

// "notDetermined", "restricted", "denied", "authorized", "limited".
const char* authorizationStatusName(AuthorizationStatus status);

class PhotoLibraryAuthorization {
 public:
  // Answers a request: the front end calls `answer` exactly once, on any thread, with the user's
  // choice (normally authorized, limited or denied). It may answer before returning or later.
  using Prompt = std::function<void(std::function<void(AuthorizationStatus)> answer)>;

  // The application's settings.
  PhotoLibraryAuthorization();
  // Settings kept in `defaults` (tests, or a library opened with its own settings).
  explicit PhotoLibraryAuthorization(std::shared_ptr<UserDefaults> defaults);

  static constexpr const char* kKey = "PhotoLibraryAuthorization";

  // The stored status; notDetermined when nothing (or an unknown value) is stored.
  AuthorizationStatus authorizationStatus() const;
  // Stores `status`; false (after a console line) when the settings cannot be written.
  bool setAuthorizationStatus(AuthorizationStatus status);

  // When the status is not determined and a prompt is installed, asks through it, stores the
  // answer and calls `handler` with it, on the thread that answered. Otherwise calls `handler` at
  // once with the stored status (notDetermined when there is no prompt to ask).
  void requestAuthorization(std::function<void(AuthorizationStatus)> handler);

  // Installs the front end's prompt for every PhotoLibraryAuthorization of the process; an empty
  // function removes it.
  static void setPrompt(Prompt prompt);

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace ferrypic
