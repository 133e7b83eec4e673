#pragma once

// The photo library: a folder of media files with a SQLite index inside it (.ferrypic/index.db).
//
// An image or a video is one file; a Live Photo is its still image and its movie side by side
// under one base name ("IMG_0001.HEIC" and "IMG_0001.MOV"), their bytes untouched, which is the
// form other photo managers recognise. Names never replace an existing file: a taken name becomes
// "IMG_0001 (1).HEIC", and so on.
//
// A change (performChangesAndWait) is all or nothing and survives a crash at any point. Its steps,
// in this order: each file is hard-linked into .ferrypic/staging (copied with copy_file_range when
// the source is on another file system), checked for what it claims to be and fdatasynced; each
// staged file gets a second name there, its mark (or, where the file system has no hard links,
// its inode is journalled in the index); each is renamed into the folder without replacing
// anything (renameat2 RENAME_NOREPLACE); the folder is fsynced; the items are committed to the
// index. Only then does the call return success, and only then may the caller remove its own
// copy of the files.
//
// Opening the library finishes what an interrupted change left behind: a file in the folder that
// is not in the index but shares its inode with a mark (or a journal row) is removed, then the
// staging folder is emptied. Such a file was never reported as saved, so its caller still holds
// the original: removing it loses nothing, whereas adopting it would make the caller save it a
// second time. Files the library did not place there (a user's own) are never touched. Index
// entries whose file has gone (deleted in a file manager) are dropped, so the index always
// describes the folder.
//
// Thread-safe: changes on one PhotoLibrary, on several PhotoLibrary objects and in several
// processes on the same folder are serialised (a mutex and an exclusive flock on .ferrypic/lock).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/photos/authorization.h"

namespace ferrypic {

class LibraryIndex;

// The role of a file in a creation request. Values as the platform numbers them.
enum class AssetResourceType { photo = 1, video = 2, pairedVideo = 9 };

enum class AssetKind { image, video, livePhoto };
// "image", "video", "livePhoto".
const char* assetKindName(AssetKind kind);

// One new library item, made inside a change block. Its files are read when the change is
// performed, after the block has returned.
class AssetCreationRequest {
 public:
  // Adds a file to an item made with creationRequestForAsset(): a Live Photo is a `photo`
  // resource followed by a `pairedVideo` resource.
  void addResourceWithType(AssetResourceType type, const std::filesystem::path& fileURL);

  struct Resource {
    AssetResourceType type;
    std::filesystem::path fileURL;
  };
  const std::vector<Resource>& resources() const { return resources_; }

 private:
  friend class PhotoLibraryChange;
  std::vector<Resource> resources_;
};

// What a change block receives: the requests made on it are performed together, all or nothing.
// References returned stay valid until the block returns.
class PhotoLibraryChange {
 public:
  AssetCreationRequest& creationRequestForAssetFromImageAtFileURL(const std::filesystem::path& url);
  AssetCreationRequest& creationRequestForAssetFromVideoAtFileURL(const std::filesystem::path& url);
  // An empty request; add its resources with addResourceWithType().
  AssetCreationRequest& creationRequestForAsset();

  const std::vector<std::unique_ptr<AssetCreationRequest>>& requests() const { return requests_; }

 private:
  std::vector<std::unique_ptr<AssetCreationRequest>> requests_;
};

// One item of the library as the index holds it.
struct LibraryItem {
  std::int64_t id = 0;
  AssetKind kind = AssetKind::image;
  std::vector<std::string> files;  // names inside the library folder; a Live Photo's still first
  std::string contentIdentifier;   // empty when unknown
};

class PhotoLibrary {
 public:
  struct Options {
    // Where the authorisation status is read; the application's settings when null.
    std::shared_ptr<PhotoLibraryAuthorization> authorization;
    // Reads the content identifier of an item's first file (a Live Photo's still); empty answers
    // are stored as empty. Called during a change, on the caller's thread.
    std::function<std::optional<std::string>(const std::filesystem::path& file, AssetKind kind)>
        contentIdentifier;
    // False makes every change journal its files in the index, as it does on a file system
    // without hard links; lets tests exercise that path on any file system.
    bool markWithLinks = true;
  };

  // Opens (creating when missing) the library in `folder` and clears what an interrupted change
  // left behind. An Error when the folder or its index cannot be made or read.
  static Result<std::shared_ptr<PhotoLibrary>> open(const std::filesystem::path& folder,
                                                    Options options);
  static Result<std::shared_ptr<PhotoLibrary>> open(const std::filesystem::path& folder);

  // The library in photoLibraryFolder() (platform/files/home.h), opened on first use and kept.
  static Result<std::shared_ptr<PhotoLibrary>> sharedPhotoLibrary();

  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  // Runs `changes` at once on this thread, then performs the requests it made: every item is in
  // the library and committed when this returns success; on an Error none is, and the folder and
  // index are as before. Refused with an Error: no authorisation (authorised or limited), a
  // missing or unreadable file, an image whose header does not decode, a movie without a video
  // stream, a request that is not one of the three forms, and a full disk.
  // Blocks; call it off the main thread.
  Status performChangesAndWait(const std::function<void(PhotoLibraryChange&)>& changes);

  // Every item, oldest first.
  Result<std::vector<LibraryItem>> items() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  PhotoLibrary(std::filesystem::path folder, Options options);
  Status openAndRecover();

  std::filesystem::path folder_;
  Options options_;
  int folderFd_ = -1;
  int stagingFd_ = -1;
  int lockFd_ = -1;
  std::unique_ptr<LibraryIndex> index_;
  mutable std::mutex mutex_;  // guards index_ and every change
};

}  // namespace ferrypic
