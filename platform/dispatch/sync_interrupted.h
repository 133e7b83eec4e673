#pragma once

#include <atomic>

namespace ferrypic {

// Set while the sync screen covers the application: running scan passes and pairing operations
// stop when they find it true. False at start.
extern std::atomic<bool> syncInterrupted;

}  // namespace ferrypic
