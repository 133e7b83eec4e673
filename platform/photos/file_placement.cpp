/*
 * Moves a file's bytes into a staging folder and performs later placement steps on folder
 * descriptors. stageFile opens the source once, checks it is a regular file, hard-links that open
 * file in through /proc/self/fd or copies it when linking is refused, fsyncs, then reports the
 * staged entry's device, inode and size. renameNoReplace moves a name without overwriting,
 * numberedName builds the " (n)" variants, and syncFolder makes a folder's entries durable. ENOSPC
 * and EDQUOT produce a not-enough-space message.
 */
#include "platform/photos/file_placement.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ferrypic {
namespace {

// Closes its descriptor at scope exit, so each early return in stageFile closes what it opened;
// release hands the descriptor on without closing it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool isFull(int err) { return err == ENOSPC || err == EDQUOT; }

Error writeError(const std::string& name, int err) {
  if (isFull(err)) {
    return Error{"There is not enough space in the photo library to save \"" + name + "\".",
                 err};
  }
  return systemError("The file \"" + name + "\" could not be copied into the photo library", err);
}

// Copies in the kernel. copy_file_range refuses some pairs of file systems (EXDEV, EINVAL,
// EOPNOTSUPP) before it copies anything; sendfile then does the same work.
int copyAll(int from, int to, off_t size) {
  off_t done = 0;
  bool useCopyFileRange = true;
  while (done < size) {
    // At most 1 GiB per call: a 3.5 GiB file takes four calls.
    std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - done, off_t{1} << 30));
    ssize_t n;
    if (useCopyFileRange) {
      // Null offsets advance both descriptors' file positions; a switch to sendfile happens only
      // before anything was copied, so it starts at the beginning.
      n = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
      // ENOSYS also falls back to sendfile. After the first byte, any error is returned instead.
      if (n < 0 && done == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
        useCopyFileRange = false;
        continue;
      }
    } else {
      n = ::sendfile(to, from, nullptr, chunk);
    }
    if (n < 0) {
      // An interrupted call retries the same chunk.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // the source shrank while we copied: keep what it now holds
    done += n;
  }
  // 0 on success, otherwise the errno of the failing call.
  return 0;
}

}  // namespace

Result<StagedFile> stageFile(const std::filesystem::path& source, int stagingFd,
                             const std::string& stagedName, const std::string& name) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    // A missing source gets its own message with ENOENT.
    if (errno == ENOENT) return Error{"The file \"" + name + "\" does not exist.", ENOENT};
    return systemError("The file \"" + name + "\" could not be opened");
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return systemError("The file \"" + name + "\" could not be read");
  // Directories, devices and pipes are refused before anything is staged.
  if (!S_ISREG(info.st_mode)) return Error{"The item \"" + name + "\" is not a file.", EINVAL};

  StagedFile staged;
  // This path names the already-open file, so the link cannot pick up a file swapped in at
  // `source` after the checks.
  std::string sourceFd = "/proc/self/fd/" + std::to_string(in.get());
  // Linking the descriptor we opened (not the path again) stages exactly the file checked above.
  if (::linkat(AT_FDCWD, sourceFd.c_str(), stagingFd, stagedName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    // The bytes may still be only in the page cache (a fresh upload): the caller removes its own
    // copy once we report success, so they must be on the disk first.
    if (::fsync(in.get()) != 0) {
      int err = errno;
      ::unlinkat(stagingFd, stagedName.c_str(), 0);
      return writeError(name, err);
    }
    staged.linked = true;
  } else {
    int err = errno;
    // Only these link errors lead to copying; any other is reported as a failure.
    if (err != EXDEV && err != EPERM && err != EMLINK && err != EOPNOTSUPP && err != ENOENT) {
      return writeError(name, err);
    }
    FileDescriptor out(::openat(stagingFd, stagedName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0666));
    if (out.get() < 0) return writeError(name, errno);
    err = copyAll(in.get(), out.get(), info.st_size);
    // The copy is fsynced only when it succeeded; on either failure the partial file is unlinked.
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (err != 0) {
      ::unlinkat(stagingFd, stagedName.c_str(), 0);
      return writeError(name, err);
    }
  }
  struct stat placed {};
  // AT_SYMLINK_NOFOLLOW describes the entry itself; for a hard link its device and inode are the
  // source's own.
  if (::fstatat(stagingFd, stagedName.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    ::unlinkat(stagingFd, stagedName.c_str(), 0);
    return writeError(name, err);
  }
  staged.device = placed.st_dev;
  staged.inode = placed.st_ino;
  staged.size = placed.st_size;
  return staged;
}

Result<bool> renameNoReplace(int fromFd, const std::string& fromName, int toFd,
                             const std::string& toName) {
  // RENAME_NOREPLACE checks and renames in one step; an existing target gives EEXIST, reported as
  // false.
  if (::renameat2(fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  return systemError("\"" + toName + "\" could not be placed in the photo library");
}

Status syncFolder(int folderFd, const std::string& what) {
  // fsync on a folder descriptor writes its entries, such as new links and renames, to disk.
  if (::fsync(folderFd) != 0) {
    if (isFull(errno)) {
      return Error{"There is not enough space on the disk of the photo library.", errno};
    }
    return systemError(what + " could not be written to disk");
  }
  return Ok{};
}

std::string numberedName(const std::string& stem, const std::string& extension, int number) {
  if (number == 0) return stem + extension;
  return stem + " (" + std::to_string(number) + ")" + extension;
}

}  // namespace ferrypic
