/*
 * Wraps the inherited file-manager calls for the thumbnails and transfer folders, turning each
 * failure into a console line, while listing and reading a creation date also return an empty
 * optional on failure.
 */
#include "library/directories.h"

#include "platform/core/console.h"

namespace ferrypic {

void Directories::resetThumbnailsFolder() const {
  // Removing first clears whatever is at the path, folder or file, so the creation that follows
  // starts from nothing.
  removeThumbnailsFolder();
  Status created = createDirectoryAtPath(thumbnailsFolderURL(), false);
  if (!created.ok()) consoleLog(created.error().localizedDescription);
}

void Directories::removeThumbnailsFolder() const {
  const std::filesystem::path folder = thumbnailsFolderURL();
  if (fileExistsAtPath(folder)) {
    Status removed = FileManager::defaultManager().removeItemAtURL(folder);
    if (!removed.ok()) consoleLog(removed.error().localizedDescription);
  } else {
    consoleLog("Folder not exist yet");
  }
}

std::filesystem::path Directories::thumbnailsFolderURL() const {
  // Uses the first caches URL, and front() requires that list to be non-empty.
  return urlsForDirectory(SearchPathDirectory::cachesDirectory).front() / "thumbnailsFolder";
}

std::optional<std::vector<std::filesystem::path>> Directories::listTransferFolder() const {
  Result<std::vector<std::filesystem::path>> entries = contentsOfDirectoryAtURL(transferFolderURL());
  if (!entries.ok()) {
    consoleLog(entries.error().localizedDescription);
    return std::nullopt;
  }
  return std::move(entries).value();
}

std::filesystem::path Directories::transferFolderURL() const {
  return urlsForDirectory(SearchPathDirectory::documentDirectory).front();
}

std::optional<Date> Directories::fileCreationDate(const std::filesystem::path& url) const {
  Result<Date> date = creationDateOfItem(url);
  // Unlike the other calls here, this one prints nothing on failure.
  if (!date.ok()) return std::nullopt;
  return *date;
}

void Directories::removeFile(const std::filesystem::path& url) const {
  Status removed = removeItemAtURL(url);
  if (!removed.ok()) consoleLog(removed.error().localizedDescription);
}

}  // namespace ferrypic
