/*
 * Holds the single definition of the interruption flag, starting false.
 */
#include "platform/dispatch/sync_interrupted.h"

namespace ferrypic {

std::atomic<bool> syncInterrupted{false};

}  // namespace ferrypic
