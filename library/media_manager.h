#pragma once

// The media library object the main screen owns: scans the transfer folder into records and
// sorts them (later also saves them to the photo library and deletes them).

#include <functional>
#include <vector>

#include "library/directories.h"
#include "library/media.h"

namespace ferrypic {

class MediaManager {
 public:
  using Completion = std::function<void(std::vector<MediaPtr>)>;

  // Main thread. Lists the transfer folder, covers the window with the two-ring overlay and scans
  // in the background: photos and videos, Live Photo pairs joined and their halves dropped.
  // `completion` runs once, on the scan's background thread, with the photos, then the videos,
  // then the Live records, the whole list reversed. It never runs when the folder cannot be
  // listed (then this returns false and shows nothing) or when syncInterrupted stops the scan.
  bool fetchMedia(Completion completion);

  // The same records in the stored order ("SortMedias"): 0 by lower-cased name, anything else by
  // creation date, oldest first. Stable. Reads the stored order on every call.
  std::vector<MediaPtr> sortMedia(std::vector<MediaPtr> list) const;

  Directories fileManger;
};

}  // namespace ferrypic
