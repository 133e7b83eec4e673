#pragma once

// The file-system steps of a library change, over POSIX calls on folder descriptors. Stateless
// and thread-safe; the folders' contents are the caller's to serialise.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace ferrypic {

struct StagedFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  bool linked = false;  // a hard link to the source rather than a copy
};

// Makes `stagedName` in `stagingFd` hold the bytes of `source`: a hard link when both are on one
// file system, otherwise a copy (copy_file_range, falling back to sendfile). The result is
// fsynced. `name` is how error texts call the file. Errors: a missing or unreadable source, a
// source that is not a regular file, a full disk (ENOSPC, EDQUOT).
Result<StagedFile> stageFile(const std::filesystem::path& source, int stagingFd,
                             const std::string& stagedName, const std::string& name);

// Renames without ever replacing: false (no error) when `toName` is taken.
Result<bool> renameNoReplace(int fromFd, const std::string& fromName, int toFd,
                             const std::string& toName);

Status syncFolder(int folderFd, const std::string& what);

// "IMG (2).jpg" for ("IMG", ".jpg", 2); ("IMG", ".jpg", 0) is "IMG.jpg".
std::string numberedName(const std::string& stem, const std::string& extension, int number);

}  // namespace ferrypic
