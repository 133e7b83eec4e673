#pragma once

// Tag detection: decides which tags each record carries from its kind, its extension and the
// Exif dictionary of its image (never pixels), then hands the tags present among the records,
// in display order, to the main screen and opens the filter picker.

#include <memory>
#include <string>
#include <vector>

#include "browser/progress_bar.h"
#include "library/media.h"
#include "library/media_metadata.h"
#include "platform/dispatch/queue.h"
#include "platform/files/file_manager.h"

namespace ferrypic {

// What detection needs of the main screen. Called on the main thread.
class MediaTagsController {
 public:
  virtual ~MediaTagsController() = default;
  virtual void setAvailableTags(std::vector<Tags> tags) = 0;
  virtual void performSegueWithIdentifier(const std::string& identifier) = 0;
};

// The segue that opens the filter picker.
inline constexpr char kMediaTypesSegue[] = "MediaTypesSegue";

// Rank of a tag in the filter picker: all, video, selfie, live, portrait, panorama, hdr,
// screenShot, animated.
int displayRank(Tags tag);

class MediaTags : public std::enable_shared_from_this<MediaTags> {
 public:
  // A detector over `records` (the main screen's tagedMediaArray; that list is never changed).
  static std::shared_ptr<MediaTags> make(std::vector<MediaPtr> records);
  explicit MediaTags(std::vector<MediaPtr> records);

  // Main thread. When the last record is already tagged, answers at once from the stored tags;
  // otherwise covers the window with the card "Fetching media tags" and detects in the
  // background. Either way the controller then gets availableTags and performs
  // "MediaTypesSegue", on the main thread.
  void fetchTags(std::shared_ptr<MediaTagsController> controller);

  // Background pass over `input`: appends tags, sets tagFetched, steps `overlay` once per record
  // (posted), dismisses it, drops records whose files are gone, then posts `completion`.
  void detectTags(std::shared_ptr<ProgressBar> overlay, Task completion);

  // The tags carried by `input`'s records, each once, by display rank.
  std::vector<Tags> collectAvailableTags() const;

  std::vector<MediaPtr> input;
  const MediaMetaData metaData{};
  FileManager& fileManger;

 private:
  void detect(Media& record) const;
  void dropMissingFiles();
  void finish(const std::shared_ptr<MediaTagsController>& controller);
};

}  // namespace ferrypic
