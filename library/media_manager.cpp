/*
 * Scans the transfer folder into records, sorts them, saves them to the photo library and deletes
 * them. fetchMedia lists the folder on the caller's thread and hands the entries to scanPass on a
 * background queue. scanPass builds Photo and Video records and indexes the photos by name. It
 * then runs one pairLivePhoto per video on an operation queue and waits for all of them. Finally
 * it gives the completion the unmarked records plus the Live records, reversed. saveToCameraRoll
 * runs saveMedia per record in the background; deleteMedia removes files and rebuilds the screen's
 * list.
 */
#include "library/media_manager.h"

#include <algorithm>
#include <numeric>

#include "browser/progress_bar.h"
#include "library/live_pairing.h"
#include "library/media_type.h"
#include "library/medias_defaults.h"
#include "library/unicode_text.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_interrupted.h"
#include "platform/core/console.h"
#include "platform/photos/photo_library.h"

namespace ferrypic {
namespace {

// The upper limit on pairing operations running at once.
constexpr std::size_t kMaxPairingOperations = 100;

using Indicator = ProgressBar::Indicator;

void scanPass(std::vector<fs::path> entries, std::shared_ptr<ProgressBar> overlay,
              MediaManager::Completion completion) {
  auto scan = std::make_shared<PairingScan>();
  scan->overlay = overlay;
  std::vector<std::shared_ptr<Video>> videos;

  // Each entry moves into its record, so the listing's memory goes as the records come.
  for (fs::path& entry : entries) {
    // Checked before each entry; a stopped scan dismisses the overlay and returns without ever
    // calling `completion`.
    if (syncInterrupted.load()) {
      overlay->dismiss();
      return;
    }
    overlay->step(Indicator::first);
    switch (MediaType(entry).classify()) {
      case MediaClass::photo:
        // A file that vanished since the listing has no creation date and gets no record.
        if (auto photo = Photo::make(std::nullopt, std::move(entry), false, false)) {
          scan->photos.push_back(std::move(photo));
        }
        break;
      case MediaClass::video:
        if (auto video = Video::make(std::nullopt, std::move(entry), std::nullopt, false, false)) {
          videos.push_back(std::move(video));
        }
        break;
      case MediaClass::notMedia:
        break;
    }
  }
  // The entries are moved-from by now; assigning an empty vector also releases its buffer.
  entries = {};

  // The ring is reused for joins, counted against the number of videos. It can pass its total when
  // one movie joins several photos.
  overlay->setCounter(0);
  overlay->setCountWhat(static_cast<double>(videos.size()));
  // The index must be complete before any operation starts, since operations read `photos` and
  // `photosByName` without the lock.
  scan->indexPhotos();

  OperationQueue pairing(QualityOfService::userInteractive);
  pairing.setMaxConcurrentOperationCount(kMaxPairingOperations);
  // The second ring is set up later on the main queue; the pass neither waits for it nor orders it
  // before the first step.
  mainQueue()->async([overlay] { overlay->setupIndicator(Indicator::second); });
  for (const auto& video : videos) {
    // Each operation holds its own references to the video and the scan, so both outlive the loop
    // variable.
    pairing.addOperation([video, scan] { pairLivePhoto(video, *scan); });
  }
  // `lives` and the remove marks are read unlocked below, which is only correct once every
  // operation has finished.
  pairing.waitUntilAllOperationsAreFinished();

  std::vector<MediaPtr> result;
  result.reserve(scan->photos.size() + videos.size() + scan->lives.size());
  for (auto& photo : scan->photos) {
    // Only `true` drops a record; `false` or an empty mark keeps it. Records are moved out of the
    // scan's list.
    if (photo->remove() != true) result.push_back(std::move(photo));
  }
  for (auto& video : videos) {
    if (video->remove() != true) result.push_back(std::move(video));
  }
  for (auto& live : scan->lives) result.push_back(std::move(live));
  // Example: photos P1, P2, video V1 and live L1 are collected as P1, P2, V1, L1 and handed over
  // as L1, V1, P2, P1.
  std::reverse(result.begin(), result.end());
  // Drops the index and the emptied lists before the completion runs.
  scan.reset();

  completion(std::move(result));
  // The overlay goes after the completion has returned, still on this background thread.
  overlay->dismiss();
}

}  // namespace

bool MediaManager::fetchMedia(Completion completion) {
  std::optional<std::vector<fs::path>> entries = fileManger.listTransferFolder();
  if (!entries) return false;

  auto overlay = ProgressBar::make();
  overlay->setCounter(0);
  overlay->setCountWhat(static_cast<double>(entries->size()));
  overlay->setupIndicator(Indicator::first);

  globalQueue(QualityOfService::defaultQos)
      ->async([entries = std::move(*entries), overlay, completion = std::move(completion)]() mutable {
        scanPass(std::move(entries), std::move(overlay), std::move(completion));
      });
  return true;
}

std::vector<MediaPtr> MediaManager::sortMedia(std::vector<MediaPtr> list) const {
  // Read on every call, so a changed setting applies to the next sort.
  const std::int64_t order = MediasDefaults().savedSortOrder();
  std::vector<std::size_t> indices(list.size());
  std::iota(indices.begin(), indices.end(), 0);
  if (order == 0) {
    std::vector<std::string> keys;
    keys.reserve(list.size());
    // Keys are built once per record rather than inside each comparison.
    for (const auto& record : list) keys.push_back(lowercaseSortKey(record->name()));
    // Sorting indices and moving records once at the end avoids moving shared pointers during the
    // sort. Equal keys keep their input order, as the sort is stable.
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  } else {
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
      return list[a]->creationDate() < list[b]->creationDate();
    });
  }
  std::vector<MediaPtr> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : indices) sorted.push_back(std::move(list[i]));
  return sorted;
}

void MediaManager::saveToCameraRoll(std::vector<MediaPtr> records, SaveCompletion completion) {
  auto overlay = ProgressBar::make();
  overlay->setupCard();
  overlay->setCounter(0);
  overlay->setCountWhat(static_cast<double>(records.size()));
  globalQueue(QualityOfService::defaultQos)
      ->async([records = std::move(records), overlay,
               completion = std::move(completion)]() mutable {
        // The manager keeps no state, so the loop uses its own and need not outlive this one.
        MediaManager writer;
        std::vector<SaveResult> results;
        results.reserve(records.size());
        for (const auto& record : records) {
          results.push_back(writer.saveMedia(record));
          // One more record handled, saved or not: the same count and fraction as a step.
          overlay->step(Indicator::first);
        }
        completion(std::move(results));
        overlay->dismiss();
      });
}

SaveResult MediaManager::saveMedia(const MediaPtr& record) {
  SaveResult result{record, false, {}};
  std::vector<fs::path> files;
  std::function<void(PhotoLibraryChange&)> change;
  // Live is tested first by type, since it needs both paths; plain photos and videos are told
  // apart by kind().
  if (auto live = std::dynamic_pointer_cast<Live>(record)) {
    files = {live->path(), live->vidPath()};
    // The lambdas capture `files` by reference; this holds because performChangesAndWait returns
    // before saveMedia does.
    change = [&files](PhotoLibraryChange& request) {
      AssetCreationRequest& creation = request.creationRequestForAsset();
      creation.addResourceWithType(AssetResourceType::photo, files[0]);
      creation.addResourceWithType(AssetResourceType::pairedVideo, files[1]);
    };
  } else if (record->kind() == MediaKind::photo) {
    files = {record->path()};
    change = [&files](PhotoLibraryChange& request) {
      request.creationRequestForAssetFromImageAtFileURL(files[0]);
    };
  } else if (record->kind() == MediaKind::video) {
    files = {record->path()};
    change = [&files](PhotoLibraryChange& request) {
      request.creationRequestForAssetFromVideoAtFileURL(files[0]);
    };
  } else {
    // An unhandled kind gives an unsaved result with an empty error and prints nothing.
    return result;
  }

  Result<std::shared_ptr<PhotoLibrary>> library = PhotoLibrary::sharedPhotoLibrary();
  // A failure to get the library becomes a Status, so both failures take the same error path
  // below.
  Status status = library ? (*library)->performChangesAndWait(change) : Status(library.error());
  if (!status.ok()) {
    result.error = status.error().localizedDescription;
    consoleLog(result.error);
    return result;
  }
  result.saved = true;
  // Files are removed only after the commit, in order path then vidPath; the result of each
  // removal is not checked.
  for (const fs::path& file : files) fileManger.removeFile(file);
  return result;
}

void MediaManager::deleteMedia(const std::vector<MediaPtr>& records, MediaManager& manager,
                               MediaListScreen& mainScreen) {
  std::vector<Uuid> keep;
  for (const auto& record : records) {
    std::vector<fs::path> files = {record->path()};
    if (auto live = std::dynamic_pointer_cast<Live>(record)) files.push_back(live->vidPath());
    // `left` is set only when a file still exists after the removal, so a file that was already
    // gone does not keep its record.
    bool left = false;
    for (const fs::path& file : files) {
      manager.fileManger.removeFile(file);
      if (manager.fileManger.fileExistsAtPath(file)) left = true;
    }
    if (left) keep.push_back(record->mediaId());
  }
  // The selection is read after the files are handled. The screen list is filtered by these ids,
  // while files were removed for `records`.
  const std::vector<Uuid> selected = mainScreen.selectedMediaIds();
  auto contains = [](const std::vector<Uuid>& ids, const Uuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::vector<MediaPtr> remaining;
  for (auto& record : mainScreen.mediaArray()) {
    // A record stays when it is not selected, or when it is selected but a file of it could not be
    // removed. For example, selected A with a file left over stays, and selected B with all files
    // gone is dropped.
    if (!contains(selected, record->mediaId()) || contains(keep, record->mediaId())) {
      remaining.push_back(std::move(record));
    }
  }
  mainScreen.setMediaArray(std::move(remaining));
}

}  // namespace ferrypic
