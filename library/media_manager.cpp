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

namespace ferrypic {
namespace {

constexpr std::size_t kMaxPairingOperations = 100;

using Indicator = ProgressBar::Indicator;

void scanPass(std::vector<fs::path> entries, std::shared_ptr<ProgressBar> overlay,
              MediaManager::Completion completion) {
  auto scan = std::make_shared<PairingScan>();
  scan->overlay = overlay;
  std::vector<std::shared_ptr<Video>> videos;

  for (const fs::path& entry : entries) {
    if (syncInterrupted.load()) {
      overlay->dismiss();
      return;
    }
    overlay->step(Indicator::first);
    switch (MediaType(entry).classify()) {
      case MediaClass::photo:
        // A file that vanished since the listing has no creation date and gets no record.
        if (auto photo = Photo::make(std::nullopt, entry, false, false)) {
          scan->photos.push_back(std::move(photo));
        }
        break;
      case MediaClass::video:
        if (auto video = Video::make(std::nullopt, entry, std::nullopt, false, false)) {
          videos.push_back(std::move(video));
        }
        break;
      case MediaClass::notMedia:
        break;
    }
  }
  entries = {};

  overlay->setCounter(0);
  overlay->setCountWhat(static_cast<double>(videos.size()));
  scan->indexPhotos();

  OperationQueue pairing(QualityOfService::userInteractive);
  pairing.setMaxConcurrentOperationCount(kMaxPairingOperations);
  mainQueue()->async([overlay] { overlay->setupIndicator(Indicator::second); });
  for (const auto& video : videos) {
    pairing.addOperation([video, scan] { pairLivePhoto(video, *scan); });
  }
  pairing.waitUntilAllOperationsAreFinished();

  std::vector<MediaPtr> result;
  result.reserve(scan->photos.size() + videos.size() + scan->lives.size());
  for (auto& photo : scan->photos) {
    if (photo->remove() != true) result.push_back(std::move(photo));
  }
  for (auto& video : videos) {
    if (video->remove() != true) result.push_back(std::move(video));
  }
  for (auto& live : scan->lives) result.push_back(std::move(live));
  std::reverse(result.begin(), result.end());
  scan.reset();

  completion(std::move(result));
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
  const std::int64_t order = MediasDefaults().savedSortOrder();
  std::vector<std::size_t> indices(list.size());
  std::iota(indices.begin(), indices.end(), 0);
  if (order == 0) {
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const auto& record : list) keys.push_back(lowercaseSortKey(record->name()));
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

}  // namespace ferrypic
