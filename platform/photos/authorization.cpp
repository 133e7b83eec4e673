/*
 * Keeps whether the photo library may be used as an integer under kKey in the settings, and asks
 * the user only while no valid value is stored. The prompt is one process-wide function behind a
 * mutex; requestAuthorization copies it under the lock and calls it after releasing, so a prompt
 * that answers at once or installs another prompt does not wait on the lock. The answer is written
 * to the settings before the handler sees it.
 */
#include "platform/photos/authorization.h"

#include <mutex>
#include <utility>

namespace ferrypic {
namespace {

std::mutex gPromptMutex;
PhotoLibraryAuthorization::Prompt gPrompt;

}  // namespace

const char* authorizationStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined: return "notDetermined";
    case AuthorizationStatus::restricted: return "restricted";
    case AuthorizationStatus::denied: return "denied";
    case AuthorizationStatus::authorized: return "authorized";
    case AuthorizationStatus::limited: return "limited";
  }
  // Reached only for a value outside the five enumerators, such as one made by a cast.
  return "notDetermined";
}

PhotoLibraryAuthorization::PhotoLibraryAuthorization()
    : defaults_(std::make_shared<UserDefaults>()) {}

PhotoLibraryAuthorization::PhotoLibraryAuthorization(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

AuthorizationStatus PhotoLibraryAuthorization::authorizationStatus() const {
  auto value = defaults_->valueForKey(kKey);
  // A missing key or a value of another type, such as a string, reads as notDetermined.
  if (!value || !std::holds_alternative<std::int64_t>(*value)) {
    return AuthorizationStatus::notDetermined;
  }
  std::int64_t raw = std::get<std::int64_t>(*value);
  // Only 0 through 4 are accepted: 99 or -1 read as notDetermined.
  if (raw < 0 || raw > static_cast<std::int64_t>(AuthorizationStatus::limited)) {
    return AuthorizationStatus::notDetermined;
  }
  return static_cast<AuthorizationStatus>(raw);
}

bool PhotoLibraryAuthorization::setAuthorizationStatus(AuthorizationStatus status) {
  return defaults_->setInteger(static_cast<std::int64_t>(status), kKey);
}

void PhotoLibraryAuthorization::requestAuthorization(
    std::function<void(AuthorizationStatus)> handler) {
  AuthorizationStatus current = authorizationStatus();
  Prompt prompt;
  {
    std::lock_guard lock(gPromptMutex);
    prompt = gPrompt;
  }
  // A stored status, or no prompt to ask, answers at once on the calling thread; with no prompt
  // nothing is stored.
  if (current != AuthorizationStatus::notDetermined || !prompt) {
    handler(current);
    return;
  }
  // The answer may come later on another thread: it holds the settings, not this object.
  prompt([defaults = defaults_, handler = std::move(handler)](AuthorizationStatus answer) {
    // A temporary object over the captured settings stores the answer, so it does not matter
    // whether the requesting object still exists.
    PhotoLibraryAuthorization(defaults).setAuthorizationStatus(answer);
    handler(answer);
  });
}

void PhotoLibraryAuthorization::setPrompt(Prompt prompt) {
  std::lock_guard lock(gPromptMutex);
  gPrompt = std::move(prompt);
}

}  // namespace ferrypic
