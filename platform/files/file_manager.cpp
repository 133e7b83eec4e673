/*
 * Implements FileManager with direct POSIX calls and std::filesystem, turning each failure into an
 * Error through systemError, with the path in curly quotes in the message. Each method stands
 * alone. urlsForDirectory is the only one that uses applicationHome from home.h, and it tries to
 * create the folder it returns.
 */
#include "platform/files/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/home.h"

namespace ferrypic {
namespace {

// Wraps the path in typographic double quotes for messages, as in “/a/b.jpg”.
std::string quoted(const fs::path& path) { return "\u201C" + path.string() + "\u201D"; }

// Adds whole seconds and nanoseconds, then truncates to Date's own tick; for example, 10 s and
// 500000000 ns give 10.5 s.
Date toDate(const statx_timestamp& ts) {
  return Date{std::chrono::duration_cast<Date::duration>(std::chrono::seconds(ts.tv_sec) +
                                                         std::chrono::nanoseconds(ts.tv_nsec))};
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static auto* manager = new FileManager();
  return *manager;
}

std::vector<fs::path> FileManager::urlsForDirectory(SearchPathDirectory directory) const {
  const fs::path home = applicationHome();
  fs::path folder;
  switch (directory) {
    case SearchPathDirectory::documentDirectory: folder = home / "Documents"; break;
    case SearchPathDirectory::cachesDirectory: folder = home / "Library" / "Caches"; break;
    case SearchPathDirectory::preferencesDirectory: folder = home / "Library" / "Preferences"; break;
    case SearchPathDirectory::temporaryDirectory: folder = home / "tmp"; break;
  }
  // A failure to create the folder is ignored, and the path is returned anyway; later calls on it
  // report any error.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return {folder};
}

bool FileManager::fileExistsAtPath(const fs::path& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status FileManager::removeItemAtURL(const fs::path& path) const {
  struct stat st {};
  // lstat examines a link itself rather than its target, so a link to a folder is not S_ISDIR and
  // goes to fs::remove, which keeps the target.
  if (::lstat(path.c_str(), &st) != 0) {
    return systemError("Could not remove " + quoted(path));
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return systemError("Could not remove " + quoted(path), ec.value());
  return Ok{};
}

Status FileManager::createDirectoryAtPath(const fs::path& path,
                                          bool withIntermediateDirectories) const {
  std::error_code ec;
  if (withIntermediateDirectories) {
    fs::create_directories(path, ec);
    if (ec) return systemError("Could not create the folder " + quoted(path), ec.value());
    return Ok{};
  }
  // Without intermediates, mkdir fails when the parent is missing or the path already exists, and
  // both cases come back as errors.
  if (::mkdir(path.c_str(), 0755) != 0) {
    return systemError("Could not create the folder " + quoted(path));
  }
  return Ok{};
}

Result<std::vector<fs::path>> FileManager::contentsOfDirectoryAtURL(const fs::path& folder) const {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return systemError("Could not read the folder " + quoted(folder));
  std::vector<fs::path> entries;
  // readdir returns null both at the end and on error, so errno is cleared first, and only a
  // nonzero value afterwards counts as failure.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(folder / entry->d_name);
  }
  // errno is saved before closedir, which may overwrite it.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return systemError("Could not read the folder " + quoted(folder), err);
  return entries;
}

Result<Date> FileManager::creationDateOfItem(const fs::path& path) const {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return systemError("Could not read the creation date of " + quoted(path));
  }
  // stx_mask tells which fields the file system filled in: birth time is preferred, then
  // modification time.
  if (stx.stx_mask & STATX_BTIME) return toDate(stx.stx_btime);
  if (stx.stx_mask & STATX_MTIME) return toDate(stx.stx_mtime);
  return Error{"The file system keeps no creation date for " + quoted(path) + ".", ENODATA};
}

}  // namespace ferrypic
