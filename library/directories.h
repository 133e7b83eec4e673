#pragma once

// The two folders the media library works in, and its few file operations on them:
// - the transfer folder, <home>/Documents: media arrive here and leave once saved or deleted;
// - the thumbnails folder, <home>/Library/Caches/thumbnailsFolder: one JPEG per record.
// Instances are cheap and stateless; make one wherever it is needed, on any thread. Failures are
// printed as one console line; only listTransferFolder() and fileCreationDate() tell the caller.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/core/date.h"
#include "platform/files/file_manager.h"

namespace ferrypic {

class Directories : public FileManager {
 public:
  // Removes the thumbnails folder, then makes it anew, empty.
  void resetThumbnailsFolder() const;
  // Removes the thumbnails folder and its files; prints "Folder not exist yet" when there is none.
  void removeThumbnailsFolder() const;
  std::filesystem::path thumbnailsFolderURL() const;
  // Every top-level entry of the transfer folder, unsorted; nothing when it cannot be read.
  std::optional<std::vector<std::filesystem::path>> listTransferFolder() const;
  std::filesystem::path transferFolderURL() const;
  std::optional<Date> fileCreationDate(const std::filesystem::path& url) const;
  void removeFile(const std::filesystem::path& url) const;
};

}  // namespace ferrypic
