/*
 * Creates temporary folders for tests and removes them afterwards, points the application home at
 * one such folder for a ScopedHome's lifetime, and writes fixture files.
 */
#include "platform/testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/files/home.h"

namespace ferrypic::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferrypic-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, which is why it is given the string's own
  // buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are restored first so that a folder a test made read-only can still be
  // emptied; errors are only recorded, never thrown.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedHome::ScopedHome() {
  ::unsetenv("FERRYPIC_HOME");
  setApplicationHomeOverride(dir_.path());
}

ScopedHome::~ScopedHome() { resetApplicationHomeForTesting(); }

void writeFile(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace ferrypic::testing
