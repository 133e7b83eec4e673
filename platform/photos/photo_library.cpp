#include "platform/photos/photo_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "platform/files/home.h"
#include "platform/photos/file_placement.h"
#include "platform/photos/library_index.h"
#include "platform/photos/media_check.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrivateFolder = ".ferrypic";
constexpr int kMaxNumber = 10000;
constexpr const char* kMarkSuffix = ".mark";

std::atomic<std::uint64_t> gStagedSequence{0};

// Holds the library's lock file for one change or one recovery.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// The top-level regular files of a folder, by name, with their identity.
std::vector<std::pair<std::string, struct stat>> regularFiles(int folderFd) {
  std::vector<std::pair<std::string, struct stat>> files;
  int fd = ::dup(folderFd);
  if (fd < 0) return files;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return files;
  }
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      files.emplace_back(std::move(name), info);
    }
  }
  ::closedir(dir);
  return files;
}

// A request's resources, checked against the three forms a change may make.
Result<AssetKind> kindOf(const AssetCreationRequest& request) {
  const auto& resources = request.resources();
  if (resources.size() == 1 && resources[0].type == AssetResourceType::photo) {
    return AssetKind::image;
  }
  if (resources.size() == 1 && resources[0].type == AssetResourceType::video) {
    return AssetKind::video;
  }
  if (resources.size() == 2 && resources[0].type == AssetResourceType::photo &&
      resources[1].type == AssetResourceType::pairedVideo) {
    // The two halves share a base name, so they can only be told apart by extension.
    if (resources[0].fileURL.extension() == resources[1].fileURL.extension()) {
      return Error{"A Live Photo's still and movie must have different extensions.", EINVAL};
    }
    return AssetKind::livePhoto;
  }
  return Error{"A new library item must be an image, a video, or a photo with its paired video.",
               EINVAL};
}

// One file of a change on its way into the folder.
struct PendingFile {
  std::string sourceName;
  std::string stagedName;
  StagedFile staged;
  std::string placedName;  // empty until renamed into the folder
  bool marked = false;     // has its second name in the staging folder
};

}  // namespace

const char* assetKindName(AssetKind kind) {
  switch (kind) {
    case AssetKind::image: return "image";
    case AssetKind::video: return "video";
    case AssetKind::livePhoto: return "livePhoto";
  }
  return "image";
}

void AssetCreationRequest::addResourceWithType(AssetResourceType type,
                                               const std::filesystem::path& fileURL) {
  resources_.push_back({type, fileURL});
}

AssetCreationRequest& PhotoLibraryChange::creationRequestForAssetFromImageAtFileURL(
    const std::filesystem::path& url) {
  AssetCreationRequest& request = creationRequestForAsset();
  request.addResourceWithType(AssetResourceType::photo, url);
  return request;
}

AssetCreationRequest& PhotoLibraryChange::creationRequestForAssetFromVideoAtFileURL(
    const std::filesystem::path& url) {
  AssetCreationRequest& request = creationRequestForAsset();
  request.addResourceWithType(AssetResourceType::video, url);
  return request;
}

AssetCreationRequest& PhotoLibraryChange::creationRequestForAsset() {
  requests_.push_back(std::make_unique<AssetCreationRequest>());
  return *requests_.back();
}

PhotoLibrary::PhotoLibrary(std::filesystem::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  if (!options_.authorization) {
    options_.authorization = std::make_shared<PhotoLibraryAuthorization>();
  }
}

PhotoLibrary::~PhotoLibrary() {
  index_.reset();
  for (int fd : {folderFd_, stagingFd_, lockFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::open(const std::filesystem::path& folder,
                                                         Options options) {
  std::shared_ptr<PhotoLibrary> library(new PhotoLibrary(folder, std::move(options)));
  if (Status status = library->openAndRecover(); !status) return status.error();
  return library;
}

Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::open(const std::filesystem::path& folder) {
  return open(folder, Options());
}

Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::sharedPhotoLibrary() {
  static std::mutex mutex;
  static std::shared_ptr<PhotoLibrary> shared;
  std::lock_guard lock(mutex);
  fs::path folder = photoLibraryFolder();
  if (!shared || shared->folder() != folder) {
    auto opened = open(folder);
    if (!opened) return opened.error();
    shared = *opened;
  }
  return shared;
}

Status PhotoLibrary::openAndRecover() {
  std::error_code ec;
  fs::create_directories(folder_ / kPrivateFolder / "staging", ec);
  if (ec) {
    return Error{"The photo library " + folder_.string() + " could not be made: " + ec.message() +
                     ".",
                 ec.value()};
  }
  folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  stagingFd_ = ::open((folder_ / kPrivateFolder / "staging").c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  lockFd_ = ::open((folder_ / kPrivateFolder / "lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (folderFd_ < 0 || stagingFd_ < 0 || lockFd_ < 0) {
    return systemError("The photo library " + folder_.string() + " could not be opened");
  }
  auto index = LibraryIndex::open(folder_ / kPrivateFolder / "index.db");
  if (!index) return index.error();
  index_ = std::move(*index);
  prepareMediaChecks();

  std::lock_guard guard(mutex_);
  FileLock lock(lockFd_);
  // Files placed by a change that never reached its commit are known by their inode: a mark
  // (a second name of the file) left in the staging folder, or a row of the index's journal.
  auto journalled = index_->journalled();
  if (!journalled) return journalled.error();
  const bool hadJournal = !journalled->empty();
  const auto staged = regularFiles(stagingFd_);
  for (const auto& [name, info] : staged) {
    journalled->push_back({static_cast<std::uint64_t>(info.st_dev),
                           static_cast<std::uint64_t>(info.st_ino),
                           static_cast<std::int64_t>(info.st_size)});
  }
  auto items = index_->items();
  if (!items) return items.error();
  std::set<std::string> indexed;
  for (const LibraryItem& item : *items) indexed.insert(item.files.begin(), item.files.end());

  std::set<std::string> present;
  for (const auto& [name, info] : regularFiles(folderFd_)) {
    bool placedByInterruptedChange = false;
    if (!indexed.count(name)) {
      for (const JournalledFile& file : *journalled) {
        if (file.device == info.st_dev && file.inode == info.st_ino && file.size == info.st_size) {
          placedByInterruptedChange = true;
        }
      }
    }
    if (placedByInterruptedChange) {
      ::unlinkat(folderFd_, name.c_str(), 0);
    } else {
      present.insert(name);
    }
  }
  if (!journalled->empty()) {
    if (Status status = syncFolder(folderFd_, "The photo library"); !status) return status;
  }
  // Only once the strays are gone for good may the marks and the journal go.
  for (const auto& [name, info] : staged) ::unlinkat(stagingFd_, name.c_str(), 0);
  if (hadJournal) {
    if (Status status = index_->clearJournal(); !status) return status;
  }
  std::vector<std::string> gone;
  for (const std::string& name : indexed) {
    if (!present.count(name)) gone.push_back(name);
  }
  return index_->forgetFiles(gone);
}

Status PhotoLibrary::performChangesAndWait(
    const std::function<void(PhotoLibraryChange&)>& changes) {
  AuthorizationStatus status = options_.authorization->authorizationStatus();
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::limited) {
    return Error{std::string("Ferrypic is not allowed to add to the photo library (access: ") +
                     authorizationStatusName(status) + ").",
                 EACCES};
  }
  PhotoLibraryChange change;
  changes(change);
  std::vector<AssetKind> kinds;
  for (const auto& request : change.requests()) {
    auto kind = kindOf(*request);
    if (!kind) return kind.error();
    kinds.push_back(*kind);
  }
  if (kinds.empty()) return Ok{};

  std::lock_guard guard(mutex_);
  FileLock lock(lockFd_);

  std::vector<std::vector<PendingFile>> pending(kinds.size());
  bool journalWritten = false;
  auto removeMarks = [&] {
    for (const auto& files : pending) {
      for (const PendingFile& file : files) {
        if (file.marked) ::unlinkat(stagingFd_, (file.stagedName + kMarkSuffix).c_str(), 0);
      }
    }
  };
  // Undoes everything this change did; the folder and index are left as before it.
  auto rollBack = [&](Error error) -> Status {
    for (const auto& files : pending) {
      for (const PendingFile& file : files) {
        if (!file.placedName.empty()) {
          ::unlinkat(folderFd_, file.placedName.c_str(), 0);
        } else if (!file.stagedName.empty()) {
          ::unlinkat(stagingFd_, file.stagedName.c_str(), 0);
        }
      }
    }
    // The files go first: a mark or journal row that outlives them names nothing that a reopen
    // could remove.
    removeMarks();
    if (journalWritten) (void)index_->clearJournal();
    return error;
  };

  // Stage and check every file.
  std::vector<NewItem> items(kinds.size());
  std::vector<JournalledFile> journal;
  const std::string prefix = std::to_string(::getpid()) + ".";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    items[i].kind = kinds[i];
    for (const auto& resource : change.requests()[i]->resources()) {
      PendingFile file;
      file.sourceName = resource.fileURL.filename().string();
      std::string stagedName = prefix + std::to_string(gStagedSequence++);
      auto staged = stageFile(resource.fileURL, stagingFd_, stagedName, file.sourceName);
      if (!staged) return rollBack(staged.error());
      file.stagedName = stagedName;
      file.staged = *staged;
      pending[i].push_back(file);
      fs::path stagedPath = folder_ / kPrivateFolder / "staging" / stagedName;
      Status checked = resource.type == AssetResourceType::photo
                           ? checkImageFile(stagedPath, file.sourceName)
                           : checkVideoFile(stagedPath, file.sourceName);
      if (!checked) return rollBack(checked.error());
      journal.push_back({static_cast<std::uint64_t>(staged->device),
                         static_cast<std::uint64_t>(staged->inode),
                         static_cast<std::int64_t>(staged->size)});
    }
    if (options_.contentIdentifier) {
      fs::path first = folder_ / kPrivateFolder / "staging" / pending[i].front().stagedName;
      items[i].contentIdentifier = options_.contentIdentifier(first, kinds[i]).value_or("");
    }
  }
  // Before anything reaches the folder, a reopen must be able to tell our files from a user's.
  // A second name in the staging folder marks each file at the cost of a link; the metadata
  // journal of the file system keeps it ahead of the rename that follows. Where the library's
  // file system has no hard links, a committed journal row in the index does the same.
  bool marked = options_.markWithLinks;
  for (auto& files : pending) {
    for (PendingFile& file : files) {
      if (!marked) break;
      if (::linkat(stagingFd_, file.stagedName.c_str(), stagingFd_,
                   (file.stagedName + kMarkSuffix).c_str(), 0) == 0) {
        file.marked = true;
      } else if (errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) {
        marked = false;
      } else {
        return rollBack(systemError("The photo library could not prepare \"" + file.sourceName +
                                    "\""));
      }
    }
  }
  if (!marked) {
    if (Status journalled = index_->journal(journal); !journalled) {
      return rollBack(journalled.error());
    }
    journalWritten = true;
  }

  // Rename into place. The files of one item share one base name: when the second name is
  // taken, the first goes back and both move on to the next number.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::vector<PendingFile>& files = pending[i];
    fs::path base(files.front().sourceName);
    const std::string stem = base.stem().string();
    bool placed = false;
    for (int number = 0; number <= kMaxNumber && !placed; ++number) {
      std::size_t done = 0;
      for (; done < files.size(); ++done) {
        std::string extension = fs::path(files[done].sourceName).extension().string();
        std::string name = numberedName(stem, extension, number);
        auto renamed = renameNoReplace(stagingFd_, files[done].stagedName, folderFd_, name);
        if (!renamed) return rollBack(renamed.error());
        if (!*renamed) break;
        files[done].placedName = name;
      }
      if (done == files.size()) {
        placed = true;
        break;
      }
      for (std::size_t back = 0; back < done; ++back) {
        auto returned = renameNoReplace(folderFd_, files[back].placedName, stagingFd_,
                                        files[back].stagedName);
        if (!returned || !*returned) {
          return rollBack(Error{"The photo library could not free the name \"" +
                                    files[back].placedName + "\".",
                                EIO});
        }
        files[back].placedName.clear();
      }
    }
    if (!placed) {
      return rollBack(Error{"The photo library has no free name for \"" +
                                files.front().sourceName + "\".",
                            EEXIST});
    }
    for (const PendingFile& file : files) items[i].files.push_back(file.placedName);
  }
  if (Status synced = syncFolder(folderFd_, "The photo library"); !synced) {
    return rollBack(synced.error());
  }
  if (Status committed = index_->commitItems(items); !committed) {
    return rollBack(committed.error());
  }
  // Committed: a mark left by a crash here is harmless, as the reopen keeps indexed files.
  removeMarks();
  return Ok{};
}

Result<std::vector<LibraryItem>> PhotoLibrary::items() const {
  std::lock_guard guard(mutex_);
  return index_->items();
}

}  // namespace ferrypic
