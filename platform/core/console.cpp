/*
 * Serializes console lines under one process-wide mutex. consoleLog hands each line to the
 * installed sink or writes it to stderr. ScopedConsoleSink swaps in a sink and restores the
 * previous one when it ends.
 */
#include "platform/core/console.h"

#include <unistd.h>

#include <mutex>

namespace ferrypic {
namespace {

std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& currentSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void consoleLog(std::string_view line) {
  std::string text(line);
  // The sink runs while this non-recursive lock is held, so a sink must not call consoleLog
  // itself.
  std::lock_guard lock(consoleMutex());
  if (auto& sink = currentSink()) {
    sink(text);
    return;
  }
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  // write may take only part of the line, so it loops. On an error or a zero return, the rest of
  // the line is dropped.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

ScopedConsoleSink::ScopedConsoleSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(consoleMutex());
  previous_ = std::move(currentSink());
  currentSink() = std::move(sink);
}

// Scopes must end in reverse order of creation, or an older sink comes back.
ScopedConsoleSink::~ScopedConsoleSink() {
  std::lock_guard lock(consoleMutex());
  currentSink() = std::move(previous_);
}

}  // namespace ferrypic
