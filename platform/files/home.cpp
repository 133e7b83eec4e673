/*
 * Resolves and caches the application home, and works out the photo library folder from overrides,
 * environment variables and the XDG user-dirs file. The overrides and the cached home are
 * file-scope optionals guarded by gHomeMutex. Setting the home override, or the testing reset,
 * clears the cache so the next applicationHome() resolves again. The library folder is worked out
 * afresh on every call.
 */
#include "platform/files/home.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <optional>

namespace ferrypic {
namespace {

std::mutex gHomeMutex;
std::optional<std::filesystem::path> gOverride;
// Result of resolveHome; empty until the first applicationHome() and after a reset.
std::optional<std::filesystem::path> gResolved;
std::optional<std::filesystem::path> gLibraryOverride;

// Keeps the path as given when absolute() fails. Otherwise it drops . and .. segments lexically,
// without following links.
std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

// The XDG_PICTURES_DIR line of user-dirs.dirs: XDG_PICTURES_DIR="$HOME/Pictures".
std::optional<std::filesystem::path> picturesFromUserDirs(const std::filesystem::path& userHome) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path file = (config && *config ? std::filesystem::path(config)
                                                  : userHome / ".config") /
                               "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    // Takes only lines that begin with the key and end in a quote after it. A line reading
    // XDG_PICTURES_DIR="" passes the size check but gives an empty value, which the checks below
    // skip.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // For $HOME/Pictures the six characters of $HOME/ are dropped and the rest is joined to
    // userHome.
    if (value.rfind("$HOME", 0) == 0) return userHome / value.substr(value.size() > 5 ? 6 : 5);
    // Other values must be absolute; relative ones are skipped, and the search goes on to later
    // lines.
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

std::filesystem::path resolveHome() {
  namespace fs = std::filesystem;
  fs::path home;
  if (const char* env = std::getenv("FERRYPIC_HOME"); env && *env) {
    home = env;
  } else if (gOverride) {
    home = *gOverride;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    home = fs::path(xdg) / "ferrypic";
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    home = fs::path(user) / ".local" / "share" / "ferrypic";
  } else {
    home = fs::temp_directory_path() / "ferrypic";
  }
  home = absoluteNormal(home);
  // A trailing separator leaves an empty filename: /data/ferrypic/ stays that way after
  // normalizing, and taking the parent gives /data/ferrypic.
  if (!home.has_filename() && home.has_parent_path()) home = home.parent_path();
  std::error_code ec;
  for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"}) {
    // Creation errors are ignored; the home is returned and cached even if some folders could not
    // be made.
    fs::create_directories(home / sub, ec);
  }
  return home;
}

}  // namespace

void setApplicationHomeOverride(std::filesystem::path home) {
  std::lock_guard lock(gHomeMutex);
  gOverride = std::move(home);
  // Clearing the cache makes the override take effect even after applicationHome() has already
  // run.
  gResolved.reset();
}

std::filesystem::path applicationHome() {
  std::lock_guard lock(gHomeMutex);
  if (!gResolved) gResolved = resolveHome();
  return *gResolved;
}

void setPhotoLibraryOverride(std::filesystem::path library) {
  std::lock_guard lock(gHomeMutex);
  gLibraryOverride = std::move(library);
}

std::filesystem::path photoLibraryFolder() {
  {
    std::lock_guard lock(gHomeMutex);
    // Only the override is read under the lock; the environment and user-dirs lookups below run
    // outside it.
    if (gLibraryOverride) return absoluteNormal(*gLibraryOverride);
  }
  if (const char* env = std::getenv("FERRYPIC_LIBRARY"); env && *env) return absoluteNormal(env);
  const char* user = std::getenv("HOME");
  // Without $HOME, the pictures folder is looked for under the root, giving /Pictures/Camera Roll
  // unless something else is set.
  std::filesystem::path userHome = user && *user ? user : "/";
  std::filesystem::path pictures;
  if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) {
    pictures = xdg;
  } else if (auto fromFile = picturesFromUserDirs(userHome)) {
    pictures = *fromFile;
  } else {
    pictures = userHome / "Pictures";
  }
  return absoluteNormal(pictures / "Camera Roll");
}

void resetApplicationHomeForTesting() {
  std::lock_guard lock(gHomeMutex);
  gOverride.reset();
  gLibraryOverride.reset();
  gResolved.reset();
}

}  // namespace ferrypic
