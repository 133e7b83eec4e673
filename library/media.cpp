/*
 * Implements the media records. Each changeable field is read and written under the record's
 * mutex, so every read returns a whole value. The constant fields are read without locking: name,
 * mediaId and creationDate. Photo and Video take their name and extension from the path and get a
 * fresh random mediaId. Their `make` functions read the file's creation date and give nullptr
 * without one. Live takes mediaId, name and date from its caller, with the extension fixed as
 * "live". splitFileName and lowercasedExtension derive the name parts the records store.
 */
#include "library/media.h"

#include "library/directories.h"

namespace ferrypic {

Media::Media(fs::path path, std::string name, Uuid mediaId, Date creationDate,
             std::optional<fs::path> thumbnailPath, std::string mediaExtension,
             std::optional<bool> tagFetched)
    : thumbnailPath_(std::move(thumbnailPath)),
      creationDate_(creationDate),
      path_(std::move(path)),
      name_(std::move(name)),
      mediaId_(mediaId),
      mediaExtension_(std::move(mediaExtension)),
      tagFetched_(tagFetched) {}

// `path` is moved into `path_` first, and name and extension then read `path_`. This works only
// because `path_` is declared before `name_` and `mediaExtension_`; reordering those fields would
// read a moved-from path.
Media::Media(fs::path path, Uuid mediaId, Date creationDate, std::optional<fs::path> thumbnailPath,
             std::optional<bool> tagFetched)
    : thumbnailPath_(std::move(thumbnailPath)),
      creationDate_(creationDate),
      path_(std::move(path)),
      name_(splitFileName(path_).name),
      mediaId_(mediaId),
      mediaExtension_(lowercasedExtension(path_)),
      tagFetched_(tagFetched) {}

std::optional<fs::path> Media::thumbnailPath() const {
  std::lock_guard lock(mutex_);
  return thumbnailPath_;
}

void Media::setThumbnailPath(std::optional<fs::path> path) {
  std::lock_guard lock(mutex_);
  thumbnailPath_ = std::move(path);
}

// publishThumbnail writes path and status under this same lock, so a snapshot never mixes a
// published status with the path from before that publish.
Media::ThumbnailSnapshot Media::thumbnailSnapshot() const {
  std::lock_guard lock(mutex_);
  return {thumbnailStatus_.load(), thumbnailPath_};
}

// The path is stored before the status under the lock. A reader that sees `ready` through the
// unlocked thumbnailStatus() and then calls thumbnailPath() gets the new path.
void Media::publishThumbnail(fs::path path) {
  std::lock_guard lock(mutex_);
  thumbnailPath_ = std::move(path);
  thumbnailStatus_.store(ThumbnailStatus::ready);
}

fs::path Media::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void Media::setPath(fs::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::string Media::mediaExtension() const {
  std::lock_guard lock(mutex_);
  return mediaExtension_;
}

void Media::setMediaExtension(std::string extension) {
  std::lock_guard lock(mutex_);
  mediaExtension_ = std::move(extension);
}

std::optional<std::vector<Tags>> Media::mediaTags() const {
  std::lock_guard lock(mutex_);
  return mediaTags_;
}

void Media::setMediaTags(std::optional<std::vector<Tags>> tags) {
  std::lock_guard lock(mutex_);
  mediaTags_ = std::move(tags);
}

std::optional<bool> Media::tagFetched() const {
  std::lock_guard lock(mutex_);
  return tagFetched_;
}

void Media::setTagFetched(std::optional<bool> fetched) {
  std::lock_guard lock(mutex_);
  tagFetched_ = fetched;
}

// Examples: "IMG_0001.HEIC" gives {"IMG_0001", "HEIC"}, "a.b.c" gives {"a.b", "c"}, ".profile"
// (dot at 0) gives {".profile", ""} and "a." (dot last) gives {"a.", ""}.
FileNameParts splitFileName(const fs::path& path) {
  std::string fileName = path.filename().string();
  // A path ending in a separator has an empty filename, so the last directory name is used.
  if (fileName.empty()) fileName = path.parent_path().filename().string();  // "x.jpg/" names x.jpg
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) {
    return {fileName, ""};
  }
  return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

// Only the bytes A to Z change, so "HEIC" becomes "heic"; any other byte, including parts of
// multi-byte UTF-8, passes through unchanged.
std::string lowercasedExtension(const fs::path& path) {
  std::string extension = splitFileName(path).extension;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<Photo> Photo::make(std::optional<fs::path> thumbnailPath, fs::path path,
                                   std::optional<bool> remove, std::optional<bool> tagFetched) {
  std::optional<Date> created = Directories().fileCreationDate(path);
  // No date means no record: callers get nullptr and must test for it, as scanPass does.
  if (!created) return nullptr;
  return std::make_shared<Photo>(std::move(thumbnailPath), std::move(path), *created, remove,
                                 tagFetched);
}

// Every construction draws a new random mediaId, so two records made for the same file still
// differ by id.
Photo::Photo(std::optional<fs::path> thumbnailPath, fs::path path, Date creationDate,
             std::optional<bool> remove, std::optional<bool> tagFetched)
    : Media(std::move(path), Uuid::random(), creationDate, std::move(thumbnailPath), tagFetched),
      remove_(remove) {}

// Tri-state: scanPass treats only `true` as removed, so an empty value keeps the record.
std::optional<bool> Photo::remove() const {
  std::lock_guard lock(mutex_);
  return remove_;
}

void Photo::setRemove(std::optional<bool> remove) {
  std::lock_guard lock(mutex_);
  remove_ = remove;
}

std::shared_ptr<Video> Video::make(std::optional<fs::path> thumbnailPath, fs::path path,
                                   std::optional<std::string> duration,
                                   std::optional<bool> remove, std::optional<bool> tagFetched) {
  std::optional<Date> created = Directories().fileCreationDate(path);
  if (!created) return nullptr;
  return std::make_shared<Video>(std::move(thumbnailPath), std::move(path), *created,
                                 std::move(duration), remove, tagFetched);
}

Video::Video(std::optional<fs::path> thumbnailPath, fs::path path, Date creationDate,
             std::optional<std::string> duration, std::optional<bool> remove,
             std::optional<bool> tagFetched)
    : Media(std::move(path), Uuid::random(), creationDate, std::move(thumbnailPath), tagFetched),
      duration_(std::move(duration)),
      remove_(remove) {}

std::optional<std::string> Video::duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}

void Video::setDuration(std::optional<std::string> duration) {
  std::lock_guard lock(mutex_);
  duration_ = std::move(duration);
}

std::optional<bool> Video::remove() const {
  std::lock_guard lock(mutex_);
  return remove_;
}

void Video::setRemove(std::optional<bool> remove) {
  std::lock_guard lock(mutex_);
  remove_ = remove;
}

// The given mediaId is used as is; the pairing code passes the photo's id, so the Live record and
// its photo share one id. The extension is always "live".
Live::Live(Uuid mediaId, std::string name, Date creationDate,
           std::optional<fs::path> thumbnailPath, fs::path path, fs::path vidPath,
           std::optional<bool> tagFetched)
    : Media(std::move(path), std::move(name), mediaId, creationDate, std::move(thumbnailPath),
            "live", tagFetched),
      vidPath_(std::move(vidPath)) {}

// vidPath lives under the same mutex as the inherited fields.
fs::path Live::vidPath() const {
  std::lock_guard lock(mutex_);
  return vidPath_;
}

void Live::setVidPath(fs::path vidPath) {
  std::lock_guard lock(mutex_);
  vidPath_ = std::move(vidPath);
}

std::string_view kindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::photo: return "photo";
    case MediaKind::video: return "video";
    case MediaKind::live: return "live";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

}  // namespace ferrypic
