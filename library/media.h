#pragma once

// Media records: Photo (one still image), Video (one movie) and Live (a still image and a movie
// joined as a Live Photo), all behind the interface Media. Records are shared reference objects
// (std::shared_ptr): every list, cell and background pass holds the same object, and a change made
// through one holder is seen by all. Records have no equality; compare mediaId.
//
// Thread safety: every member may be read and written from any thread. Each read returns a whole
// value (a thumbnail path is never seen half-written); the fields are independent, so a reader
// that needs thumbnailStatus and thumbnailPath together reads thumbnailSnapshot().

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/tags.h"
#include "platform/core/date.h"
#include "platform/core/uuid.h"

namespace ferrypic {

namespace fs = std::filesystem;

enum class MediaKind { photo, video, live };

class Media {
 public:
  virtual ~Media() = default;
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;

  virtual MediaKind kind() const = 0;

  ThumbnailStatus thumbnailStatus() const { return thumbnailStatus_.load(); }
  void setThumbnailStatus(ThumbnailStatus status) { thumbnailStatus_.store(status); }

  std::optional<fs::path> thumbnailPath() const;
  void setThumbnailPath(std::optional<fs::path> path);

  struct ThumbnailSnapshot {
    ThumbnailStatus status;
    std::optional<fs::path> path;
  };
  ThumbnailSnapshot thumbnailSnapshot() const;
  // Publishes a finished thumbnail: path first, then status, as one step.
  void publishThumbnail(fs::path path);

  Date creationDate() const { return creationDate_; }

  fs::path path() const;
  void setPath(fs::path path);

  const std::string& name() const { return name_; }
  const Uuid& mediaId() const { return mediaId_; }

  std::string mediaExtension() const;
  void setMediaExtension(std::string extension);

  std::optional<std::vector<Tags>> mediaTags() const;
  void setMediaTags(std::optional<std::vector<Tags>> tags);

  std::optional<bool> tagFetched() const;
  void setTagFetched(std::optional<bool> fetched);

 protected:
  Media(fs::path path, std::string name, Uuid mediaId, Date creationDate,
        std::optional<fs::path> thumbnailPath, std::string mediaExtension,
        std::optional<bool> tagFetched);
  // Takes name and extension from `path`, which it keeps without copying.
  Media(fs::path path, Uuid mediaId, Date creationDate, std::optional<fs::path> thumbnailPath,
        std::optional<bool> tagFetched);

  mutable std::mutex mutex_;  // guards every field below that can change

 private:
  std::atomic<ThumbnailStatus> thumbnailStatus_{ThumbnailStatus::notRequested};
  std::optional<fs::path> thumbnailPath_;
  const Date creationDate_;
  fs::path path_;
  const std::string name_;
  const Uuid mediaId_;
  std::string mediaExtension_;
  std::optional<std::vector<Tags>> mediaTags_{std::vector<Tags>{}};
  std::optional<bool> tagFetched_;
};

using MediaPtr = std::shared_ptr<Media>;

// Parts of a file name: the extension is the text after the last dot ("" when there is none, and
// for a name whose only dot leads it, like ".profile"); the name is what comes before that dot.
struct FileNameParts {
  std::string name;
  std::string extension;  // letter case kept
};
FileNameParts splitFileName(const fs::path& path);
// ASCII lower case, as extensions are compared.
std::string lowercasedExtension(const fs::path& path);

class Photo final : public Media {
 public:
  // Makes a record for the image at `path`. Nothing when the file's creation date cannot be read
  // (the file vanished after the listing, say): a record without a date is never made.
  static std::shared_ptr<Photo> make(std::optional<fs::path> thumbnailPath, fs::path path,
                                     std::optional<bool> remove, std::optional<bool> tagFetched);
  // Makes a record with a known creation date (no file access).
  Photo(std::optional<fs::path> thumbnailPath, fs::path path, Date creationDate,
        std::optional<bool> remove, std::optional<bool> tagFetched);

  MediaKind kind() const override { return MediaKind::photo; }

  std::optional<bool> remove() const;
  void setRemove(std::optional<bool> remove);

 private:
  std::optional<bool> remove_;
};

class Video final : public Media {
 public:
  // As Photo::make.
  static std::shared_ptr<Video> make(std::optional<fs::path> thumbnailPath, fs::path path,
                                     std::optional<std::string> duration,
                                     std::optional<bool> remove, std::optional<bool> tagFetched);
  Video(std::optional<fs::path> thumbnailPath, fs::path path, Date creationDate,
        std::optional<std::string> duration, std::optional<bool> remove,
        std::optional<bool> tagFetched);

  MediaKind kind() const override { return MediaKind::video; }

  std::optional<std::string> duration() const;
  void setDuration(std::optional<std::string> duration);

  std::optional<bool> remove() const;
  void setRemove(std::optional<bool> remove);

 private:
  std::optional<std::string> duration_;
  std::optional<bool> remove_;
};

class Live final : public Media {
 public:
  Live(Uuid mediaId, std::string name, Date creationDate, std::optional<fs::path> thumbnailPath,
       fs::path path, fs::path vidPath, std::optional<bool> tagFetched);

  MediaKind kind() const override { return MediaKind::live; }

  fs::path vidPath() const;
  void setVidPath(fs::path vidPath);

 private:
  fs::path vidPath_;
};

std::string_view kindName(MediaKind kind);  // "photo", "video", "live"

}  // namespace ferrypic
