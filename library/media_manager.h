#pragma once

// The media library object the main screen owns: scans the transfer folder into records and
// sorts them (later also saves them to the photo library and deletes them).

#include <functional>
#include <string>
#include <vector>

#include "library/directories.h"
#include "library/media.h"

namespace ferrypic {

// What deleteMedia needs of the main screen. Main thread.
class MediaListScreen {
 public:
  virtual ~MediaListScreen() = default;
  virtual std::vector<MediaPtr> mediaArray() const = 0;
  virtual void setMediaArray(std::vector<MediaPtr> records) = 0;
  virtual std::vector<Uuid> selectedMediaIds() const = 0;
};

// The outcome of saving one record. A record is saved once the photo library has committed it;
// its files are then removed from the transfer folder (a removal that fails leaves the file to
// reappear at the next scan, the library keeping its copy).
struct SaveResult {
  MediaPtr record;
  bool saved = false;
  std::string error;  // the library's reason when not saved
};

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

  using SaveCompletion = std::function<void(std::vector<SaveResult>)>;
  // Main thread. Covers the window with the card "Saving to Camera Roll" and saves the records
  // one after the other in the background (saveMedia), stepping the ring per record. `completion`
  // runs once, on the save's background thread, with one result per record in list order, so
  // that the caller drops from the screen only the records that were saved; then the card is
  // dismissed.
  void saveToCameraRoll(std::vector<MediaPtr> records, SaveCompletion completion);

  // Writes one record into the photo library as one item (a Live record as a photo resource and a
  // paired-video resource) and, once the library has committed it, removes its files: path, then
  // vidPath. A refusal is printed as one console line and leaves the files where they are.
  // Blocks; background thread only.
  SaveResult saveMedia(const MediaPtr& record);

  // Main thread. Removes the records' files (a Live record's path, then vidPath), printing each
  // failure, then gives the screen its list without the selected records, in order. A record a
  // file of which could not be removed and is still there stays on screen; a file that was
  // already gone does not keep its record.
  void deleteMedia(const std::vector<MediaPtr>& records, MediaManager& manager,
                   MediaListScreen& mainScreen);

  Directories fileManger;
};

}  // namespace ferrypic
