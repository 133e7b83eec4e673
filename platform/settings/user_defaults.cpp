/*
 * Implements UserDefaults by going to the JSON file on every call: reads pass through readFile,
 * load and toValue, so nothing is cached between calls or instances. Every setter and
 * removeObjectForKey leads to write, which takes the process-wide mutex, then an exclusive flock
 * on a sibling ".lock" file. It then loads the current object, changes one key and gives the whole
 * dump to replaceAtomically. Because the object is reloaded under the lock, keys changed by any
 * other writer that takes the same lock are kept.
 */
#include "platform/settings/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/core/console.h"
#include "platform/core/result.h"
#include "platform/files/file_manager.h"

namespace ferrypic {
namespace {

using nlohmann::json;

// One mutex serves all instances, so writes to different files in this process also wait for each
// other.
std::mutex gWriteMutex;

// Reads the whole file; nothing when it does not exist. Other read errors are reported once.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) consoleLog(systemError("Could not read the settings file").localizedDescription);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; 0 means end of file, and any other error ends the
    // loop with the bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

json load(const std::filesystem::path& file) {
  std::optional<std::string> text = readFile(file);
  if (!text) return json::object();
  json settings = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Valid JSON that is not an object, such as an array, counts as damaged too.
  if (settings.is_discarded() || !settings.is_object()) {
    consoleLog("The settings file " + file.string() +
               " is damaged; the default settings apply until a setting is changed.");
    return json::object();
  }
  return settings;
}

// Nulls, arrays and objects yield nothing, so valueForKey reports them as absent.
std::optional<DefaultsValue> toValue(const json& value) {
  if (value.is_boolean()) return DefaultsValue{value.get<bool>()};
  if (value.is_number_integer()) {
    // A value such as 18446744073709551615 does not fit in int64_t, so it becomes a double, and
    // integerForKey then returns 0.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
      return DefaultsValue{value.get<double>()};
    }
    return DefaultsValue{value.get<std::int64_t>()};
  }
  if (value.is_number_float()) return DefaultsValue{value.get<double>()};
  if (value.is_string()) return DefaultsValue{value.get<std::string>()};
  return std::nullopt;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `file` with `contents` so that a crash at any point leaves either version whole.
Status replaceAtomically(const std::filesystem::path& file, std::string_view contents) {
  // The temporary file sits beside the target because rename only works within one file system.
  std::string temp = file.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return systemError("Could not write the settings file " + file.string());
  // The data is synced before the rename, so the new name never points at data that is still only
  // in memory.
  bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
  // errno is saved before close, which may change it.
  int err = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    if (written) err = errno;
    ::unlink(temp.c_str());
    return systemError("Could not write the settings file " + file.string(), err);
  }
  // The rename itself is durable only once the folder is.
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open the folder is ignored, because the file has already been replaced.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok{};
}

}  // namespace

UserDefaults::UserDefaults() : file_(standardFile()) {}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path UserDefaults::standardFile() {
  return FileManager::defaultManager()
             .urlsForDirectory(SearchPathDirectory::preferencesDirectory)
             .front() /
         "ferrypic.settings.json";
}

std::optional<DefaultsValue> UserDefaults::valueForKey(const std::string& key) const {
  json settings = load(file_);
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return toValue(*it);
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = valueForKey(key);
  if (!value) return false;
  if (auto* flag = std::get_if<bool>(&*value)) return *flag;
  // A double is not converted, so 1.0 reads as false.
  if (auto* number = std::get_if<std::int64_t>(&*value)) return *number != 0;
  return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = valueForKey(key);
  if (!value) return 0;
  // Doubles and text give 0; even 3.0 does.
  if (auto* number = std::get_if<std::int64_t>(&*value)) return *number;
  return 0;
}

bool UserDefaults::setBool(bool value, const std::string& key) { return write(key, value); }

bool UserDefaults::setInteger(std::int64_t value, const std::string& key) {
  return write(key, value);
}

bool UserDefaults::setString(const std::string& value, const std::string& key) {
  return write(key, value);
}

bool UserDefaults::removeObjectForKey(const std::string& key) { return write(key, std::nullopt); }

bool UserDefaults::write(const std::string& key, const std::optional<DefaultsValue>& value) {
  std::lock_guard processLock(gWriteMutex);
  // Another process may write at the same moment: read-modify-write under an exclusive lock.
  std::string lockPath = file_.string() + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // If the lock file cannot be opened, the write goes ahead under the process mutex only.
  if (lockFd >= 0) ::flock(lockFd, LOCK_EX);

  json settings = load(file_);
  if (value) {
    // Each alternative is stored as its own JSON type, so setInteger(5) reads back as an int64_t
    // and not as text.
    std::visit([&](const auto& v) { settings[key] = v; }, *value);
  } else {
    settings.erase(key);
  }
  // The lock is held from the load to the rename, so another locked writer cannot land a change in
  // between that would then be lost.
  Status status = replaceAtomically(file_, settings.dump(2) + "\n");

  // Closing the descriptor releases the flock.
  if (lockFd >= 0) ::close(lockFd);
  if (!status.ok()) {
    consoleLog(status.error().localizedDescription);
    return false;
  }
  return true;
}

}  // namespace ferrypic
