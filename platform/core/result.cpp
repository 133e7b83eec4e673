/*
 * Builds an Error from an errno value, its text ending in strerror's message.
 */
#include "platform/core/result.h"

#include <cstring>

namespace ferrypic {

Error systemError(const std::string& what, int err) {
  std::string text = what;
  text += ": ";
  text += std::strerror(err);
  text += '.';
  return Error{std::move(text), err};
}

}  // namespace ferrypic
