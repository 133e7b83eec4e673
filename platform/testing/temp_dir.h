#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object dies. Also points the application home at a folder of its own when asked to.

#include <filesystem>
#include <string_view>

namespace ferrypic::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }

 private:
  std::filesystem::path path_;
};

// Makes `home` the application home for the life of this object (FERRYPIC_HOME is cleared so
// that the override applies).
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Writes `contents` to `path`, making parent folders.
void writeFile(const std::filesystem::path& path, std::string_view contents);

}  // namespace ferrypic::testing
