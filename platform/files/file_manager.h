#pragma once

// The file operations the engine needs, over POSIX calls. Failures come back as an Error whose
// localizedDescription is a full sentence ending in the errno description. Instances hold no
// state; every call stands alone and is safe from any thread.

#include <filesystem>
#include <vector>

#include "platform/core/date.h"
#include "platform/core/result.h"

namespace ferrypic {

namespace fs = std::filesystem;

enum class SearchPathDirectory {
  documentDirectory,  // the transfer folder: <home>/Documents
  cachesDirectory,    // <home>/Library/Caches
  preferencesDirectory,  // <home>/Library/Preferences
  temporaryDirectory,    // <home>/tmp
};

class FileManager {
 public:
  virtual ~FileManager() = default;

  // The process-wide file manager.
  static FileManager& defaultManager();

  // The folder of `directory` inside the application home (see home.h), made if missing. Always
  // one element, like the platform call it stands for.
  std::vector<fs::path> urlsForDirectory(SearchPathDirectory directory) const;

  // Whether anything (a file, folder or dangling link) exists at `path`.
  bool fileExistsAtPath(const fs::path& path) const;

  // Removes a file, a link, or a folder with everything in it.
  Status removeItemAtURL(const fs::path& path) const;

  Status createDirectoryAtPath(const fs::path& path, bool withIntermediateDirectories) const;

  // The top-level entries of `folder`, unsorted, hidden entries and subfolders included, as full
  // paths ("." and ".." excepted).
  Result<std::vector<fs::path>> contentsOfDirectoryAtURL(const fs::path& folder) const;

  // The creation date of the item at `path`: its birth time where the file system records one
  // (statx), otherwise its last modification time, which a copy that keeps dates carries over
  // from the original. Links are not followed.
  Result<Date> creationDateOfItem(const fs::path& path) const;
};

}  // namespace ferrypic
