#pragma once

// The console: where the system prints platform errors and status lines, one line per call.
// Thread-safe; each line reaches stderr whole, never interleaved with another.

#include <functional>
#include <string>
#include <string_view>

namespace ferrypic {

// Prints `line` followed by a line end.
void consoleLog(std::string_view line);

// Sends console lines to `sink` instead of stderr until the returned scope ends (tests, and the
// command-line front end when it must keep stdout and stderr apart). Scopes nest.
class ScopedConsoleSink {
 public:
  explicit ScopedConsoleSink(std::function<void(const std::string&)> sink);
  ~ScopedConsoleSink();
  ScopedConsoleSink(const ScopedConsoleSink&) = delete;
  ScopedConsoleSink& operator=(const ScopedConsoleSink&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

}  // namespace ferrypic
