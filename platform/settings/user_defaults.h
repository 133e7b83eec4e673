#pragma once

// A typed key-value store kept as one JSON object in a file of the application home
// (Library/Preferences/ferrypic.settings.json). Values keep their type: an integer read as text,
// or text read as an integer, is absent. Every read goes to the file, so separate instances and
// separate processes see each other's writes. Writes replace the file atomically (temporary file,
// fsync, rename, fsync of the folder): a crash leaves the old or the new settings, never a torn
// or empty file. A file that does not parse reads as empty, with one console line.
//
// Thread-safe: writes within the process are serialised, and across processes by a lock file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace ferrypic {

using DefaultsValue = std::variant<bool, std::int64_t, double, std::string>;

class UserDefaults {
 public:
  // The application's standard settings.
  UserDefaults();
  // Settings kept in `file` instead.
  explicit UserDefaults(std::filesystem::path file);
  virtual ~UserDefaults() = default;

  static std::filesystem::path standardFile();
  const std::filesystem::path& file() const { return file_; }

  // The stored value, of whatever type it was stored with, or nothing.
  std::optional<DefaultsValue> valueForKey(const std::string& key) const;
  // The stored flag; false when absent or not a flag (an integer counts: non-zero is true).
  bool boolForKey(const std::string& key) const;
  // The stored integer; 0 when absent or not an integer.
  std::int64_t integerForKey(const std::string& key) const;

  // Each write returns false, after one console line, when the file cannot be written.
  bool setBool(bool value, const std::string& key);
  bool setInteger(std::int64_t value, const std::string& key);
  bool setString(const std::string& value, const std::string& key);
  bool removeObjectForKey(const std::string& key);

 private:
  bool write(const std::string& key, const std::optional<DefaultsValue>& value);

  std::filesystem::path file_;
};

}  // namespace ferrypic
